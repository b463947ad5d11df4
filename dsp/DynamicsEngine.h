#pragma once

#include "dsp/EngineLanes.h"
#include "dsp/EngineSettings.h"
#include "dsp/GainMatcher.h"
#include "dsp/InstructionSet.h"
#include "dsp/exact/DelayLines.h"
#include "dsp/exact/Oversampler.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

/** Level of a sample in detector units: 20 x ln|x| through JUCE's fast ln(1 + u), -91.3333 for silence. */
float detectorLevel (float sample) noexcept;

/** detectorLevel of every sample of a block; `levels` may be `samples`. */
void detectorLevels (const float* samples, float* levels, int numSamples) noexcept;

/** One soft-knee stage: 0 below -T, a quadratic knee of width W = 2T, then slope x u. */
float softKneeStage (float u, float slope, float halfKnee, float kneeWidth) noexcept;

/** Reduction in dB of the three chained soft-knee stages for a distance d above the floor.

    Each later stage starts from d, lowered by 0.3 of the reduction already granted and by its own
    offset. Above the knee the third stage gives slope x d rather than slope x u3, so it jumps there.
*/
float gainComputerReduction (float d, float slope, float halfKnee, float kneeWidth, float stageOffset2,
                             float stageOffset3) noexcept;

namespace morvane
{
class BandEngines;
}

/** Per-band dynamics processor working in place on a mid/side buffer (channel 0 mid, channel 1 side).

    A downward compressor without a fixed threshold: a floor is pushed up to `depth` below the peaks and
    sinks slowly, and the slightly delayed peak's distance above the floor drives three soft-knee stages.
    The compressed copy is level matched and mixed with the input, a parallel envelope-normalised
    saturation runs on an oversampled copy, and the output is matched back to the input's level.

    Give it its EngineSettings, then prepare it; setRelease may follow at any time, from any thread.
    At most `maxChannels` channels (the oversampler is built for two); a larger request is limited.
    Its two channels run their per-sample recurrences side by side (morvane::engineLanes); the
    band engines run theirs eight engines at a time in morvane::BandEngines.
*/
class DynamicsEngine
{
public:
    static constexpr int maxChannels = 2;

    DynamicsEngine();

    //==============================================================================
    /** The fixed settings; they take effect at the next prepare. */
    void setSettings (const EngineSettings& newSettings) noexcept;

    /** Release time of the gain reduction in ms (0, instant, until set). Safe to call from any
        thread, also while process or prepare runs. */
    void setRelease (float ms) noexcept;

    /** Delay in samples added to the output after the saturation path's own latency (only while
        the saturation path runs), so that an owner can line engines up; used from the next block. */
    void setExtraDelay (float samples) noexcept;

    /** Prepares for the given format and configures the engine from its settings, in this order: state and
        buffers, the release coefficient for the rate, the oversampler, then ratio, detector filters,
        depth, target level and attack. Ratio, depth and target level rescale running values by their
        change from the previous preparation; the first one changes them from ratio 4, depth 7.5 and
        target level -35, so it starts the floors the change of depth above their limits and the
        wet make-up at 0.025 dB per unit of it. The matchers keep their gains when the format is unchanged. */
    void prepare (const juce::dsp::ProcessSpec& spec) noexcept;

    /** Clears all running state (floors, peaks, reductions, envelopes, filters, delay lines,
        oversampler and matchers) back to what a new engine holds after its first prepare. */
    void reset() noexcept;

    /** Processes the first `numSamples` samples of `buffer` in place. */
    void process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    /** The instruction set the loops over whole blocks use (detectInstructionSet() until set); every
        one gives the same output. Set it before prepare, or between blocks. */
    void setInstructionSet (morvane::InstructionSet newInstructionSet) noexcept;

    /** Latency of the saturation path's oversampler in samples (0 at 1x). */
    float getOversamplingLatency() const noexcept;

    /** The gain change of a channel in dB that the editor's meter draws: the wet matcher's make-up
        minus (smoothed reduction + low-level attenuation). Reads relaxed atomics only, so any
        thread may call it while audio runs. */
    float getNetGainDb (int channel) const noexcept;

    //==============================================================================
    // Read-only views of the running state, for tests and diagnostics: take them on the thread
    // that processes, between calls of process.

    /** One channel's running values: levels in detector units, reductions in dB. */
    struct ChannelState
    {
        float peak = 0.0f, floorFast = 0.0f, floorSlow = 0.0f;
        /** Raw gain-computer output of the last sample. */
        float reduction = 0.0f;
        float smoothedReduction = 0.0f, lowLevelAttenuation = 0.0f;
        float saturationEnvelope = 0.0f, saturationPeak = 0.0f, saturationLevel = 0.0f;
    };

    /** The values of a prepared channel; all zero for any other. */
    ChannelState getChannelState (int channel) const noexcept;

