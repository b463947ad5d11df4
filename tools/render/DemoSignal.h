#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace morvane::render
{
/** Length of the built-in demo clip. */
constexpr double demoSeconds = 20.0;

/** Peak sample level of the demo clip, in dBFS. */
constexpr double demoPeakDb = -1.0;

/** Synthesises the demo: a deterministic, music-like clip at 120 BPM (kick, snare, hats, bass,
    chords, with stereo width from panned hats and detuned chord voices).

    The same rate always gives the same samples; the musical content does not depend on the rate.
    A mono clip is the mid signal (L + R) / 2, then normalised like the stereo one.
*/
juce::AudioBuffer<float> synthesiseDemo (double sampleRate, double seconds = demoSeconds, int numChannels = 2);
} // namespace morvane::render
