#include "dsp/DynamicsEngine.h"
#include "dsp/exact/ExactExp.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
/** ln 10 / 20 as a float: dB to a natural-log exponent. */
constexpr float dbToExponent = 0.115129255f;

// Floor tracker: every channel but the side channel 1 decays fast above 10 and stops at -75.
constexpr float fastDecayThreshold = 10.0f;
constexpr float floorLimit = -75.0f;
constexpr float sideFastDecayThreshold = -10.0f;
constexpr float sideFloorLimit = -95.0f;

constexpr float initialSatLevel = -25.0f;
constexpr float lowestSatEnvelope = -200.0f;
constexpr float lowestSatPeak = -60.0f;
constexpr float lowestPeak = -200.0f;

/** The detector filters run only inside these limits. */
constexpr float highPassOffBelow = 10.0f;
constexpr float lowPassOffAbove = 22040.0f;

using Oversampler = juce::dsp::Oversampling<float>;

// The three level matchers: the compressed copy may only be made up, the output moves least.
constexpr GainMatcher::Settings wetMatching { 3.0f, 15.0f, 0.0f, 0.2f };
constexpr GainMatcher::Settings saturationMatching { 6.0f, 10.0f, -10.0f, 0.2f };
constexpr GainMatcher::Settings outputMatching { 4.0f, 5.0f, -5.0f, 0.1f };

float onePole (double samples) { return static_cast<float> (std::clamp (1.0 - std::exp (-1.0 / samples), 0.0, 1.0)); }

juce::dsp::ProcessSpec specFor (double sampleRate, int maxBlockSize, int numChannels)
{
    // JUCE's processors expect at least one channel even when the engine has none.
    return { sampleRate, static_cast<juce::uint32> (maxBlockSize),
             static_cast<juce::uint32> (std::max (1, numChannels)) };
}
} // namespace

//==============================================================================
float detectorLevel (float sample) noexcept
{
    return 20.0f * juce::dsp::FastMathApproximations::logNPlusOne (std::max (std::abs (sample), 1.0e-21f) - 1.0f);
}

void detectorLevels (const float* samples, float* levels, int numSamples) noexcept
{
    // The same values as detectorLevel; the SIMD abs and max leave a loop the compiler can vectorise.
    juce::FloatVectorOperations::abs (levels, samples, numSamples);
    juce::FloatVectorOperations::max (levels, levels, 1.0e-21f, numSamples);

    for (int i = 0; i < numSamples; ++i)
        levels[i] = 20.0f * juce::dsp::FastMathApproximations::logNPlusOne (levels[i] - 1.0f);
}

namespace
{
inline float kneeStage (float u, float slope, float halfKnee, float kneeWidth) noexcept
{
    if (u < -halfKnee)
        return 0.0f;

    if (u <= halfKnee)
    {
        const float v = u + halfKnee;
        return slope * (v * v) / (2.0f * kneeWidth);
    }

    return slope * u;
}

/** Inlined into the per-sample loop. */
inline float threeStageReduction (float d, float slope, float halfKnee, float kneeWidth, float stageOffset2,
                                  float stageOffset3) noexcept
{
    const float t1 = kneeStage (d, slope, halfKnee, kneeWidth);
    const float t2 = kneeStage (d - 0.3f * t1 - stageOffset2, slope, halfKnee, kneeWidth);
    const float u3 = d - 0.3f * (t1 + t2) - stageOffset3;
    const float t3 = u3 > halfKnee ? slope * d : kneeStage (u3, slope, halfKnee, kneeWidth);
    return t1 + t2 + t3;
}
} // namespace

float softKneeStage (float u, float slope, float halfKnee, float kneeWidth) noexcept
{
    return kneeStage (u, slope, halfKnee, kneeWidth);
}

float gainComputerReduction (float d, float slope, float halfKnee, float kneeWidth, float stageOffset2,
                             float stageOffset3) noexcept
{
    return threeStageReduction (d, slope, halfKnee, kneeWidth, stageOffset2, stageOffset3);
}

