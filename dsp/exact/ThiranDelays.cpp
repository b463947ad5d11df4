/*
 * Delays several buffers in place by fractional amounts, one line per buffer, with the channels of
 * several lines run side by side in lanes. prepare sets the layout and comes before process;
 * setDelay may change a delay between calls. process appends the input to the stored past, lets
 * thiran::run write over the buffer, then shifts the past along. Histories and filter states stay
 * in the lines from one call to the next.
 */
#include "dsp/exact/ThiranDelays.h"

#include "dsp/exact/BlockHistory.h"

#include <algorithm>
#include <cstring>

namespace morvane
{
void ThiranDelays::prepare (const juce::dsp::ProcessSpec& spec, int newNumLines, int maximumDelayInSamples)
{
    numChannels = static_cast<int> (spec.numChannels);
    numLines = std::clamp (newNumLines, 0, maxLines);
    blockSize = std::max (1, static_cast<int> (spec.maximumBlockSize));
    maximumDelay = std::max (0, maximumDelayInSamples);

    for (auto& line : lines)
    {
        line.delay = thiran::setDelay (line.requested, maximumDelay);
        line.history.clear();
        allocate (line, line.delay.delayInt + 1);
        line.states.assign (static_cast<size_t> (numChannels), 0.0f);
    }
}

void ThiranDelays::allocate (Line& line, int historyLength)
{
    // This needs the old length, so line.historyLength is updated only afterwards.
    regrowHistory (line.history, numChannels, line.historyLength, blockSize, historyLength, blockSize);
    line.historyLength = historyLength;
    line.states.resize (static_cast<size_t> (numChannels), 0.0f);
}

void ThiranDelays::reset() noexcept
{
    for (auto& line : lines)
    {
        std::fill (line.history.begin(), line.history.end(), 0.0f);
        std::fill (line.states.begin(), line.states.end(), 0.0f);
    }
}

void ThiranDelays::setDelay (int index, float delay)
{
    if (index < 0 || index >= maxLines)
        return;

    auto& line = lines[static_cast<size_t> (index)];
    // The request is kept as given, so that prepare can derive the delay again under a new
    // maximum.
    line.requested = delay;
    line.delay = thiran::setDelay (delay, maximumDelay);

    // The history only grows here: a shorter delay keeps its buffer, a longer one may allocate.
    if (line.delay.delayInt + 1 > line.historyLength)
        allocate (line, line.delay.delayInt + 1);
}

void ThiranDelays::process (juce::AudioBuffer<float>* const* buffers) noexcept
{
    if (numLines == 0 || numChannels == 0)
        return;

    // The first buffer sets the size, so the others need at least as many samples and channels.
    const int numSamples = buffers[0]->getNumSamples();
    const int channels = std::min (numChannels, buffers[0]->getNumChannels());
    const int lanesPerRun = thiran::maxLanes / channels;
    float* outputs[thiran::maxLanes] {};

    // Lines run in groups whose channels fill the lanes; every lane keeps its own history.
    for (int first = 0; first < numLines; first += lanesPerRun)
    {
        const int count = std::min (lanesPerRun, numLines - first);
        thiran::Lanes lanes;

        for (int k = 0; k < count; ++k)
        {
            const auto& line = lines[static_cast<size_t> (first + k)];

            for (int ch = 0; ch < channels; ++ch)
            {
                // With two channels, the second line of a group takes lanes 2 and 3.
                const int lane = k * channels + ch;
                lanes.alpha[lane] = line.delay.alpha;
                lanes.fracIsZero[lane] = line.delay.delayFrac == 0.0f ? -1 : 0;
                lanes.state[lane] = line.states[static_cast<size_t> (ch)];
            }
        }

        // A history has room for blockSize new samples; at 512, a buffer of 1000 runs as 512 and
        // 488.
        for (int start = 0; start < numSamples; start += blockSize)
        {
            const int length = std::min (blockSize, numSamples - start);

            for (int k = 0; k < count; ++k)
            {
                auto& line = lines[static_cast<size_t> (first + k)];
                auto* const* samples = buffers[first + k]->getArrayOfWritePointers();
                const auto stride = static_cast<size_t> (line.historyLength + blockSize);

                for (int ch = 0; ch < channels; ++ch)
                {
                    auto* h = line.history.data() + static_cast<size_t> (ch) * stride;
                    // The input is saved before the run because the outputs point at the same
                    // samples.
                    std::copy_n (samples[ch] + start, length, h + line.historyLength);
                    // With delayInt 3 and historyLength 4, reading starts at h + 1, three samples
                    // before the new block, and h[0] remains as one older sample.
                    lanes.reads[k * channels + ch] = h + line.historyLength - line.delay.delayInt;
                    outputs[k * channels + ch] = samples[ch] + start;
                }
            }

            thiran::run (lanes, count * channels, length, nullptr, outputs);

            for (int k = 0; k < count; ++k)
            {
                auto& line = lines[static_cast<size_t> (first + k)];
                const auto stride = static_cast<size_t> (line.historyLength + blockSize);

                for (int ch = 0; ch < channels; ++ch)
                {
                    auto* h = line.history.data() + static_cast<size_t> (ch) * stride;
                    // Keeps the newest historyLength samples: with 4 kept and a length of 2, h[2]
                    // to h[5] move to h[0] to h[3]. The ranges can overlap, hence memmove.
                    std::memmove (h, h + length, sizeof (float) * static_cast<size_t> (line.historyLength));
                }
            }
        }

        for (int k = 0; k < count; ++k)
            for (int ch = 0; ch < channels; ++ch)
                lines[static_cast<size_t> (first + k)].states[static_cast<size_t> (ch)] =
                    lanes.state[k * channels + ch];
    }
}
} // namespace morvane
