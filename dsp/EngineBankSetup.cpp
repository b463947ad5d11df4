#include "dsp/EngineBank.h"

// The engine bank's construction, settings, preparation and reset; EngineBank.cpp runs it.

#include <algorithm>
#include <cmath>

namespace morvane
{
namespace
{
namespace kernels = engineKernels;
using kernels::off;
using kernels::on;

// Floor tracker: every channel but the side channel 1 decays fast above 10 and stops at -75.
constexpr float fastDecayThreshold = 10.0f;
constexpr float floorLimit = -75.0f;
constexpr float sideFastDecayThreshold = -10.0f;
constexpr float sideFloorLimit = -95.0f;

constexpr float initialSatLevel = -25.0f;
constexpr float peakDecayStep = 0.01f;

/** The detector filters run only inside these limits. */
constexpr float highPassOffBelow = 10.0f;
constexpr float lowPassOffAbove = 22040.0f;

/** The longest control delay the gain computer's line may be asked for: JUCE's line was 44100 long. */
constexpr int longestControlDelay = 44100;

// The three level matchers: the compressed copy may only be made up, the output moves least.
constexpr GainLaw::Settings wetMatching { 3.0f, 15.0f, 0.0f, 0.2f };
constexpr GainLaw::Settings saturationMatching { 6.0f, 10.0f, -10.0f, 0.2f };
constexpr GainLaw::Settings outputMatching { 4.0f, 5.0f, -5.0f, 0.1f };

using FilterType = juce::dsp::Oversampling<float>::FilterType;
using FilterTuning = juce::dsp::StateVariableFilter::Parameters<float>;

float onePole (double samples) { return static_cast<float> (std::clamp (1.0 - std::exp (-1.0 / samples), 0.0, 1.0)); }

/** Whether a detector filter of this cutoff runs at the rate. At or above half the rate the filter's
    tuning folds over and can turn unstable; such a cutoff lies outside the signal anyway, so the
    filter is left out. */
bool detectorFilterRuns (float cutoff, bool lowPass, double sampleRate)
{
    if (static_cast<double> (cutoff) >= 0.5 * sampleRate)
        return false;
    return lowPass ? cutoff < lowPassOffAbove : cutoff > highPassOffBelow;
}

/** JUCE's state-variable filter tuned to a cutoff, held below 0.49 of the rate. */
FilterTuning detectorTuning (float cutoff, double sampleRate)
{
    FilterTuning tuning;
    tuning.setCutOffFrequency (sampleRate, std::min (cutoff, static_cast<float> (0.49 * sampleRate)), 0.7071f);
    return tuning;
}
} // namespace

//==============================================================================
EngineBank::EngineBank (int count, int firstEngine) noexcept
    : numEngines (juce::jlimit (1, maxEngines, count))
{
    const auto lastInTable = static_cast<int> (engineSettings.size()) - 1;
    for (int k = 0; k < numEngines; ++k)
        engineAt (k).requested = engineSettings[static_cast<size_t> (juce::jlimit (0, lastInTable, firstEngine + k))];

    for (size_t i = 0; i < publishedReduction.size(); ++i)
    {
        publishedReduction[i].store (0.0f, std::memory_order_relaxed);
        publishedLowLevel[i].store (0.0f, std::memory_order_relaxed);
    }
}

void EngineBank::setSettings (int engine, const EngineSettings& settings) noexcept
{
    engineAt (juce::jlimit (0, numEngines - 1, engine)).requested = settings;
}

void EngineBank::setRelease (float ms) noexcept
{
    releaseMs.store (ms);
    releaseInputsVersion.fetch_add (1);
    updateReleaseCoefficient();
}

void EngineBank::updateReleaseCoefficient() noexcept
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

//==============================================================================
void EngineBank::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    numChannels = std::clamp (static_cast<int> (spec.numChannels), 0, maxChannels);
    maxBlockSize = std::max (1, static_cast<int> (spec.maximumBlockSize));
    channelsPerEngine = std::max (1, numChannels);
    liveLanes = numEngines * channelsPerEngine;
    numLanes = kernels::paddedLanes (liveLanes);

    releaseSampleRate.store (sampleRate);
    releaseInputsVersion.fetch_add (1);

    for (int k = 0; k < numEngines; ++k)
        prepareEngine (k);

    updateReleaseCoefficient();

