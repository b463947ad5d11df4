#include "dsp/EngineBank.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/InstructionSets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>
#include <tuple>
#include <vector>

namespace
{
using morvane::EngineSettings;
using Matcher = morvane::EngineMatcher;
using Scalar = morvane::lanes::Scalar;
namespace kernels = morvane::engineKernels;

/** The processor's settings of engine k. */
EngineSettings row (int k) { return morvane::engineSettings[size_t (k)]; }

/** One dynamics engine alone: a bank of one, as the side chain and the output stage hold theirs. */
struct Engine
{
    morvane::EngineBank bank { 1, 0 };

    void setSettings (const EngineSettings& settings) { bank.setSettings (0, settings); }
    void setRelease (float ms) { bank.setRelease (ms); }
    void prepare (const juce::dsp::ProcessSpec& spec) { bank.prepare (spec); }
    void reset() { bank.reset(); }

    void process (juce::AudioBuffer<float>& buffer, int numSamples)
    {
        juce::AudioBuffer<float>* const buffers[] = { &buffer };
        bank.process (buffers, numSamples);
    }

    morvane::EngineConfiguration getConfiguration() const { return bank.getEngine (0).getConfiguration(); }
    morvane::EngineChannelState getChannelState (int ch) const { return bank.getEngine (0).getChannelState (ch); }
    const morvane::LevelMatcher& getMatcher (Matcher which) const { return bank.getEngine (0).getMatcher (which); }
    float getNetGainDb (int ch) const { return bank.getEngine (0).getNetGainDb (ch); }
    float getOversamplingLatency() const { return bank.getLatency(); }
};

/** Gives the engine its settings and the default release time, then prepares it, as the processor does. */
void prepare (Engine& engine, const EngineSettings& settings, double sampleRate, int numChannels, int blockSize)
{
    engine.setSettings (settings);
    engine.setRelease (62.0f);
    engine.prepare ({ sampleRate, juce::uint32 (blockSize), juce::uint32 (numChannels) });
}

/** A sine source that continues across blocks; channel 1 can get its own amplitude. */
struct Sine
{
    double frequency, sampleRate;
    float amplitude0, amplitude1;
    long position = 0;

    void fill (juce::AudioBuffer<float>& buffer, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto s =
                float (std::sin (juce::MathConstants<double>::twoPi * frequency * double (position + i) / sampleRate));
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, s * (ch == 0 ? amplitude0 : amplitude1));
        }

        position += numSamples;
    }
};

/** Runs `seconds` of a sine (or silence for amplitude 0) through the engine in blocks. */
void run (Engine& engine, Sine& sine, double seconds, int blockSize)
{
    juce::AudioBuffer<float> block (engine.getConfiguration().numChannels, blockSize);

    for (long done = 0; done < long (seconds * sine.sampleRate); done += blockSize)
    {
        sine.fill (block, blockSize);
        engine.process (block, blockSize);
    }
}

/** Runs `seconds` of single-sample clicks, one a second, through the engine in blocks of 480. Their
    peaks lie far above the saturation envelope, so the soft clipper flattens them and the saturation
    matcher makes up the loss. */
void runClicks (Engine& engine, double sampleRate, double seconds, float height)
{
    juce::AudioBuffer<float> block (engine.getConfiguration().numChannels, 480);

    for (long done = 0; done < long (seconds * sampleRate); done += 480)
    {
        block.clear();
        if (done % long (sampleRate) == 0)
            for (int ch = 0; ch < block.getNumChannels(); ++ch)
                block.setSample (ch, 0, height);
        engine.process (block, 480);
    }
}

float wetGain (const Engine& engine, int channel) { return engine.getMatcher (Matcher::wet).getGainDb (channel); }

/** Has the wet matcher make up for a while: a loud sine lifts the floors, and the quiet one after it
    lies so far below them that it is attenuated as low-level, whatever the ratio. */
void runUntilMadeUp (Engine& engine, double sampleRate, int blockSize)
{
    Sine loud { 100.0, sampleRate, 0.5f, 0.5f }, quiet { 100.0, sampleRate, 1e-4f, 1e-4f };
    run (engine, loud, 4.0, blockSize);
    run (engine, quiet, 2.5, blockSize);
}

/** Settings whose depth is the engine's starting depth of 7.5: a first preparation then leaves the
    floors at their limits and the make-up gain at 0 dB, as a repeated one does. */
EngineSettings withStartingDepth (EngineSettings settings)
{
    settings.depthFrom = settings.depthTo = 7.5f;
    return settings;
}

float engine0Slope() { return 1.0f - 1.0f / 4.2f; }

/** Engine 0's knee, as the kernels take it: ratio 4.2, knee width 4, depth position 0.25. */
kernels::KneeLanes<Scalar> engine0Knee()
{
    return kernels::KneeLanes<Scalar>::from (kernels::kneeFor (4.2f, 4.0f, 0.25f));
}

double rmsDb (const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
{
    double sum = 0.0;
    for (int i = start; i < start + length; ++i)
        sum += double (buffer.getSample (channel, i)) * buffer.getSample (channel, i);
    return 10.0 * std::log10 (sum / length);
}

float onePoleFor (double ms, double rate) { return float (1.0 - std::exp (-1.0 / (ms * 0.001 * rate))); }
} // namespace

//==============================================================================
TEST (DetectorLevel, GivesTheExpectedLevels)
{
    // The levels for 0.1 and 0.01 are the polynomial evaluated in double precision; evaluated in single
    // precision, as the engine does, it loses a few digits close to u = -1.
    const struct
    {
        float sample, level, tolerance;
    } cases[] = { { 0.5f, -13.8629f, 1e-4f }, { -0.5f, -13.8629f, 1e-4f }, { 0.1f, -45.9657f, 5e-4f },
                  { 0.01f, -81.183f, 2e-3f }, { 0.0f, -91.3333f, 1e-4f },  { 1.0f, 0.0f, 1e-6f } };

    for (const auto& c : cases)
        EXPECT_NEAR (kernels::detectorLevel<Scalar> (c.sample), c.level, c.tolerance) << c.sample;
}

/** The kernels' loops over whole blocks, on one instruction set. */
class EngineKernelsOnEachPath : public morvane::testing::OnEachInstructionSet
{
};

