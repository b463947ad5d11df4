#include "dsp/DynamicsEngine.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>
#include <tuple>

namespace
{
/** The processor's fixed settings of engine k. */
struct EngineRow
{
    float ratio, position, targetLevel, attackMs, highPassHz, lowPassHz, lowLevelDistance;
};

constexpr EngineRow engineRows[10] = {
    { 4.2f, 0.25f, -16.2f, 60.0f, 1.0f, 22049.0f, 47.5f }, { 4.5f, 0.35f, -17.6f, 55.0f, 1.0f, 22049.0f, 51.5f },
    { 4.5f, 0.5f, -37.2f, 45.0f, 1.0f, 22049.0f, 55.5f },  { 4.3f, 0.6f, -35.8f, 33.0f, 1.0f, 22049.0f, 59.5f },
    { 4.2f, 0.65f, -16.2f, 25.0f, 1.0f, 22049.0f, 63.5f }, { 3.8f, 0.65f, -31.6f, 19.0f, 1.0f, 22049.0f, 67.5f },
    { 2.8f, 0.68f, -28.8f, 14.0f, 1.0f, 22049.0f, 71.5f }, { 1.5f, 0.48f, -21.8f, 9.0f, 1.0f, 22049.0f, 75.5f },
    { 3.5f, 1.0f, -37.2f, 55.0f, 1.0f, 22049.0f, 45.5f },  { 2.8f, 0.8f, -27.68f, 55.0f, 170.0f, 5500.0f, 45.5f },
};

/** Construction settings, then prepare and the setters in the processor's calling order. */
void configureLikeProcessor (DynamicsEngine& engine, int k, double sampleRate, int numChannels, int blockSize,
                             float extraDelay = 0.0f)
{
    const auto& row = engineRows[k];
    engine.saturationEnabled = true;
    engine.controlDelayEnabled = true;
    engine.oversamplingEnabled = true;
    engine.lowLevelEnabled = true;
    engine.linearPhaseOversampling = k >= 7;
    engine.twoTimesOversampling = k <= 8;
    engine.setKnee (4.0f);
    engine.controlDelayFraction = 0.05f;
    engine.setMix (0.33f);
    engine.lowLevelDepth = 1.5f;
    engine.lowLevelDistance = row.lowLevelDistance;

    engine.prepare (sampleRate, numChannels, blockSize);
    engine.setRelease (62.0f);
    engine.configureOversampling();
    engine.extraDelay = extraDelay;
    engine.setRatio (row.ratio);
    engine.setDetectorHighPass (row.highPassHz);
    engine.setDetectorLowPass (row.lowPassHz);
    engine.setDepth (0.0f, 25.0f, row.position);
    engine.setTargetLevel (row.targetLevel);
    engine.setSaturationMix (0.24f);
    engine.setAttack (row.attackMs);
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
void run (DynamicsEngine& engine, Sine& sine, double seconds, int blockSize)
{
    juce::AudioBuffer<float> block (engine.numChannels, blockSize);

    for (long done = 0; done < long (seconds * sine.sampleRate); done += blockSize)
    {
        sine.fill (block, blockSize);
        engine.process (block, blockSize);
    }
}

float engine0Slope() { return 1.0f - 1.0f / 4.2f; }

double rmsDb (const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
{
    double sum = 0.0;
    for (int i = start; i < start + length; ++i)
        sum += double (buffer.getSample (channel, i)) * buffer.getSample (channel, i);
    return 10.0 * std::log10 (sum / length);
}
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
        EXPECT_NEAR (detectorLevel (c.sample), c.level, c.tolerance) << c.sample;
}

TEST (DetectorLevel, BlockVersionGivesTheSameValues)
{
    float samples[37], levels[37];
    for (int i = 0; i < 37; ++i)
        samples[i] = (i % 2 == 0 ? 1.0f : -1.0f) * std::pow (10.0f, -float (i) / 4.0f) * 3.0f;
    samples[36] = 0.0f;

    detectorLevels (samples, levels, 37);

    for (int i = 0; i < 37; ++i)
        EXPECT_EQ (levels[i], detectorLevel (samples[i])) << samples[i];
}

//==============================================================================
TEST (GainComputer, MatchesTheHandCheckForEngineZero)
{
    const float slope = engine0Slope();
    EXPECT_NEAR (softKneeStage (6.25f, slope, 2.0f, 4.0f), 4.7619f, 1e-4f);
    EXPECT_NEAR (softKneeStage (3.0214f, slope, 2.0f, 4.0f), 2.3020f, 1e-4f);
    EXPECT_NEAR (softKneeStage (0.9808f, slope, 2.0f, 4.0f), 0.8462f, 1e-4f);
    EXPECT_EQ (softKneeStage (-2.01f, slope, 2.0f, 4.0f), 0.0f);
    EXPECT_NEAR (gainComputerReduction (6.25f, slope, 2.0f, 4.0f, 1.8f, 3.15f), 7.9102f, 1e-4f);
}

TEST (GainComputer, ThirdStageJumpsToSlopeTimesDistanceAboveTheKnee)
{
    const float slope = engine0Slope(), offset3 = 3.15f;
    auto u3 = [&] (float d)
    {
        const float t1 = softKneeStage (d, slope, 2.0f, 4.0f);
        const float t2 = softKneeStage (d - 0.3f * t1 - 1.8f, slope, 2.0f, 4.0f);
        return d - 0.3f * (t1 + t2) - offset3;
    };

    // Find the distance at which u3 crosses T = 2.
    float low = 5.0f, high = 15.0f;
    for (int i = 0; i < 60; ++i)
        (u3 (0.5f * (low + high)) > 2.0f ? high : low) = 0.5f * (low + high);

    const float below = gainComputerReduction (low - 1e-4f, slope, 2.0f, 4.0f, 1.8f, offset3);
    const float above = gainComputerReduction (high + 1e-4f, slope, 2.0f, 4.0f, 1.8f, offset3);
    // Below: the knee's top, S x T. Above: S x d.
    EXPECT_NEAR (above - below, slope * (high - 2.0f), 1e-3f);
    EXPECT_GT (above - below, 1.0f);
}

//==============================================================================
TEST (DynamicsEngineOversampling, ChoosesTheFactorFromTheRate)
{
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
        DynamicsEngine engine;
        engine.oversamplingEnabled = c.enabled;
        engine.twoTimesOversampling = c.twoTimes;
        engine.prepare (c.rate, 2, 256);
        engine.configureOversampling();

        EXPECT_EQ (engine.oversamplingFactor, c.factor);
        EXPECT_EQ (engine.stageCount, c.stages);
        EXPECT_EQ (int (engine.oversampler.getOversamplingFactor()), c.factor);
        if (c.stages == 0)
            EXPECT_EQ (engine.oversamplingLatency, 0.0f);
        else
            EXPECT_GT (engine.oversamplingLatency, 0.0f);

        const double e = 1.0 / (c.factor * c.rate);
        EXPECT_FLOAT_EQ (engine.satAttack, float (1.0 - std::exp (-100.00000223517424 * e)));
        EXPECT_FLOAT_EQ (engine.satSmoothing, float (1.0 - std::exp (-19.99999970197678 * e)));
        EXPECT_FLOAT_EQ (engine.satPeakRelease, float (0.4000000059604645 * e));
        EXPECT_FLOAT_EQ (engine.floorSmoothing, float (1.0 - std::exp (-0.25 / c.rate)));

        juce::AudioBuffer<float> block (2, 256);
        block.clear();
        engine.process (block, 256);
        EXPECT_EQ (engine.oversampledLength, 256 * c.factor);
    }
}

TEST (DynamicsEngineOversampling, SecondCallKeepsTheStagesButRecomputesTheCoefficients)
{
    DynamicsEngine engine;
    engine.oversamplingEnabled = true;
    engine.prepare (44100.0, 2, 256);
    engine.configureOversampling();
    const float iirLatency = engine.oversamplingLatency;

    // Same factor at the new rate: the polyphase stages stay although the flag now asks for FIR stages.
    engine.linearPhaseOversampling = true;
    engine.satAttack = engine.satSmoothing = engine.floorSmoothing = 0.5f;
    engine.prepare (48000.0, 2, 256);
    engine.configureOversampling();

    EXPECT_EQ (engine.oversamplingFactor, 4);
    EXPECT_EQ (engine.oversamplingLatency, iirLatency);
    EXPECT_FLOAT_EQ (engine.satAttack, float (1.0 - std::exp (-100.00000223517424 / (4 * 48000.0))));
    EXPECT_FLOAT_EQ (engine.floorSmoothing, float (1.0 - std::exp (-0.25 / 48000.0)));

    // A new factor rebuilds the stages, now as FIR stages.
    engine.twoTimesOversampling = true;
    engine.configureOversampling();
    EXPECT_EQ (engine.oversamplingFactor, 2);
    EXPECT_NE (engine.oversamplingLatency, iirLatency);
}

TEST (DynamicsEngineOversampling, RecordsTheLatencyOfEachProcessorEngine)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        float latency[10];
        for (int k = 0; k < 10; ++k)
        {
            DynamicsEngine engine;
            configureLikeProcessor (engine, k, rate, 2, 512);
            latency[k] = engine.oversamplingLatency;

            const auto name = "oversamplingLatency_" + std::to_string (int (rate)) + "_engine" + std::to_string (k);
            testing::Test::RecordProperty (name, std::to_string (latency[k]));
            std::cout << "oversamplingLatency at " << rate << " Hz, engine " << k << " (factor "
                      << engine.oversamplingFactor << "): " << latency[k] << " samples\n";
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
TEST (DynamicsEngineSettings, SetRatioRescalesTheRunningReduction)
{
    const struct
    {
        float from, to, factor;
    } cases[] = { { 4.2f, 4.5f, 4.2f * 3.5f / (4.5f * 3.2f) }, { 1.05f, 20.0f, 1.5f }, { 1.0f, 4.0f, 1.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.to);
        DynamicsEngine engine;
        engine.prepare (48000.0, 2, 256);
        engine.setRatio (c.from);
        engine.smoothedReduction[0].store (4.0f);
        engine.smoothedReduction[1].store (2.0f);
        engine.wetMatcher.gainsDb[0].store (3.0f);

        engine.setRatio (c.to);
        EXPECT_FLOAT_EQ (engine.smoothedReduction[0].load(), 4.0f * c.factor);
        EXPECT_FLOAT_EQ (engine.smoothedReduction[1].load(), 2.0f * c.factor);
        EXPECT_FLOAT_EQ (engine.wetMatcher.gainsDb[0].load(), 3.0f * c.factor);
        EXPECT_EQ (engine.ratio, c.to);
    }

    EXPECT_NEAR (4.2f * 3.5f / (4.5f * 3.2f), 1.0208f, 1e-4f);
}

TEST (DynamicsEngineSettings, SetDepthShiftsTheFloorsAndScalesTheReduction)
{
    DynamicsEngine engine;
    engine.prepare (48000.0, 2, 256);
    engine.smoothedReduction[0].store (8.5f);
    engine.wetMatcher.gainsDb[1].store (2.0f);

    engine.setDepth (0.0f, 25.0f, 0.25f);

    EXPECT_EQ (engine.depth, 6.25f);
    EXPECT_FLOAT_EQ (engine.floorFast[0], -73.75f);
    EXPECT_FLOAT_EQ (engine.floorSlow[0], -73.75f);
    EXPECT_FLOAT_EQ (engine.floorFast[1], -93.75f);
    EXPECT_FLOAT_EQ (engine.floorSlow[1], -93.75f);
    EXPECT_FLOAT_EQ (engine.smoothedReduction[0].load(), 7.25f);
    EXPECT_FLOAT_EQ (engine.wetMatcher.gainsDb[1].load(), 2.0f * 7.25f / 8.5f - 0.025f * 1.25f);
    EXPECT_FLOAT_EQ (engine.stageOffset2, 1.8f);
    EXPECT_FLOAT_EQ (engine.stageOffset3, 3.15f);
}

TEST (DynamicsEngineSettings, SetTargetLevelClampsAndSetsTheTrim)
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
        DynamicsEngine engine;
        engine.prepare (48000.0, 2, 256);
        engine.saturationMatcher.gainsDb[0].store (1.0f);

        engine.setTargetLevel (c.level);
        EXPECT_EQ (engine.targetLevel, c.stored);
        EXPECT_NEAR (engine.trimDb, c.trim, 1e-4f);
        EXPECT_FLOAT_EQ (engine.saturationMatcher.gainsDb[0].load(), std::min ((c.stored + 41.0f) / 6.0f, 5.0f));
    }
}