    /** What the last prepare set up: the layout, the oversampling and the coefficients derived from
        the settings and the rate; and the current release coefficient and extra delay. */
    struct Configuration
    {
        int numChannels = 0;
        int oversamplingFactor = 1, oversamplingStages = 0;
        float extraDelay = 0.0f;
        float ratio = 0.0f, depth = 0.0f, kneeWidth = 0.0f, halfKnee = 0.0f;
        float stageOffset2 = 0.0f, stageOffset3 = 0.0f;
        /** slope x depth: the reduction above it bleeds into the floor. */
        float reductionCeiling = 0.0f;
        float attackCoefficient = 0.0f, releaseCoefficient = 0.0f, controlDelaySamples = 0.0f;
        float floorSmoothing = 0.0f;
        float saturationAttack = 0.0f, saturationSmoothing = 0.0f, saturationPeakRelease = 0.0f;
        float targetLevel = 0.0f, trimDb = 0.0f;
    };

    Configuration getConfiguration() const noexcept;

    /** The engine's three level matchers: of the compressed copy, of the saturated copy and of the output. */
    enum class Matcher
    {
        wet,
        saturation,
        output
    };

    const GainMatcher& getMatcher (Matcher which) const noexcept;

private:
    friend class morvane::BandEngines;

    void prepareState (double newSampleRate, int newNumChannels, int newMaxBlockSize);
    /** The control delay and the rows of the lane kernels, for the prepared rate, block and attack. */
    void prepareLanes();
    /** The rows of the saturation path alone, also in a group whose saturation paths cannot run as lanes. */
    void prepareSaturationRows();
    /** The longest delay the control delay may be asked for. */
    int controlDelayLength() const noexcept;
    void resetRunningState() noexcept;
    void updateReleaseCoefficient() noexcept;
    void configureOversampling();
    void setRatio (float ratio) noexcept;
    void setKnee (float width) noexcept;
    void setDetectorHighPass (float hz) noexcept;
    void setDetectorLowPass (float hz) noexcept;
    void setDepth (float from, float to, float position) noexcept;
    void setAttack (float ms) noexcept;
    void setTargetLevel (float level) noexcept;
    float highestDetectorCutoff() const noexcept;
    bool detectorFilterRuns (float cutoff, bool lowPass) const noexcept;
    float reductionCeiling() const noexcept;
    static void delayInPlace (ThiranDelayLine& line, float delay, juce::AudioBuffer<float>& buffer) noexcept;

    //==============================================================================
    // The steps of process, in order, for the `n` samples of `io`. compressGroup and BandEngines run
    // them for a group of engines, and the lane kernels between them over all their channels at once.

    /** Everything up to the dry/wet mix for `count` engines of `channels` channels each, the `io` of
        engine k in lanes k x channels ... of the rows and of `controlDelay`: an engine alone runs it
        as a group of one, BandEngines for its eight. */
    static void compressGroup (morvane::InstructionSet instructionSet, DynamicsEngine* engines,
                               juce::AudioBuffer<float>* io, int count, int channels, float* levelRows,
                               float* floorRows, float* delayedRows, morvane::engineLanes::ThiranLanes& controlDelay,
                               int n) noexcept;

    /** Measures the input levels. */
    void measureInput (juce::AudioBuffer<float>& io) noexcept;
    /** Whether the detector's filters run, and this engine's channels as their lanes, and back. */
    bool detectorFiltersRun() const noexcept;
    void writeDetectorFilterLanes (morvane::engineLanes::DetectorFilterLanes& lanes, int firstLane) const noexcept;
    void readDetectorFilterLanes (const morvane::engineLanes::DetectorFilterLanes& lanes, int firstLane) noexcept;
    /** This engine's channels as lanes firstLane ... of the gain computer, and back. */
    void writeGainComputerLanes (morvane::engineLanes::GainComputerLanes& lanes, int firstLane) const noexcept;
    void readGainComputerLanes (const morvane::engineLanes::GainComputerLanes& lanes, int firstLane) noexcept;
    /** The channels of the compressed copy of `n` samples, to write the input times its gains to. */
    float* const* wetCopyFor (int n) noexcept;
    /** The level matching of the compressed copy and the dry/wet mix. */
    void mixWetCopy (juce::AudioBuffer<float>& io, int n) noexcept;
    /** The saturation path alone: what follows runs it in parts. */
    void runSaturationPath (juce::AudioBuffer<float>& io, int n) noexcept;
    /** Copies the mix for the saturation path and measures it. */
    void beginSaturation (const juce::AudioBuffer<float>& io) noexcept;
    /** The oversampled copy to saturate (the copy itself at 1x); oversampleDown takes it back. */
    juce::dsp::AudioBlock<float> oversampleUp (int n) noexcept;
    void oversampleDown (int n) noexcept;
    /** The saturation of the oversampled copies in `signalRows`, in place, for a group as compressGroup
        lays it out; `levelRows` holds their drives meanwhile. Engines that do not saturate keep their state. */
    static void saturateGroup (morvane::InstructionSet instructionSet, DynamicsEngine* engines, int count, int channels,
                               float* signalRows, float* levelRows, int numSamples) noexcept;
    void writeSaturationLanes (morvane::engineLanes::SaturationLanes& lanes, int firstLane) const noexcept;
    void readSaturationLanes (const morvane::engineLanes::SaturationLanes& lanes, int firstLane) noexcept;
    /** The trim and the level matching of the saturated copy. */
    void trimSaturation (int n) noexcept;
    /** The latency alignment of the mix, the parallel mix of the saturated copy and the extra delay. */
    void mixSaturation (juce::AudioBuffer<float>& io, int n) noexcept;
    /** The delays mixSaturation applies, 0 where it leaves one out. */
    float getLatencyDelay() const noexcept;
    float getOutputDelay() const noexcept;
    /** The output level matching. */
    void matchOutput (juce::AudioBuffer<float>& io, int n) noexcept;