TEST_P (EngineKernelsOnEachPath, BlockLoopsGiveEveryValueTheScalarKernelsGiveIt)
{
    // 37 values: whole vectors and a remainder on either path.
    float samples[37], drives[37], levels[37], clipped[37];
    for (int i = 0; i < 37; ++i)
    {
        samples[i] = (i % 2 == 0 ? 1.0f : -1.0f) * std::pow (10.0f, -float (i) / 4.0f) * 3.0f;
        drives[i] = 0.3f + 0.25f * float (i);
    }
    samples[36] = 0.0f;
    std::copy (std::begin (samples), std::end (samples), clipped);

    kernels::computeDetectorLevels (samples, levels, 37);
    kernels::softClip (clipped, drives, 37);

    for (int i = 0; i < 37; ++i)
    {
        EXPECT_EQ (levels[i], kernels::detectorLevel<Scalar> (samples[i])) << samples[i];
        EXPECT_EQ (clipped[i], kernels::softClip<Scalar> (samples[i], drives[i])) << samples[i];
    }
}

INSTANTIATE_TEST_SUITE_P (Paths, EngineKernelsOnEachPath, morvane::testing::everyInstructionSet(),
                          morvane::testing::instructionSetName);

//==============================================================================
TEST (GainComputer, MatchesTheHandCheckForEngineZero)
{
    const auto knee = engine0Knee();
    EXPECT_NEAR (kernels::knee<Scalar> (6.25f, knee), 4.7619f, 1e-4f);
    EXPECT_NEAR (kernels::knee<Scalar> (3.0214f, knee), 2.3020f, 1e-4f);
    EXPECT_NEAR (kernels::knee<Scalar> (0.9808f, knee), 0.8462f, 1e-4f);
    EXPECT_EQ (kernels::knee<Scalar> (-2.01f, knee), 0.0f);
    EXPECT_NEAR (kernels::reduction<Scalar> (6.25f, knee), 7.9102f, 1e-4f);
    EXPECT_FLOAT_EQ (knee.stageOffset2, 1.8f);
    EXPECT_FLOAT_EQ (knee.stageOffset3, 3.15f);
}

TEST (GainComputer, ThirdStageJumpsToSlopeTimesDistanceAboveTheKnee)
{
    const auto knee = engine0Knee();
    const float slope = engine0Slope();
    auto u3 = [&] (float d)
    {
        const float t1 = kernels::knee<Scalar> (d, knee);
        const float t2 = kernels::knee<Scalar> (d - 0.3f * t1 - 1.8f, knee);
        return d - 0.3f * (t1 + t2) - 3.15f;
    };

    // Find the distance at which u3 crosses T = 2.
    float low = 5.0f, high = 15.0f;
    for (int i = 0; i < 60; ++i)
        (u3 (0.5f * (low + high)) > 2.0f ? high : low) = 0.5f * (low + high);

    const float below = kernels::reduction<Scalar> (low - 1e-4f, knee);
    const float above = kernels::reduction<Scalar> (high + 1e-4f, knee);
    // Below: the knee's top, S x T. Above: S x d.
    EXPECT_NEAR (above - below, slope * (high - 2.0f), 1e-3f);
    EXPECT_GT (above - below, 1.0f);
}

//==============================================================================
TEST (DynamicsEngineOversampling, ChoosesTheFactorFromTheRate)
{
    using FilterType = juce::dsp::Oversampling<float>::FilterType;
    const struct
    {
        double rate;
        bool enabled, twoTimes;
        int factor, stages;
    } cases[] = {
        { 44100.0, true, false, 4, 2 },  { 44100.0, true, true, 2, 1 },   { 79999.0, true, false, 4, 2 },
        { 96000.0, true, false, 2, 1 },  { 96000.0, true, true, 2, 1 },   { 159999.0, true, false, 2, 1 },
        { 192000.0, true, false, 1, 0 }, { 48000.0, false, false, 1, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << (c.enabled ? " on" : " off") << (c.twoTimes ? " 2x" : ""));
        EngineSettings settings;
        settings.oversamplingEnabled = c.enabled;
        settings.twoTimesOversampling = c.twoTimes;
        settings.linearPhaseOversampling = false;
        Engine engine;
        prepare (engine, settings, c.rate, 2, 256);
        const auto config = engine.getConfiguration();

        EXPECT_EQ (config.oversamplingFactor, c.factor);
        EXPECT_EQ (config.oversamplingStages, c.stages);
        if (c.stages == 0)
        {
            EXPECT_EQ (engine.getOversamplingLatency(), 0.0f);
        }
        else
        {
            // The latency is that of JUCE's oversampler with these polyphase stages.
            juce::dsp::Oversampling<float> reference (2, 0, FilterType::filterHalfBandFIREquiripple, true, false);
            morvane::addOversamplingStages (reference, FilterType::filterHalfBandPolyphaseIIR, c.stages);
            reference.initProcessing (256);
            EXPECT_EQ (int (reference.getOversamplingFactor()), c.factor);
            EXPECT_EQ (engine.getOversamplingLatency(), reference.getLatencyInSamples());
        }

        const double e = 1.0 / (c.factor * c.rate);
        EXPECT_FLOAT_EQ (config.saturationAttack, float (1.0 - std::exp (-100.00000223517424 * e)));
        EXPECT_FLOAT_EQ (config.saturationSmoothing, float (1.0 - std::exp (-19.99999970197678 * e)));
        EXPECT_FLOAT_EQ (config.saturationPeakRelease, float (0.4000000059604645 * e));
        EXPECT_FLOAT_EQ (config.floorSmoothing, float (1.0 - std::exp (-0.25 / c.rate)));

        // The saturation envelope of a silent block rises from -200 towards the silence level at every
        // one of the 256 x factor oversampled samples.
        juce::AudioBuffer<float> block (2, 256);
        block.clear();
        engine.process (block, 256);

        const float a = config.saturationAttack, silence = kernels::detectorLevel<Scalar> (0.0f);
        float envelope = -200.0f;
        for (int j = 0; j < 256 * c.factor; ++j)
            envelope = envelope * (1.0f - a) + silence * a;
        EXPECT_FLOAT_EQ (engine.getChannelState (0).saturationEnvelope, envelope);
    }
}

TEST (DynamicsEngineOversampling, ARepeatedPreparationKeepsTheStagesButRecomputesTheCoefficients)
{
    EngineSettings settings;
    settings.linearPhaseOversampling = false;
    settings.twoTimesOversampling = false;
    Engine engine;
    prepare (engine, settings, 44100.0, 2, 256);
    const float iirLatency = engine.getOversamplingLatency();

    // Same factor at the new rate: the polyphase stages stay although the settings now ask for FIR
    // stages, and the coefficients move from their 44100 Hz values to the new rate's.
    settings.linearPhaseOversampling = true;
    prepare (engine, settings, 48000.0, 2, 256);

    EXPECT_EQ (engine.getConfiguration().oversamplingFactor, 4);
    EXPECT_EQ (engine.getOversamplingLatency(), iirLatency);
    EXPECT_FLOAT_EQ (engine.getConfiguration().saturationAttack,
                     float (1.0 - std::exp (-100.00000223517424 / (4 * 48000.0))));
    EXPECT_FLOAT_EQ (engine.getConfiguration().floorSmoothing, float (1.0 - std::exp (-0.25 / 48000.0)));

    // A new factor rebuilds the stages, now as FIR stages.
    settings.twoTimesOversampling = true;
    prepare (engine, settings, 48000.0, 2, 256);
    EXPECT_EQ (engine.getConfiguration().oversamplingFactor, 2);
    EXPECT_NE (engine.getOversamplingLatency(), iirLatency);
}

