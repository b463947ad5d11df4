#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace morvane::testing
{
/** Hands `process (block)` consecutive views of `signal`, in place, with lengths that cycle through
    `schedule`, as a host hands its blocks. A view allocates nothing. */
template <typename Process>
void runInBlocks (juce::AudioBuffer<float>& signal, const std::vector<int>& schedule, Process&& process)
{
    size_t step = 0;

    for (int start = 0; start < signal.getNumSamples();)
    {
        const auto length = juce::jmin (schedule[step++ % schedule.size()], signal.getNumSamples() - start);
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), start, length);
        process (block);
        start += length;
    }
}

/** Runs a stage of the chain over a buffer in place, as the processor hands it its block. */
template <typename Stage>
void processInPlace (Stage& stage, juce::AudioBuffer<float>& buffer)
{
    juce::dsp::AudioBlock<float> block (buffer);
    stage.process (juce::dsp::ProcessContextReplacing<float> (block));
}

/** The processor's output for the input, in blocks whose lengths cycle through `schedule`. */
inline juce::AudioBuffer<float> processInBlocks (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                                 const std::vector<int>& schedule)
{
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    runInBlocks (output, schedule, [&] (juce::AudioBuffer<float>& block) { processor.processBlock (block, midi); });
    return output;
}

/** Largest absolute sample over all channels, skipping the first samples of each. */
inline float peakAfter (const juce::AudioBuffer<float>& signal, int skip)
{
    float peak = 0.0f;

    for (int ch = 0; ch < signal.getNumChannels(); ++ch)
        peak = juce::jmax (peak, signal.getMagnitude (ch, skip, signal.getNumSamples() - skip));

    return peak;
}
} // namespace morvane::testing