TEST (DynamicsEngineSettings, TimeSettingsGiveTheirCoefficients)
{
    DynamicsEngine engine;
    engine.controlDelayFraction = 0.05f;
    engine.prepare (48000.0, 2, 256);

    engine.setAttack (60.0f);
    EXPECT_FLOAT_EQ (engine.controlDelaySamples, 144.0f);
    EXPECT_FLOAT_EQ (engine.attackCoefficient, float (1.0 - std::exp (-1.0 / 2736.0)));

    engine.controlDelayEnabled = false;
    engine.setAttack (60.0f);
    EXPECT_EQ (engine.controlDelaySamples, 0.0f);
    EXPECT_FLOAT_EQ (engine.attackCoefficient, float (1.0 - std::exp (-1.0 / 2880.0)));

    engine.setRelease (62.0f);
    EXPECT_FLOAT_EQ (engine.releaseCoefficient.load(), float (1.0 - std::exp (-1.0 / 2976.0)));

    engine.setAttack (0.00005f);
    engine.setRelease (0.00005f);
    EXPECT_EQ (engine.attackCoefficient, 1.0f);
    EXPECT_EQ (engine.releaseCoefficient.load(), 1.0f);

    engine.setKnee (0.0f);
    EXPECT_EQ (engine.kneeWidth, 0.01f);
    EXPECT_EQ (engine.halfKnee, 0.005f);
    engine.setKnee (4.0f);
    EXPECT_EQ (engine.halfKnee, 2.0f);
}