    for (int k = 0; k < numEngines; ++k)
    {
        configureOversampling (engineAt (k));
        applySettings (k);
    }

    // Every engine is delayed by the last engine's oversampling latency in total.
    for (int k = 0; k < numEngines; ++k)
        engineAt (k).extraDelay = getLatency() - engineAt (k).oversamplingLatency;

    prepareDelays();
    prepareSaturation();
    fillPaddingLanes();
    publish();
}

void EngineBank::prepareEngine (int k)
{
    auto& e = engineAt (k);
    e.settings = e.requested;
    e.saturationCopy.setSize (numChannels, maxBlockSize);
    e.wetCopy.setSize (numChannels, maxBlockSize);
    resetEngine (k);

    const juce::dsp::ProcessSpec matcherSpec { sampleRate, static_cast<juce::uint32> (maxBlockSize),
                                               static_cast<juce::uint32> (numChannels) };
    e.wetMatcher.prepare (matcherSpec, wetMatching);
    e.saturationMatcher.prepare (matcherSpec, saturationMatching);
    e.outputMatcher.prepare (matcherSpec, outputMatching);
}

void EngineBank::resetEngine (int k) noexcept
{
    auto& e = engineAt (k);

    for (int ch = 0; ch < channelsPerEngine; ++ch)
    {
        const int j = laneOf (k, ch);
        gainComputer.floorFast[j] = gainComputer.floorSlow[j] =
            (numChannels >= 2 && ch == 1) ? sideFloorLimit : floorLimit;
        gainComputer.peak[j] = kernels::lowestPeak;
        gainComputer.reduction[j] = 0.0f;
        gainComputer.smoothed[j] = 0.0f;
        gainComputer.lowLevel[j] = 0.0f;
        saturation.peak[j] = saturation.level[j] = initialSatLevel;
        saturation.envelope[j] = kernels::lowestSaturationEnvelope;

        for (int f = 0; f < 2; ++f)
            detectorFilters.s1[f][j] = detectorFilters.s2[f][j] = 0.0f;
    }

    for (int ch = 0; ch < maxChannels; ++ch)
    {
        publishedReduction[static_cast<size_t> (k * maxChannels + ch)].store (0.0f, std::memory_order_relaxed);
        publishedLowLevel[static_cast<size_t> (k * maxChannels + ch)].store (0.0f, std::memory_order_relaxed);
    }

    // The first block after a preparation ramps the trim up from unity, as after construction.
    e.previousTrimDb = 0.0f;
    e.latencyDelay.reset();
    e.outputDelay.reset();
    e.oversampler.reset();
}

void EngineBank::configureOversampling (Engine& e)
{
    int factor = 1;
    int stages = 0;

    if (e.settings.oversamplingEnabled)
    {
        if (sampleRate < 80000.0)
        {
            factor = e.settings.twoTimesOversampling ? 2 : 4;
            stages = e.settings.twoTimesOversampling ? 1 : 2;
        }
        else if (sampleRate < 160000.0)
        {
            factor = 2;
            stages = 1;
        }
    }

    // The stages are built the first time and rebuilt only for a new factor.
    if (!e.configured || factor != e.oversamplingFactor)
    {
        e.oversamplingFactor = factor;
        e.stageCount = stages;

        const auto type = e.settings.linearPhaseOversampling ? FilterType::filterHalfBandFIREquiripple
                                                             : FilterType::filterHalfBandPolyphaseIIR;
        addOversamplingStages (e.oversampler, type, stages);
        e.oversampler.reset();
        e.oversamplingLatency = stages > 0 ? e.oversampler.getLatencyInSamples() : 0.0f;
        e.configured = true;
    }
}

