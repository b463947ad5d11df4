/*
 * Compresses a block per channel, optionally blends in an oversampled, soft-clipped copy, and
 * matches the result's level to the input. prepare copies the requested settings and derives every
 * coefficient from them; process then runs compressGroup, runSaturationPath and matchOutput in
 * that order. The per-sample work happens in lane functions on interleaved rows: the running state
 * is copied from the members into lanes before a block and back after it, so the members are
 * current only between blocks. Three gain matchers measure a signal before and after a step and
 * apply the resulting gain from the next block on.
 */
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
using morvane::engineLanes::lowestPeak;
using morvane::engineLanes::lowestSaturationEnvelope;

/** The detector filters run only inside these limits. */
constexpr float highPassOffBelow = 10.0f;
constexpr float lowPassOffAbove = 22040.0f;

using Oversampler = juce::dsp::Oversampling<float>;

// The three level matchers: the compressed copy may only be made up, the output moves least.
constexpr GainMatcher::Settings wetMatching { 3.0f, 15.0f, 0.0f, 0.2f };
constexpr GainMatcher::Settings saturationMatching { 6.0f, 10.0f, -10.0f, 0.2f };
constexpr GainMatcher::Settings outputMatching { 4.0f, 5.0f, -5.0f, 0.1f };

// Turns a time constant in samples into the share of the remaining distance that a one-pole
// smoother covers per sample: 100 samples give 1 - exp(-0.01), about 0.00995. Callers pass a
// positive number.
float onePole (double samples) { return static_cast<float> (std::clamp (1.0 - std::exp (-1.0 / samples), 0.0, 1.0)); }

juce::dsp::ProcessSpec specFor (double sampleRate, int maxBlockSize, int numChannels)
{
    // JUCE's processors expect at least one channel even when the engine has none.
    return { sampleRate, static_cast<juce::uint32> (maxBlockSize),
             static_cast<juce::uint32> (std::max (1, numChannels)) };
}

/** A view of the first `n` samples of `channels` channels, which allocates nothing. */
juce::AudioBuffer<float> firstSamples (juce::AudioBuffer<float>& buffer, int channels, int n)
{
    // The view refers to the memory of the buffer passed in, so writes through it land there. The
    // buffer must outlive the view and hold at least this many channels and samples.
    return { buffer.getArrayOfWritePointers(), channels, n };
}

/** The longest control delay the gain computer's line may be asked for: JUCE's line was 44100 long. */
constexpr int longestControlDelay = 44100;
} // namespace

//==============================================================================
float detectorLevel (float sample) noexcept
{
    // This is 20 times an approximate natural logarithm, not decibels: full scale gives 0 and 0.5
    // about -13.9. The lower limit on the magnitude keeps the argument at -1 or above, where
    // JUCE's rational approximation is still finite, so silence reads about -91.3 instead of minus
    // infinity.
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
// Reduction for an excess u over the threshold: nothing below the knee, a parabola inside it, a
// straight line above. With slope 0.75, half knee 3 and knee width 6, u = -3 gives 0, u = 0 gives
// 0.75 * 9 / 12 = 0.5625 and u = 3 gives 2.25, which is also slope * u. The pieces meet like this
// only while kneeWidth is twice halfKnee, and kneeWidth must not be 0.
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
    // Each later stage sees the excess less 30 % of the reduction so far and less its own offset.
    // With d = 20, slope 0.75, half knee 3 and no offsets, t1 = 15, the second stage sees 15.5 and
    // gives 11.625, and the third sees 12.0125.
    const float t1 = kneeStage (d, slope, halfKnee, kneeWidth);
    const float t2 = kneeStage (d - 0.3f * t1 - stageOffset2, slope, halfKnee, kneeWidth);
    const float u3 = d - 0.3f * (t1 + t2) - stageOffset3;
    // Above its knee the third stage takes the slope of the whole excess d, not of u3, so neither
    // its offset nor the earlier reductions lessen it. In the example above it gives 0.75 * 20 =
    // 15, for a total of 41.625.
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
    // Covers all maxChannels entries because getNetGainDb accepts any of these channels, even
    // before the first prepare.
    for (size_t ch = 0; ch < maxChannels; ++ch)
    {
        smoothedReduction[ch].store (0.0f, std::memory_order_relaxed);
        lowLevelAttenuation[ch].store (0.0f, std::memory_order_relaxed);
    }

    detectorHighPass.type = juce::dsp::StateVariableFilter::Parameters<float>::Type::highPass;
    detectorLowPass.type = juce::dsp::StateVariableFilter::Parameters<float>::Type::lowPass;
}

// Only stores the request. The running settings stay as they are until prepare copies it, so that
// the coefficients derived there always belong to one set.
void DynamicsEngine::setSettings (const EngineSettings& newSettings) noexcept { requestedSettings = newSettings; }

void DynamicsEngine::setExtraDelay (float samples) noexcept { extraDelay = samples; }

float DynamicsEngine::getOversamplingLatency() const noexcept { return oversamplingLatency; }