//==============================================================================
TEST (DynamicsEngineCompressor, SteadySineSettlesJustBelowTheCeiling)
{
    juce::ScopedNoDenormals noDenormals;
    DynamicsEngine engine;
    configureLikeProcessor (engine, 0, 48000.0, 2, 480);
    Sine sine { 100.0, 48000.0, 0.5f, 0.5f };

    run (engine, sine, 0.1, 480);
    EXPECT_NEAR (engine.reductionCeiling, 4.7619f, 1e-4f);
    EXPECT_LT (engine.smoothedReduction[0].load(), engine.reductionCeiling);
    EXPECT_GT (engine.smoothedReduction[0].load(), 4.7f);

    run (engine, sine, 0.4, 480);
    EXPECT_NEAR (engine.smoothedReduction[0].load(), 4.73f, 0.005f);
    EXPECT_NEAR (engine.floorSlow[0] - engine.floorFast[0], 1.0f, 0.1f);
    EXPECT_NEAR (engine.floorFast[0], -13.8629f - 6.25f, 0.01f);
}

TEST (DynamicsEngineCompressor, StepOvershootsAfterTheControlDelayAndDrainsToTheCeiling)
{
    // Straight after prepare the control delay holds the prepared peak, so both starts behave alike.
    for (const double silenceFirst : { 0.0, 1.0 })
    {
        SCOPED_TRACE (silenceFirst);
        juce::ScopedNoDenormals noDenormals;
        DynamicsEngine engine;
        configureLikeProcessor (engine, 0, 48000.0, 2, 480);
        Sine silence { 100.0, 48000.0, 0.0f, 0.0f };
        run (engine, silence, silenceFirst, 480);
        ASSERT_EQ (engine.smoothedReduction[0].load(), 0.0f);

        Sine sine { 100.0, 48000.0, 0.5f, 0.5f };
        juce::AudioBuffer<float> block (2, 480);
        sine.fill (block, 144);
        engine.process (block, 144);
        EXPECT_EQ (engine.smoothedReduction[0].load(), 0.0f) << "no reduction within the control delay";
        EXPECT_LT (engine.floorSlow[0], -73.0f);

        sine.fill (block, 336);
        engine.process (block, 336);
        EXPECT_NEAR (engine.smoothedReduction[0].load(), 5.5f, 0.05f) << "10 ms after the step";

        run (engine, sine, 0.3, 480);
        EXPECT_LT (engine.smoothedReduction[0].load(), engine.reductionCeiling);
        EXPECT_GT (engine.smoothedReduction[0].load(), 4.7f);
    }
}

