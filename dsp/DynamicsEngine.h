#pragma once

#include "dsp/exact/DelayLines.h"
#include "dsp/GainMatcher.h"
#include "dsp/exact/Oversampler.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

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

/** JUCE's state-variable filter on shared parameters, as the detector uses it. JUCE marks this filter's
    constructors deprecated in favour of its TPT filter; the detector keeps this filter's response. */
struct DetectorStateVariableFilter : juce::dsp::StateVariableFilter::Filter<float>
{
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    explicit DetectorStateVariableFilter (ParametersPtr parametersToUse)
        : Filter (std::move (parametersToUse))
    {
    }
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
};

/** Per-band dynamics processor working in place on a mid/side buffer (channel 0 mid, channel 1 side).

    A downward compressor without a fixed threshold: a floor is pushed up to `depth` below the peaks and
    sinks slowly, and the slightly delayed peak's distance above the floor drives three soft-knee stages.
    The compressed copy is level matched and mixed with the input, a parallel envelope-normalised
    saturation runs on an oversampled copy, and the output is matched back to the input's level.

    At most `maxChannels` channels (the oversampler is built for two); a larger request is limited.
    `smoothedReduction`, `lowLevelAttenuation` and `wetMatcher.gainsDb` are read by the editor while
    audio runs and `setRelease` may be called from any thread, so these are relaxed atomics.
*/
class DynamicsEngine
{
public:
    static constexpr int maxChannels = 2;

    DynamicsEngine();

    void prepare (double sampleRate, int numChannels, int maxBlockSize);

    /** Chooses the oversampling factor for the prepared rate, rebuilds the stages the first time or when
        the factor changes, and recomputes the rate-dependent coefficients. */
    void configureOversampling();

    /** Processes the first `numSamples` samples of `buffer` in place. */
    void process (juce::AudioBuffer<float>& buffer, int numSamples);

    void setRatio (float ratio);
    void setKnee (float width);
    void setDetectorHighPass (float hz);
    void setDetectorLowPass (float hz);
    void setDepth (float from, float to, float position);
    void setAttack (float ms);
    /** Safe to call from any thread while `process` runs. */
    void setRelease (float ms);
    void setTargetLevel (float level);
    void setMix (float value) { mix = value; }
    void setSaturationMix (float value) { saturationMix = value; }

    //==============================================================================
    // Per-channel state
    /** Floor that follows peak - depth from below and otherwise decays slowly. */
    std::vector<float> floorFast;
    /** 4-second smoothing of floorFast: the reference of the gain computer. */
    std::vector<float> floorSlow;
    std::vector<float> satPeak;
    std::vector<float> satLevel;
    /** Published: attack/release-smoothed gain reduction, dB. */
    std::array<std::atomic<float>, maxChannels> smoothedReduction;
    std::vector<float> peak;
    std::vector<float> satEnvelope;
    /** Raw gain-computer output of the last sample, dB. */
    std::vector<float> reduction;
    /** Published: extra attenuation of low-level passages, dB. */
    std::array<std::atomic<float>, maxChannels> lowLevelAttenuation;

    //==============================================================================
    // Settings and coefficients
    float trimDb = 0.0f;
    float previousTrimDb = 0.0f;
    float depth = 7.5f;
    float mix = 0.5f;
    float targetLevel = -35.0f;
    float saturationMix = 0.0f;
    bool controlDelayEnabled = true;
    bool saturationEnabled = true;
    /** JUCE's oversampling, sample for sample (see morvane::Oversampler). */
    morvane::Oversampler oversampler;
    float controlDelayFraction = 0.0f;
    int oversamplingFactor = 1;
    int stageCount = 0;
    bool linearPhaseOversampling = false;
    bool oversamplingEnabled = false;
    bool twoTimesOversampling = false;
    /** Latency of the oversampler in samples, read by the owner. */
    float oversamplingLatency = 0.0f;
    /** Extra delay of the output in samples, written by the owner. */
    float extraDelay = 0.0f;
    bool lowLevelEnabled = true;
    float lowLevelDistance = 0.0f;
    float lowLevelDepth = 0.0f;
    float lowLevelDecay = 1.0f;
    GainMatcher wetMatcher;
    GainMatcher saturationMatcher;
    GainMatcher outputMatcher;
    /** Detector level of every sample of the block. */
    juce::AudioBuffer<float> levelBuffer;
    bool configured = false;
    double sampleRate = 44100.0;
    int numChannels = 0;
    int maxBlockSize = 0;
    juce::AudioBuffer<float> detectorCopy;
    juce::AudioBuffer<float> saturationCopy;
    juce::AudioBuffer<float> wetCopy;

    using DetectorFilter =
        juce::dsp::ProcessorDuplicator<DetectorStateVariableFilter, juce::dsp::StateVariableFilter::Parameters<float>>;
    DetectorFilter detectorHighPass;
    DetectorFilter detectorLowPass;
    ThiranDelayLine latencyDelay { 512 };
    ThiranDelayLine outputDelay { 512 };
    ThiranDelayLine controlDelay { 44100 };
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
    float attackMs = 55.0f;
    /** Written by whichever thread changes the release time. */
    std::atomic<float> releaseCoefficient { 1.0f };
    /** The prepared rate as setRelease reads it, which may happen while a prepare runs. */
    std::atomic<double> releaseSampleRate { 44100.0 };
    float satAttack = 0.1f;
    float satSmoothing = 0.1f;
    float floorSmoothing = 0.1f;
    float stageOffset2 = 0.0f;
    float stageOffset3 = 0.0f;
    float satPeakRelease = 0.0f;
    float reductionCeiling = 0.0f;
    float excessBleed = 0.0f;
    int oversampledLength = 0;

private:
    void primeControlDelay();
    float highestDetectorCutoff() const noexcept;
    bool detectorFilterRuns (float cutoff, bool lowPass) const noexcept;
    void runGainComputer (int channels, int numSamples);
    void runSaturationPath (juce::AudioBuffer<float>& buffer, int channels, int numSamples);
    static void delayInPlace (ThiranDelayLine& line, float delay, juce::AudioBuffer<float>& buffer);

    JUCE_DECLARE_NON_COPYABLE (DynamicsEngine)
};
