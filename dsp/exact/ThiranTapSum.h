#pragma once

#include "dsp/exact/ThiranLanes.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace morvane
{
/** A weighted sum of several juce::dsp::DelayLine<float, Thiran> lines that all take the same signal,
    each at its own delay: per sample y_k is tap k's line output and the sum starts as y_k x g_k at
    the first tap of non-zero gain and takes out + y_k x g_k for each later one, in tap order, as a
    loop over JUCE's lines gives it. A tap of gain 0 still runs, so its line stays where JUCE's would.

    Every line of such a set would hold the same samples, so they share one history of the input,
    sized to the longest delay set rather than to the lines' limit; delays are clamped to that limit
    as JUCE's setDelay does. The taps' interpolation recurrences run side by side in vector lanes
    (4 with SSE2, 8 with AVX2), each with JUCE's operations in JUCE's order, so every output has the
    bits of the loop over JUCE's lines. prepare and setTaps allocate; process and reset do not.
*/
class ThiranTapSum
{
public:
    static constexpr int maxTaps = 20;

    /** Channels and block size as given; delays are limited to maximumDelayInSamples (the
        lines' getMaximumDelayInSamples). Sizes the history to the taps set, and clears it and the
        taps' states. */
    void prepare (const juce::dsp::ProcessSpec& spec, int maximumDelayInSamples);

    /** Clears the history and the taps' states. */
    void reset() noexcept;

    /** The delays (clamped as setDelay does) and gains of taps 0 to numTaps - 1, used from the next
        block on; numTaps is limited to maxTaps. Grows the history (keeping the newest samples) when
        a delay reaches further than it holds, which allocates. */
    void setTaps (const float* delays, const float* gains, int numTaps);

    /** `output` (resized without reallocating to the input's channels and length) becomes the sum of
        the taps of `input`, or silence when every gain is 0; the input is left unchanged. */
    void process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) noexcept;

    int getMaximumDelay() const noexcept { return maximumDelay; }
    /** Past samples kept per channel: as far back as any tap set so far reads (value2 lies one
        sample behind its delay). */
    int getHistoryLength() const noexcept { return historyLength; }

    /** One tap: its line as JUCE's holds it after setDelay, and its weight. */
    struct Tap : thiran::Delay
    {
        float gain = 0.0f;
    };

private:
    void resizeHistory (int newHistoryLength);
    /** Applies setDelay to the requested delays; returns the history they need. */
    int updateTaps() noexcept;

    int numChannels = 0, blockSize = 0, maximumDelay = 0, numTaps = 0, historyLength = 1;
    std::array<float, maxTaps> requestedDelays {};
    std::array<Tap, maxTaps> taps {};
    /** Per channel historyLength past samples followed by room for a block. */
    std::vector<float> history;
    /** Per channel each tap's interpolation state (JUCE's v). */
    std::vector<float> states;
};
} // namespace morvane