TEST (DynamicsEngineCompressor, SilenceReleasesChannelZeroWhileTheSideChannelKeepsAReduction)
{
    juce::ScopedNoDenormals noDenormals;
    DynamicsEngine engine;
    configureLikeProcessor (engine, 0, 48000.0, 2, 480);
    Sine sine { 100.0, 48000.0, 0.5f, 0.5f };
    run (engine, sine, 0.3, 480);
    Sine silence { 100.0, 48000.0, 0.0f, 0.0f };
    run (engine, silence, 60.0, 480);

    EXPECT_LT (engine.smoothedReduction[0].load(), 1e-4f);
    EXPECT_EQ (engine.floorFast[1], -95.0f);

    // Channel 1's floor limit lies below the silence level, so a reduction remains. In single precision the
    // slow floor stops short of its limit (the 4-second step falls below half a float step there).
    const float slope = engine0Slope();
    const float d = -91.3333f - engine.floorSlow[1];
    const float held = engine.smoothedReduction[1].load();
    EXPECT_NEAR (held, gainComputerReduction (d, slope, 2.0f, 4.0f, 1.8f, 3.15f), 0.01f);
    std::cout << "silence: channel 1 floorSlow " << engine.floorSlow[1] << ", reduction " << held << " dB\n";

    // With the slow floor at the limit the side channel holds the full 3.86 dB.
    engine.floorSlow[1] = -95.0f;
    run (engine, silence, 1.0, 480);
    EXPECT_NEAR (engine.smoothedReduction[1].load(), 3.86f, 0.01f);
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
        DynamicsEngine engine;
        configureLikeProcessor (engine, 0, 48000.0, c.channels, 480);
        Sine silence { 100.0, 48000.0, 0.0f, 0.0f };
        run (engine, silence, 1.0, 480);
        EXPECT_EQ (engine.floorFast[size_t (c.channel)], c.limit);

        Sine burst { 100.0, 48000.0, 1.0f, 1.0f };
        run (engine, burst, 0.2, 480);
        run (engine, silence, 0.1, 480);
        const float before = engine.floorFast[size_t (c.channel)];
        run (engine, silence, 0.2, 480);
        EXPECT_NEAR ((before - engine.floorFast[size_t (c.channel)]) / 0.2f, c.unitsPerSecond, 0.02f);
    }
}

