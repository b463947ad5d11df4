/*
 * Moves a counter one step per sample towards the chosen side and derives the dry gain from it,
 * writing over the processed block. The counter outlives the block, so a fade can span several.
 */
#include "dsp/BypassFade.h"

#include "dsp/exact/ExactMath.h"

#include <cmath>

namespace morvane
{
void BypassFade::prepare (const juce::dsp::ProcessSpec& spec)
{
    // At 48 kHz this gives 480 steps; the minimum of 1 keeps the division below finite.
    fadeLength = juce::jmax (1, static_cast<int> (std::lround (fadeSeconds * spec.sampleRate)));
    radiansPerStep = juce::MathConstants<float>::pi / static_cast<float> (fadeLength);
    reset();
}

void BypassFade::reset() noexcept
{
    position = 0;
    sideTaken = false;
}

void BypassFade::process (juce::dsp::AudioBlock<float> processed, juce::dsp::AudioBlock<const float> dry,
                          bool bypassed) noexcept
{
    const auto numChannels = processed.getNumChannels();
    const auto numSamples = processed.getNumSamples();
    jassert (dry.getNumChannels() >= numChannels && dry.getNumSamples() >= numSamples);

    const auto target = bypassed ? fadeLength : 0;
    if (!sideTaken)
    {
        position = target;
        sideTaken = true;
    }

    // Each sample of a fade moves one step; the sample that reaches an end is that side's own.
    size_t i = 0;
    for (; i < numSamples && position != target; ++i)
    {
        position += position < target ? 1 : -1;
        // Leaving before i advances lets the copy below start at this very sample on the dry side;
        // on the processed side nothing needs writing.
        if (position == 0 || position == fadeLength)
            break;

        const auto dryGain = 0.5f - 0.5f * exactCos (radiansPerStep * static_cast<float> (position));
        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            auto& sample = processed.getChannelPointer (ch)[i];
            sample += dryGain * (dry.getChannelPointer (ch)[i] - sample);
        }
    }

    if (position == fadeLength && i < numSamples)
        processed.getSubBlock (i).copyFrom (dry.getSubBlock (i));
}
} // namespace morvane