// The order matters. prepareState sets the rate, the channel count and the cleared state that the
// later calls read or shift; prepareLanes comes last because the row sizes need the oversampling
// factor and the control delay line needs the length that setAttack works out.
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
    prepareLanes();
}

void DynamicsEngine::prepareState (double newSampleRate, int newNumChannels, int newMaxBlockSize)
{
    sampleRate = newSampleRate;
    // The rate is kept a second time as an atomic because setRelease may read it from another
    // thread. It is stored before the version number goes up, so that a thread seeing the new
    // number also sees the new rate.
    releaseSampleRate.store (newSampleRate);
    releaseInputsVersion.fetch_add (1);
    numChannels = std::clamp (newNumChannels, 0, maxChannels);
    maxBlockSize = std::max (1, newMaxBlockSize);

    // A decay of 2 detector units per second as a step per sample, about 0.0000417 at 48 kHz. The
    // fast decay in writeGainComputerLanes is five times this, 10 units per second.
    decayStep = static_cast<float> (2.0 / sampleRate);

    saturationCopy.setSize (numChannels, maxBlockSize);
    wetCopy.setSize (numChannels, maxBlockSize);

    // A time constant of about 1 ms: at 48 kHz the coefficient is 1 - exp(-1000 / 48000), about
    // 0.0206.
    lowLevelDecay = static_cast<float> (std::clamp (1.0 - std::exp (-999.999952502551 / sampleRate), 0.0, 1.0));

    const auto spec = specFor (sampleRate, maxBlockSize, numChannels);
    for (auto* line : { &latencyDelay, &outputDelay })
        line->prepare (spec);

    // configureOversampling initialises the stages only when it builds them. A new block size with
    // an unchanged factor has to reach them here.
    oversampler.initProcessing (static_cast<size_t> (maxBlockSize));

    // This must come before prepare calls setDepth, which shifts the floors relative to where they
    // stand; clearing them later would lose that shift.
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

    // The first preparation moved the floors and the wet gains by the depth it set up, from the
    // depth of construction; starting afresh means starting from there again.
    const float delta = depth - constructionDepth;
    // The floors have just been put back to their limits, so the shift is applied to those: with a
    // delta of 12, channel 0 starts at -75 - 12 = -87.
    for (size_t ch = 0; ch < static_cast<size_t> (numChannels); ++ch)
    {
        floorFast[ch] -= delta;
        floorSlow[ch] -= delta;
    }
    // The offset is the one setDepth derives from a change of depth, 0.25 for a delta of 10. The
    // factor of 1 leaves out the rescaling, which belongs to a change made while running.
    wetMatcher.scaleGains (1.0f, 0.025f * delta);
}

// Shared by prepareState and reset. It leaves the settings, the derived coefficients and the
// matchers alone; both callers deal with the matchers themselves.
void DynamicsEngine::resetRunningState() noexcept
{
    floorFast.fill (floorLimit);
    floorSlow.fill (floorLimit);
    // With two or more channels, channel 1 is the side channel, whose floor may sink to -95, so it
    // starts there. writeGainComputerLanes picks the matching limit by the same index.
    if (numChannels >= 2)
        floorFast[1] = floorSlow[1] = sideFloorLimit;

    satPeak.fill (initialSatLevel);
    satLevel.fill (initialSatLevel);
    peak.fill (lowestPeak);
    satEnvelope.fill (lowestSaturationEnvelope);
    reduction.fill (0.0f);

    // The first block after a preparation ramps the trim up from unity, as after construction.
    previousTrimDb = 0.0f;

    for (size_t ch = 0; ch < maxChannels; ++ch)
    {
        smoothedReduction[ch].store (0.0f, std::memory_order_relaxed);
        lowLevelAttenuation[ch].store (0.0f, std::memory_order_relaxed);
    }

    // The first index is the filter, 0 for the low-pass and 1 for the high-pass, and the second
    // the channel.
    for (auto* states : { &detectorState1, &detectorState2 })
        for (auto& channels : *states)
            channels.fill (0.0f);

    for (auto* line : { &latencyDelay, &outputDelay })
        line->reset();

    // A cleared line would hand the gain computer peaks of 0 detector units (full scale) for the first
    // controlDelaySamples samples; fill it with the prepared peak level instead.
    controlDelay.fill (lowestPeak);
    oversampler.reset();
}

// Rounds up so that a fractional delay still fits: 240.5 samples ask for a line of 241. It reads
// controlDelaySamples, so setAttack must have run.
int DynamicsEngine::controlDelayLength() const noexcept
{
    // The control delay needs no longer a line than its delay: the reads are those of a longer one.
    return std::min (static_cast<int> (std::ceil (controlDelaySamples)), longestControlDelay);
}

