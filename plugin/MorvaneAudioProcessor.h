#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>

/** The Morvane processor: an eight-band dynamics processor that changes the density and the
    transients of a mix rather than its level.

    The host prepares it, runs processBlock on its audio thread and may open the editor on the
    message thread. Two parameters are exposed, "release" and "bypass"; the saved state is the
    parameter tree as XML.
*/
class MorvaneAudioProcessor : public juce::AudioProcessor, public juce::AudioProcessorValueTreeState::Listener
{
public:
    MorvaneAudioProcessor();
    ~MorvaneAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    /** Receives "release" and "bypass" changes on whatever thread made them. */
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** The two host parameters, in the order the host lists them. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Text shown for a release time: one decimal and "ms", e.g. "62.0ms". */
    static juce::String releaseToText (float value, int maximumStringLength);

    /** Pulls the current parameter values into the DSP: bypass state and release times. */
    void updateParameters();

    //==============================================================================
    double sampleRate = 44100.0;

    /** 1 while processing, 0 while bypassed; written by parameterChanged on any thread. */
    std::atomic<int> active { 1 };
    int activeAtBlockStart = 1;

    /** Becomes 1 at the end of the first full preparation and stays 1. */
    std::atomic<int> prepared { 0 };
    int numChannels = 0;

    juce::AudioProcessorValueTreeState apvts;

    int parametersPulled = 0;
    int settingsChanged = 1;
    int blockSize = 4096;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MorvaneAudioProcessor)
};
