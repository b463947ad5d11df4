/*
 * Builds repeatable input for the audio tests. One generator sums decaying sines and noise bursts
 * on a half-second beat, the other fills each channel with plain noise. Both draw noise from the
 * same integer recurrence with a fixed start, so equal arguments give equal samples on every call
 * and no state outlives a call.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>

namespace morvane::testing
{
/** A deterministic, music-like stereo signal: kick, bass, a chord pad and hats, with some width.

    Good enough to drive every band and the loudness matching the way programme material does.
*/
inline juce::AudioBuffer<float> makeMusicLikeSignal (double sampleRate, double seconds, int numChannels = 2,
                                                     float level = 0.5f)
{
    const auto numSamples = static_cast<int> (seconds * sampleRate);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    buffer.clear();

    const double beat = 0.5; // 120 bpm
    std::uint32_t noise = 0x12345678u;
    const double twoPi = juce::MathConstants<double>::twoPi;
    const double chord[] = { 220.0, 277.18, 329.63, 440.0 };

    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sampleRate;
        const double inBeat = std::fmod (t, beat);
        const double inEighth = std::fmod (t, beat * 0.5);

        // The envelopes restart with each beat, but the sine's phase is then zero, so the kick
        // begins without a click.
        const double kick =
            std::sin (twoPi * (50.0 + 80.0 * std::exp (-inBeat * 30.0)) * inBeat) * std::exp (-inBeat * 8.0);
        const double bass = 0.4 * std::sin (twoPi * 55.0 * t) * (0.6 + 0.4 * std::exp (-inBeat * 4.0));

        double pad = 0.0;
        for (const auto f : chord)
            pad += 0.08 * std::sin (twoPi * f * t + f);

        // Unsigned arithmetic wraps at 32 bits. The top 24 bits divided by 2^23 span 0 to just
        // under 2, so subtracting 1 gives [-1, 1).
        noise = noise * 1664525u + 1013904223u;
        const double white = (static_cast<double> (noise >> 8) / 8388608.0) - 1.0;
        const double hat = 0.25 * white * std::exp (-inEighth * 60.0);

        const double left = level * (0.5 * kick + bass + pad * 1.1 + hat * 0.7);
        const double right = level * (0.5 * kick + bass + pad * 0.9 + hat * 1.3);

        buffer.setSample (0, i, static_cast<float> (left));
        if (numChannels > 1)
            buffer.setSample (1, i, static_cast<float> (right));
    }

    if (numChannels == 1)
        buffer.applyGain (1.0f);

    return buffer;
}

/** Deterministic white noise in [-level, level]. */
inline juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, float level, std::uint32_t seed = 1u)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
        {
            // The seed runs on from one channel to the next, so the channels differ, while channel
            // 0 depends only on seed, length and level.
            seed = seed * 1664525u + 1013904223u;
            buffer.setSample (ch, i, level * ((static_cast<float> (seed >> 8) / 8388608.0f) - 1.0f));
        }
    return buffer;
}
} // namespace morvane::testing