void DynamicsEngine::prepareLanes()
{
    // In a group, the group's lanes and rows serve this engine.
    if (grouped)
    {
        // Clearing a vector keeps its memory, so shrink_to_fit follows to ask for its release. The
        // rows stay empty from here on, which is why process returns early for a grouped engine.
        for (auto* rows : { &levelRows, &floorRows, &delayedRows, &signalRows })
        {
            rows->clear();
            rows->shrink_to_fit();
        }
        return;
    }

    // At least one lane, so that the line and the rows have a valid size even for an engine
    // without channels.
    const int lanes = std::max (1, numChannels);
    controlDelay.prepare (lanes, controlDelayLength(), maxBlockSize);

    for (int lane = 0; lane < lanes; ++lane)
        controlDelay.setDelay (lane, controlDelaySamples);

    controlDelay.fill (lowestPeak);

    // One row per sample with one value per lane: 512 samples of two channels take 1024 floats.
    floorRows.assign (static_cast<size_t> (maxBlockSize * lanes), 0.0f);
    delayedRows.assign (static_cast<size_t> (maxBlockSize * lanes), 0.0f);
    prepareSaturationRows();
}

void DynamicsEngine::prepareSaturationRows()
{
    // Sized for the oversampled block: 4 x 512 samples x 2 channels make 4096 floats. levelRows
    // also holds the detector levels of compressGroup at the base rate, which fit because the
    // factor is at least 1.
    const auto size = static_cast<size_t> (oversamplingFactor * maxBlockSize * std::max (1, numChannels));
    levelRows.assign (size, 0.0f);
    signalRows.assign (size, 0.0f);
}

void DynamicsEngine::configureOversampling()
{
    int factor = 1;
    int stages = 0;

    // The factor falls as the rate rises: 44.1 kHz runs at 4x (176.4 kHz), or at 2x if the setting
    // asks for it, 96 kHz at 2x, and 160 kHz or more without oversampling. Every stage doubles the
    // rate, so factor and stages must be set together.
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
        // The delay the stages add, in samples at the base rate. mixSaturation holds the
        // unsaturated signal back by the same amount.
        oversamplingLatency = stages > 0 ? oversampler.getLatencyInSamples() : 0.0f;
        configured = true;
    }

    // The length of one oversampled sample in seconds. These coefficients are worked out on every
    // preparation, outside the rebuild above, because the rate can change while the factor stays,
    // as from 44.1 to 48 kHz.
    const double e = 1.0 / (static_cast<double> (oversamplingFactor) * sampleRate);
    // The saturation peak falls in a straight line, by 0.4 units per second, while the two
    // coefficients below are one-pole smoothers with time constants of about 10 ms and 50 ms.
    satPeakRelease = static_cast<float> (0.4000000059604645 * e);
    satAttack = static_cast<float> (1.0 - std::exp (-100.00000223517424 * e));
    satSmoothing = static_cast<float> (1.0 - std::exp (-19.99999970197678 * e));
    // The floor tracker runs at the base rate, so this one leaves the oversampling factor out. Its
    // time constant is 4 seconds.
    floorSmoothing = static_cast<float> (1.0 - std::exp (-0.25 / sampleRate));
}

//==============================================================================
void DynamicsEngine::setRatio (float newRatio) noexcept
{
    // The factor is the new slope 1 - 1 / ratio over the old one, which carries a running
    // reduction over to the new ratio without waiting for the smoother. From 2 to 4 it is 0.75 /
    // 0.5 = 1.5; from 4 to 2 it is 0.667; from 2 to 10 it would be 1.8 and is capped at 1.5. An
    // old ratio near 1 has almost no slope to divide by, so the factor stays 1.
    float factor = 1.0f;

    if (ratio >= 1.001f)
        factor = std::min (ratio * (newRatio - 1.0f) / (newRatio * (ratio - 1.0f)), 1.5f);

    for (size_t ch = 0; ch < static_cast<size_t> (numChannels); ++ch)
        smoothedReduction[ch].store (smoothedReduction[ch].load (std::memory_order_relaxed) * factor,
                                     std::memory_order_relaxed);

    // The gain that makes up for the reduction moves in the same proportion. The old ratio is
    // needed up to this point and replaced only afterwards.
    wetMatcher.scaleGains (factor);
    ratio = newRatio;
}

void DynamicsEngine::setKnee (float width) noexcept
{
    // The minimum keeps kneeStage from dividing by zero, and deriving halfKnee here keeps it at
    // exactly half the width, as the knee's pieces require.
    kneeWidth = std::max (width, 0.01f);
    halfKnee = 0.5f * kneeWidth;
}

void DynamicsEngine::setDetectorHighPass (float hz) noexcept
{
    highPassCutoff = hz;
    detectorHighPass.setCutOffFrequency (sampleRate, std::min (hz, highestDetectorCutoff()), 0.7071f);
}

void DynamicsEngine::setDetectorLowPass (float hz) noexcept
{
    // The requested cutoff is kept unlimited because detectorFilterRuns judges the request, while
    // the filter is tuned to the limited one. At 44.1 kHz a request of 22000 Hz still runs the
    // filter, tuned to 21609 Hz.
    lowPassCutoff = hz;
    detectorLowPass.setCutOffFrequency (sampleRate, std::min (hz, highestDetectorCutoff()), 0.7071f);
}

