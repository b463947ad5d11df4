#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <vector>

namespace morvane::testing
{
/** One signal per channel. */
using Signal = std::vector<std::vector<float>>;

/** Feeds a signal to a per-block function in blocks whose lengths cycle through a schedule and collects
    what the function leaves in the block buffer (or in the buffer it returns).

    Blocks that hold only zeros arrive flagged as cleared, as JUCE marks silent buffers.
*/
template <typename Process>
Signal runInBlocks (const Signal& input, const std::vector<int>& schedule, Process&& process)
{
    const auto numChannels = static_cast<int> (input.size());
    const auto length = static_cast<int> (input[0].size());
    Signal output (input.size(), std::vector<float> (input[0].size()));
    juce::AudioBuffer<float> block;
    size_t step = 0;

    for (int start = 0; start < length;)
    {
        const int n = std::min (schedule[step++ % schedule.size()], length - start);
        block.setSize (numChannels, n, false, false, true);
        bool silent = true;

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const float x = input[(size_t) ch][(size_t) (start + i)];
                block.setSample (ch, i, x);
                silent = silent && x == 0.0f;
            }

        if (silent)
            block.clear();

        const juce::AudioBuffer<float>& result = process (block);

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < n; ++i)
                output[(size_t) ch][(size_t) (start + i)] = result.getSample (ch, i);

        start += n;
    }

    return output;
}

/** Largest absolute sample over all channels, skipping the first samples of each. */
inline double peakAfter (const Signal& signal, size_t skip)
{
    double peak = 0.0;

    for (const auto& channel : signal)
        for (size_t i = skip; i < channel.size(); ++i)
            peak = std::max (peak, static_cast<double> (std::abs (channel[i])));

    return peak;
}
} // namespace morvane::testing
