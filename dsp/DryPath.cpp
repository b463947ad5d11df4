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
    fade.prepare (spec);
}

void DryPath::reset() noexcept
{
    line.reset();
    fade.reset();
}

void DryPath::capture (const juce::AudioBuffer<float>& input) noexcept { copy.makeCopyOf (input, true); }

void DryPath::process (juce::AudioBuffer<float>& output, bool bypassed) noexcept
{
    line.setDelay (delaySamples);
    juce::dsp::AudioBlock<float> block (copy);
    line.process (juce::dsp::ProcessContextReplacing<float> (block));

    fade.process (juce::dsp::AudioBlock<float> (output), juce::dsp::AudioBlock<const float> (copy), bypassed);
}
} // namespace morvane