TEST (DynamicsEngineOversampling, RecordsTheLatencyOfEachProcessorEngine)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        float latency[10];
        for (int k = 0; k < 10; ++k)
        {
            Engine engine;
            prepare (engine, row (k), rate, 2, 512);
            latency[k] = engine.getOversamplingLatency();

            const auto name = "oversamplingLatency_" + std::to_string (int (rate)) + "_engine" + std::to_string (k);
            testing::Test::RecordProperty (name, std::to_string (latency[k]));
            std::cout << "oversamplingLatency at " << rate << " Hz, engine " << k << " (factor "
                      << engine.getConfiguration().oversamplingFactor << "): " << latency[k] << " samples\n";
        }

        for (int k = 1; k < 7; ++k)
            EXPECT_EQ (latency[k], latency[0]);
        EXPECT_EQ (latency[8], latency[7]);
        EXPECT_GT (latency[7], latency[0]) << "linear-phase stages are slower than polyphase ones";
        EXPECT_GT (latency[9], latency[7]) << "a second stage adds latency";
        EXPECT_GT (latency[0], 0.0f);
    }
}

//==============================================================================
// A preparation for an unchanged format keeps the matchers' gains, so the settings that rescale
// running values show there.
TEST (DynamicsEngineSettings, ARatioChangeRescalesTheMakeUpGain)
{
    const struct
    {
        float from, to, factor;
    } cases[] = { { 4.2f, 4.5f, 4.2f * 3.5f / (4.5f * 3.2f) }, { 1.05f, 20.0f, 1.5f }, { 1.0f, 4.0f, 1.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.to);
        auto settings = row (0);
        settings.ratio = c.from;
        Engine engine;
        prepare (engine, settings, 48000.0, 2, 480);
        runUntilMadeUp (engine, 48000.0, 480);
        const float madeUp0 = wetGain (engine, 0), madeUp1 = wetGain (engine, 1);
        ASSERT_GT (madeUp0, 0.1f);
        ASSERT_GT (madeUp1, 0.1f);

        settings.ratio = c.to;
        prepare (engine, settings, 48000.0, 2, 480);
        EXPECT_FLOAT_EQ (wetGain (engine, 0), madeUp0 * c.factor);
        EXPECT_FLOAT_EQ (wetGain (engine, 1), madeUp1 * c.factor);
        EXPECT_EQ (engine.getConfiguration().ratio, c.to);
        EXPECT_EQ (engine.getChannelState (0).smoothedReduction, 0.0f) << "a preparation clears the reduction";
    }

    EXPECT_NEAR (4.2f * 3.5f / (4.5f * 3.2f), 1.0208f, 1e-4f);
}

TEST (DynamicsEngineSettings, ADepthChangeShiftsTheFloorsAndRescalesTheMakeUpGain)
{
    // The first preparation starts from the default depth of 7.5: (0, 25, 0.25) gives 6.25 and raises
    // both floors by 1.25 above their limits.
    {
        Engine fresh;
        prepare (fresh, row (0), 48000.0, 2, 256);
        const auto config = fresh.getConfiguration();
        EXPECT_EQ (config.depth, 6.25f);
        EXPECT_FLOAT_EQ (config.stageOffset2, 1.8f);
        EXPECT_FLOAT_EQ (config.stageOffset3, 3.15f);
        EXPECT_FLOAT_EQ (fresh.getChannelState (0).floorFast, -73.75f);
        EXPECT_FLOAT_EQ (fresh.getChannelState (0).floorSlow, -73.75f);
        EXPECT_FLOAT_EQ (fresh.getChannelState (1).floorFast, -93.75f);
        EXPECT_FLOAT_EQ (fresh.getChannelState (1).floorSlow, -93.75f);

        // Prepared again with the same depth, the floors start at their limits.
        prepare (fresh, row (0), 48000.0, 2, 256);
        EXPECT_EQ (fresh.getChannelState (0).floorFast, -75.0f);
        EXPECT_EQ (fresh.getChannelState (1).floorSlow, -95.0f);
    }

    // From a running depth of 7.5 to 6.25: the same shift of the floors, and the make-up gain
    // scaled by (6.25 + 1) / 8.5 and moved by 0.025 x -1.25.
    auto settings = row (0);
    settings.depthPosition = 0.3f;
    Engine engine;
    prepare (engine, settings, 48000.0, 2, 256);
    runUntilMadeUp (engine, 48000.0, 256);
    const float madeUp = wetGain (engine, 1);
    ASSERT_GT (madeUp, 0.1f);

    settings.depthPosition = 0.25f;
    prepare (engine, settings, 48000.0, 2, 256);
    EXPECT_EQ (engine.getConfiguration().depth, 6.25f);
    EXPECT_FLOAT_EQ (engine.getChannelState (0).floorFast, -73.75f);
    EXPECT_FLOAT_EQ (engine.getChannelState (1).floorSlow, -93.75f);
    EXPECT_FLOAT_EQ (wetGain (engine, 1), madeUp * 7.25f / 8.5f - 0.025f * 1.25f);
}

TEST (DynamicsEngineSettings, TargetLevelIsClampedSetsTheTrimAndRescalesTheSaturationGain)
{
    const struct
    {
        float level, stored, trim;
    } cases[] = {
        { -50.0f, -40.0f, 0.0f }, { 0.0f, -12.0f, 0.6f }, { -16.2f, -16.2f, 0.3277f }, { -35.0f, -35.0f, 0.0f }
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.level);
        auto settings = row (0);
        settings.targetLevel = -35.0f;
        Engine engine;
        prepare (engine, settings, 48000.0, 2, 480);
        runClicks (engine, 48000.0, 4.0, 4.0f); // the low drive of a -35 target needs high clicks
        const float madeUp = engine.getMatcher (Matcher::saturation).getGainDb (0);
        ASSERT_GT (std::abs (madeUp), 0.1f);

        settings.targetLevel = c.level;
        prepare (engine, settings, 48000.0, 2, 480);
        EXPECT_EQ (engine.getConfiguration().targetLevel, c.stored);
        EXPECT_NEAR (engine.getConfiguration().trimDb, c.trim, 1e-4f);
        EXPECT_FLOAT_EQ (engine.getMatcher (Matcher::saturation).getGainDb (0),
                         madeUp * std::min ((c.stored + 41.0f) / 6.0f, 5.0f));
    }
}