void EngineBank::rescaleRunningValues (int k) noexcept
{
    auto& e = engineAt (k);
    const auto& s = e.settings;
    const auto lanes = [this, k] (auto&& function)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            function (laneOf (k, ch));
    };

    // The ratio rescales the running reduction and make-up by the change of slope, at most 1.5 times.
    float ratioFactor = 1.0f;
    if (e.ratio >= 1.001f)
        ratioFactor = std::min (e.ratio * (s.ratio - 1.0f) / (s.ratio * (e.ratio - 1.0f)), 1.5f);
    lanes ([&] (int j) { gainComputer.smoothed[j] *= ratioFactor; });
    e.wetMatcher.scaleGains (ratioFactor);
    e.ratio = s.ratio;

    // The depth shifts the floors by its change and rescales the reduction and make-up.
    const float newDepth = s.depthFrom + (s.depthTo - s.depthFrom) * s.depthPosition;
    const float delta = newDepth - e.depth;
    const float depthScale = std::min ((newDepth + 1.0f) / (std::max (0.0f, e.depth) + 1.0f), 1.5f);
    lanes (
        [&] (int j)
        {
            gainComputer.floorFast[j] -= delta;
            gainComputer.floorSlow[j] -= delta;
            gainComputer.smoothed[j] *= depthScale;
        });
    e.wetMatcher.scaleGains (depthScale, 0.025f * delta);
    e.depth = newDepth;

    // The target level rescales the saturated copy's make-up and sets its trim.
    const float level = std::clamp (s.targetLevel, -40.0f, -12.0f);
    if (numChannels > 0)
        e.saturationMatcher.scaleGains (std::min ((level + 41.0f) / (e.targetLevel + 41.0f), 5.0f));
    e.targetLevel = level;
    const float y = std::clamp (level * 0.043478262f + 1.5217391f, 0.0f, 1.0f);
    e.trimDb = 0.6f * (y * y * y);
}

void EngineBank::applySettings (int k) noexcept
{
    rescaleRunningValues (k);

    auto& e = engineAt (k);
    const auto& s = e.settings;

    // The gain control lags the detector by part of the attack time; the rest smooths the attack.
    float delayMs = 0.0f;
    e.controlDelaySamples = 0.0f;
    if (s.controlDelayEnabled)
    {
        delayMs = s.controlDelayFraction * s.attackMs;
        e.controlDelaySamples = static_cast<float> (delayMs * 0.001 * sampleRate);
    }
    const float smoothingMs = s.attackMs - delayMs;
    const float attack = smoothingMs >= 0.0001f ? onePole (smoothingMs * 0.001 * sampleRate) : 1.0f;

    // The rate-dependent coefficients: the saturation path's at its oversampled rate.
    const double e1 = 1.0 / (static_cast<double> (e.oversamplingFactor) * sampleRate);
    const auto satPeakRelease = static_cast<float> (0.4000000059604645 * e1);
    const auto satAttack = static_cast<float> (1.0 - std::exp (-100.00000223517424 * e1));
    const auto satSmoothing = static_cast<float> (1.0 - std::exp (-19.99999970197678 * e1));
    const auto floorSmoothing = static_cast<float> (1.0 - std::exp (-0.25 / sampleRate));
    const auto decayStep = static_cast<float> (2.0 / sampleRate);
    const auto lowLevelDecay =
        static_cast<float> (std::clamp (1.0 - std::exp (-999.999952502551 / sampleRate), 0.0, 1.0));
    const float excessBleed = sampleRate < 1.0 ? 0.0f : static_cast<float> (2205.0000328570604 / sampleRate);
    const auto knee = kernels::kneeFor (e.ratio, s.kneeWidth, s.depthPosition);
    const float ceiling = std::max (0.0f, knee.slope * e.depth);

    const FilterTuning tunings[] = { detectorTuning (s.detectorLowPassHz, sampleRate),
                                     detectorTuning (s.detectorHighPassHz, sampleRate) };
    const bool filterRuns[] = { detectorFilterRuns (s.detectorLowPassHz, true, sampleRate),
                                detectorFilterRuns (s.detectorHighPassHz, false, sampleRate) };

    for (int ch = 0; ch < channelsPerEngine; ++ch)
    {
        const int j = laneOf (k, ch);
        auto& g = gainComputer;
        g.fastDecayThreshold[j] = ch == 1 ? sideFastDecayThreshold : fastDecayThreshold;
        g.floorLimit[j] = ch == 1 ? sideFloorLimit : floorLimit;
        g.peakDecayStep[j] = peakDecayStep;
        g.depth[j] = e.depth;
        g.decayStep[j] = decayStep;
        g.fastDecayStep[j] = 5.0f * decayStep;
        g.floorSmoothing[j] = floorSmoothing;
        g.lowLevelEnabled[j] = s.lowLevelEnabled ? on : off;
        g.lowLevelDistance[j] = s.lowLevelDistance;
        g.lowLevelDepth[j] = s.lowLevelDepth;
        g.lowLevelDecay[j] = lowLevelDecay;
        g.attack[j] = attack;
        g.slope[j] = knee.slope;
        g.halfKnee[j] = knee.halfKnee;
        g.doubleKneeWidth[j] = knee.doubleKneeWidth;
        g.stageOffset2[j] = knee.stageOffset2;
        g.stageOffset3[j] = knee.stageOffset3;
        g.ceiling[j] = ceiling;
        g.excessBleed[j] = excessBleed;
        g.steepSlope[j] = knee.slope > 0.1f ? on : off;

        saturation.attack[j] = satAttack;
        saturation.keep[j] = 1.0f - satAttack;
        saturation.peakRelease[j] = satPeakRelease;
        saturation.smoothing[j] = satSmoothing;
        saturation.targetLevel[j] = e.targetLevel;

        for (size_t f = 0; f < 2; ++f)
        {
            detectorFilters.g[f][j] = tunings[f].g;
            detectorFilters.r2[f][j] = tunings[f].R2;
            detectorFilters.h[f][j] = tunings[f].h;
            detectorFilters.runs[f][j] = filterRuns[f] ? on : off;
        }

        mixWeights.mix[j] = s.saturationMix;
        mixWeights.keep[j] = 1.0f - s.saturationMix;
    }
}