// The tuning uses tan(pi * cutoff / rate), which grows without bound towards half the rate. At
// 0.49 of the rate it is about 31.8.
float DynamicsEngine::highestDetectorCutoff() const noexcept { return static_cast<float> (0.49 * sampleRate); }

bool DynamicsEngine::detectorFilterRuns (float cutoff, bool lowPass) const noexcept
{
    // At or above half the rate the filter's tuning folds over and can turn unstable; such a
    // cutoff lies outside the signal anyway, so the filter is left out.
    if (static_cast<double> (cutoff) >= 0.5 * sampleRate)
        return false;
    // The low-pass drops out at 22040 Hz and above, the high-pass at 10 Hz and below.
    return lowPass ? cutoff < lowPassOffAbove : cutoff > highPassOffBelow;
}

void DynamicsEngine::setDepth (float from, float to, float position) noexcept
{
    // The depth lies between the two ends: from 10 to 30 at position 0.5 gives 20.
    const float newDepth = from + (to - from) * position;
    const float delta = newDepth - depth;
    // Adding 1 keeps the divisor at 1 or more even for an old depth of 0 or below. From 20 to 10
    // the scale is 11 / 21, about 0.52; from 10 to 20 it would be 1.91 and is capped at 1.5.
    const float scale = std::min ((newDepth + 1.0f) / (std::max (0.0f, depth) + 1.0f), 1.5f);

    for (size_t ch = 0; ch < static_cast<size_t> (numChannels); ++ch)
    {
        // A floor moves against the depth, so the sum of the two stays what it was and a new depth
        // does not make the tracker start over.
        floorFast[ch] -= delta;
        floorSlow[ch] -= delta;
        smoothedReduction[ch].store (smoothedReduction[ch].load (std::memory_order_relaxed) * scale,
                                     std::memory_order_relaxed);
    }

    wetMatcher.scaleGains (scale, 0.025f * delta);
    // Replaced only now, since delta and scale are taken against the old depth.
    depth = newDepth;
    // The position also spreads the stages of the gain computer: at 0 all three share one
    // threshold, at 0.5 the second and third sit 3.6 and 6.3 units higher.
    stageOffset2 = 7.2f * position;
    stageOffset3 = 12.6f * position;
}

void DynamicsEngine::setAttack (float ms) noexcept
{
    float delayMs = 0.0f;
    controlDelaySamples = 0.0f;

    // Part of the attack time becomes a delay of the control signal and the rest its smoothing.
    // With a fraction of 0.25, 20 ms at 48 kHz split into 5 ms, or 240 samples of delay, and 15
    // ms, or 720 samples of smoothing with a coefficient of about 0.00139.
    if (settings.controlDelayEnabled)
    {
        delayMs = settings.controlDelayFraction * ms;
        controlDelaySamples = static_cast<float> (delayMs * 0.001 * sampleRate);
    }

    const float smoothingMs = ms - delayMs;
    // A smoothing time of practically zero takes the coefficient 1, which follows at once, and
    // spares onePole a division by zero.
    attackCoefficient = smoothingMs >= 0.0001f ? onePole (smoothingMs * 0.001 * sampleRate) : 1.0f;
}

void DynamicsEngine::setRelease (float ms) noexcept
{
    // The time is stored before the version number goes up; the other way round, another thread
    // could see the new number and still compute with the old time.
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

        // A changed number means that the coefficient just stored may rest on an old time or rate.
        // The loop then goes round again with the newer number as its reference, and ends once a
        // whole pass saw no change.
        const auto now = releaseInputsVersion.load();
        if (now == seen)
            return;
        seen = now;
    }
}

void DynamicsEngine::setTargetLevel (float level) noexcept
{
    level = std::clamp (level, -40.0f, -12.0f);

    // Shifting both levels by 41 keeps the divisor at 1 or more for a target in the clamped range.
    // From -26 to -12 the factor is 29 / 15, about 1.93; from -40 to -12 it would be 29 and is
    // capped at 5.
    if (numChannels > 0)
        saturationMatcher.scaleGains (std::min ((level + 41.0f) / (targetLevel + 41.0f), 5.0f));

    targetLevel = level;
    // Maps -35 to 0 and -12 to 1, so lower targets get no trim. Cubing keeps the trim small until
    // the target is high: -23.5 gives y = 0.5 and 0.075 dB, -12 the full 0.6 dB.
    const float y = std::clamp (level * 0.043478262f + 1.5217391f, 0.0f, 1.0f);
    trimDb = 0.6f * (y * y * y);
}

// The most the slope can take off over the whole depth: ratio 4 and depth 20 give 15. The limit at
// 0 covers a negative depth or a ratio below 1.
float DynamicsEngine::reductionCeiling() const noexcept { return std::max (0.0f, (1.0f - 1.0f / ratio) * depth); }