//==============================================================================
DynamicsEngine::DynamicsEngine()
    // A 1x placeholder until configureOversampling builds the stages.
    : oversampler (2, 0, Oversampler::filterHalfBandFIREquiripple, true, false)
{
    for (size_t ch = 0; ch < maxChannels; ++ch)
    {
        smoothedReduction[ch].store (0.0f, std::memory_order_relaxed);
        lowLevelAttenuation[ch].store (0.0f, std::memory_order_relaxed);
    }

    detectorHighPass.state->type = juce::dsp::StateVariableFilter::Parameters<float>::Type::highPass;
    detectorLowPass.state->type = juce::dsp::StateVariableFilter::Parameters<float>::Type::lowPass;
}

void DynamicsEngine::setSettings (const EngineSettings& newSettings) noexcept { requestedSettings = newSettings; }

void DynamicsEngine::setExtraDelay (float samples) noexcept { extraDelay = samples; }

float DynamicsEngine::getOversamplingLatency() const noexcept { return oversamplingLatency; }

void DynamicsEngine::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    settings = requestedSettings;
    setKnee (settings.kneeWidth);

    prepareState (spec.sampleRate, static_cast<int> (spec.numChannels), static_cast<int> (spec.maximumBlockSize));
    updateReleaseCoefficient();
    configureOversampling();

    // These depend on the rate and the channel count just prepared, and on the values they replace.
    setRatio (settings.ratio);
    setDetectorHighPass (settings.detectorHighPassHz);
    setDetectorLowPass (settings.detectorLowPassHz);
    setDepth (settings.depthFrom, settings.depthTo, settings.depthPosition);
    setTargetLevel (settings.targetLevel);
    setAttack (settings.attackMs);
}

void DynamicsEngine::prepareState (double newSampleRate, int newNumChannels, int newMaxBlockSize)
{
    sampleRate = newSampleRate;
    releaseSampleRate.store (newSampleRate);
    releaseInputsVersion.fetch_add (1);
    numChannels = std::clamp (newNumChannels, 0, maxChannels);
    maxBlockSize = std::max (1, newMaxBlockSize);

    decayStep = static_cast<float> (2.0 / sampleRate);

    detectorCopy.setSize (numChannels, 4 * maxBlockSize);
    saturationCopy.setSize (numChannels, 4 * maxBlockSize);
    wetCopy.setSize (numChannels, 4 * maxBlockSize);
    levelBuffer.setSize (numChannels, maxBlockSize);

    lowLevelDecay = static_cast<float> (std::clamp (1.0 - std::exp (-999.999952502551 / sampleRate), 0.0, 1.0));

    const auto spec = specFor (sampleRate, maxBlockSize, numChannels);
    detectorHighPass.prepare (spec);
    detectorLowPass.prepare (spec);

    for (auto* line : { &latencyDelay, &outputDelay, &controlDelay })
        line->prepare (spec);

    oversampler.initProcessing (static_cast<size_t> (maxBlockSize));

    resetRunningState();

    const juce::dsp::ProcessSpec matcherSpec { sampleRate, static_cast<juce::uint32> (maxBlockSize),
                                               static_cast<juce::uint32> (numChannels) };
    wetMatcher.prepare (matcherSpec, wetMatching);
    saturationMatcher.prepare (matcherSpec, saturationMatching);
    outputMatcher.prepare (matcherSpec, outputMatching);
}

void DynamicsEngine::reset() noexcept
{
    resetRunningState();
    wetMatcher.reset();
    saturationMatcher.reset();
    outputMatcher.reset();
}