TEST (DynamicsEngineCompressor, QuietPassagesBelowTheFloorGetTheLowLevelAttenuation)
{
    juce::ScopedNoDenormals noDenormals;
    DynamicsEngine engine;
    configureLikeProcessor (engine, 0, 48000.0, 2, 480);
    Sine loud { 100.0, 48000.0, 0.5f, 0.5f };
    run (engine, loud, 0.5, 480);
    ASSERT_LT (engine.lowLevelAttenuation[0].load(), 0.05f) << "only the zero crossings lie that low";

    // Amplitude 1e-4 lies far more than lowLevelDistance - depth below the slow floor (about -19).
    Sine quiet { 100.0, 48000.0, 1e-4f, 1e-4f };
    run (engine, quiet, 0.3, 480);
    EXPECT_NEAR (engine.lowLevelAttenuation[0].load(), 1.5f, 0.01f);

    // The attenuation lowers the compressed copy along with the smoothed reduction.
    juce::AudioBuffer<float> block (2, 480), input (2, 480);
    quiet.fill (block, 480);
    input.makeCopyOf (block);
    const float makeUp = engine.wetMatcher.gainsDb[0].load();
    engine.process (block, 480);
    const double expected = -engine.smoothedReduction[0].load() - engine.lowLevelAttenuation[0].load()
                            + 0.5 * (makeUp + engine.wetMatcher.gainsDb[0].load());
    EXPECT_NEAR (rmsDb (engine.wetCopy, 0, 0, 480) - rmsDb (input, 0, 0, 480), expected, 0.02);

    run (engine, loud, 0.05, 480);
    EXPECT_LT (engine.lowLevelAttenuation[0].load(), 0.01f);

    engine.lowLevelEnabled = false;
    run (engine, quiet, 0.3, 480);
    EXPECT_LT (engine.lowLevelAttenuation[0].load(), 1e-6f);
}

