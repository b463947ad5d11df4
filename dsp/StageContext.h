#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>

/** Every stage of the chain is prepared with a juce::dsp::ProcessSpec and processes a block in place
    through a juce::dsp::ProcessContextReplacing, or, when it also reads the plug-in's input (the
    loudness matcher and the bypass path), a juce::dsp::ProcessContextNonReplacing whose input block
    is that input. A context's isBypassed asks the bypass path for the dry signal; every other stage
    runs on regardless, so that switching never finds it cold.

    `prepare` allocates what the format needs and may throw; `reset` and `process` are noexcept and
    allocate nothing.
*/
namespace morvane
{
/** The most channels a stage takes through bufferOf. */
inline constexpr int maxStageChannels = 8;

/** The channels of a block as an AudioBuffer that refers to them, for the classes that work on
    buffers; allocates nothing. */
template <typename SampleType>
juce::AudioBuffer<float> bufferOf (const juce::dsp::AudioBlock<SampleType>& block) noexcept
{
    float* channels[maxStageChannels] {};
    const auto numChannels = std::min (static_cast<int> (block.getNumChannels()), maxStageChannels);

    for (int ch = 0; ch < numChannels; ++ch)
        channels[ch] = const_cast<float*> (block.getChannelPointer (static_cast<size_t> (ch)));

    return { channels, numChannels, static_cast<int> (block.getNumSamples()) };
}
} // namespace morvane