TEST (DynamicsEngineSettings, TimeSettingsGiveTheirCoefficients)
{
    // The release time given before the preparation is recomputed for the prepared rate.
    auto settings = row (0);
    settings.controlDelayFraction = 0.05f;
    settings.attackMs = 60.0f;
    Engine engine;
    prepare (engine, settings, 48000.0, 2, 256);
    EXPECT_FLOAT_EQ (engine.getConfiguration().controlDelaySamples, 144.0f);
    EXPECT_FLOAT_EQ (engine.getConfiguration().attackCoefficient, float (1.0 - std::exp (-1.0 / 2736.0)));
    EXPECT_FLOAT_EQ (engine.getConfiguration().releaseCoefficient, float (1.0 - std::exp (-1.0 / 2976.0)));

    settings.controlDelayEnabled = false;
    prepare (engine, settings, 48000.0, 2, 256);
    EXPECT_EQ (engine.getConfiguration().controlDelaySamples, 0.0f);
    EXPECT_FLOAT_EQ (engine.getConfiguration().attackCoefficient, float (1.0 - std::exp (-1.0 / 2880.0)));

    settings.attackMs = 0.00005f;
    prepare (engine, settings, 48000.0, 2, 256);
    engine.setRelease (0.00005f);
    EXPECT_EQ (engine.getConfiguration().attackCoefficient, 1.0f);
    EXPECT_EQ (engine.getConfiguration().releaseCoefficient, 1.0f);

    settings.kneeWidth = 0.0f;
    prepare (engine, settings, 48000.0, 2, 256);
    EXPECT_EQ (engine.getConfiguration().kneeWidth, 0.01f);
    EXPECT_EQ (engine.getConfiguration().halfKnee, 0.005f);
    settings.kneeWidth = 4.0f;
    prepare (engine, settings, 48000.0, 2, 256);
    EXPECT_EQ (engine.getConfiguration().halfKnee, 2.0f);
}

//==============================================================================
TEST (DynamicsEngineCompressor, SteadySineSettlesJustBelowTheCeiling)
{
    juce::ScopedNoDenormals noDenormals;
    Engine engine;
    prepare (engine, row (0), 48000.0, 2, 480);
    Sine sine { 100.0, 48000.0, 0.5f, 0.5f };

    run (engine, sine, 0.1, 480);
    const float ceiling = engine.getConfiguration().reductionCeiling;
    EXPECT_NEAR (ceiling, 4.7619f, 1e-4f);
    EXPECT_LT (engine.getChannelState (0).smoothedReduction, ceiling);
    EXPECT_GT (engine.getChannelState (0).smoothedReduction, 4.7f);

    run (engine, sine, 0.4, 480);
    const auto state = engine.getChannelState (0);
    EXPECT_NEAR (state.smoothedReduction, 4.73f, 0.005f);
    EXPECT_NEAR (state.floorSlow - state.floorFast, 1.0f, 0.1f);
    EXPECT_NEAR (state.floorFast, -13.8629f - 6.25f, 0.01f);
}

TEST (DynamicsEngineCompressor, StepOvershootsAfterTheControlDelayAndDrainsToTheCeiling)
{
    // Straight after prepare the control delay holds the prepared peak, so both starts behave alike.
    for (const double silenceFirst : { 0.0, 1.0 })
    {
        SCOPED_TRACE (silenceFirst);
        juce::ScopedNoDenormals noDenormals;
        Engine engine;
        prepare (engine, row (0), 48000.0, 2, 480);
        Sine silence { 100.0, 48000.0, 0.0f, 0.0f };
        run (engine, silence, silenceFirst, 480);
        ASSERT_EQ (engine.getChannelState (0).smoothedReduction, 0.0f);

        Sine sine { 100.0, 48000.0, 0.5f, 0.5f };
        juce::AudioBuffer<float> block (2, 480);
        sine.fill (block, 144);
        engine.process (block, 144);
        EXPECT_EQ (engine.getChannelState (0).smoothedReduction, 0.0f) << "no reduction within the control delay";
        EXPECT_LT (engine.getChannelState (0).floorSlow, -73.0f);

        sine.fill (block, 336);
        engine.process (block, 336);
        EXPECT_NEAR (engine.getChannelState (0).smoothedReduction, 5.5f, 0.05f) << "10 ms after the step";

        run (engine, sine, 0.3, 480);
        EXPECT_LT (engine.getChannelState (0).smoothedReduction, engine.getConfiguration().reductionCeiling);
        EXPECT_GT (engine.getChannelState (0).smoothedReduction, 4.7f);
    }
}

TEST (DynamicsEngineCompressor, SilenceReleasesChannelZeroWhileTheSideChannelKeepsAReduction)
{
    juce::ScopedNoDenormals noDenormals;
    Engine engine;
    prepare (engine, row (0), 48000.0, 2, 480);
    Sine sine { 100.0, 48000.0, 0.5f, 0.5f };
    run (engine, sine, 0.3, 480);
    Sine silence { 100.0, 48000.0, 0.0f, 0.0f };
    run (engine, silence, 60.0, 480);

    EXPECT_LT (engine.getChannelState (0).smoothedReduction, 1e-4f);
    EXPECT_EQ (engine.getChannelState (1).floorFast, -95.0f);

    // Channel 1's floor limit lies below the silence level, so a reduction remains. In single precision the
    // slow floor stops short of its limit (the 4-second step falls below half a float step there).
    const auto side = engine.getChannelState (1);
    const float d = -91.3333f - side.floorSlow;
    EXPECT_NEAR (side.smoothedReduction, kernels::reduction<Scalar> (d, engine0Knee()), 0.01f);
    std::cout << "silence: channel 1 floorSlow " << side.floorSlow << ", reduction " << side.smoothedReduction
              << " dB\n";

    // With the slow floor at the limit the side channel would hold the full 3.86 dB.
    EXPECT_NEAR (kernels::reduction<Scalar> (-91.3333f + 95.0f, engine0Knee()), 3.86f, 0.01f);
}

