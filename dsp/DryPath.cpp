#include "dsp/DryPath.h"

namespace morvane
{
DryPath::DryPath()
    : line (4096)
{
}

void DryPath::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    const auto channels = static_cast<int> (spec.numChannels);
    const auto blockSize = static_cast<int> (spec.maximumBlockSize);

    if (copy.getNumChannels() != channels || copy.getNumSamples() != blockSize)
        copy.setSize (channels, blockSize, false, false, false);

    line.setMaximumDelayInSamples (static_cast<int> (spec.sampleRate * 0.1));
    line.reset();
    line.prepare (spec);
}

void DryPath::reset() noexcept { line.reset(); }

void DryPath::capture (const juce::AudioBuffer<float>& input) noexcept { copy.makeCopyOf (input, true); }

void DryPath::process (juce::AudioBuffer<float>& output, bool bypassed) noexcept
{
    line.setDelay (delaySamples);
    juce::dsp::AudioBlock<float> block (copy);
    line.process (juce::dsp::ProcessContextReplacing<float> (block));

    if (bypassed)
        for (int ch = 0; ch < copy.getNumChannels(); ++ch)
            output.copyFrom (ch, 0, copy, ch, 0, copy.getNumSamples());
}
} // namespace morvane
