#pragma once

#include "dsp/CacheAligned.h"
#include "dsp/EngineKernels.h"
#include "dsp/EngineTable.h"
#include "dsp/LevelMatcher.h"
#include "dsp/exact/DelayLines.h"
#include "dsp/exact/Oversampler.h"
#include "dsp/exact/ThiranLanes.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

namespace morvane
{
/** One channel's running values of an engine: levels in detector units, reductions in dB. */
struct EngineChannelState
{
    float peak = 0.0f, floorFast = 0.0f, floorSlow = 0.0f;
    /** Raw gain-computer output of the last sample. */
    float reduction = 0.0f;
    float smoothedReduction = 0.0f, lowLevelAttenuation = 0.0f;
    float saturationEnvelope = 0.0f, saturationPeak = 0.0f, saturationLevel = 0.0f;
};

/** What the last prepare set up for an engine: the layout, the oversampling and the coefficients
    derived from the settings and the rate; and the current release coefficient and extra delay. */
struct EngineConfiguration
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

/** An engine's three level matchers: of the compressed copy, of the saturated copy and of the output. */
enum class EngineMatcher
{
    wet,
    saturation,
    output
};

class EngineView;

//==============================================================================
/** Dynamics engines that each work in place on a mid/side buffer (channel 0 mid, channel 1 side),
    all their channels run side by side as the lanes of the kernels in dsp/EngineKernels.h.

    An engine is a downward compressor without a fixed threshold: a floor is pushed up to `depth`
    below the peaks and sinks slowly, and the slightly delayed peak's distance above the floor drives
    three soft-knee stages. The compressed copy is level matched and mixed with the input, a parallel
    envelope-normalised saturation runs on an oversampled copy, and the output is matched back to the
    input's level.

    The bank keeps the running state and coefficients of every engine in lane layout (lane
    engine x channels + channel) from one block to the next, and aligns every engine to the latency
    of its last: the side chain's and the output stage's engine are banks of one, the band engines
    a bank of numBands. Each engine's output is the one it gives alone, bit for bit.

    Give the engines their settings (the engine table's until then), then prepare; setRelease may
    follow at any time, from any thread. At most maxChannels channels (the oversamplers are built
    for two); a larger layout is limited. prepare allocates; process and reset do not.
*/
class EngineBank
{
public:
    static constexpr int maxEngines = numBands;
    static constexpr int maxChannels = 2;

    /** `count` engines (1 to maxEngines) with the settings of engines firstEngine ... of the table. */
    EngineBank (int count, int firstEngine) noexcept;

    /** An engine's settings; they take effect at the next prepare. */
    void setSettings (int engine, const EngineSettings& settings) noexcept;

    /** Release time of the gain reduction of every engine, in ms (0, instant, until set). Safe to
        call from any thread, also while process or prepare runs; used from the next block. */
    void setRelease (float ms) noexcept;

    /** Prepares for the given format and configures every engine from its settings: state and
        buffers, the release coefficient for the rate, the oversampler, ratio, detector filters,
        depth, target level and attack. Ratio, depth and target level rescale running values by
        their change from the previous preparation; the first one changes them from ratio 4, depth
        7.5 and target level -35, so it starts the floors the change of depth above their limits and
        the wet make-up at 0.025 dB per unit of it. The matchers keep their gains when the format is
        unchanged. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Clears all running state (floors, peaks, reductions, envelopes, filters, delay lines,
        oversamplers and matchers) back to what a new bank holds after its first prepare. */
    void reset() noexcept;

    /** Engine k processes the first numSamples samples of *buffers[k] in place, for every engine;
        each buffer needs the prepared channels. */
    void process (juce::AudioBuffer<float>* const* buffers, int numSamples) noexcept;

    int getNumEngines() const noexcept { return numEngines; }

    /** The delay of every engine's output: the last engine's oversampling latency, which the others
        are aligned to. */
    float getLatency() const noexcept { return engines[static_cast<size_t> (numEngines - 1)].oversamplingLatency; }