TEST (DynamicsEngineCompressor, FloorThresholdsAndLimitsFollowTheChannel)
{
    // After a burst at level 0 the floor stands at -6.25: below channel 0's fast-decay threshold (10) but
    // above channel 1's (-10). A mono buffer uses channel 0's values.
    const struct
    {
        int channels, channel;
        float unitsPerSecond, limit;
    } cases[] = { { 2, 0, 2.0f, -75.0f }, { 2, 1, 10.0f, -95.0f }, { 1, 0, 2.0f, -75.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.channels << " channels, channel " << c.channel);
        juce::ScopedNoDenormals noDenormals;
        Engine engine;
        prepare (engine, row (0), 48000.0, c.channels, 480);
        Sine silence { 100.0, 48000.0, 0.0f, 0.0f };
        run (engine, silence, 1.0, 480);
        EXPECT_EQ (engine.getChannelState (c.channel).floorFast, c.limit);

        Sine burst { 100.0, 48000.0, 1.0f, 1.0f };
        run (engine, burst, 0.2, 480);
        run (engine, silence, 0.1, 480);
        const float before = engine.getChannelState (c.channel).floorFast;
        run (engine, silence, 0.2, 480);
        EXPECT_NEAR ((before - engine.getChannelState (c.channel).floorFast) / 0.2f, c.unitsPerSecond, 0.02f);
    }
}

TEST (DynamicsEngineCompressor, QuietPassagesBelowTheFloorGetTheLowLevelAttenuation)
{
    // With the full wet mix and no saturation the output is the compressed copy, level matched.
    juce::ScopedNoDenormals noDenormals;
    auto settings = row (0);
    settings.mix = 1.0f;
    settings.saturationEnabled = false;
    Engine engine;
    prepare (engine, settings, 48000.0, 2, 480);
    Sine loud { 100.0, 48000.0, 0.5f, 0.5f };
    run (engine, loud, 0.5, 480);
    ASSERT_LT (engine.getChannelState (0).lowLevelAttenuation, 0.05f) << "only the zero crossings lie that low";

    // Amplitude 1e-4 lies far more than lowLevelDistance - depth below the slow floor (about -19).
    Sine quiet { 100.0, 48000.0, 1e-4f, 1e-4f };
    run (engine, quiet, 0.3, 480);
    EXPECT_NEAR (engine.getChannelState (0).lowLevelAttenuation, 1.5f, 0.01f);

    // The attenuation lowers the compressed copy along with the smoothed reduction; both matchers
    // ramp their gains across the block.
    juce::AudioBuffer<float> block (2, 480), input (2, 480);
    quiet.fill (block, 480);
    input.makeCopyOf (block);
    const float makeUp = wetGain (engine, 0);
    const float outputGain = engine.getMatcher (Matcher::output).getGainDb (0);
    engine.process (block, 480);
    const auto state = engine.getChannelState (0);
    const double expected = -state.smoothedReduction - state.lowLevelAttenuation + 0.5 * (makeUp + wetGain (engine, 0))
                            + 0.5 * (outputGain + engine.getMatcher (Matcher::output).getGainDb (0));
    EXPECT_NEAR (rmsDb (block, 0, 0, 480) - rmsDb (input, 0, 0, 480), expected, 0.02);

    run (engine, loud, 0.05, 480);
    EXPECT_LT (engine.getChannelState (0).lowLevelAttenuation, 0.01f);

    // Switched off, the same passages get none.
    settings.lowLevelEnabled = false;
    Engine withoutLowLevel;
    prepare (withoutLowLevel, settings, 48000.0, 2, 480);
    run (withoutLowLevel, loud, 0.5, 480);
    run (withoutLowLevel, quiet, 0.3, 480);
    EXPECT_LT (withoutLowLevel.getChannelState (0).lowLevelAttenuation, 1e-6f);
}

TEST (DynamicsEngineSaturation, PeakSinksSlowlyUnlessTheMatcherHoldsItAndRisesWithTheEnvelope)
{
    // 0.1 amplitude crests at -46 detector units, below the prepared peak of -25. The peak may sink
    // only while the saturation matcher's gain plus the 0.33 dB trim stays below 1 dB: a quiet sine
    // keeps it there, while clicks flattened by the clipper first have the matcher make up more.
    for (const bool held : { false, true })
    {
        SCOPED_TRACE (held ? "held" : "sinking");
        juce::ScopedNoDenormals noDenormals;
        Engine engine;
        prepare (engine, row (0), 48000.0, 2, 480);
        const float trim = engine.getConfiguration().trimDb;
        const auto& matcher = engine.getMatcher (Matcher::saturation);
        if (held)
            runClicks (engine, 48000.0, 16.0, 0.9f);

        const float start = engine.getChannelState (0).saturationPeak;
        Sine quiet { 100.0, 48000.0, 0.1f, 0.1f };
        for (int second = 0; second < 5; ++second)
        {
            ASSERT_EQ (matcher.getGainDb (0) + trim >= 1.0f, held) << "second " << second;
            run (engine, quiet, 1.0, 480);
        }

        // In single precision the per-sample fall of 0.4 / 96000 rounds to two float steps near -26, so the
        // peak sinks at about 0.37 rather than 0.4 units per second.
        const auto state = engine.getChannelState (0);
        if (held)
            EXPECT_EQ (state.saturationPeak, start);
        else
            EXPECT_NEAR (state.saturationPeak, -25.0f - 5.0f * 0.4f, 0.2f);
        EXPECT_EQ (state.saturationLevel, state.saturationPeak);
        // The envelope stays below the peak: the quiet sine's alone below its crests, the clicks' higher.
        EXPECT_LT (state.saturationEnvelope, held ? state.saturationPeak - 10.0f : -46.0f);

        // Louder material lifts the rising-only envelope, and the peak and the level with it at once.
        Sine loud { 100.0, 48000.0, 0.5f, 0.5f };
        run (engine, loud, 0.1, 480);
        EXPECT_GT (engine.getChannelState (0).saturationPeak, state.saturationPeak + 3.0f);
        EXPECT_NEAR (engine.getChannelState (0).saturationLevel, engine.getChannelState (0).saturationPeak, 0.01f);
        run (engine, loud, 1.0, 480);
        const auto after = engine.getChannelState (0);
        EXPECT_GT (after.saturationEnvelope, -20.0f);
        EXPECT_EQ (after.saturationPeak, after.saturationEnvelope);
        EXPECT_NEAR (after.saturationLevel, after.saturationPeak, 0.05f);
    }
}

