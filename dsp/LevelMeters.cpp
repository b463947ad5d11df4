#include "dsp/LevelMeters.h"
#include "dsp/exact/ExactMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float silenceDb = -200.0f;
constexpr float smallestMeanSquare = 1.0e-21f;

/** Sizes a ring buffer and zeroes it; AudioBuffer skips the clearing when it is already clear. */
void resetRings (juce::AudioBuffer<float>& history, int numChannels, int numSlots)
{
    if (history.getNumChannels() != numChannels || history.getNumSamples() != numSlots)
        history.setSize (numChannels, numSlots);

    history.clear();
}

/** Sum of a ring without the slot that is still being filled. */
float sumOfCompletedBlocks (const float* ring, int numSlots, int slotBeingFilled)
{
    float sum = 0.0f;

    for (int slot = 0; slot < numSlots; ++slot)
        if (slot != slotBeingFilled)
            sum += ring[slot];

    return sum;
}

float finiteOrSilence (float db) { return std::isnan (db) ? silenceDb : db; }
} // namespace

//==============================================================================
void LoudnessMeter::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    numChannels = std::max (0, static_cast<int> (spec.numChannels));
    sampleRate = spec.sampleRate;
    blockCount = 600;
    blockLength = std::max (1, static_cast<int> (sampleRate) / 200);
    const auto maxBlockSize = static_cast<int> (spec.maximumBlockSize);

    resetRings (history, numChannels, blockCount);
    samplesInBlock.assign (static_cast<size_t> (numChannels), 0);
    writeIndex.assign (static_cast<size_t> (numChannels), 0);

    if (weighted.getNumChannels() != numChannels || weighted.getNumSamples() != maxBlockSize)
        weighted.setSize (numChannels, maxBlockSize);

    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    *highPass.state = *Coefficients::makeFirstOrderHighPass (sampleRate, 60.0f);
    *highShelf.state = *Coefficients::makeHighShelf (sampleRate, 1500.0f, 0.707f, 1.585f);

    const juce::dsp::ProcessSpec filterSpec { sampleRate, static_cast<juce::uint32> (std::max (1, maxBlockSize)),
                                              static_cast<juce::uint32> (numChannels) };
    highPass.prepare (filterSpec);
    highShelf.prepare (filterSpec);

    ready = true;
}

void LoudnessMeter::reset() noexcept
{
    history.clear();
    std::fill (samplesInBlock.begin(), samplesInBlock.end(), 0);
    std::fill (writeIndex.begin(), writeIndex.end(), 0);
    highPass.reset();
    highShelf.reset();
}

void LoudnessMeter::process (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (!ready)
        return;

    weighted.makeCopyOf (buffer, true);

    const int channels = std::min (numChannels, weighted.getNumChannels());
    const int numSamples = weighted.getNumSamples();

    if (channels == 0 || numSamples == 0)
        return;

    auto block = juce::dsp::AudioBlock<float> (weighted).getSubsetChannelBlock (0, static_cast<size_t> (channels));
    const juce::dsp::ProcessContextReplacing<float> context (block);
    highPass.process (context);
    highShelf.process (context);

    for (int ch = 0; ch < channels; ++ch)
    {
        const auto* x = weighted.getReadPointer (ch);
        auto* ring = history.getWritePointer (ch);
        auto& index = writeIndex[static_cast<size_t> (ch)];
        auto& filled = samplesInBlock[static_cast<size_t> (ch)];

        for (int i = 0; i < numSamples; ++i)
        {
            ring[index] += x[i] * x[i];

            if (++filled == blockLength)
            {
                index = (index + 1 == blockCount) ? 0 : index + 1;
                ring[index] = 0.0f;
                filled = 0;
            }
        }
    }
}

float LoudnessMeter::getLoudness() const noexcept
{
    if (!ready)
        return silenceDb;

    const float normalise = 1.0f / static_cast<float> ((blockCount - 1) * blockLength);
    float total = 0.0f;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float sum =
            sumOfCompletedBlocks (history.getReadPointer (ch), blockCount, writeIndex[static_cast<size_t> (ch)]);
        const float meanSquare = std::max (sum * normalise, smallestMeanSquare);
        const float weight = (ch == 4 || ch == 5) ? 1.4f : 1.0f;
        total += meanSquare * weight;
    }

    const float loudness = std::max (10.0f * morvane::exactLog10 (total) - 0.621f, silenceDb);
    return finiteOrSilence (loudness);
}

//==============================================================================
void RmsMeter::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    numChannels = std::max (0, static_cast<int> (spec.numChannels));
    sampleRate = spec.sampleRate;
    blockCount = 200;
    blockLength = std::max (1, static_cast<int> (sampleRate) / 200);

    resetRings (history, numChannels, blockCount);
    samplesInBlock.assign (static_cast<size_t> (numChannels), 0);
    writeIndex.assign (static_cast<size_t> (numChannels), 0);

    ready = true;
}

void RmsMeter::reset() noexcept
{
    history.clear();
    std::fill (samplesInBlock.begin(), samplesInBlock.end(), 0);
    std::fill (writeIndex.begin(), writeIndex.end(), 0);
}

void RmsMeter::process (const juce::AudioBuffer<float>& buffer, int step) noexcept
{
    const int channels = std::min (numChannels, buffer.getNumChannels());

    if (!ready || channels == 0)
        return;

    step = std::max (1, step);
    const int numSamples = buffer.getNumSamples();
    const float groupScale = 1.0f / static_cast<float> (step);

    for (int ch = 0; ch < channels; ++ch)
    {
        const auto* x = buffer.getReadPointer (ch);
        auto* ring = history.getWritePointer (ch);
        auto& index = writeIndex[static_cast<size_t> (ch)];
        auto& filled = samplesInBlock[static_cast<size_t> (ch)];

        if (step == 1)
        {
            // Same sums as the grouped loop below, filled a block at a time.
            for (int i = 0; i < numSamples;)
            {
                const int count = std::min (numSamples - i, blockLength - filled);
                float sum = ring[index];

                for (int k = i; k < i + count; ++k)
                    sum += x[k] * x[k];

                ring[index] = sum;
                i += count;
                filled += count;

                if (filled == blockLength)
                {
                    index = (index + 1 == blockCount) ? 0 : index + 1;
                    ring[index] = 0.0f;
                    filled = 0;
                }
            }

            continue;
        }

        for (int start = 0; start < numSamples; start += step)
        {
            const int end = std::min (start + step, numSamples);
            float sumOfSquares = 0.0f;

            for (int i = start; i < end; ++i)
                sumOfSquares += x[i] * x[i];

            ring[index] += sumOfSquares * groupScale;

            if (++filled == blockLength)
            {
                index = (index + 1 == blockCount) ? 0 : index + 1;
                ring[index] = 0.0f;
                filled = 0;
            }
        }
    }
}

float RmsMeter::getLevel (int channel) const noexcept
{
    if (!ready || channel < 0 || channel >= numChannels)
        return silenceDb;

    const float sum =
        sumOfCompletedBlocks (history.getReadPointer (channel), blockCount, writeIndex[static_cast<size_t> (channel)]);
    const float meanSquare = std::max (sum / static_cast<float> ((blockCount - 1) * blockLength), smallestMeanSquare);
    return finiteOrSilence (std::max (10.0f * morvane::exactLog10 (meanSquare), silenceDb));
}
