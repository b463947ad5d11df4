#pragma once

#include "plugin/BusLayouts.h"
#include "plugin/MorvaneAudioProcessor.h"
#include "tests/support/BlockRunner.h"

#include <memory>

namespace morvane::testing
{
/** A processor set up as a host sets it up: layout, preparation, then blocks of audio. */
struct ProcessorHarness
{
    explicit ProcessorHarness (double rate = 48000.0, int maximumBlock = 512, int channels = 2)
        : sampleRate (rate)
        , blockSize (maximumBlock)
    {
        setChannels (channels);
        processor->prepareToPlay (sampleRate, blockSize);
    }

    void setChannels (int channels) { processor->setBusesLayout (morvane::matchingLayout (channels)); }

    /** Runs the whole signal through in blocks of the given length (the prepared size by default). */
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input, int block = 0)
    {
        return processInBlocks (*processor, input, { block > 0 ? block : blockSize });
    }

    /** Runs the whole signal through in blocks whose lengths cycle through the schedule. */
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input, const std::vector<int>& schedule)
    {
        return processInBlocks (*processor, input, schedule);
    }

    void setParameter (const juce::String& id, float realValue)
    {
        auto* parameter = processor->getParameterState().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (realValue));
    }

    double sampleRate;
    int blockSize;
    std::unique_ptr<MorvaneAudioProcessor> processor = std::make_unique<MorvaneAudioProcessor>();
};

/** An impulse of the given height at sample 0 on every channel, then silence. */
inline juce::AudioBuffer<float> makeImpulse (int channels, int numSamples, float height = 1.0f)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    buffer.clear();
    for (int ch = 0; ch < channels; ++ch)
        buffer.setSample (ch, 0, height);
    return buffer;
}
} // namespace morvane::testing
