#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <type_traits>
#include <vector>

namespace morvane
{
/** juce::dsp::DelayLine<float, InterpolationType> for the Thiran and linear interpolations, with the
    per-sample work of block processing inlined.

    Storage layout, positions, interpolation and state are JUCE's, operation for operation, so every
    output sample equals the one JUCE's line gives. JUCE's line calls two out-of-line functions and
    takes two integer remainders per sample, which made the two dozen lines of the chain and the
    three of every engine a large share of the processing time.
*/
template <typename InterpolationType>
class BlockDelayLine
{
    static_assert (
        std::is_same_v<InterpolationType,
                       juce::dsp::DelayLineInterpolationTypes::
                           Thiran> || std::is_same_v<InterpolationType, juce::dsp::DelayLineInterpolationTypes::Linear>,
        "only the Thiran and linear interpolations are provided");
    static constexpr bool isThiran = std::is_same_v<InterpolationType, juce::dsp::DelayLineInterpolationTypes::Thiran>;

public:
    BlockDelayLine()
        : BlockDelayLine (0)
    {
    }

    explicit BlockDelayLine (int maximumDelayInSamples) { setMaximumDelayInSamples (maximumDelayInSamples); }

    void setDelay (float newDelayInSamples)
    {
        const auto upperLimit = static_cast<float> (getMaximumDelayInSamples());
        jassert (juce::isPositiveAndNotGreaterThan (newDelayInSamples, upperLimit));
        delay = juce::jlimit (0.0f, upperLimit, newDelayInSamples);
        delayInt = static_cast<int> (std::floor (delay));
        delayFrac = delay - static_cast<float> (delayInt);

        if constexpr (isThiran)
        {
            if (delayFrac < 0.618f && delayInt >= 1)
            {
                delayFrac++;
                delayInt--;
            }

            alpha = (1 - delayFrac) / (1 + delayFrac);
        }
    }

    float getDelay() const noexcept { return delay; }

    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        jassert (spec.numChannels > 0);
        bufferData.setSize (static_cast<int> (spec.numChannels), totalSize, false, false, true);
        writePos.resize (spec.numChannels);
        readPos.resize (spec.numChannels);
        v.resize (spec.numChannels);
        reset();
    }

    /** Also clears the line; may allocate, so never on the audio thread. */
    void setMaximumDelayInSamples (int maxDelayInSamples)
    {
        jassert (maxDelayInSamples >= 0);
        totalSize = juce::jmax (4, maxDelayInSamples + 1);
        bufferData.setSize (bufferData.getNumChannels(), totalSize, false, false, true);
        reset();
    }

    int getMaximumDelayInSamples() const noexcept { return totalSize - 1; }

    void reset()
    {
        std::fill (writePos.begin(), writePos.end(), 0);
        std::fill (readPos.begin(), readPos.end(), 0);
        std::fill (v.begin(), v.end(), 0.0f);
        bufferData.clear();
    }

    void pushSample (int channel, float sample)
    {
        auto& position = writePos[static_cast<size_t> (channel)];
        bufferData.getWritePointer (channel)[position] = sample;
        position = previous (position);
    }

    float popSample (int channel, float delayInSamples = -1, bool updateReadPointer = true)
    {
        if (delayInSamples >= 0)
            setDelay (delayInSamples);

        auto& position = readPos[static_cast<size_t> (channel)];
        const auto result =
            interpolate (bufferData.getReadPointer (channel), position, v[static_cast<size_t> (channel)]);

        if (updateReadPointer)
            position = previous (position);

        return result;
    }

    template <typename ProcessContext>
    void process (const ProcessContext& context) noexcept
    {
        const auto& inputBlock = context.getInputBlock();
        auto& outputBlock = context.getOutputBlock();
        const auto numChannels = outputBlock.getNumChannels();
        const auto numSamples = static_cast<int> (outputBlock.getNumSamples());

        jassert (inputBlock.getNumChannels() == numChannels);
        jassert (inputBlock.getNumChannels() == writePos.size());
        jassert (static_cast<int> (inputBlock.getNumSamples()) == numSamples);

        if (context.isBypassed)
        {
            outputBlock.copyFrom (inputBlock);
            return;
        }

        size_t channel = 0;

        for (; channel + 1 < numChannels; channel += 2)
        {
            auto* output0 = outputBlock.getChannelPointer (channel);
            auto* output1 = outputBlock.getChannelPointer (channel + 1);
            processChannelPair (static_cast<int> (channel), inputBlock.getChannelPointer (channel),
                                inputBlock.getChannelPointer (channel + 1), numSamples,
                                [output0, output1] (int lane, int i, float sample)
                                { (lane == 0 ? output0 : output1)[i] = sample; });
        }

        for (; channel < numChannels; ++channel)
        {
            auto* output = outputBlock.getChannelPointer (channel);
            processChannel (static_cast<int> (channel), inputBlock.getChannelPointer (channel), numSamples,
                            [output] (int i, float sample) { output[i] = sample; });
        }
    }

    /** Runs one channel of a block through the line, as process does, and hands each output sample
        to `consume (index, sample)` rather than storing it; consume may overwrite input[index]. */
    template <typename Consumer>
    void processChannel (int channel, const float* input, int numSamples, Consumer&& consume) noexcept
    {
        const int channels[] = { channel };
        const float* inputs[] = { input };
        processLanes<1> (channels, inputs, numSamples, [&consume] (int, int i, float y) { consume (i, y); });
    }