void EngineBank::prepareDelays()
{
    // The control delay needs no longer a line than its delay: the reads are those of a longer one.
    int longestDelay = 0;
    for (int k = 0; k < numEngines; ++k)
        longestDelay =
            std::max (longestDelay,
                      std::min (static_cast<int> (std::ceil (engineAt (k).controlDelaySamples)), longestControlDelay));

    controlDelay.prepare (numLanes, longestDelay, maxBlockSize);

    for (int k = 0; k < numEngines; ++k)
        for (int ch = 0; ch < channelsPerEngine; ++ch)
            controlDelay.setDelay (laneOf (k, ch), engineAt (k).controlDelaySamples);

    // A cleared line would hand the gain computer peaks of 0 detector units (full scale) for the first
    // samples; it starts at the prepared peak level instead.
    controlDelay.fill (kernels::lowestPeak);

    anyDetectorFilter = false;
    for (int j = 0; j < liveLanes; ++j)
        anyDetectorFilter = anyDetectorFilter || detectorFilters.runs[0][j] == on || detectorFilters.runs[1][j] == on;
}

void EngineBank::prepareSaturation()
{
    // The saturation envelopes run as lanes when all of them see the same oversampled rate; the
    // polyphase stages of the engines that have one (the same for all) run as lanes too.
    oversamplingFactor = engineAt (0).oversamplingFactor;
    saturationInLanes = numEngines > 1;
    int largestFactor = 1;
    for (int k = 0; k < numEngines; ++k)
    {
        saturationInLanes = saturationInLanes && engineAt (k).oversamplingFactor == oversamplingFactor;
        largestFactor = std::max (largestFactor, engineAt (k).oversamplingFactor);
    }

    std::vector<float> up, down, engineUp, engineDown;
    anyPolyphase = false;

    for (int k = 0; k < numEngines; ++k)
    {
        auto& e = engineAt (k);
        polyphaseInLanes[static_cast<size_t> (k)] = false;

        if (saturationInLanes && saturates (k) && e.oversampler.getPolyphaseCoefficients (engineUp, engineDown))
        {
            if (!anyPolyphase)
            {
                up = engineUp;
                down = engineDown;
                anyPolyphase = true;
            }

            polyphaseInLanes[static_cast<size_t> (k)] = engineUp == up && engineDown == down;
        }

        // An engine's own oversampler and delay lines hold memory only where they run.
        if (saturates (k) && !polyphaseInLanes[static_cast<size_t> (k)])
            e.oversampler.initProcessing (static_cast<size_t> (maxBlockSize));

        if (saturates (k) && !saturationInLanes)
        {
            const juce::dsp::ProcessSpec lineSpec { sampleRate, static_cast<juce::uint32> (maxBlockSize),
                                                    static_cast<juce::uint32> (channelsPerEngine) };
            e.latencyDelay.prepare (lineSpec);
            e.outputDelay.prepare (lineSpec);
        }
    }

    polyphase.prepare (numLanes, up, down);

    // In lanes, the alignment delays are lines as long as the engines' own, which limit the delays alike.
    const auto latencyDelayOf = [this] (int k)
    {
        const auto latency = engineAt (k).oversamplingLatency;
        return latency > 0.001f ? latency : 0.0f;
    };
    const auto outputDelayOf = [this] (int k)
    {
        const auto extra = engineAt (k).extraDelay;
        return extra > 0.001f ? extra : 0.0f;
    };

    if (saturationInLanes)
    {
        float longestLatency = 0.0f, longestOutput = 0.0f;
        for (int k = 0; k < numEngines; ++k)
        {
            longestLatency = std::max (longestLatency, latencyDelayOf (k));
            longestOutput = std::max (longestOutput, outputDelayOf (k));
        }

        const auto lineLength = [this] (float delay) {
            return std::min (static_cast<int> (std::ceil (delay)),
                             engineAt (0).latencyDelay.getMaximumDelayInSamples());
        };
        latencyDelay.prepare (numLanes, lineLength (longestLatency), maxBlockSize);
        outputDelay.prepare (numLanes, lineLength (longestOutput), maxBlockSize);

        for (int k = 0; k < numEngines; ++k)
            for (int ch = 0; ch < channelsPerEngine; ++ch)
            {
                latencyDelay.setDelay (laneOf (k, ch), latencyDelayOf (k));
                outputDelay.setDelay (laneOf (k, ch), outputDelayOf (k));
            }

        latencyDelay.fill (0.0f);
        outputDelay.fill (0.0f);
    }

    const auto rows = [this] (CacheAlignedVector<float>& values, int factor)
    { values.assign (static_cast<size_t> (factor * maxBlockSize * numLanes), 0.0f); };
    rows (levelRows, largestFactor);
    rows (floorRows, 1);
    rows (delayedRows, 1);
    rows (signalRows, largestFactor);
}

