#pragma once

#include "dsp/BandSection.h"
#include "dsp/DryPath.h"
#include "dsp/EngineTable.h"
#include "dsp/Equaliser.h"
#include "dsp/LoudnessMatcher.h"
#include "dsp/OutputStage.h"
#include "dsp/SideChainNetwork.h"
#include "plugin/StageTimer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

/** The Morvane processor: an eight-band dynamics processor that changes the density and the
    transients of a mix rather than its level.

    The signal is converted to mid/side, given a faint band-limited side-chain layer, equalised,
    split into eight bands that each run through their own dynamics engine, recombined, run through
    an output engine and a treble shelf, decoded and matched in loudness to the input. Bypass
    outputs the input delayed by exactly the reported latency, reached by a short cross-fade.

    Each stage is a component held here by value, prepared with the same spec and run through a
    process context (dsp/StageContext.h); the processor runs them in order, reports the latency they
    add up to, and keeps the parameters (plugin/Parameters.h) and the saved state.
*/
class MorvaneAudioProcessor : public juce::AudioProcessor, public juce::AudioProcessorValueTreeState::Listener
{
public:
    static constexpr int numEngines = morvane::numEngines;
    static constexpr int numBands = morvane::numBands;

    MorvaneAudioProcessor();
    ~MorvaneAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;

    /** The host's own bypass (the VST3 bypass parameter JUCE's client adds, LV2's "enabled" port):
        what "bypass" gives, the input delayed by the reported latency behind the same fade, while
        the chain runs on. "bypass" stays a switch of its own, so that sessions saved with either
        switch on come back as they were saved.
    */
    using juce::AudioProcessor::processBlockBypassed;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;

    /** Clears every running state (delay lines, filters, engines, meters) back to what the last
        preparation left, without designing anything again; the parameters stay as they are. Hosts
        call it where a plug-in must start afresh (LV2's activate, a VST3 host stopping processing).
    */
    void reset() override;

    /** Entering offline processing (an export or a bounce) resets the chain at the next block, so
        that every render of the same material gives the same bits however long the plug-in ran
        before it (the engines' idle state keeps moving through a silence of any length).
    */
    void setNonRealtime (bool isNonRealtime) noexcept override;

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
    /** Receives the parameters' changes on whatever thread made them. */
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** The host parameters of plugin/Parameters.h, in the order the host lists them. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Text shown for a release time: one decimal and "ms", e.g. "62.0ms". */
    static juce::String releaseToText (float value, int maximumStringLength);

    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return apvts; }
    const juce::AudioProcessorValueTreeState& getParameterState() const noexcept { return apvts; }

    /** True from the end of the first full preparation on; read by the editor's timer. */
    bool isPrepared() const noexcept { return prepared.load (std::memory_order_relaxed) != 0; }

    /** The editor's size in percent (one of morvane::editorSizes), saved with the state but not a
        parameter; may be read and set on any thread. Sizes the editor does not offer are ignored.
    */
    int getEditorSize() const noexcept { return editorSize.load (std::memory_order_relaxed); }
    void setEditorSize (int percent) noexcept;

    /** False while "Bypass" is on; may be read on any thread. */
    bool isActive() const noexcept { return active.load (std::memory_order_relaxed) != 0; }

    /** Counts the saved states restored so far; may be read on any thread (the LV2 entry point
        tells its host the parameter values again after each). */
    unsigned getRestoreCount() const noexcept { return restoreCount.load (std::memory_order_relaxed); }

    /** An engine of dsp/EngineTable.h: the bands' from the lowest up, the side chain's, the output stage's. */
    morvane::EngineView getEngine (int index) const noexcept;
    const morvane::LoudnessMatcher& getOutputGainMatcher() const noexcept { return loudnessMatcher; }
    const morvane::SideChainNetwork& getSideChain() const noexcept { return sideChain; }
    const morvane::Equaliser& getEqualiser() const noexcept { return equaliser; }
    const morvane::CrossoverBank& getCrossoverBank() const noexcept { return bands.getCrossoverBank(); }
    const morvane::OutputStage& getOutputStage() const noexcept { return outputStage; }
    const morvane::DryPath& getDryPath() const noexcept { return dryPath; }

    /** When set (by the benchmark), every block books the time of its stages there. */
    void setStageTimer (morvane::StageTimer* timer) noexcept { stageTimer = timer; }

private:
    /** Bypass state and the release time of all ten engines, from the parameters. */
    void pullParameterValues();

    /** The release time of the parameter to all ten engines. */
    void pullRelease();

    /** Adds up the latency of the stages, delays the bypass copy by it and reports it. */
    void updateLatency();

    /** The chain over one piece of a host block, at most the prepared size. */
    void processChunk (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept;

    template <typename Function>
    void runStage (morvane::ProcessingStage stage, Function&& function) noexcept
    {
        const morvane::StageTimer::Scope scope (stageTimer, stage);
        function();
    }

    //==============================================================================
    juce::AudioProcessorValueTreeState apvts;

    /** 1 while processing, 0 while bypassed; written by parameterChanged on any thread. */
    std::atomic<int> active { 1 };
    /** The editor's size in percent, restored with the state. */
    std::atomic<int> editorSize { 100 };
    /** Becomes 1 at the end of the first full preparation and stays 1. */
    std::atomic<int> prepared { 0 };
    bool parametersPulled = false;
    std::atomic<unsigned> restoreCount { 0 };
    /** Set when offline processing starts (on any thread); the next block resets the chain. */
    std::atomic<bool> resetAtNextBlock { false };
    /** True while processBlockBypassed runs the chain (audio thread only). */
    bool hostBypassing = false;

    double sampleRate = 44100.0;
    int blockSize = 4096;
    int numChannels = 0;

    // The chain, in the order the signal meets it.
    morvane::SideChainNetwork sideChain;
    morvane::Equaliser equaliser;
    morvane::BandSection bands;
    morvane::OutputStage outputStage;
    morvane::LoudnessMatcher loudnessMatcher;
    morvane::DryPath dryPath;
    /** The input of the current piece of a block, after the guard: what the loudness matcher and the
        bypass path take as the input. */
    juce::AudioBuffer<float> input;

    morvane::StageTimer* stageTimer = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MorvaneAudioProcessor)
};