//==============================================================================
float DynamicsEngine::getNetGainDb (int channel) const noexcept
{
    if (channel < 0 || channel >= maxChannels)
        return 0.0f;

    constexpr auto relaxed = std::memory_order_relaxed;
    const auto ch = static_cast<size_t> (channel);
    // Negative means quieter: 3 dB of make-up against a reduction of 5 and a low-level attenuation
    // of 1 gives -3. The values are loaded one by one, so a reader on another thread may combine
    // two neighbouring blocks.
    return wetMatcher.getGainDb (channel)
           - (smoothedReduction[ch].load (relaxed) + lowLevelAttenuation[ch].load (relaxed));
}

DynamicsEngine::ChannelState DynamicsEngine::getChannelState (int channel) const noexcept
{
    // Most of these members are plain floats that process writes, so this must not run at the same
    // time as process. Channels beyond the prepared ones give a default state.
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
void DynamicsEngine::setInstructionSet (morvane::InstructionSet newInstructionSet) noexcept
{
    // The engine, its oversampler and its matchers all get the set that usableInstructionSet
    // returned, not the requested one, so they agree with each other.
    instructionSet = morvane::usableInstructionSet (newInstructionSet);
    oversampler.setInstructionSet (instructionSet);
    for (auto* matcher : { &wetMatcher, &saturationMatcher, &outputMatcher })
        matcher->setInstructionSet (instructionSet);
}

void DynamicsEngine::process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    // The rows and copies hold maxBlockSize samples, so a longer request is cut to that and the
    // samples beyond it are left as they came.
    const int n = std::min ({ numSamples, buffer.getNumSamples(), maxBlockSize });
    const int channels = std::min (numChannels, buffer.getNumChannels());

    if (n < 1 || channels < 1 || grouped)
        return;

    auto io = firstSamples (buffer, channels, n);
    // A single engine is run as a group of one, so the grouped and the ungrouped case share the
    // same code.
    compressGroup (instructionSet, this, &io, 1, channels, levelRows.data(), floorRows.data(), delayedRows.data(),
                   controlDelay, n);

    if (settings.saturationEnabled)
        runSaturationPath (io, n);

    // Must come last: the output matcher compares the finished block with the input that
    // compressGroup measured before changing anything.
    matchOutput (io, n);
}

void DynamicsEngine::compressGroup (morvane::InstructionSet instructionSet, DynamicsEngine* engines,
                                    juce::AudioBuffer<float>* io, int count, int channels, float* levelRows,
                                    float* floorRows, float* delayedRows,
                                    morvane::engineLanes::ThiranLanes& controlDelay, int n) noexcept
{
    namespace lanes = morvane::engineLanes;
    // Channel ch of engine k has lane k * channels + ch, so the right channel of the third stereo
    // engine is lane 5. The total must not exceed maxLanes, and every engine must be prepared for
    // exactly this channel count, because the engines fill numChannels lanes each and would
    // otherwise reach into their neighbour's.
    const int numLanes = count * channels;
    const float* inputs[lanes::maxLanes] {};
    bool filtersRun = false;

    for (int k = 0; k < count; ++k)
    {
        // Has to happen while io still holds the unprocessed input.
        engines[k].measureInput (io[k]);
        filtersRun = filtersRun || engines[k].detectorFiltersRun();
        for (int ch = 0; ch < channels; ++ch)
            inputs[k * channels + ch] = io[k].getReadPointer (ch);
    }

    lanes::interleave (instructionSet, inputs, numLanes, levelRows, numLanes, n);

    // One engine with an active filter is enough to run the filter pass for all lanes; the others
    // take part with their lanes marked off. Only levelRows is filtered, so the detector hears the
    // filters but the audio does not.
    if (filtersRun)
    {
        lanes::DetectorFilterLanes filters {};
        for (int k = 0; k < count; ++k)
            engines[k].writeDetectorFilterLanes (filters, k * channels);
        lanes::filterDetector (instructionSet, numLanes, filters, levelRows, n);
        for (int k = 0; k < count; ++k)
            engines[k].readDetectorFilterLanes (filters, k * channels);
    }

    lanes::computeDetectorLevels (instructionSet, levelRows, levelRows, n * numLanes);

    lanes::GainComputerLanes state {};
    for (int k = 0; k < count; ++k)
        engines[k].writeGainComputerLanes (state, k * channels);

    // The three calls depend on each other: trackFloors fills the control delay's input rows, the
    // delay turns them into delayedRows, and computeGains reads those beside the levels and
    // floors. computeGains writes over floorRows, so from there on they carry gains instead of
    // floors.
    lanes::trackFloors (instructionSet, numLanes, state, levelRows, controlDelay.getInputRows(), floorRows, n);
    controlDelay.process (instructionSet, delayedRows, n);
    lanes::computeGains (instructionSet, numLanes, state, levelRows, floorRows, delayedRows, floorRows, n);

    for (int k = 0; k < count; ++k)
        engines[k].readGainComputerLanes (state, k * channels);

    lanes::exponentiate (instructionSet, floorRows, n * numLanes);

    // The compressed copies of all engines at once, then each engine's matching and mix.
    float* wetCopies[lanes::maxLanes] {};
    for (int k = 0; k < count; ++k)
    {
        auto* const* copy = engines[k].wetCopyFor (n);
        for (int ch = 0; ch < channels; ++ch)
            wetCopies[k * channels + ch] = copy[ch];
    }

    // The gains go onto the untouched input and the product into the wet copies. io must keep the
    // dry signal until mixWetCopy blends the two.
    lanes::multiplyByRows (instructionSet, inputs, floorRows, numLanes, wetCopies, numLanes, n);

    for (int k = 0; k < count; ++k)
        engines[k].mixWetCopy (io[k], n);
}