void EngineBank::fillPaddingLanes() noexcept
{
    const auto fill = [this] (float* lanes) { std::fill (lanes + liveLanes, lanes + kernels::maxLanes, lanes[0]); };

    for (auto* lanes : { gainComputer.peakDecayStep,
                         gainComputer.depth,
                         gainComputer.fastDecayThreshold,
                         gainComputer.floorLimit,
                         gainComputer.decayStep,
                         gainComputer.fastDecayStep,
                         gainComputer.floorSmoothing,
                         gainComputer.lowLevelEnabled,
                         gainComputer.lowLevelDistance,
                         gainComputer.lowLevelDepth,
                         gainComputer.lowLevelDecay,
                         gainComputer.attack,
                         gainComputer.release,
                         gainComputer.slope,
                         gainComputer.halfKnee,
                         gainComputer.doubleKneeWidth,
                         gainComputer.stageOffset2,
                         gainComputer.stageOffset3,
                         gainComputer.ceiling,
                         gainComputer.excessBleed,
                         gainComputer.steepSlope,
                         gainComputer.peak,
                         gainComputer.floorFast,
                         gainComputer.floorSlow,
                         gainComputer.lowLevel,
                         gainComputer.smoothed,
                         gainComputer.reduction,
                         saturation.attack,
                         saturation.keep,
                         saturation.peakRelease,
                         saturation.peakMaySink,
                         saturation.smoothing,
                         saturation.targetLevel,
                         saturation.envelope,
                         saturation.peak,
                         saturation.level,
                         mixWeights.keep,
                         mixWeights.mix })
        fill (lanes);

    for (int f = 0; f < 2; ++f)
    {
        for (auto* lanes : { detectorFilters.g[f], detectorFilters.r2[f], detectorFilters.h[f], detectorFilters.s1[f],
                             detectorFilters.s2[f] })
            fill (lanes);
        std::fill (detectorFilters.runs[f] + liveLanes, detectorFilters.runs[f] + kernels::maxLanes, off);
    }
}

void EngineBank::reset() noexcept
{
    for (int k = 0; k < numEngines; ++k)
    {
        resetEngine (k);
        auto& e = engineAt (k);
        e.wetMatcher.reset();
        e.saturationMatcher.reset();
        e.outputMatcher.reset();

        // Starting afresh means what a new engine's first preparation does: its running values
        // rescaled from the values of construction.
        e.ratio = constructionRatio;
        e.depth = constructionDepth;
        e.targetLevel = constructionTargetLevel;
        rescaleRunningValues (k);
    }

    controlDelay.fill (kernels::lowestPeak);
    polyphase.reset();
    latencyDelay.fill (0.0f);
    outputDelay.fill (0.0f);
    fillPaddingLanes();
}
} // namespace morvane