    /** Engine `engine` (limited to the bank's) as the editor and the tests see it. */
    EngineView getEngine (int engine) const noexcept;

    //==============================================================================
    // What EngineView shows. getNetGainDb reads relaxed atomics only, so any thread may call it while
    // audio runs; take the rest on the thread that processes, between blocks.

    /** The gain change of a channel in dB that the editor's meter draws: the wet matcher's make-up
        minus (smoothed reduction + low-level attenuation). */
    float getNetGainDb (int engine, int channel) const noexcept;

    /** The values of a prepared channel; all zero for any other. */
    EngineChannelState getChannelState (int engine, int channel) const noexcept;
    EngineConfiguration getConfiguration (int engine) const noexcept;
    const LevelMatcher& getMatcher (int engine, EngineMatcher which) const noexcept;

    /** Latency of an engine's saturation path's oversampler in samples (0 at 1x). */
    float getOversamplingLatency (int engine) const noexcept;

private:
    /** The ratio, depth and target level an engine is built with, which its first preparation
        rescales the running values from (and a reset again). */
    static constexpr float constructionRatio = 4.0f, constructionDepth = 7.5f, constructionTargetLevel = -35.0f;

    /** What an engine keeps outside the lanes. */
    struct Engine
    {
        EngineSettings requested, settings;
        LevelMatcher wetMatcher, saturationMatcher, outputMatcher;
        /** JUCE's oversampling, sample for sample; its buffers are allocated only where it runs. */
        Oversampler oversampler { 2, 0, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, false };
        int oversamplingFactor = 1, stageCount = 0;
        float oversamplingLatency = 0.0f, extraDelay = 0.0f;
        bool configured = false;
        /** The values a preparation rescales the running ones by its change from. */
        float ratio = constructionRatio, depth = constructionDepth, targetLevel = constructionTargetLevel;
        /** The saturated copy's trim now and in the block before. */
        float trimDb = 0.0f, previousTrimDb = 0.0f;
        float controlDelaySamples = 0.0f;
        juce::AudioBuffer<float> wetCopy, saturationCopy;
        /** The latency alignment and extra delay of an engine that saturates on its own. */
        ThiranDelayLine latencyDelay { 512 }, outputDelay { 512 };
    };

    Engine& engineAt (int k) noexcept { return engines[static_cast<size_t> (k)]; }
    const Engine& engineAt (int k) const noexcept { return engines[static_cast<size_t> (k)]; }
    int laneOf (int engine, int channel) const noexcept { return engine * channelsPerEngine + channel; }
    bool saturates (int k) const noexcept { return engineAt (k).settings.saturationEnabled; }

    // Preparation, in order.
    void prepareEngine (int k);
    void resetEngine (int k) noexcept;
    void configureOversampling (Engine& e);
    /** rescaleRunningValues, then every coefficient of the engine's lanes. */
    void applySettings (int k) noexcept;
    /** The changes of ratio, depth and target level from the engine's last ones rescale its running
        values (reduction, floors, make-up gains) and set its trim. */
    void rescaleRunningValues (int k) noexcept;
    void prepareDelays();
    void prepareSaturation();
    /** Lanes past the engines' get the first lane's values, so that they compute nothing unusual. */
    void fillPaddingLanes() noexcept;
    void updateReleaseCoefficient() noexcept;

    // Processing, in order.
    void compress (juce::AudioBuffer<float>* io, int n) noexcept;
    void publish() noexcept;
    void mixWetCopy (int k, juce::AudioBuffer<float>& io, int n) noexcept;
    void saturateAlone (int k, juce::AudioBuffer<float>& io, int n) noexcept;
    void saturateInLanes (juce::AudioBuffer<float>* io, int n) noexcept;
    void beginSaturation (int k, const juce::AudioBuffer<float>& io) noexcept;
    juce::dsp::AudioBlock<float> oversampleUp (int k, int n) noexcept;
    void oversampleDown (int k, int n) noexcept;
    /** The levels, envelopes, drives and soft clipping of `count` rows of signalRows, whose `lanes`
        lanes are those of the saturation lanes from `first` on. */
    void saturateRows (int first, int lanes, int count) noexcept;
    void trimSaturation (int k, int n) noexcept;
    void mixSaturation (int k, juce::AudioBuffer<float>& io, int n) noexcept;
    void matchOutput (int k, juce::AudioBuffer<float>& io, int n) noexcept;