void DynamicsEngine::resetRunningState() noexcept
{
    floorFast.fill (floorLimit);
    floorSlow.fill (floorLimit);
    if (numChannels >= 2)
        floorFast[1] = floorSlow[1] = sideFloorLimit;

    satPeak.fill (initialSatLevel);
    satLevel.fill (initialSatLevel);
    peak.fill (lowestPeak);
    satEnvelope.fill (lowestSatEnvelope);
    reduction.fill (0.0f);

    // The first block after a preparation ramps the trim up from unity, as after construction.
    previousTrimDb = 0.0f;

    for (size_t ch = 0; ch < maxChannels; ++ch)
    {
        smoothedReduction[ch].store (0.0f, std::memory_order_relaxed);
        lowLevelAttenuation[ch].store (0.0f, std::memory_order_relaxed);
    }

    detectorHighPass.reset();
    detectorLowPass.reset();

    for (auto* line : { &latencyDelay, &outputDelay, &controlDelay })
        line->reset();

    primeControlDelay();
    oversampler.reset();
}

void DynamicsEngine::primeControlDelay() noexcept
{
    // A cleared line would hand the gain computer peaks of 0 detector units (full scale) for the first
    // controlDelaySamples samples; fill it with the prepared peak level instead.
    const int slots = controlDelay.getMaximumDelayInSamples() + 1;

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < slots; ++i)
        {
            controlDelay.pushSample (ch, lowestPeak);
            controlDelay.popSample (ch, 0.0f);
        }
}

void DynamicsEngine::configureOversampling()
{
    int factor = 1;
    int stages = 0;

    if (settings.oversamplingEnabled)
    {
        if (sampleRate < 80000.0)
        {
            factor = settings.twoTimesOversampling ? 2 : 4;
            stages = settings.twoTimesOversampling ? 1 : 2;
        }
        else if (sampleRate < 160000.0)
        {
            factor = 2;
            stages = 1;
        }
    }

    // The stages are built the first time and rebuilt only for a new factor.
    if (!configured || factor != oversamplingFactor)
    {
        oversamplingFactor = factor;
        stageCount = stages;

        const auto type = settings.linearPhaseOversampling ? Oversampler::filterHalfBandFIREquiripple
                                                           : Oversampler::filterHalfBandPolyphaseIIR;
        morvane::addOversamplingStages (oversampler, type, stages);

        oversampler.reset();
        oversampler.initProcessing (static_cast<size_t> (maxBlockSize));
        oversamplingLatency = stages > 0 ? oversampler.getLatencyInSamples() : 0.0f;
        configured = true;
    }

    const double e = 1.0 / (static_cast<double> (oversamplingFactor) * sampleRate);
    satPeakRelease = static_cast<float> (0.4000000059604645 * e);
    satAttack = static_cast<float> (1.0 - std::exp (-100.00000223517424 * e));
    satSmoothing = static_cast<float> (1.0 - std::exp (-19.99999970197678 * e));
    floorSmoothing = static_cast<float> (1.0 - std::exp (-0.25 / sampleRate));
}

//==============================================================================
void DynamicsEngine::setRatio (float newRatio) noexcept
{
    float factor = 1.0f;

    if (ratio >= 1.001f)
        factor = std::min (ratio * (newRatio - 1.0f) / (newRatio * (ratio - 1.0f)), 1.5f);

    for (size_t ch = 0; ch < static_cast<size_t> (numChannels); ++ch)
        smoothedReduction[ch].store (smoothedReduction[ch].load (std::memory_order_relaxed) * factor,
                                     std::memory_order_relaxed);

    wetMatcher.scaleGains (factor);
    ratio = newRatio;
}

void DynamicsEngine::setKnee (float width) noexcept
{
    kneeWidth = std::max (width, 0.01f);
    halfKnee = 0.5f * kneeWidth;
}

void DynamicsEngine::setDetectorHighPass (float hz) noexcept
{
    highPassCutoff = hz;
    detectorHighPass.state->setCutOffFrequency (sampleRate, std::min (hz, highestDetectorCutoff()), 0.7071f);
}

void DynamicsEngine::setDetectorLowPass (float hz) noexcept
{
    lowPassCutoff = hz;
    detectorLowPass.state->setCutOffFrequency (sampleRate, std::min (hz, highestDetectorCutoff()), 0.7071f);
}

float DynamicsEngine::highestDetectorCutoff() const noexcept { return static_cast<float> (0.49 * sampleRate); }