void DynamicsEngine::measureInput (juce::AudioBuffer<float>& io) noexcept
{
    // Both matchers compare against the same input, so it is measured once and the wet matcher
    // takes the levels over.
    outputMatcher.measureInputLevels (io, 1);
    wetMatcher.takeInputLevelsFrom (outputMatcher, io.getNumChannels());
}

bool DynamicsEngine::detectorFiltersRun() const noexcept
{
    return detectorFilterRuns (lowPassCutoff, true) || detectorFilterRuns (highPassCutoff, false);
}

void DynamicsEngine::writeDetectorFilterLanes (morvane::engineLanes::DetectorFilterLanes& lanes,
                                               int firstLane) const noexcept
{
    using morvane::engineLanes::off;
    using morvane::engineLanes::on;
    // Both arrays list the low-pass first and the high-pass second. This order must match the
    // first index of detectorState1 and detectorState2, or the filters would swap their pasts.
    const bool runs[] = { detectorFilterRuns (lowPassCutoff, true), detectorFilterRuns (highPassCutoff, false) };
    const juce::dsp::StateVariableFilter::Parameters<float>* tunings[] = { &detectorLowPass, &detectorHighPass };

    for (size_t f = 0; f < 2; ++f)
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const int j = firstLane + ch;
            lanes.g[f][j] = tunings[f]->g;
            lanes.r2[f][j] = tunings[f]->R2;
            lanes.h[f][j] = tunings[f]->h;
            lanes.runs[f][j] = runs[f] ? on : off;
            lanes.s1[f][j] = detectorState1[f][static_cast<size_t> (ch)];
            lanes.s2[f][j] = detectorState2[f][static_cast<size_t> (ch)];
        }
}

void DynamicsEngine::readDetectorFilterLanes (const morvane::engineLanes::DetectorFilterLanes& lanes,
                                              int firstLane) noexcept
{
    for (size_t f = 0; f < 2; ++f)
        for (int ch = 0; ch < numChannels; ++ch)
        {
            detectorState1[f][static_cast<size_t> (ch)] = lanes.s1[f][firstLane + ch];
            detectorState2[f][static_cast<size_t> (ch)] = lanes.s2[f][firstLane + ch];
        }
}

void DynamicsEngine::writeGainComputerLanes (morvane::engineLanes::GainComputerLanes& lanes,
                                             int firstLane) const noexcept
{
    using morvane::engineLanes::off;
    using morvane::engineLanes::on;
    constexpr auto relaxed = std::memory_order_relaxed;

    const float slope = 1.0f - 1.0f / ratio;
    // About 0.05 at 44.1 kHz and 0.046 at 48 kHz, so that the effect per second does not depend on
    // the rate. A rate below 1 gives 0 instead of a huge quotient.
    const float excessBleed = sampleRate < 1.0 ? 0.0f : static_cast<float> (2205.0000328570604 / sampleRate);
    // The release coefficient is taken once a block: a change from another thread counts from the next one.
    const float release = releaseCoefficient.load (relaxed);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto index = static_cast<size_t> (ch);
        const int j = firstLane + ch;
        // Every channel but the side channel 1 decays fast above 10 and stops at -75.
        lanes.fastDecayThreshold[j] = ch == 1 ? sideFastDecayThreshold : fastDecayThreshold;
        lanes.floorLimit[j] = ch == 1 ? sideFloorLimit : floorLimit;
        lanes.peakDecayStep[j] = peakDecayStep;
        lanes.depth[j] = depth;
        lanes.decayStep[j] = decayStep;
        lanes.fastDecayStep[j] = 5.0f * decayStep;
        lanes.floorSmoothing[j] = floorSmoothing;
        lanes.lowLevelEnabled[j] = settings.lowLevelEnabled ? on : off;
        lanes.lowLevelDistance[j] = settings.lowLevelDistance;
        lanes.lowLevelDepth[j] = settings.lowLevelDepth;
        lanes.lowLevelDecay[j] = lowLevelDecay;
        lanes.attack[j] = attackCoefficient;
        lanes.release[j] = release;
        lanes.slope[j] = slope;
        lanes.halfKnee[j] = halfKnee;
        // This is the divisor of the parabola in kneeStage, worked out once per block.
        lanes.doubleKneeWidth[j] = 2.0f * kneeWidth;
        lanes.stageOffset2[j] = stageOffset2;
        lanes.stageOffset3[j] = stageOffset3;
        lanes.ceiling[j] = reductionCeiling();
        lanes.excessBleed[j] = excessBleed;
        // The slope passes 0.1 at a ratio of about 1.11.
        lanes.steepSlope[j] = slope > 0.1f ? on : off;

        lanes.peak[j] = peak[index];
        lanes.floorFast[j] = floorFast[index];
        lanes.floorSlow[j] = floorSlow[index];
        lanes.lowLevel[j] = lowLevelAttenuation[index].load (relaxed);
        lanes.smoothed[j] = smoothedReduction[index].load (relaxed);
        lanes.reduction[j] = reduction[index];
    }
}