    /** processChannel for `channel` and `channel + 1` together, handing each output to
        `consume (lane, index, sample)` with lane 0 or 1. While the two channels' positions agree, as
        they do whenever both see the same blocks, their samples are computed side by side, so that
        the two interpolation recurrences overlap; otherwise one runs after the other. */
    template <typename Consumer>
    void processChannelPair (int channel, const float* input0, const float* input1, int numSamples,
                             Consumer&& consume) noexcept
    {
        const auto first = static_cast<size_t> (channel);

        if (writePos[first] == writePos[first + 1] && readPos[first] == readPos[first + 1])
        {
            const int channels[] = { channel, channel + 1 };
            const float* inputs[] = { input0, input1 };
            processLanes<2> (channels, inputs, numSamples, consume);
            return;
        }

        processChannel (channel, input0, numSamples, [&consume] (int i, float y) { consume (0, i, y); });
        processChannel (channel + 1, input1, numSamples, [&consume] (int i, float y) { consume (1, i, y); });
    }

private:
    /** The block loop for Lanes channels whose write and read positions agree (those of the first). */
    template <int Lanes, typename Consumer>
    void processLanes (const int (&channels)[Lanes], const float* const (&inputs)[Lanes], int numSamples,
                       Consumer&& consume) noexcept
    {
        float* samples[Lanes];
        float state[Lanes];

        for (int lane = 0; lane < Lanes; ++lane)
        {
            samples[lane] = bufferData.getWritePointer (channels[lane]);
            state[lane] = v[static_cast<size_t> (channels[lane])];
        }

        const auto index = static_cast<size_t> (channels[0]);
        auto write = writePos[index];
        auto read = readPos[index];
        // Held in registers: stores through the consumer could otherwise alias the members, which
        // would then be read again at every sample.
        const auto frac = delayFrac, coefficient = alpha;
        const auto readOffset = delayInt;

        // The ring is walked in runs in which neither position wraps and both reads lie on the same
        // side of the ring's end, so that the samples need no index checks; the one sample whose
        // reads straddle the end takes the checked path.
        for (int i = 0; i < numSamples;)
        {
            const auto first = read + readOffset;
            int run = std::min ({ numSamples - i, write + 1, read + 1 });
            int offset = 0;

            if (first + 1 < totalSize)
                offset = 0;
            else if (first >= totalSize)
            {
                offset = -totalSize;
                run = std::min (run, first - totalSize + 1);
            }
            else
            {
                for (int lane = 0; lane < Lanes; ++lane)
                {
                    samples[lane][write] = inputs[lane][i];
                    consume (lane, i, interpolate (samples[lane], read, state[lane]));
                }

                write = previous (write);
                read = previous (read);
                ++i;
                continue;
            }

            for (int k = 0; k < run; ++k)
            {
                for (int lane = 0; lane < Lanes; ++lane)
                {
                    samples[lane][write - k] = inputs[lane][i + k];
                    const auto* at = samples[lane] + read + readOffset + offset - k;
                    consume (lane, i + k, interpolateValues (frac, coefficient, at[0], at[1], state[lane]));
                }
            }

            i += run;
            write = write - run < 0 ? totalSize - 1 : write - run;
            read = read - run < 0 ? totalSize - 1 : read - run;
        }

        for (int lane = 0; lane < Lanes; ++lane)
        {
            const auto channel = static_cast<size_t> (channels[lane]);
            writePos[channel] = write;
            readPos[channel] = read;
            v[channel] = state[lane];
        }
    }

    /** (position + totalSize - 1) % totalSize for a position inside the ring. */
    int previous (int position) const noexcept { return position == 0 ? totalSize - 1 : position - 1; }

    /** JUCE's interpolation between the sample at the delay and the one after it, for the fraction
        and Thiran coefficient given (by reference, so that a member is read only where it is used). */
    static float interpolateValues (const float& frac, const float& coefficient, float value1, float value2,
                                    float& state) noexcept
    {
        if constexpr (isThiran)
        {
            const auto output = frac == 0 ? value1 : value2 + coefficient * (value1 - state);
            state = output;
            return output;
        }
        else
        {
            juce::ignoreUnused (coefficient, state);
            return value1 + frac * (value2 - value1);
        }
    }

    /** JUCE's interpolation; both indices lie below 2 x totalSize, so one subtraction wraps them. */
    float interpolate (const float* samples, int read, float& state) const noexcept
    {
        auto index1 = read + delayInt;
        auto index2 = index1 + 1;

        if (index2 >= totalSize)
        {
            if (index1 >= totalSize)
                index1 -= totalSize;
            index2 -= totalSize;
        }

        return interpolateValues (delayFrac, alpha, samples[index1], samples[index2], state);
    }

    juce::AudioBuffer<float> bufferData;
    std::vector<float> v;
    std::vector<int> writePos, readPos;
    float delay = 0.0f, delayFrac = 0.0f;
    int delayInt = 0, totalSize = 4;
    float alpha = 0.0f;
};

/** The engines' fractional delay line. */
using ThiranDelayLine = BlockDelayLine<juce::dsp::DelayLineInterpolationTypes::Thiran>;

/** JUCE's delay line with linear interpolation. */
using LinearDelayLine = BlockDelayLine<juce::dsp::DelayLineInterpolationTypes::Linear>;
} // namespace morvane
