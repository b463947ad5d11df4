/*
 * Keeps a delayed copy of the input and hands it to the bypass fade, which lays it over the
 * processed output; prepare sizes the line and setDelay sets the delay at which process reads it.
 */
#include "dsp/DryPath.h"

#include "dsp/StageContext.h"

namespace morvane
{
DryPath::DryPath() = default;

void DryPath::prepare (const juce::dsp::ProcessSpec& spec)
{
    const auto channels = static_cast<int> (spec.numChannels);
    const auto blockSize = static_cast<int> (spec.maximumBlockSize);

    if (copy.getNumChannels() != channels || copy.getNumSamples() != blockSize)
        copy.setSize (channels, blockSize, false, false, false);

    line.prepare (spec, static_cast<int> (spec.sampleRate * 0.1));
    fade.prepare (spec);
}

void DryPath::reset() noexcept
{
    line.reset();
    fade.reset();
}

void DryPath::setDelay (int samples) noexcept
{
    delaySamples = static_cast<float> (samples);
    line.setDelay (delaySamples);
}

void DryPath::process (const juce::dsp::ProcessContextNonReplacing<float>& context) noexcept
{
    const auto bypassed = context.isBypassed;
    auto& output = context.getOutputBlock();
    // The input enters the line on every block, heard or not, and before the fade writes the
    // output, so a switch to bypass finds its past there.
    line.write (bufferOf (context.getInputBlock()));

    // Only a bypassed block or a fade hears the dry signal; otherwise the line just moves on.
    copy.setSize (copy.getNumChannels(), static_cast<int> (output.getNumSamples()), false, false, true);
    line.read (fade.leavesProcessedAlone (bypassed) ? nullptr : &copy);

    fade.process (output, juce::dsp::AudioBlock<const float> (copy), bypassed);
}
} // namespace morvane
