#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace morvane::testing
{
/** Runs a processor over a whole buffer in place, in host blocks whose lengths cycle through a
    schedule (the last block is cut to what is left). */
inline void processInBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& audio,
                             const std::vector<int>& schedule)
{
    juce::MidiBuffer midi;
    size_t step = 0;

    for (int start = 0; start < audio.getNumSamples();)
    {
        const auto length = juce::jmin (schedule[step++ % schedule.size()], audio.getNumSamples() - start);
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, length);
        processor.processBlock (view, midi);
        start += length;
    }
}
} // namespace morvane::testing