bool DynamicsEngine::detectorFilterRuns (float cutoff, bool lowPass) const noexcept
{
    // At or above half the rate the filter's tuning folds over and can turn unstable; such a
    // cutoff lies outside the signal anyway, so the filter is left out.
    if (static_cast<double> (cutoff) >= 0.5 * sampleRate)
        return false;
    return lowPass ? cutoff < lowPassOffAbove : cutoff > highPassOffBelow;
}

void DynamicsEngine::setDepth (float from, float to, float position) noexcept
{
    const float newDepth = from + (to - from) * position;
    const float delta = newDepth - depth;
    const float scale = std::min ((newDepth + 1.0f) / (std::max (0.0f, depth) + 1.0f), 1.5f);

    for (size_t ch = 0; ch < static_cast<size_t> (numChannels); ++ch)
    {
        floorFast[ch] -= delta;
        floorSlow[ch] -= delta;
        smoothedReduction[ch].store (smoothedReduction[ch].load (std::memory_order_relaxed) * scale,
                                     std::memory_order_relaxed);
    }

    wetMatcher.scaleGains (scale, 0.025f * delta);
    depth = newDepth;
    stageOffset2 = 7.2f * position;
    stageOffset3 = 12.6f * position;
}

void DynamicsEngine::setAttack (float ms) noexcept
{
    float delayMs = 0.0f;
    controlDelaySamples = 0.0f;

    if (settings.controlDelayEnabled)
    {
        delayMs = settings.controlDelayFraction * ms;
        controlDelaySamples = static_cast<float> (delayMs * 0.001 * sampleRate);
    }

    const float smoothingMs = ms - delayMs;
    attackCoefficient = smoothingMs >= 0.0001f ? onePole (smoothingMs * 0.001 * sampleRate) : 1.0f;
}

void DynamicsEngine::setRelease (float ms) noexcept
{
    releaseMs.store (ms);
    releaseInputsVersion.fetch_add (1);
    updateReleaseCoefficient();
}

void DynamicsEngine::updateReleaseCoefficient() noexcept
{
    // setRelease and prepare may run at once on two threads; whichever stores a coefficient last
    // sees whether the time or the rate moved meanwhile and computes it again.
    for (auto seen = releaseInputsVersion.load();;)
    {
        const float ms = releaseMs.load();
        const double rate = releaseSampleRate.load();
        releaseCoefficient.store (ms >= 0.0001f ? onePole (ms * 0.001 * rate) : 1.0f, std::memory_order_relaxed);

        const auto now = releaseInputsVersion.load();
        if (now == seen)
            return;
        seen = now;
    }
}

void DynamicsEngine::setTargetLevel (float level) noexcept
{
    level = std::clamp (level, -40.0f, -12.0f);

    if (numChannels > 0)
        saturationMatcher.scaleGains (std::min ((level + 41.0f) / (targetLevel + 41.0f), 5.0f));

    targetLevel = level;
    const float y = std::clamp (level * 0.043478262f + 1.5217391f, 0.0f, 1.0f);
    trimDb = 0.6f * (y * y * y);
}

float DynamicsEngine::reductionCeiling() const noexcept { return std::max (0.0f, (1.0f - 1.0f / ratio) * depth); }

//==============================================================================
float DynamicsEngine::getNetGainDb (int channel) const noexcept
{
    if (channel < 0 || channel >= maxChannels)
        return 0.0f;

    constexpr auto relaxed = std::memory_order_relaxed;
    const auto ch = static_cast<size_t> (channel);
    return wetMatcher.getGainDb (channel)
           - (smoothedReduction[ch].load (relaxed) + lowLevelAttenuation[ch].load (relaxed));
}

DynamicsEngine::ChannelState DynamicsEngine::getChannelState (int channel) const noexcept
{
    if (channel < 0 || channel >= numChannels)
        return {};

    constexpr auto relaxed = std::memory_order_relaxed;
    const auto ch = static_cast<size_t> (channel);
    return { peak[ch],
             floorFast[ch],
             floorSlow[ch],
             reduction[ch],
             smoothedReduction[ch].load (relaxed),
             lowLevelAttenuation[ch].load (relaxed),
             satEnvelope[ch],
             satPeak[ch],
             satLevel[ch] };
}

