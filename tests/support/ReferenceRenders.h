#pragma once

#include "plugin/BusLayouts.h"
#include "plugin/MorvaneAudioProcessor.h"
#include "tests/support/BlockRunner.h"
#include "tests/support/TestSignals.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace morvane::testing
{
/** One fixed run of the processor over the music-like signal, whose output is kept in tests/data
    so that changes for speed can be checked against what the chain gave before them.
*/
struct ReferenceRender
{
    const char* fileName;
    double sampleRate;
    int numChannels;
    double seconds;
    int preparedBlockSize;
    /** Lengths of the host blocks, used in turn. */
    std::vector<int> blockSchedule;
};

/** The stored runs: steady stereo blocks, mono at another rate, and a host whose blocks wander
    (single samples, odd sizes and one longer than prepared). */
inline const std::vector<ReferenceRender>& referenceRenders()
{
    static const std::vector<ReferenceRender> renders {
        { "reference_48000_stereo_512.f32", 48000.0, 2, 2.0, 512, { 512 } },
        { "reference_44100_mono_512.f32", 44100.0, 1, 1.0, 512, { 512 } },
        { "reference_48000_stereo_varying.f32", 48000.0, 2, 1.0, 512, { 480, 1, 37, 512, 1000, 64, 7, 300 } },
    };
    return renders;
}

/** The processor's output for one run, prepared as a host prepares it on the given instruction set;
    `adjust` may change the prepared processor before the first block. */
inline juce::AudioBuffer<float>
renderReference (const ReferenceRender& render, const std::function<void (MorvaneAudioProcessor&)>& adjust = {},
                 morvane::InstructionSet instructionSet = morvane::detectInstructionSet())
{
    MorvaneAudioProcessor processor;
    processor.setInstructionSet (instructionSet);
    processor.setBusesLayout (morvane::matchingLayout (render.numChannels));
    processor.prepareToPlay (render.sampleRate, render.preparedBlockSize);
    if (adjust)
        adjust (processor);

    return processInBlocks (processor, makeMusicLikeSignal (render.sampleRate, render.seconds, render.numChannels),
                            render.blockSchedule);
}

/** Raw little-endian float32, channel after channel. */
inline bool writeRawFloats (const juce::AudioBuffer<float>& buffer, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    if (!stream.openedOk())
        return false;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!stream.writeFloat (buffer.getSample (ch, i)))
                return false;

    return true;
}

/** Reads what writeRawFloats wrote; an empty buffer if the file does not hold that many samples. */
inline juce::AudioBuffer<float> readRawFloats (const juce::File& file, int numChannels, int numSamples)
{
    juce::FileInputStream stream (file);
    const auto expectedBytes = static_cast<juce::int64> (numChannels) * numSamples * 4;
    if (!stream.openedOk() || stream.getTotalLength() != expectedBytes)
        return {};

    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, stream.readFloat());

    return buffer;
}
} // namespace morvane::testing