TEST (DynamicsEngineSaturation, PeakSinksSlowlyUnlessTheMatcherHoldsItAndRisesWithTheEnvelope)
{
    // 0.1 amplitude crests at -46 detector units, below the prepared peak of -25.
    const struct
    {
        float matcherGain, fallPerSecond;
    } cases[] = { { 0.0f, 0.4f }, { 0.7f, 0.0f } }; // 0.7 + the 0.33 dB trim reaches 1 dB: held

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.matcherGain);
        juce::ScopedNoDenormals noDenormals;
        DynamicsEngine engine;
        configureLikeProcessor (engine, 0, 48000.0, 2, 480);
        engine.saturationMatcher.gainsDb[0].store (c.matcherGain);
        engine.saturationMatcher.previousGainsDb[0] = c.matcherGain;
        engine.saturationMatcher.minGainDb = engine.saturationMatcher.maxGainDb = c.matcherGain;

        // In single precision the per-sample fall of 0.4 / 96000 rounds to two float steps near -26, so the
        // peak sinks at about 0.37 rather than 0.4 units per second.
        Sine quiet { 100.0, 48000.0, 0.1f, 0.1f };
        run (engine, quiet, 5.0, 480);
        EXPECT_NEAR (engine.satPeak[0], -25.0f - 5.0f * c.fallPerSecond, 0.2f);
        EXPECT_EQ (engine.satLevel[0], engine.satPeak[0]);
        EXPECT_LT (engine.satEnvelope[0], -46.0f);

        // Louder material lifts the rising-only envelope, and the peak and the level with it at once.
        const float quietPeak = engine.satPeak[0];
        Sine loud { 100.0, 48000.0, 0.5f, 0.5f };
        run (engine, loud, 0.1, 480);
        EXPECT_GT (engine.satPeak[0], quietPeak + 3.0f);
        EXPECT_NEAR (engine.satLevel[0], engine.satPeak[0], 0.01f);
        run (engine, loud, 1.0, 480);
        EXPECT_GT (engine.satEnvelope[0], -20.0f);
        EXPECT_EQ (engine.satPeak[0], engine.satEnvelope[0]);
        EXPECT_NEAR (engine.satLevel[0], engine.satPeak[0], 0.05f);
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
        DynamicsEngine engine;
        configureLikeProcessor (engine, 9, 48000.0, 2, 4800);
        engine.setDetectorHighPass (c.highPass);
        engine.setDetectorLowPass (c.lowPass);

        // A sine of amplitude 0.5 whose crests fall on samples (level -13.8629 unfiltered).
        Sine tone { c.frequency, 48000.0, 0.5f, 0.5f };
        tone.position = long (48000.0 / (4.0 * c.frequency) + 0.5);
        juce::AudioBuffer<float> block (2, 4800);
        for (int b = 0; b < 3; ++b)
        {
            tone.fill (block, 4800);
            engine.process (block, 4800);
        }

        const float* levels = engine.levelBuffer.getReadPointer (0);
        const float loudest = *std::max_element (levels + 2400, levels + 4800);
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
        DynamicsEngine engine;
        configureLikeProcessor (engine, 0, 48000.0, 2, 480);
        engine.saturationEnabled = false;
        engine.setMix (mix);
        Sine sine { 100.0, 48000.0, 0.5f, 0.2f };
        juce::AudioBuffer<float> block (2, 480), input (2, 480);

        for (int b = 0; b < 100; ++b)
        {
            sine.fill (block, 480);
            input.makeCopyOf (block);
            const float outputGain0 = engine.outputMatcher.gainsDb[0].load();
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
                    -engine.smoothedReduction[0].load() + engine.wetMatcher.gainsDb[0].load() + outputGain0;
                EXPECT_NEAR (change, expected, 0.05);
                EXPECT_LT (change, -4.0);
            }
        }
    }
}

TEST (DynamicsEngineMix, WithoutSaturationNoLatencyIsAddedAndTheOutputMatcherStillRuns)
{
    DynamicsEngine engine;
    configureLikeProcessor (engine, 7, 48000.0, 2, 512);
    engine.saturationEnabled = false;
    ASSERT_GT (engine.oversamplingLatency, 10.0f);

    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    block.setSample (0, 10, 0.5f);
    engine.process (block, 512);

    int loudest = 0;
    for (int i = 0; i < 512; ++i)
        if (std::abs (block.getSample (0, i)) > std::abs (block.getSample (0, loudest)))
            loudest = i;
    EXPECT_EQ (loudest, 10);
    EXPECT_EQ (engine.saturationMatcher.inputLevels[0], -200.0f) << "the saturation path was skipped";
    EXPECT_EQ (engine.previousTrimDb, 0.0f);
    EXPECT_GT (engine.outputMatcher.outputLevels[0], -200.0f) << "the output matcher measured the block";
}