    //==============================================================================
    /** Settings given by setSettings, and those the last prepare applied. */
    EngineSettings requestedSettings;
    EngineSettings settings;

    //==============================================================================
    // Per-channel state
    /** Floor that follows peak - depth from below and otherwise decays slowly. */
    std::array<float, maxChannels> floorFast {};
    /** 4-second smoothing of floorFast: the reference of the gain computer. */
    std::array<float, maxChannels> floorSlow {};
    std::array<float, maxChannels> satPeak {};
    std::array<float, maxChannels> satLevel {};
    /** Published: attack/release-smoothed gain reduction, dB. */
    std::array<std::atomic<float>, maxChannels> smoothedReduction;
    std::array<float, maxChannels> peak {};
    std::array<float, maxChannels> satEnvelope {};
    /** Raw gain-computer output of the last sample, dB. */
    std::array<float, maxChannels> reduction {};
    /** Published: extra attenuation of low-level passages, dB. */
    std::array<std::atomic<float>, maxChannels> lowLevelAttenuation;

    //==============================================================================
    // Values set from the settings, and coefficients
    float trimDb = 0.0f;
    float previousTrimDb = 0.0f;
    static constexpr float constructionDepth = 7.5f;
    float depth = constructionDepth;
    float targetLevel = -35.0f;
    /** JUCE's oversampling, sample for sample (see morvane::Oversampler). */
    morvane::Oversampler oversampler;
    int oversamplingFactor = 1;
    int stageCount = 0;
    float oversamplingLatency = 0.0f;
    float extraDelay = 0.0f;
    float lowLevelDecay = 1.0f;
    GainMatcher wetMatcher;
    GainMatcher saturationMatcher;
    GainMatcher outputMatcher;
    bool configured = false;
    double sampleRate = 44100.0;
    int numChannels = 0;
    int maxBlockSize = 0;
    juce::AudioBuffer<float> saturationCopy;
    juce::AudioBuffer<float> wetCopy;

    /** The detector's filters (JUCE's state-variable filter): their tuning, and the two states of each
        channel, [0] of the low-pass and [1] of the high-pass. */
    juce::dsp::StateVariableFilter::Parameters<float> detectorLowPass, detectorHighPass;
    std::array<std::array<float, maxChannels>, 2> detectorState1 {}, detectorState2 {};
    ThiranDelayLine latencyDelay { 512 };
    ThiranDelayLine outputDelay { 512 };
    /** The control delay of the gain computer: as long as the prepared rate and attack need. */
    morvane::engineLanes::ThiranLanes controlDelay;
    /** Detector high-pass cutoff, Hz; the filter runs only above 10. */
    float highPassCutoff = 0.0f;
    /** Detector low-pass cutoff, Hz; the filter runs only below 22040. */
    float lowPassCutoff = 22050.0f;
    float peakDecayStep = 0.01f;
    float decayStep = 0.0f;
    float ratio = 4.0f;
    float kneeWidth = 4.0f;
    float halfKnee = 2.0f;
    float controlDelaySamples = 0.0f;
    float attackCoefficient = 1.0f;
    float stageOffset2 = 0.0f;
    float stageOffset3 = 0.0f;
    float satAttack = 0.1f;
    float satSmoothing = 0.1f;
    float floorSmoothing = 0.1f;
    float satPeakRelease = 0.0f;

    morvane::InstructionSet instructionSet = morvane::detectInstructionSet();
    /** Set by BandEngines, which runs this engine's steps and lanes itself: the engine then needs no
        rows of its own, and its process does nothing. */
    bool grouped = false;
    /** The rows of the lane kernels when the engine runs alone: the levels (also the oversampled
        ones), the fast floors (which become the gains), the delayed peaks, and the oversampled copy. */
    std::vector<float> levelRows, floorRows, delayedRows, signalRows;

    /** The release time, the prepared rate it is computed at and the coefficient: whichever thread
        changes the time or the rate recomputes the coefficient until neither moved meanwhile. */
    std::atomic<float> releaseMs { 0.0f };
    std::atomic<double> releaseSampleRate { 44100.0 };
    std::atomic<unsigned> releaseInputsVersion { 0 };
    std::atomic<float> releaseCoefficient { 1.0f };

    JUCE_DECLARE_NON_COPYABLE (DynamicsEngine)
};