DynamicsEngine::Configuration DynamicsEngine::getConfiguration() const noexcept
{
    Configuration c;
    c.numChannels = numChannels;
    c.oversamplingFactor = oversamplingFactor;
    c.oversamplingStages = stageCount;
    c.extraDelay = extraDelay;
    c.ratio = ratio;
    c.depth = depth;
    c.kneeWidth = kneeWidth;
    c.halfKnee = halfKnee;
    c.stageOffset2 = stageOffset2;
    c.stageOffset3 = stageOffset3;
    c.reductionCeiling = reductionCeiling();
    c.attackCoefficient = attackCoefficient;
    c.releaseCoefficient = releaseCoefficient.load (std::memory_order_relaxed);
    c.controlDelaySamples = controlDelaySamples;
    c.floorSmoothing = floorSmoothing;
    c.saturationAttack = satAttack;
    c.saturationSmoothing = satSmoothing;
    c.saturationPeakRelease = satPeakRelease;
    c.targetLevel = targetLevel;
    c.trimDb = trimDb;
    return c;
}

const GainMatcher& DynamicsEngine::getMatcher (Matcher which) const noexcept
{
    switch (which)
    {
        case Matcher::wet:
            return wetMatcher;
        case Matcher::saturation:
            return saturationMatcher;
        case Matcher::output:
            break;
    }
    return outputMatcher;
}

//==============================================================================
void DynamicsEngine::process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const int n = std::min ({ numSamples, buffer.getNumSamples(), maxBlockSize });
    const int channels = std::min (numChannels, buffer.getNumChannels());

    if (n < 1 || channels < 1)
        return;

    // The block to process, as a view that allocates nothing.
    juce::AudioBuffer<float> io (buffer.getArrayOfWritePointers(), channels, n);

    oversampledLength = n * oversamplingFactor;
    const bool saturate = settings.saturationEnabled;

    outputMatcher.measureInputLevels (io, 1);

    wetMatcher.takeInputLevelsFrom (outputMatcher, channels);

    wetCopy.makeCopyOf (io, true);
    detectorCopy.makeCopyOf (io, true);

    {
        auto detectorBlock = juce::dsp::AudioBlock<float> (detectorCopy);
        const juce::dsp::ProcessContextReplacing<float> context (detectorBlock);

        if (detectorFilterRuns (lowPassCutoff, true))
            detectorLowPass.process (context);

        if (detectorFilterRuns (highPassCutoff, false))
            detectorHighPass.process (context);
    }

    for (int ch = 0; ch < channels; ++ch)
        detectorLevels (detectorCopy.getReadPointer (ch), levelBuffer.getWritePointer (ch), n);

    runGainComputer (channels, n);

    wetMatcher.applyGain (wetCopy);
    wetMatcher.measureOutputLevels (wetCopy, 1);
    wetMatcher.updateChannelGains (n, 1);

    const float mix = settings.mix;

    for (int ch = 0; ch < channels; ++ch)
    {
        auto* out = io.getWritePointer (ch);
        const auto* wet = wetCopy.getReadPointer (ch);

        for (int i = 0; i < n; ++i)
            out[i] = out[i] + (wet[i] - out[i]) * mix;
    }

    if (saturate)
        runSaturationPath (io, channels, n);

    outputMatcher.applyGain (io);
    outputMatcher.measureOutputLevels (io, 1);
    outputMatcher.updateChannelGains (n, 1);
}