void DynamicsEngine::readGainComputerLanes (const morvane::engineLanes::GainComputerLanes& lanes,
                                            int firstLane) noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto index = static_cast<size_t> (ch);
        const int j = firstLane + ch;
        // Only the running values come back; the coefficients in the lanes are written afresh for
        // the next block. The two atomics let getNetGainDb follow the reduction block by block.
        peak[index] = lanes.peak[j];
        floorFast[index] = lanes.floorFast[j];
        floorSlow[index] = lanes.floorSlow[j];
        reduction[index] = lanes.reduction[j];
        lowLevelAttenuation[index].store (lanes.lowLevel[j], relaxed);
        smoothedReduction[index].store (lanes.smoothed[j], relaxed);
    }
}

float* const* DynamicsEngine::wetCopyFor (int n) noexcept
{
    // The last argument keeps the memory reserved by prepareState, and as n is at most
    // maxBlockSize nothing is allocated. The contents are undefined until multiplyByRows fills
    // them.
    wetCopy.setSize (numChannels, n, false, false, true);
    return wetCopy.getArrayOfWritePointers();
}

void DynamicsEngine::mixWetCopy (juce::AudioBuffer<float>& io, int n) noexcept
{
    const int channels = io.getNumChannels();
    // The gain applied comes from earlier blocks. The levels are measured after it, and the gain
    // updated from them takes effect on the next block.
    wetMatcher.applyGain (wetCopy);
    wetMatcher.measureOutputLevels (wetCopy, 1);
    wetMatcher.updateChannelGains (n, 1);

    const float mix = settings.mix;

    for (int ch = 0; ch < channels; ++ch)
        morvane::engineLanes::crossfade (instructionSet, io.getWritePointer (ch), wetCopy.getReadPointer (ch), mix, n);
}

void DynamicsEngine::runSaturationPath (juce::AudioBuffer<float>& io, int n) noexcept
{
    namespace lanes = morvane::engineLanes;
    const int channels = io.getNumChannels();

    beginSaturation (io);
    auto working = oversampleUp (n);
    // n times the oversampling factor, and plain n at 1x.
    const int count = static_cast<int> (working.getNumSamples());

    float* signal[maxChannels] {};
    for (int ch = 0; ch < channels; ++ch)
        signal[ch] = working.getChannelPointer (static_cast<size_t> (ch));

    lanes::interleave (instructionSet, signal, channels, signalRows.data(), channels, count);
    saturateGroup (instructionSet, this, 1, channels, signalRows.data(), levelRows.data(), count);
    // The result goes back into the block the oversampler handed out, because processSamplesDown
    // reads its input from there. At 1x that block is saturationCopy itself.
    lanes::deinterleave (instructionSet, signalRows.data(), channels, signal, channels, count);

    oversampleDown (n);
    trimSaturation (n);
    mixSaturation (io, n);
}

void DynamicsEngine::saturateGroup (morvane::InstructionSet instructionSet, DynamicsEngine* engines, int count,
                                    int channels, float* signalRows, float* levelRows, int numSamples) noexcept
{
    namespace lanes = morvane::engineLanes;
    const int numLanes = count * channels;
    const int values = numSamples * numLanes;
    const auto saturates = [engines] (int k) { return engines[k].settings.saturationEnabled; };

    // An engine without saturation leaves its lanes at zero and its own state untouched, though
    // its rows still go through the calls below.
    lanes::SaturationLanes state {};
    for (int k = 0; k < count; ++k)
        if (saturates (k))
            engines[k].writeSaturationLanes (state, k * channels);

    lanes::computeDetectorLevels (instructionSet, signalRows, levelRows, values);
    // levelRows is reworked in place: first the levels, then what the tracker makes of them, then
    // the exponentials that softClip uses with the signal.
    lanes::trackSaturation (instructionSet, numLanes, state, levelRows, numSamples);

    for (int k = 0; k < count; ++k)
        if (saturates (k))
            engines[k].readSaturationLanes (state, k * channels);

    lanes::exponentiate (instructionSet, levelRows, values);
    lanes::softClip (instructionSet, signalRows, levelRows, values);
}

void DynamicsEngine::beginSaturation (const juce::AudioBuffer<float>& io) noexcept
{
    // The copy is taken from the compressed signal and reuses the memory prepared for it, while io
    // stays as the unsaturated part of the later mix.
    saturationCopy.makeCopyOf (io, true);
    saturationMatcher.measureInputLevels (saturationCopy, oversamplingFactor);
}

