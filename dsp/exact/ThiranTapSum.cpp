/*
 * Sums several fractionally delayed copies of one input, from a single stretch of past input per
 * channel and one interpolation state per tap and channel. Preparing or setting taps recomputes
 * the clamped delays and how much past they need. Processing appends each block behind the past,
 * points one lane per tap into it, has thiran::run carry the recurrences on, and slides the past
 * forward. Until channels are prepared, the output is only cleared.
 */
#include "dsp/exact/ThiranTapSum.h"

#include "dsp/exact/BlockHistory.h"
#include "dsp/exact/ThiranLanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace morvane
{
//==============================================================================
void ThiranTapSum::prepare (const juce::dsp::ProcessSpec& spec, int maximumDelayInSamples)
{
    numChannels = static_cast<int> (spec.numChannels);
    // At least 1, because process steps through its input by blockSize and a step of 0 would not
    // advance.
    blockSize = std::max (1, static_cast<int> (spec.maximumBlockSize));
    maximumDelay = std::max (0, maximumDelayInSamples);
    // Runs after maximumDelay is set: the delays as requested, not as clamped earlier, are limited
    // afresh.
    historyLength = updateTaps();
    history.assign (static_cast<size_t> (numChannels * (historyLength + blockSize)), 0.0f);
    states.assign (static_cast<size_t> (numChannels * maxTaps), 0.0f);
}

void ThiranTapSum::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0f);
    std::fill (states.begin(), states.end(), 0.0f);
}

void ThiranTapSum::setTaps (const float* delays, const float* gains, int newNumTaps)
{
    numTaps = std::clamp (newNumTaps, 0, maxTaps);
    std::copy_n (delays, numTaps, requestedDelays.begin());

    for (int t = 0; t < numTaps; ++t)
        taps[static_cast<size_t> (t)].gain = gains[t];

    if (const auto reach = updateTaps(); reach > historyLength)
        resizeHistory (reach);
}

int ThiranTapSum::updateTaps() noexcept
{
    int reach = 1;

    for (size_t t = 0; t < static_cast<size_t> (numTaps); ++t)
    {
        static_cast<thiran::Delay&> (taps[t]) = thiran::setDelay (requestedDelays[t], maximumDelay);
        // A delay of 2.5 becomes delayInt 1 and delayFrac 1.5, so the taps read 1 and 2 samples
        // back and the reach is 2.
        reach = std::max (reach, taps[t].delayInt + 1);
    }

    return reach;
}

void ThiranTapSum::resizeHistory (int newHistoryLength)
{
    // The old length is still needed here, so historyLength changes only afterwards.
    regrowHistory (history, numChannels, historyLength, blockSize, newHistoryLength, blockSize);
    historyLength = newHistoryLength;
}

void ThiranTapSum::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) noexcept
{
    const int channels = input.getNumChannels();
    const int numSamples = input.getNumSamples();
    output.setSize (channels, numSamples, false, false, true);

    const bool anyGain =
        std::any_of (taps.begin(), taps.begin() + numTaps, [] (const Tap& t) { return t.gain != 0.0f; });

    if (!anyGain || numChannels == 0)
    {
        // The lines still take the block, so that a later pattern finds them where JUCE's would be.
        output.clear();

        if (numChannels == 0)
            return;
    }

    thiran::Lanes lanes;

    for (int t = 0; t < numTaps; ++t)
    {
        const auto& tap = taps[static_cast<size_t> (t)];
        lanes.alpha[t] = tap.alpha;
        lanes.gain[t] = tap.gain;
        // The fraction is 0 only for a clamped delay of 0: a delay of 3 is held as 2 + 1.0, with
        // alpha 0.
        lanes.fracIsZero[t] = tap.delayFrac == 0.0f ? -1 : 0;
    }

    const auto stride = static_cast<size_t> (historyLength + blockSize);

    for (int ch = 0; ch < std::min (channels, numChannels); ++ch)
    {
        auto* h = history.data() + static_cast<size_t> (ch) * stride;
        auto* channelStates = states.data() + static_cast<size_t> (ch * maxTaps);
        std::copy_n (channelStates, numTaps, lanes.state);
        const auto* x = input.getReadPointer (ch);
        auto* out = anyGain ? output.getWritePointer (ch) : nullptr;

        // The history has room for blockSize new samples, so longer input goes in pieces: 1200
        // samples at 512 run as 512, 512 and 176.
        for (int start = 0; start < numSamples; start += blockSize)
        {
            const int length = std::min (blockSize, numSamples - start);
            std::copy_n (x + start, length, h + historyLength);

            // With historyLength 2 and delayInt 1 this is h + 1, whose preceding sample h[0] is
            // the oldest one kept.
            for (int t = 0; t < numTaps; ++t)
                lanes.reads[t] = h + historyLength - taps[static_cast<size_t> (t)].delayInt;

            // Without any gain no sum is written; the taps' states still move on.
            thiran::run (lanes, numTaps, length, out != nullptr ? out + start : nullptr, nullptr);
            // The ranges overlap when the piece is shorter than the past, hence memmove.
            std::memmove (h, h + length, sizeof (float) * static_cast<size_t> (historyLength));
        }

        std::copy_n (lanes.state, numTaps, channelStates);
    }

    // Channels the sum was not prepared for are silent.
    for (int ch = numChannels; ch < channels && anyGain; ++ch)
        output.clear (ch, 0, numSamples);
}
} // namespace morvane