TEST (DynamicsEngineCompressor, DetectorFiltersBandLimitTheLevelsOnlyInsideTheirLimits)
{
    // Engine 9 listens through 170 to 5500 Hz; cutoffs of exactly 10 and 22040 Hz switch the filters off.
    const struct
    {
        float highPass, lowPass;
        double frequency;
        float lowestPeakLevel, highestPeakLevel;
    } cases[] = {
        { 170.0f, 5500.0f, 1000.0f, -15.0f, -13.0f },    { 170.0f, 5500.0f, 40.0f, -80.0f, -50.0f },
        { 170.0f, 5500.0f, 12000.0f, -70.0f, -30.0f },   { 10.0f, 22040.0f, 40.0f, -13.87f, -13.86f },
        { 10.0f, 22040.0f, 12000.0f, -13.87f, -13.86f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.highPass << " / " << c.lowPass << " Hz, tone " << c.frequency);
        auto settings = row (9);
        settings.detectorHighPassHz = c.highPass;
        settings.detectorLowPassHz = c.lowPass;
        Engine engine;
        prepare (engine, settings, 48000.0, 2, 4800);

        // A sine of amplitude 0.5 whose crests fall on samples (level -13.8629 unfiltered).
        Sine tone { c.frequency, 48000.0, 0.5f, 0.5f };
        tone.position = long (48000.0 / (4.0 * c.frequency) + 0.5);
        juce::AudioBuffer<float> block (2, 4800);
        for (const int length : { 4800, 4800, 2400 })
        {
            tone.fill (block, length);
            engine.process (block, length);
        }

        // The peak follower takes each level that reaches it, so its largest value over the last
        // 2400 samples, one at a time, is their loudest level.
        float loudest = -1000.0f;
        for (int i = 0; i < 2400; ++i)
        {
            tone.fill (block, 1);
            engine.process (block, 1);
            loudest = std::max (loudest, engine.getChannelState (0).peak);
        }
        EXPECT_GT (loudest, c.lowestPeakLevel);
        EXPECT_LT (loudest, c.highestPeakLevel);
    }
}

//==============================================================================
TEST (DynamicsEngineMix, MixZeroLeavesTheInputAndMixOneGivesTheMatchedCompressedCopy)
{
    juce::ScopedNoDenormals noDenormals;

    for (const float mix : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (mix);
        auto settings = row (0);
        settings.saturationEnabled = false;
        settings.mix = mix;
        Engine engine;
        prepare (engine, settings, 48000.0, 2, 480);
        Sine sine { 100.0, 48000.0, 0.5f, 0.2f };
        juce::AudioBuffer<float> block (2, 480), input (2, 480);

        for (int b = 0; b < 100; ++b)
        {
            sine.fill (block, 480);
            input.makeCopyOf (block);
            const float outputGain0 = engine.getMatcher (Matcher::output).getGainDb (0);
            engine.process (block, 480);

            if (mix == 0.0f)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 480; ++i)
                        ASSERT_EQ (block.getSample (ch, i), input.getSample (ch, i));
            }
            else if (b == 99)
            {
                // One second in: the copy is down by the smoothed reduction and up by the two matchers.
                const double change = rmsDb (block, 0, 0, 480) - rmsDb (input, 0, 0, 480);
                const double expected =
                    -engine.getChannelState (0).smoothedReduction + wetGain (engine, 0) + outputGain0;
                EXPECT_NEAR (change, expected, 0.05);
                EXPECT_LT (change, -4.0);
            }
        }
    }
}

TEST (DynamicsEngineMix, WithoutSaturationNoLatencyIsAddedAndTheOutputMatcherStillRuns)
{
    auto settings = row (7);
    settings.saturationEnabled = false;
    Engine engine;
    prepare (engine, settings, 48000.0, 2, 512);
    ASSERT_GT (engine.getOversamplingLatency(), 10.0f);

    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    block.setSample (0, 10, 0.5f);
    engine.process (block, 512);

    int loudest = 0;
    for (int i = 0; i < 512; ++i)
        if (std::abs (block.getSample (0, i)) > std::abs (block.getSample (0, loudest)))
            loudest = i;
    EXPECT_EQ (loudest, 10);
    EXPECT_EQ (engine.getMatcher (Matcher::saturation).getInputLevel (0), -200.0f) << "the saturation path was skipped";
    EXPECT_GT (engine.getMatcher (Matcher::output).getOutputLevel (0), -200.0f)
        << "the output matcher measured the block";
}

TEST (DynamicsEngineMix, SaturationMixSelectsTheDelayedMixOrTheSaturatedCopy)
{
    juce::ScopedNoDenormals noDenormals;
    Sine sineA { 180.0, 48000.0, 0.4f, 0.1f }, sineB = sineA;

    auto settings = row (0);
    settings.saturationMix = 0.0f;
    Engine withPath, withoutPath;
    prepare (withPath, settings, 48000.0, 2, 512);
    settings.saturationEnabled = false;
    prepare (withoutPath, settings, 48000.0, 2, 512);

    morvane::ThiranDelayLine reference (512);
    reference.prepare ({ 48000.0, 512, 2 });
    reference.setDelay (withPath.getOversamplingLatency());

    juce::AudioBuffer<float> a (2, 512), b (2, 512);
    sineA.fill (a, 512);
    sineB.fill (b, 512);
    withPath.process (a, 512);
    withoutPath.process (b, 512);
    auto block = juce::dsp::AudioBlock<float> (b);
    reference.process (juce::dsp::ProcessContextReplacing<float> (block));

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_NEAR (a.getSample (ch, i), b.getSample (ch, i), 1e-6f) << ch << ", " << i;

    // Any other saturation mix crossfades between that and the saturated copy, which a full mix gives
    // alone. In the first block the output matcher is still at unity, so the outputs show the mix itself.
    juce::AudioBuffer<float> outputs[3];
    const float mixes[] = { 0.0f, 1.0f, 0.24f };
    for (int m = 0; m < 3; ++m)
    {
        auto mixed = row (0);
        mixed.saturationMix = mixes[m];
        Engine engine;
        prepare (engine, mixed, 48000.0, 2, 512);
        Sine sine { 180.0, 48000.0, 0.4f, 0.1f };
        outputs[m].setSize (2, 512);
        sine.fill (outputs[m], 512);
        engine.process (outputs[m], 512);
    }

    float largestDifference = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
        {
            const float dry = outputs[0].getSample (ch, i), saturated = outputs[1].getSample (ch, i);
            ASSERT_NEAR (outputs[2].getSample (ch, i), dry * 0.76f + saturated * 0.24f, 1e-6f) << ch << ", " << i;
            largestDifference = std::max (largestDifference, std::abs (saturated - dry));
        }
    EXPECT_GT (largestDifference, 1e-3f) << "the saturated copy differs from the delayed mix";
}

