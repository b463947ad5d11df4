/*
 * Checks a matcher that steers a gain in dB until the measured output meets the measured input. In
 * loudness mode updateGain moves one gain shared by the channels; in level mode updateChannelGains
 * moves one gain per channel. The processing order is measure input, apply gain, measure output,
 * update, so an updated gain takes effect in the next block. Several tests bypass the meters and
 * write readings straight into the matcher's fields, which makes the expected gain plain
 * arithmetic.
 */
#include "dsp/GainMatcher.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 480; // 100 updates per second of audio

// The 4 divides the loudness difference to give dB per second, 10 and -10 are the gain limits in
// dB, and 0.2 is the slow rate in dB per second that the cases below expect.
void prepareLoudnessMode (GainMatcher& matcher, double sampleRate = rate)
{
    matcher.prepare (2, sampleRate, blockSize, 4.0f, 10.0f, -10.0f, 0.2f);
}

// With 3 as the divisor, a 6 dB shortfall asks for 2 dB per second before the 0.2 dB slew limit
// applies.
void prepareLevelMode (GainMatcher& matcher) { matcher.prepare (2, rate, blockSize, 3.0f, 15.0f, -15.0f, 0.2f); }

/** Runs loudness-mode updates with fixed readings for `seconds` of audio. */
float updateWithReadings (GainMatcher& matcher, float inputDb, float outputDb, double seconds)
{
    // One second gives 100 updates, and the 0.01 s case gives exactly one. The readings stay
    // fixed, so the gain never feeds back and the difference does not shrink as it would in real
    // use.
    for (int block = 0; block < int (seconds * rate / blockSize); ++block)
    {
        matcher.inputLoudness.store (inputDb);
        matcher.outputLoudness.store (outputDb);
        matcher.updateGain (blockSize, 1);
    }

    return matcher.gainsDb[0].load();
}

// The phase comes from the absolute sample position, so consecutive blocks join without a click
// that would disturb the meters. The pitch is computed for 48000 Hz even if the matcher was
// prepared at another rate.
void fillSine (juce::AudioBuffer<float>& buffer, float amplitude, long start)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (
                ch, i,
                amplitude * float (std::sin (juce::MathConstants<double>::twoPi * 1000.0 * double (start + i) / rate)));
}
} // namespace