void DynamicsEngine::runGainComputer (int channels, int numSamples) noexcept
{
    const float slope = 1.0f - 1.0f / ratio;
    const float ceiling = reductionCeiling();
    const float excessBleed = sampleRate < 1.0 ? 0.0f : static_cast<float> (2205.0000328570604 / sampleRate);
    const bool lowLevelEnabled = settings.lowLevelEnabled;
    const float lowLevelDistance = settings.lowLevelDistance;
    const float lowLevelDepth = settings.lowLevelDepth;

    const float T = halfKnee;
    const float W = kneeWidth;
    const float fastDecayStep = 5.0f * decayStep;

    // The delay is the same for every sample; setting it once gives the same reads as passing it to each pop.
    controlDelay.setDelay (controlDelaySamples);

    for (int ch = 0; ch < channels; ++ch)
    {
        const auto index = static_cast<size_t> (ch);
        const float threshold = ch == 1 ? sideFastDecayThreshold : fastDecayThreshold;
        const float limit = ch == 1 ? sideFloorLimit : floorLimit;

        float peakLevel = peak[index];
        float fast = floorFast[index];
        float slow = floorSlow[index];
        float lowLevel = lowLevelAttenuation[index].load (std::memory_order_relaxed);
        float smoothed = smoothedReduction[index].load (std::memory_order_relaxed);
        float raw = reduction[index];

        const auto* level = levelBuffer.getReadPointer (ch);
        auto* wet = wetCopy.getWritePointer (ch);
        // detectorCopy is free once the levels are out: it takes each sample's gain exponent, and the
        // gains are then computed and applied in loops of their own, which vectorise.
        auto* gains = detectorCopy.getWritePointer (ch);

        for (int i = 0; i < numSamples; ++i)
        {
            const float x = level[i];

            if (x < peakLevel)
                peakLevel -= peakDecayStep;
            else
                peakLevel = x;

            if (peakLevel < lowestPeak)
                peakLevel = lowestPeak;

            if (peakLevel - depth >= fast)
            {
                fast = peakLevel - depth;
            }
            else
            {
                fast -= fast > threshold ? fastDecayStep : decayStep;

                if (fast < limit)
                    fast = limit;
            }

            slow += (fast - slow) * floorSmoothing;

            if (lowLevelEnabled && x < depth + slow - lowLevelDistance)
                lowLevel += (lowLevelDepth - lowLevel) * attackCoefficient;
            else
                lowLevel -= lowLevelDecay * lowLevel;

            controlDelay.pushSample (ch, peakLevel);
            const float delayedPeak = controlDelay.popSample (ch);

            raw = threeStageReduction (delayedPeak - slow, slope, T, W, stageOffset2, stageOffset3);

            const float c1 = raw > smoothed ? attackCoefficient : releaseCoefficient.load (std::memory_order_relaxed);
            smoothed += (raw - smoothed) * c1;

            if (smoothed > ceiling)
            {
                const float excess = (smoothed - ceiling) * excessBleed;
                slow += slope > 0.1f ? excess / slope : excess * 10.0f;
                smoothed -= excess;

                if (smoothed < 0.0f)
                    smoothed = 0.0f;
            }

            gains[i] = -dbToExponent * (smoothed + lowLevel);
        }

        morvane::exactExpInPlace (gains, numSamples);
        juce::FloatVectorOperations::multiply (wet, gains, numSamples);

        peak[index] = peakLevel;
        floorFast[index] = fast;
        floorSlow[index] = slow;
        reduction[index] = raw;
        lowLevelAttenuation[index].store (lowLevel, std::memory_order_relaxed);
        smoothedReduction[index].store (smoothed, std::memory_order_relaxed);
    }
}