TEST (DynamicsEngineMix, AtTheHighestRatesTheSaturationRunsAtTheBaseRateWithoutDelay)
{
    auto settings = row (0);
    settings.saturationMix = 1.0f;
    Engine engine;
    prepare (engine, settings, 192000.0, 2, 512);
    ASSERT_EQ (engine.getConfiguration().oversamplingFactor, 1);
    ASSERT_EQ (engine.getOversamplingLatency(), 0.0f);

    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    block.setSample (0, 100, 0.5f);
    block.setSample (1, 200, -0.25f);
    engine.process (block, 512);

    for (int i = 0; i < 512; ++i)
    {
        EXPECT_EQ (block.getSample (0, i) != 0.0f, i == 100) << i;
        EXPECT_EQ (block.getSample (1, i) != 0.0f, i == 200) << i;
    }

    // Each sample went through tanh (v x g) / g with the drive g that maps the prepared level of -25
    // onto the target of -16.2, and through the first block's trim ramp from 0 to 0.3277 dB.
    const double drive = std::exp (0.115129255 * (-16.2 + 25.0));
    const double endTrim = std::exp (0.115129255 * 0.3277);
    for (const auto& [ch, i, v] : { std::tuple { 0, 100, 0.5 }, std::tuple { 1, 200, -0.25 } })
    {
        const double trim = 1.0 + (endTrim - 1.0) * i / 512.0;
        EXPECT_NEAR (block.getSample (ch, i), std::tanh (v * drive) / drive * trim, 2e-4) << ch;
    }
}

TEST (DynamicsEngineMix, BothChannelsRampTheTrimAlikeInTheFirstBlock)
{
    // With the full saturation mix the first block's output is the saturated copy, ramped from unity
    // to the trim. One engine takes 512 samples as one block; its twin takes them as two blocks of 256,
    // the first silent (which leaves every matcher at 0 dB), so its second block has the trim alone.
    juce::ScopedNoDenormals noDenormals;
    auto settings = withStartingDepth (row (0));
    settings.saturationMix = 1.0f;
    Engine ramped, steady;
    prepare (ramped, settings, 48000.0, 2, 512);
    prepare (steady, settings, 48000.0, 2, 512);

    juce::AudioBuffer<float> a (2, 512), first (2, 256), second (2, 256);
    a.clear();
    first.clear();
    Sine sine { 230.0, 48000.0, 0.3f, 0.05f };
    sine.fill (second, 256);
    for (int ch = 0; ch < 2; ++ch)
        a.copyFrom (ch, 256, second, ch, 0, 256);

    ramped.process (a, 512);
    steady.process (first, 256);
    steady.process (second, 256);

    const float trim = ramped.getConfiguration().trimDb;
    ASSERT_NEAR (trim, 0.3277f, 1e-4f);
    const float end = std::exp (0.115129255f * trim);
    int compared = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 256; i < 512; i += 7)
        {
            const float s = second.getSample (ch, i - 256);
            if (std::abs (s) < 1e-3f)
                continue;
            const float expected = (1.0f + float (i) * (end - 1.0f) / 512.0f) / end;
            ASSERT_NEAR (a.getSample (ch, i) / s, expected, 2e-5f) << ch << ", " << i;
            ++compared;
        }
    EXPECT_GT (compared, 40);
}

TEST (DynamicsEngineMix, ImpulseIsDelayedByTheLatencyOfTheBanksLastEngine)
{
    // The centroid of an impulse response is its delay at low frequencies. A small impulse keeps the
    // compressor and the soft clipper linear. An engine alone is delayed by its oversampling latency;
    // in a bank every engine is delayed by the last one's, so the first of a pair takes the
    // difference as an extra delay, whole or fractional.
    const struct
    {
        std::vector<int> engines;
        double rate;
    } cases[] = {
        { { 0 }, 48000.0 }, { { 0, 7 }, 48000.0 }, { { 7 }, 44100.0 }, { { 0, 9 }, 48000.0 }, { { 0 }, 192000.0 }
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.engines.size() << " engines, last " << c.engines.back() << " at "
                                         << c.rate);
        const auto count = int (c.engines.size());
        morvane::EngineBank bank (count, 0);
        for (int k = 0; k < count; ++k)
            bank.setSettings (k, row (c.engines[size_t (k)]));
        bank.setRelease (62.0f);
        bank.prepare ({ c.rate, 4096u, 2u });

        std::vector<juce::AudioBuffer<float>> blocks (size_t (count), juce::AudioBuffer<float> (2, 4096));
        std::vector<juce::AudioBuffer<float>*> buffers;
        for (auto& block : blocks)
        {
            block.clear();
            block.setSample (0, 64, 1e-3f);
            block.setSample (1, 64, 1e-3f);
            buffers.push_back (&block);
        }
        bank.process (buffers.data(), 4096);

        for (int k = 0; k < count; ++k)
        {
            const auto engine = bank.getEngine (k);
            EXPECT_FLOAT_EQ (engine.getOversamplingLatency() + engine.getConfiguration().extraDelay, bank.getLatency());
            if (k + 1 < count)
            {
                EXPECT_GT (engine.getConfiguration().extraDelay, 1.0f);
            }

            for (int ch = 0; ch < 2; ++ch)
            {
                double sum = 0.0, moment = 0.0;
                for (int i = 0; i < 4096; ++i)
                {
                    sum += blocks[size_t (k)].getSample (ch, i);
                    moment += double (i) * blocks[size_t (k)].getSample (ch, i);
                }
                EXPECT_NEAR (moment / sum - 64.0, bank.getLatency(), 0.01) << "engine " << k << ", channel " << ch;
            }
        }
    }
}

//==============================================================================
TEST (DynamicsEngineMatching, OutputLevelReturnsToTheInputLevel)
{
    juce::ScopedNoDenormals noDenormals;
    Engine engine;
    prepare (engine, row (0), 48000.0, 2, 512);

    // A steady two-tone programme with a gentle tremolo, louder in the mid than in the side.
    const int blockSize = 512, numBlocks = 8440, measuredBlocks = 94; // 90 s, the last second measured
    const int measured = measuredBlocks * blockSize;
    juce::AudioBuffer<float> block (2, blockSize), input (2, measured), output (2, measured);

    for (int b = 0; b < numBlocks; ++b)
    {
        const long start = long (b) * blockSize;
        for (int i = 0; i < blockSize; ++i)
        {
            const double t = double (start + i) / 48000.0;
            const double tremolo = 1.0 + 0.3 * std::sin (juce::MathConstants<double>::twoPi * 3.0 * t);
            const double tones = std::sin (juce::MathConstants<double>::twoPi * 110.0 * t)
                                 + 0.5 * std::sin (juce::MathConstants<double>::twoPi * 170.0 * t);
            block.setSample (0, i, float (0.25 * tremolo * tones));
            block.setSample (1, i, float (0.06 * tremolo * tones));
        }

        const int offset = (b - (numBlocks - measuredBlocks)) * blockSize;
        if (offset >= 0)
            for (int ch = 0; ch < 2; ++ch)
                input.copyFrom (ch, offset, block, ch, 0, blockSize);

        engine.process (block, blockSize);

        if (offset >= 0)
            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom (ch, offset, block, ch, 0, blockSize);
    }

    const auto& wet = engine.getMatcher (Matcher::wet);
    const auto& saturation = engine.getMatcher (Matcher::saturation);
    for (int ch = 0; ch < 2; ++ch)
    {
        const double difference = rmsDb (output, ch, 0, measured) - rmsDb (input, ch, 0, measured);
        std::cout << "level matching: channel " << ch << " output - input = " << difference << " dB, make-up "
                  << wet.getGainDb (ch) << " dB\n";
        EXPECT_NEAR (difference, 0.0, 0.5) << ch;

        // The compressed copy itself is made up to the engine's input level.
        EXPECT_GT (wet.getInputLevel (ch), -100.0f);
        EXPECT_NEAR (wet.getOutputLevel (ch), wet.getInputLevel (ch), 0.5f);
        EXPECT_GT (wet.getGainDb (ch), 0.5f);
        EXPECT_GT (saturation.getInputLevel (ch), -100.0f);
        EXPECT_NEAR (saturation.getOutputLevel (ch), saturation.getInputLevel (ch), 0.5f);
    }
}