TEST (GainMatcherLoudness, GainFollowsTheLoudnessDifference)
{
    struct Case
    {
        const char* what;
        float startGain, inputDb, outputDb;
        double seconds;
        float expectedLow, expectedHigh;
    };

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The 6 dB case moves 6 / 4 = 1.5 dB in a second. At 1.5 dB of difference the same rule would
    // give 0.375 dB, so the 0.2 dB limit must take over. The 15 dB case would reach 112.5 dB in 30
    // s and has to stop at 10. Equal low and high bounds demand an exact value, which a NaN gain
    // fails too.
    const Case cases[] = {
        { "equal loudness holds the gain", 2.5f, -20.0f, -20.0f, 5.0, 2.5f, 2.5f },
        { "6 dB shortfall closes at a quarter of the difference per second", 0.0f, -20.0f, -26.0f, 1.0, 1.47f, 1.53f },
        { "inside 2 dB at most 0.2 dB per second", 0.0f, -20.0f, -21.5f, 1.0, 0.18f, 0.2f },
        { "a 15 dB shortfall stops at the upper limit", 0.0f, -20.0f, -35.0f, 30.0, 10.0f, 10.0f },
        { "a surplus stops at the lower limit", 0.0f, -20.0f, 0.0f, 30.0, -10.0f, -10.0f },
        { "silent reference holds a gain instead of raising it", 3.0f, -150.0f, -200.0f, 2.0, 3.0f, 3.0f },
        { "silent reference holds a cut instead of deepening it", -3.0f, -150.0f, -100.0f, 2.0, -3.0f, -3.0f },
        { "silent reference still lets a gain come down", 3.0f, -150.0f, -100.0f, 1.0, -10.0f, 2.0f },
        { "a not-a-number reading lands on the lower limit", 4.0f, nan, -20.0f, 0.01, -10.0f, -10.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        GainMatcher matcher;
        prepareLoudnessMode (matcher);
        // Only channel 0 is seeded. Channel 1 starts from the prepared gain, so the equality check
        // below also shows that the update writes the shared result to both channels.
        matcher.gainsDb[0].store (c.startGain);

        const float gain = updateWithReadings (matcher, c.inputDb, c.outputDb, c.seconds);
        EXPECT_GE (gain, c.expectedLow);
        EXPECT_LE (gain, c.expectedHigh);
        EXPECT_EQ (matcher.gainsDb[1].load(), gain) << "the channels share one gain";
    }
}

TEST (GainMatcherLoudness, ClosedLoopBringsTheOutputToTheInputLoudness)
{
    // The processor's order: measure the input, apply the gain, measure the result, update.
    GainMatcher matcher;
    prepareLoudnessMode (matcher);
    juce::AudioBuffer<float> input (2, blockSize), output (2, blockSize);

    // Halving the signal leaves 6.02 dB to recover. By the rates in the table above, closing it to
    // 2 dB takes about 4.4 s, the 0.2 dB per second stretch down to 0.8 dB another 6 s, and the
    // tail to 0.1 dB about 8.3 s, so 40 s leaves room for the meters to settle.
    for (long start = 0; start < long (40 * rate); start += blockSize)
    {
        fillSine (input, 0.5f, start);
        matcher.measureInput (input);
        output.makeCopyOf (input, true);
        output.applyGain (0.5f);
        // Must come before measureOutput: the output reading has to contain the gain, or the
        // difference would stay at 6 dB and the gain would run to its limit.
        matcher.applyGain (output);
        matcher.measureOutput (output);
        matcher.updateGain (blockSize, 1);
    }

    EXPECT_NEAR (matcher.outputLoudness.load(), matcher.inputLoudness.load(), 0.1);
    EXPECT_NEAR (matcher.gainsDb[0].load(), 20.0 * std::log10 (2.0), 0.1);
}

TEST (GainMatcherLoudness, SampleRateChangeRestartsButARepeatedPrepareKeepsTheGain)
{
    GainMatcher matcher;
    prepareLoudnessMode (matcher);
    juce::AudioBuffer<float> block (2, blockSize);

    // The gain is not applied here, so the output stays 12 dB short and the gain keeps rising at
    // up to 3 dB per second. The per-channel input levels are measured as well, to give their
    // meter something to lose in the reset.
    for (long start = 0; start < long (2 * rate); start += blockSize)
    {
        fillSine (block, 0.5f, start);
        matcher.measureInput (block);
        matcher.measureInputLevels (block, 1);
        block.applyGain (0.25f);
        matcher.measureOutput (block);
        matcher.updateGain (blockSize, 1);
    }

    const float gain = matcher.gainsDb[0].load();
    // Without a moved gain and a live reading, the reset checks further down would pass on a
    // matcher that had never left its initial state.
    ASSERT_GT (gain, 1.0f);
    ASSERT_GT (matcher.inputLoudness.load(), -200.0f);

    prepareLoudnessMode (matcher);
    EXPECT_EQ (matcher.gainsDb[0].load(), gain);
    // The previous gain is where the next applyGain ramp starts. A repeated prepare must keep it
    // one step behind the current gain, or the ramp would jump.
    EXPECT_EQ (matcher.previousGainsDb[0], gain - matcher.lastStep);
    EXPECT_GT (matcher.inputMeter.getLoudness(), -200.0f);

    prepareLoudnessMode (matcher, 44100.0);
    EXPECT_EQ (matcher.gainsDb[0].load(), 0.0f);
    EXPECT_EQ (matcher.gainsDb[1].load(), 0.0f);
    EXPECT_EQ (matcher.previousGainsDb[0], 0.0f);
    EXPECT_EQ (matcher.inputLevels[0], -200.0f);
    EXPECT_EQ (matcher.inputLoudness.load(), -200.0f);
    EXPECT_EQ (matcher.outputLoudness.load(), -200.0f);
    EXPECT_EQ (matcher.inputMeter.getLoudness(), -200.0f);
    EXPECT_EQ (matcher.inputRms.getLevel (0), -200.0f);
}

TEST (GainMatcherLoudness, EmptyBlockLeavesTheGainAlone)
{
    GainMatcher matcher;
    prepareLoudnessMode (matcher);
    updateWithReadings (matcher, -20.0f, -26.0f, 1.0);
    const float gain = matcher.gainsDb[0].load();

    // The readings still show a 6 dB shortfall, so the gain stays put only because zero samples
    // mean zero elapsed time. Both update methods have to cope with that.
    matcher.updateGain (0, 1);
    matcher.updateChannelGains (0, 1);
    EXPECT_EQ (matcher.gainsDb[0].load(), gain);
}

TEST (GainMatcherLevel, ChannelsMoveIndependentlyThroughTheSlewLimit)
{
    GainMatcher matcher;
    prepareLevelMode (matcher);

    // Opposite directions expose a gain shared by mistake. Unlike loudness mode, the 0.2 dB limit
    // holds here even for a 6 dB difference.
    for (int block = 0; block < 100; ++block) // one second of audio
    {
        matcher.inputLevels[0] = -20.0f;
        matcher.outputLevels[0] = -26.0f; // unlimited this would rise by 2 dB in this second
        matcher.inputLevels[1] = -20.0f;
        matcher.outputLevels[1] = -19.0f;
        matcher.updateChannelGains (blockSize, 1);
    }

    EXPECT_GT (matcher.gainsDb[0].load(), 0.19f);
    EXPECT_LT (matcher.gainsDb[0].load(), 0.21f);
    EXPECT_LT (matcher.gainsDb[1].load(), -0.17f);
    EXPECT_GT (matcher.gainsDb[1].load(), -0.2f);
}

TEST (GainMatcherLevel, SilentReferenceHoldsAChannelGain)
{
    GainMatcher matcher;
    prepareLevelMode (matcher);
    matcher.gainsDb[0].store (3.0f);
    matcher.gainsDb[1].store (3.0f);

    // Channel 0 has a 50 dB shortfall against a silent reference and must not rise; channel 1 has
    // a 50 dB surplus and may still come down.
    for (int block = 0; block < 100; ++block)
    {
        matcher.inputLevels[0] = -150.0f;
        matcher.outputLevels[0] = -200.0f;
        matcher.inputLevels[1] = -150.0f;
        matcher.outputLevels[1] = -100.0f;
        matcher.updateChannelGains (blockSize, 1);
    }

    EXPECT_EQ (matcher.gainsDb[0].load(), 3.0f);
    EXPECT_LT (matcher.gainsDb[1].load(), 3.0f);
}

TEST (GainMatcherLevel, ApplyGainRampsFromThePreviousToTheNewGain)
{
    GainMatcher matcher;
    prepareLevelMode (matcher);
    matcher.previousGainsDb[0] = 0.0f;
    matcher.gainsDb[0].store (6.0f);
    matcher.previousGainsDb[1] = -6.0f;
    matcher.gainsDb[1].store (-6.0f);

    juce::AudioBuffer<float> ones (2, blockSize);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (ones.getWritePointer (ch), 1.0f, blockSize);

    matcher.applyGain (ones);

    // The ramp is linear in amplitude, not in dB. Here end is about 1.995, so the middle sample is
    // about 1.498, where a dB ramp would give 1.413. The last sample is still one step short of
    // end. Channel 1 has equal start and end gains and stays constant.
    const float end = std::pow (10.0f, 6.0f / 20.0f);
    for (int i : { 0, blockSize / 2, blockSize - 1 })
    {
        const float expected = 1.0f + (end - 1.0f) * float (i) / float (blockSize);
        EXPECT_NEAR (ones.getSample (0, i), expected, 1e-4) << i;
        EXPECT_NEAR (ones.getSample (1, i), 1.0f / end, 1e-4) << i;
    }
}

TEST (GainMatcher, UpdatesAndMeasurementsAllocateNothing)
{
    GainMatcher loudness, level;
    prepareLoudnessMode (loudness);
    prepareLevelMode (level);
    juce::AudioBuffer<float> full (2, blockSize), shorter (2, 64);
    fillSine (full, 0.5f, 0);
    fillSine (shorter, 0.5f, 0);

    // Created after the buffers and both prepare calls, so their allocations stay out of the
    // count. There is no warm-up block: the first update after prepare must already be free of
    // allocations.
    morvane::testing::ScopedAllocationCounter counter;
    for (int block = 0; block < 20; ++block)
    {
        auto& buffer = (block % 4 == 0) ? shorter : full;
        loudness.measureInput (buffer);
        loudness.applyGain (buffer);
        loudness.measureOutput (buffer);
        loudness.updateGain (buffer.getNumSamples(), 1);
        level.measureInputLevels (buffer, 2);
        level.applyGain (buffer);
        level.measureOutputLevels (buffer, 1);
        level.updateChannelGains (buffer.getNumSamples(), 1);
    }

    EXPECT_EQ (counter.count(), 0u);
}

TEST (GainMatcher, PublishedValuesStayReadableWhileAudioRunsAndReprepares)
{
    GainMatcher matcher;
    prepareLoudnessMode (matcher);

    std::atomic<bool> stop { false };
    std::atomic<long> reads { 0 };
    std::atomic<long> outOfRange { 0 };

    std::thread reader (
        [&]
        {
            while (!stop.load())
            {
                for (auto& gain : matcher.gainsDb)
                {
                    const float value = gain.load (std::memory_order_relaxed);
                    // Written as a negated range test so that NaN, which fails both comparisons,
                    // counts as out of range.
                    if (!(value >= -10.0f && value <= 10.0f))
                        ++outOfRange;
                }

                for (auto* loudness : { &matcher.inputLoudness, &matcher.outputLoudness })
                {
                    const float value = loudness->load (std::memory_order_relaxed);
                    if (!(value >= -200.0f && value <= 20.0f))
                        ++outOfRange;
                }

                ++reads;
            }
        });

    const int channelCounts[] = { 2, 1, 8, 2 };
    const double rates[] = { 48000.0, 44100.0, 96000.0, 48000.0 };
    juce::AudioBuffer<float> block;

    // Preparation runs while the reader walks gainsDb, with channel counts from 1 to 8, so the
    // storage it iterates must stay valid and its values within limits through each prepare.
    for (int round = 0; round < 8; ++round)
    {
        const int channels = channelCounts[round % 4];
        matcher.prepare (channels, rates[round % 4], blockSize, 4.0f, 10.0f, -10.0f, 0.2f);
        block.setSize (channels, blockSize);

        for (long start = 0; start < 200 * blockSize; start += blockSize)
        {
            fillSine (block, 0.3f, start);
            matcher.measureInput (block);
            block.applyGain (0.7f);
            matcher.applyGain (block);
            matcher.measureOutput (block);
            matcher.updateGain (blockSize, 1);
        }
    }

    // The flag has to be set before join, or the reader would loop forever. The check on reads
    // rules out a pass in which the reader never completed a round.
    stop.store (true);
    reader.join();

    EXPECT_GT (reads.load(), 0);
    EXPECT_EQ (outOfRange.load(), 0);
}