void DynamicsEngine::runSaturationPath (juce::AudioBuffer<float>& io, int channels, int numSamples) noexcept
{
    saturationCopy.makeCopyOf (io, true);
    saturationMatcher.measureInputLevels (saturationCopy, oversamplingFactor);

    juce::dsp::AudioBlock<float> baseBlock (saturationCopy);
    auto workingBlock = oversamplingFactor >= 2 ? oversampler.processSamplesUp (baseBlock) : baseBlock;

    const float a = satAttack;
    const float keep = 1.0f - a;

    // detectorCopy is free by now and holds 4 x maxBlockSize samples: it takes the oversampled levels,
    // computed in a pass of their own so that they vectorise.
    detectorCopy.setSize (channels, oversampledLength, false, false, true);

    for (int ch = 0; ch < channels; ++ch)
        detectorLevels (workingBlock.getChannelPointer (static_cast<size_t> (ch)), detectorCopy.getWritePointer (ch),
                        oversampledLength);

    for (int ch = 0; ch < channels; ++ch)
    {
        const auto index = static_cast<size_t> (ch);
        // The matcher's gain only changes at the end of the block, so this holds for the whole block.
        const bool peakMaySink = saturationMatcher.getGainDb (ch) + trimDb < 1.0f;

        float envelope = satEnvelope[index];
        float held = satPeak[index];
        float level = satLevel[index];

        auto* w = workingBlock.getChannelPointer (index);
        // Each level is replaced by the exponent of its sample's drive once read; the drives and the
        // shaping below then run over the whole block in loops of their own, which vectorise.
        auto* levels = detectorCopy.getWritePointer (ch);

        for (int j = 0; j < oversampledLength; ++j)
        {
            const float lev = levels[j];

            if (lev >= envelope)
                envelope = envelope * keep + lev * a;

            if (envelope < lowestSatEnvelope)
                envelope = lowestSatEnvelope;

            if (envelope >= held)
            {
                level += envelope - held;
                held = envelope;
            }
            else if (peakMaySink)
            {
                held -= satPeakRelease;
            }

            if (held < lowestSatPeak)
                held = lowestSatPeak;

            if (level < held)
                level += (held - level) * satSmoothing;
            else
                level = held;

            levels[j] = dbToExponent * (targetLevel - level);
        }

        morvane::exactExpInPlace (levels, oversampledLength);

        const auto* drives = levels;

        for (int j = 0; j < oversampledLength; ++j)
        {
            const float sampleDrive = drives[j];
            const float y = w[j] * sampleDrive;
            const float y2 = y * y;
            const float numerator = 135135.0f + y2 * (17325.0f + y2 * (378.0f + y2));
            const float denominator = 135135.0f + y2 * (62370.0f + y2 * (3150.0f + 28.0f * y2));
            w[j] = (y * numerator) / (sampleDrive * denominator);
        }

        satEnvelope[index] = envelope;
        satPeak[index] = held;
        satLevel[index] = level;
    }

    if (oversamplingFactor >= 2)
        oversampler.processSamplesDown (baseBlock);

    const float start = std::exp (dbToExponent * previousTrimDb);
    const float end = std::exp (dbToExponent * trimDb);
    const float step = (end - start) / static_cast<float> (numSamples);

    for (int ch = 0; ch < channels; ++ch)
    {
        auto* s = saturationCopy.getWritePointer (ch);

        for (int i = 0; i < numSamples; ++i)
            s[i] *= start + static_cast<float> (i) * step;
    }

    previousTrimDb = trimDb;

    saturationMatcher.applyGain (saturationCopy);
    saturationMatcher.measureOutputLevels (saturationCopy, 1);
    saturationMatcher.updateChannelGains (numSamples, 1);

    if (oversamplingLatency > 0.001f)
        delayInPlace (latencyDelay, oversamplingLatency, io);

    const float saturationMix = settings.saturationMix;

    for (int ch = 0; ch < channels; ++ch)
    {
        auto* out = io.getWritePointer (ch);
        const auto* sat = saturationCopy.getReadPointer (ch);

        for (int i = 0; i < numSamples; ++i)
            out[i] = out[i] * (1.0f - saturationMix) + sat[i] * saturationMix;
    }

    if (extraDelay > 0.001f)
        delayInPlace (outputDelay, extraDelay, io);
}

void DynamicsEngine::delayInPlace (ThiranDelayLine& line, float delay, juce::AudioBuffer<float>& buffer) noexcept
{
    line.setDelay (delay);
    auto block = juce::dsp::AudioBlock<float> (buffer);
    line.process (juce::dsp::ProcessContextReplacing<float> (block));
}
