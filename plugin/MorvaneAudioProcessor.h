#pragma once

#include "dsp/CrossoverBank.h"
#include "dsp/DelayLines.h"
#include "dsp/DynamicsEngine.h"
#include "dsp/Equaliser.h"
#include "dsp/GainMatcher.h"
#include "dsp/SideChainNetwork.h"
#include "plugin/StageTimer.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

/** The Morvane processor: an eight-band dynamics processor that changes the density and the
    transients of a mix rather than its level.

    The signal is converted to mid/side, given a faint band-limited side-chain layer, equalised,
    split into eight bands that each run through their own DynamicsEngine, recombined, run through
    an output engine and a treble shelf, decoded and matched in loudness to the input. Bypass
    outputs the input delayed by exactly the reported latency.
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

    /** The host's own bypass. An LV2 host bypasses through LV2's "enabled" port: this then gives
        what "bypass" gives, the input delayed by the reported latency while the chain runs on.
        Other formats keep JUCE's default.
    */
    using juce::AudioProcessor::processBlockBypassed;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;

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

    /** Pulls the current parameter values into the DSP: bypass state, release times of all ten
        engines and the side-chain band-pass.
    */
    void updateParameters();

    /** Sums the path delays, makes the side-chain path whole, derives the alignment delays and
        reports the latency to the host. Does nothing before the first full preparation.
    */
    void updateLatency();

    //==============================================================================
    // Design and per-block operations over the members below.
    void designCrossoverBank();
    void designEqFilters();
    void updateTapGains();
    void designSideChainFilter();
    void splitIntoBands (juce::AudioBuffer<float>& buffer);
    void recombineBands (juce::AudioBuffer<float>& buffer);
    void processTapNetwork (const juce::AudioBuffer<float>& buffer);

    //==============================================================================
    static constexpr int numEngines = 10;
    static constexpr int numBands = 8;
    static constexpr int sideChainEngine = 8;
    static constexpr int outputEngine = 9;

    double sampleRate = 44100.0;

    /** 0 to 7 the bands from the lowest up, 8 the side chain, 9 the output stage. */
    std::array<DynamicsEngine, numEngines> engines;
    GainMatcher outputGainMatcher;

    /** 1 while processing, 0 while bypassed; written by parameterChanged on any thread. */
    std::atomic<int> active { 1 };
    int activeAtBlockStart = 1;

    std::array<float, 7> crossoverFrequencies {};
    std::array<float, 3> pairDelays {};
    float tapSpacing = 0.0f;
    float sideChainBaseDelay = 0.0f;

    /** Becomes 1 at the end of the first full preparation and stays 1. */
    std::atomic<int> prepared { 0 };
    int numChannels = 0;

    juce::AudioProcessorValueTreeState apvts;

    int parametersPulled = 0;
    float tapSpread = 0.33f;
    float tapDecay = 0.2f;
    int tapCount = 10;
    float sideChainGainDb = -22.0f;
    float tapSpacingMs = 0.14f;

    std::array<ThiranDelayLine, 10> tapDelaysPlus;
    std::array<ThiranDelayLine, 10> tapDelaysMinus;
    ThiranDelayLine mainPathDelay;
    std::array<float, 10> tapGains {};
    std::array<float, 10> tapLags {};
    std::array<juce::AudioBuffer<float>, 10> tapBuffersPlus;
    std::array<juce::AudioBuffer<float>, 10> tapBuffersMinus;

    juce::AudioBuffer<float> dryBuffer;
    std::array<juce::AudioBuffer<float>, numBands> bandBuffers;
    std::array<juce::AudioBuffer<float>, 7> crossoverLowPass;
    std::array<juce::AudioBuffer<float>, 7> crossoverHighPass;
    std::array<juce::AudioBuffer<float>, numBands> bandImpulses;
    /** The eight band responses, run on one shared transform of the working signal. */
    morvane::SharedInputConvolution bandConvolution;

    /** The side-chain band-pass, as one response of the convolution the bands use. */
    morvane::SharedInputConvolution sideChainConvolution;
    juce::AudioBuffer<float> sideChainImpulse;
    juce::AudioBuffer<float> sideChainLowPass;
    juce::AudioBuffer<float> sideChainHighPass;
    juce::AudioBuffer<float> sideChainLowPassComplement;
    juce::AudioBuffer<float> sideChainHighPassComplement;
    float sideChainLowPassHz = 3000.0f;
    float sideChainHighPassHz = 325.0f;

    std::array<EqFilter, 9> eqFilters;
    std::array<EqSetting, 9> eqSettings;

    std::array<ThiranDelayLine, 3> pairDelayLines { ThiranDelayLine (4096), ThiranDelayLine (4096),
                                                    ThiranDelayLine (4096) };
    LinearDelayLine dryDelay { 4096 };

    std::array<float, 7> crossoverLatencies {};
    float sideChainLowPassLatency = 0.0f;
    float sideChainHighPassLatency = 0.0f;
    float totalLatency = 0.0f;
    float dryDelaySamples = 0.0f;

    int settingsChanged = 1;
    int blockSize = 4096;

    /** Optional: when set (by the benchmark), every block books the time of its stages here. */
    morvane::StageTimer* stageTimer = nullptr;

private:
    /** True while processBlockBypassed runs the chain (audio thread only). */
    bool hostBypassing = false;

    /** Sample rate the side-chain band-pass was last designed for (0 before the first design). */
    double sideChainDesignRate = 0.0;

    /** Bypass state and the release time of all ten engines, from the parameters. */
    void pullParameterValues();

    /** Steps of one block after the parameter pull and the bypass snapshot. */
    void processChunk (juce::AudioBuffer<float>& buffer);

    void stageDone (morvane::ProcessingStage stage) noexcept
    {
        if (stageTimer != nullptr)
            stageTimer->stageDone (stage);
    }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MorvaneAudioProcessor)
};