juce::dsp::AudioBlock<float> DynamicsEngine::oversampleUp (int n) noexcept
{
    auto baseBlock = juce::dsp::AudioBlock<float> (saturationCopy).getSubBlock (0, static_cast<size_t> (n));
    return oversamplingFactor >= 2 ? oversampler.processSamplesUp (baseBlock) : baseBlock;
}

void DynamicsEngine::oversampleDown (int n) noexcept
{
    // Coming down writes into saturationCopy, so the steps after this work at the base rate.
    // Without oversampling the result is already there.
    auto baseBlock = juce::dsp::AudioBlock<float> (saturationCopy).getSubBlock (0, static_cast<size_t> (n));

    if (oversamplingFactor >= 2)
        oversampler.processSamplesDown (baseBlock);
}

void DynamicsEngine::writeSaturationLanes (morvane::engineLanes::SaturationLanes& lanes, int firstLane) const noexcept
{
    using morvane::engineLanes::off;
    using morvane::engineLanes::on;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto index = static_cast<size_t> (ch);
        const int j = firstLane + ch;
        lanes.attack[j] = satAttack;
        lanes.keep[j] = 1.0f - satAttack;
        lanes.peakRelease[j] = satPeakRelease;
        // The matcher's gain only changes at the end of the block, so this holds for the whole block.
        lanes.peakMaySink[j] = saturationMatcher.getGainDb (ch) + trimDb < 1.0f ? on : off;
        lanes.smoothing[j] = satSmoothing;
        lanes.targetLevel[j] = targetLevel;

        lanes.envelope[j] = satEnvelope[index];
        lanes.peak[j] = satPeak[index];
        lanes.level[j] = satLevel[index];
    }
}

void DynamicsEngine::readSaturationLanes (const morvane::engineLanes::SaturationLanes& lanes, int firstLane) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto index = static_cast<size_t> (ch);
        const int j = firstLane + ch;
        satEnvelope[index] = lanes.envelope[j];
        satPeak[index] = lanes.peak[j];
        satLevel[index] = lanes.level[j];
    }
}

void DynamicsEngine::trimSaturation (int n) noexcept
{
    const int channels = saturationCopy.getNumChannels();
    const float start = std::exp (dbToExponent * previousTrimDb);
    const float end = std::exp (dbToExponent * trimDb);
    // Runs the trim in a straight line from the last block's value to the new one, which avoids a
    // click when the target level changes. From 0 to 0.6 dB over 512 samples it climbs from 1 to
    // about 1.0715 in steps of 0.00014. n must be at least 1, as process ensures.
    const float step = (end - start) / static_cast<float> (n);

    for (int ch = 0; ch < channels; ++ch)
        morvane::engineLanes::ramp (instructionSet, saturationCopy.getWritePointer (ch), start, step, n);

    previousTrimDb = trimDb;

    saturationMatcher.applyGain (saturationCopy);
    saturationMatcher.measureOutputLevels (saturationCopy, 1);
    saturationMatcher.updateChannelGains (n, 1);
}

float DynamicsEngine::getLatencyDelay() const noexcept
{
    // Delays of up to a thousandth of a sample count as none, and mixSaturation then skips the
    // line.
    return oversamplingLatency > 0.001f ? oversamplingLatency : 0.0f;
}

float DynamicsEngine::getOutputDelay() const noexcept { return extraDelay > 0.001f ? extraDelay : 0.0f; }

void DynamicsEngine::mixSaturation (juce::AudioBuffer<float>& io, int n) noexcept
{
    const int channels = io.getNumChannels();

    // The saturated copy comes out of the oversampler late. Without this delay the two signals
    // would be summed out of step and cancel at some frequencies.
    if (getLatencyDelay() > 0.0f)
        delayInPlace (latencyDelay, oversamplingLatency, io);

    const float saturationMix = settings.saturationMix;

    // The weights add up to 1: a mix of 0.25 takes 0.75 of the unsaturated and 0.25 of the
    // saturated signal.
    for (int ch = 0; ch < channels; ++ch)
        morvane::engineLanes::weightedSum (instructionSet, io.getWritePointer (ch), 1.0f - saturationMix,
                                           saturationCopy.getReadPointer (ch), saturationMix, n);

    // Applied after the sum, so both parts are held back alike and stay aligned.
    if (getOutputDelay() > 0.0f)
        delayInPlace (outputDelay, extraDelay, io);
}

void DynamicsEngine::matchOutput (juce::AudioBuffer<float>& io, int n) noexcept
{
    outputMatcher.applyGain (io);
    outputMatcher.measureOutputLevels (io, 1);
    outputMatcher.updateChannelGains (n, 1);
}

void DynamicsEngine::delayInPlace (ThiranDelayLine& line, float delay, juce::AudioBuffer<float>& buffer) noexcept
{
    // Set on every call, so a value from setExtraDelay counts from the next block on. The block is
    // only a view, and the line writes its output straight back into the buffer.
    line.setDelay (delay);
    auto block = juce::dsp::AudioBlock<float> (buffer);
    line.process (juce::dsp::ProcessContextReplacing<float> (block));
}