    /** Calls function (first lane, number of lanes) for each run of neighbouring engines `chosen` picks. */
    template <typename Chosen, typename Function>
    void forRunsOf (Chosen&& chosen, Function&& function) const
    {
        for (int k = 0; k < numEngines;)
        {
            if (!chosen (k))
            {
                ++k;
                continue;
            }

            auto end = k + 1;
            while (end < numEngines && chosen (end))
                ++end;
            function (laneOf (k, 0), (end - k) * channelsPerEngine);
            k = end;
        }
    }

    //==============================================================================
    std::array<Engine, maxEngines> engines;
    int numEngines = 1;
    double sampleRate = 44100.0;
    int numChannels = 0, channelsPerEngine = 1, maxBlockSize = 0;
    /** The lanes of the engines' channels, and those the kernels run (padded to whole registers). */
    int liveLanes = 1, numLanes = 1;

    engineKernels::GainComputerLanes gainComputer {};
    engineKernels::SaturationLanes saturation {};
    engineKernels::DetectorFilterLanes detectorFilters {};
    engineKernels::MixLanes mixWeights {};
    bool anyDetectorFilter = false;

    /** The gain computer's control delay, as long as the prepared rates and attacks need. */
    thiran::ThiranRows controlDelay;

    /** Whether the saturation paths run as lanes (more than one engine, all with one oversampling
        factor), and which engines take part with their polyphase stage run as lanes here. */
    bool saturationInLanes = false, anyPolyphase = false;
    int oversamplingFactor = 1;
    std::array<bool, maxEngines> polyphaseInLanes {};
    engineKernels::PolyphaseLanes polyphase;
    /** In lanes: the saturating engines' latency alignment and extra delay. */
    thiran::ThiranRows latencyDelay, outputDelay;

    /** Rows of all lanes: levels (also oversampled), fast floors and gains (also the base-rate copies to
        oversample), delayed peaks (also the copies coming back), and the oversampled copies. */
    CacheAlignedVector<float> levelRows, floorRows, delayedRows, signalRows;

    /** Published for the meter, per engine and channel (engine x maxChannels + channel). */
    std::array<std::atomic<float>, maxEngines * maxChannels> publishedReduction, publishedLowLevel;

    /** The release time, the prepared rate it is computed at and the coefficient: whichever thread
        changes the time or the rate recomputes the coefficient until neither moved meanwhile. */
    std::atomic<float> releaseMs { 0.0f };
    std::atomic<double> releaseSampleRate { 44100.0 };
    std::atomic<unsigned> releaseInputsVersion { 0 };
    std::atomic<float> releaseCoefficient { 1.0f };

    JUCE_DECLARE_NON_COPYABLE (EngineBank)
};

/** One engine of a bank. */
class EngineView
{
public:
    using ChannelState = EngineChannelState;
    using Configuration = EngineConfiguration;
    using Matcher = EngineMatcher;

    EngineView (const EngineBank& bankToView, int engineToView) noexcept
        : bank (&bankToView)
        , engine (engineToView)
    {
    }

    float getNetGainDb (int channel) const noexcept { return bank->getNetGainDb (engine, channel); }
    ChannelState getChannelState (int channel) const noexcept { return bank->getChannelState (engine, channel); }
    Configuration getConfiguration() const noexcept { return bank->getConfiguration (engine); }
    const LevelMatcher& getMatcher (Matcher which) const noexcept { return bank->getMatcher (engine, which); }
    float getOversamplingLatency() const noexcept { return bank->getOversamplingLatency (engine); }

private:
    const EngineBank* bank;
    int engine;
};

inline EngineView EngineBank::getEngine (int engine) const noexcept
{
    return { *this, juce::jlimit (0, numEngines - 1, engine) };
}
} // namespace morvane