//==============================================================================
TEST (DynamicsEngineState, ResetForgetsEverythingProcessed)
{
    // Two engines with different pasts, once reset, give what a freshly prepared one gives.
    juce::ScopedNoDenormals noDenormals;
    for (const int k : { 0, 9 })
    {
        SCOPED_TRACE (k);
        const auto settings = withStartingDepth (row (k));
        Engine engines[3];
        for (auto& engine : engines)
            prepare (engine, settings, 44100.0, 2, 512);

        Sine music { 150.0, 44100.0, 0.6f, 0.2f }, other { 3000.0, 44100.0, 0.1f, 0.5f };
        run (engines[0], music, 2.0, 512);
        run (engines[1], other, 1.0, 256);
        ASSERT_GT (wetGain (engines[0], 0), 0.0f);
        for (auto* engine : { &engines[0], &engines[1] })
        {
            engine->reset();
            const auto side = engine->getChannelState (1);
            EXPECT_EQ (engine->getChannelState (0).floorSlow, -75.0f);
            EXPECT_EQ (side.floorFast, -95.0f);
            EXPECT_EQ (side.saturationPeak, -25.0f);
            EXPECT_EQ (side.saturationEnvelope, -200.0f);
            EXPECT_EQ (engine->getNetGainDb (0), 0.0f);
            EXPECT_EQ (engine->getMatcher (Matcher::output).getOutputLevel (1), -200.0f);
        }

        Sine next { 230.0, 44100.0, 0.4f, 0.1f };
        juce::AudioBuffer<float> blocks[3];
        for (int block = 0; block < 20; ++block)
        {
            for (int e = 0; e < 3; ++e)
            {
                auto sine = next;
                blocks[e].setSize (2, 512);
                sine.fill (blocks[e], 512);
                engines[e].process (blocks[e], 512);
            }
            next.position += 512;
            for (int e = 0; e < 2; ++e)
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                        ASSERT_EQ (blocks[e].getSample (ch, i), blocks[2].getSample (ch, i))
                            << "engine " << e << ", block " << block << ", " << ch << ", " << i;
        }
    }
}

TEST (DynamicsEngineState, NetGainIsTheWetMatchersGainLessReductionAndLowLevelAttenuation)
{
    // A loud sine and then a quiet one give every term a value of its own on both channels.
    juce::ScopedNoDenormals noDenormals;
    Engine engine;
    prepare (engine, row (0), 48000.0, 2, 480);
    Sine loud { 100.0, 48000.0, 0.5f, 0.3f }, quiet { 100.0, 48000.0, 1e-4f, 1e-4f };
    run (engine, loud, 3.0, 480);
    run (engine, quiet, 0.1, 480);

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto state = engine.getChannelState (ch);
        ASSERT_GT (wetGain (engine, ch), 0.0f);
        ASSERT_GT (state.smoothedReduction, 0.0f);
        ASSERT_GT (state.lowLevelAttenuation, 0.0f);
        EXPECT_EQ (engine.getNetGainDb (ch),
                   wetGain (engine, ch) - (state.smoothedReduction + state.lowLevelAttenuation))
            << ch;
    }
    EXPECT_EQ (engine.getNetGainDb (2), 0.0f) << "no channel beyond the engine's two";
}

//==============================================================================
TEST (DynamicsEngineRealTime, ProcessAndResetAllocateNothingAfterPrepare)
{
    for (const int k : { 0, 7, 9 })
    {
        SCOPED_TRACE (k);
        Engine engine;
        prepare (engine, row (k), 44100.0, 2, 512);
        Sine sine { 300.0, 44100.0, 0.5f, 0.2f };
        juce::AudioBuffer<float> full (2, 512), shorter (2, 100);

        morvane::testing::ScopedAllocationCounter counter;
        for (int b = 0; b < 30; ++b)
        {
            auto& block = (b % 3 == 1) ? shorter : full;
            sine.fill (block, block.getNumSamples());
            engine.process (block, block.getNumSamples());
            if (b == 20)
                engine.reset();
        }
        EXPECT_EQ (counter.count(), 0u);
    }
}

TEST (DynamicsEngineRealTime, ReleaseAndPublishedValuesAreSharedWithOtherThreads)
{
    Engine engine;
    prepare (engine, row (0), 48000.0, 2, 256);

    std::atomic<bool> stop { false };
    std::atomic<long> badReads { 0 };
    std::atomic<float> lastRelease { 0.0f };
    std::thread parameterThread (
        [&]
        {
            for (int i = 0; !stop.load(); ++i)
            {
                const float ms = 10.0f + float (i % 290);
                engine.setRelease (ms);
                lastRelease.store (ms);
            }
        });
    std::thread editorThread (
        [&]
        {
            while (!stop.load())
                for (int ch = 0; ch < 2; ++ch)
                    if (!std::isfinite (engine.getNetGainDb (ch)))
                        ++badReads;
        });

    Sine sine { 100.0, 48000.0, 0.5f, 0.3f };
    run (engine, sine, 1.0, 256);
    // Re-prepared while the readers run; not through prepare() above, whose own setRelease would
    // race the parameter thread's and make "the last time" ambiguous.
    engine.prepare ({ 44100.0, 512u, 1u });
    run (engine, sine, 1.0, 512);

    stop.store (true);
    parameterThread.join();
    editorThread.join();

    EXPECT_EQ (badReads.load(), 0);
    // However the calls interleaved with the preparation, the coefficient is the last time's at the new rate.
    EXPECT_EQ (engine.getConfiguration().releaseCoefficient, onePoleFor (lastRelease.load(), 44100.0));
    EXPECT_TRUE (std::isfinite (engine.getChannelState (0).smoothedReduction));
}