TEST (DynamicsEngineMix, SaturationMixSelectsTheDelayedMixOrTheSaturatedCopy)
{
    juce::ScopedNoDenormals noDenormals;
    Sine sineA { 180.0, 48000.0, 0.4f, 0.1f }, sineB = sineA;

    DynamicsEngine withPath, withoutPath;
    configureLikeProcessor (withPath, 0, 48000.0, 2, 512);
    configureLikeProcessor (withoutPath, 0, 48000.0, 2, 512);
    withPath.setSaturationMix (0.0f);
    withoutPath.saturationEnabled = false;

    ThiranDelayLine reference (512);
    reference.prepare ({ 48000.0, 512, 2 });
    reference.setDelay (withPath.oversamplingLatency);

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

    // Full saturation mix: the output is the saturated, trimmed, matched copy itself.
    DynamicsEngine saturatedOnly;
    configureLikeProcessor (saturatedOnly, 0, 48000.0, 2, 512);
    saturatedOnly.setSaturationMix (1.0f);
    juce::AudioBuffer<float> c (2, 512);
    Sine sineC { 180.0, 48000.0, 0.4f, 0.1f };
    sineC.fill (c, 512);
    saturatedOnly.process (c, 512);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (c.getSample (ch, i), saturatedOnly.saturationCopy.getSample (ch, i));
}

TEST (DynamicsEngineMix, AtTheHighestRatesTheSaturationRunsAtTheBaseRateWithoutDelay)
{
    DynamicsEngine engine;
    configureLikeProcessor (engine, 0, 192000.0, 2, 512);
    engine.setSaturationMix (1.0f);
    ASSERT_EQ (engine.oversamplingFactor, 1);
    ASSERT_EQ (engine.oversamplingLatency, 0.0f);

    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    block.setSample (0, 100, 0.5f);
    block.setSample (1, 200, -0.25f);
    engine.process (block, 512);

    EXPECT_EQ (engine.oversampledLength, 512);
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

TEST (DynamicsEngineMix, BothChannelsRampTheTrimAlikeAfterATargetChange)
{
    juce::ScopedNoDenormals noDenormals;
    DynamicsEngine ramped, steady;
    juce::AudioBuffer<float> a (2, 512), b (2, 512);
    Sine sineA { 230.0, 48000.0, 0.3f, 0.05f }, sineB = sineA;

    for (auto* engine : { &ramped, &steady })
    {
        configureLikeProcessor (*engine, 0, 48000.0, 2, 512);
        auto& sine = engine == &ramped ? sineA : sineB;
        auto& buffer = engine == &ramped ? a : b;
        sine.fill (buffer, 512);
        engine->process (buffer, 512); // the trim of -16.2 is in place after this block
        engine->setTargetLevel (-12.0f);
    }
    steady.previousTrimDb = steady.trimDb;
    ASSERT_NEAR (ramped.previousTrimDb, 0.3277f, 1e-4f);

    sineA.fill (a, 512);
    sineB.fill (b, 512);
    ramped.process (a, 512);
    steady.process (b, 512);

    const float start = std::exp (0.115129255f * 0.3277f), end = std::exp (0.115129255f * 0.6f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 1; i < 512; i += 7)
        {
            const float s = steady.saturationCopy.getSample (ch, i);
            if (std::abs (s) < 1e-3f)
                continue;
            const float expected = (start + float (i) * (end - start) / 512.0f) / end;
            ASSERT_NEAR (ramped.saturationCopy.getSample (ch, i) / s, expected, 2e-5f) << ch << ", " << i;
        }

    EXPECT_EQ (ramped.previousTrimDb, ramped.trimDb);
}

TEST (DynamicsEngineMix, ImpulseIsDelayedByTheOversamplingLatencyPlusTheExtraDelay)
{
    // The centroid of an impulse response is its delay at low frequencies. A small impulse keeps the
    // compressor and the soft clipper linear.
    const struct
    {
        int k;
        double rate;
        float extraDelay;
    } cases[] = { { 0, 48000.0, 0.0f },
                  { 0, 48000.0, 45.862679f },
                  { 7, 44100.0, 0.0f },
                  { 9, 48000.0, 3.25f },
                  { 0, 192000.0, 0.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "engine " << c.k << " at " << c.rate << ", extra " << c.extraDelay);
        DynamicsEngine engine;
        configureLikeProcessor (engine, c.k, c.rate, 2, 4096, c.extraDelay);

        juce::AudioBuffer<float> block (2, 4096);
        block.clear();
        block.setSample (0, 64, 1e-3f);
        block.setSample (1, 64, 1e-3f);
        engine.process (block, 4096);

        for (int ch = 0; ch < 2; ++ch)
        {
            double sum = 0.0, moment = 0.0;
            for (int i = 0; i < 4096; ++i)
            {
                sum += block.getSample (ch, i);
                moment += double (i) * block.getSample (ch, i);
            }
            EXPECT_NEAR (moment / sum - 64.0, engine.oversamplingLatency + c.extraDelay, 0.01) << ch;
        }
    }
}

//==============================================================================
TEST (DynamicsEngineMatching, OutputLevelReturnsToTheInputLevel)
{
    juce::ScopedNoDenormals noDenormals;
    DynamicsEngine engine;
    configureLikeProcessor (engine, 0, 48000.0, 2, 512);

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

    for (int ch = 0; ch < 2; ++ch)
    {
        const double difference = rmsDb (output, ch, 0, measured) - rmsDb (input, ch, 0, measured);
        std::cout << "level matching: channel " << ch << " output - input = " << difference << " dB, make-up "
                  << engine.wetMatcher.gainsDb[size_t (ch)].load() << " dB\n";
        EXPECT_NEAR (difference, 0.0, 0.5) << ch;

        // The compressed copy itself is made up to the engine's input level.
        EXPECT_GT (engine.wetMatcher.inputLevels[size_t (ch)], -100.0f);
        EXPECT_NEAR (engine.wetMatcher.outputLevels[size_t (ch)], engine.wetMatcher.inputLevels[size_t (ch)], 0.5f);
        EXPECT_GT (engine.wetMatcher.gainsDb[size_t (ch)].load(), 0.5f);
        EXPECT_GT (engine.saturationMatcher.inputLevels[size_t (ch)], -100.0f);
        EXPECT_NEAR (engine.saturationMatcher.outputLevels[size_t (ch)],
                     engine.saturationMatcher.inputLevels[size_t (ch)], 0.5f);
    }
}

//==============================================================================
TEST (DynamicsEngineRealTime, ProcessAllocatesNothingAfterPrepare)
{
    for (const int k : { 0, 7, 9 })
    {
        SCOPED_TRACE (k);
        DynamicsEngine engine;
        configureLikeProcessor (engine, k, 44100.0, 2, 512);
        Sine sine { 300.0, 44100.0, 0.5f, 0.2f };
        juce::AudioBuffer<float> full (2, 512), shorter (2, 100);

        morvane::testing::ScopedAllocationCounter counter;
        for (int b = 0; b < 30; ++b)
        {
            auto& block = (b % 3 == 1) ? shorter : full;
            sine.fill (block, block.getNumSamples());
            engine.process (block, block.getNumSamples());
        }
        EXPECT_EQ (counter.count(), 0u);
    }
}

TEST (DynamicsEngineRealTime, ReleaseAndPublishedValuesAreSharedWithOtherThreads)
{
    DynamicsEngine engine;
    configureLikeProcessor (engine, 0, 48000.0, 2, 256);

    std::atomic<bool> stop { false };
    std::atomic<long> badReads { 0 };
    std::thread parameterThread (
        [&]
        {
            for (int i = 0; !stop.load(); ++i)
                engine.setRelease (10.0f + float (i % 290));
        });
    std::thread editorThread (
        [&]
        {
            while (!stop.load())
                for (size_t ch = 0; ch < 2; ++ch)
                {
                    const float net = engine.wetMatcher.gainsDb[ch].load (std::memory_order_relaxed)
                                      - engine.smoothedReduction[ch].load (std::memory_order_relaxed)
                                      - engine.lowLevelAttenuation[ch].load (std::memory_order_relaxed);
                    if (!std::isfinite (net))
                        ++badReads;
                }
        });

    Sine sine { 100.0, 48000.0, 0.5f, 0.3f };
    run (engine, sine, 1.0, 256);
    configureLikeProcessor (engine, 0, 44100.0, 1, 512); // re-prepared while the readers run
    run (engine, sine, 1.0, 512);

    stop.store (true);
    parameterThread.join();
    editorThread.join();

    EXPECT_EQ (badReads.load(), 0);
    const float coefficient = engine.releaseCoefficient.load();
    // The last write may have used either rate: 300 ms at 48000 Hz and 10 ms at 44100 Hz are the extremes.
    EXPECT_GT (coefficient, float (1.0 - std::exp (-1.0 / (0.3 * 48000.0))) * 0.999f);
    EXPECT_LT (coefficient, float (1.0 - std::exp (-1.0 / (0.01 * 44100.0))) * 1.001f);
    EXPECT_TRUE (std::isfinite (engine.smoothedReduction[0].load()));
}
