/*
 * Checks the matchers that steer a processed signal towards the level of its reference:
 * LoudnessMatcher with one gain for all channels, LevelMatcher with one per channel. Meter
 * readings go through a GainLaw, which moves the gain within limits and at a bounded speed, and
 * the gain is then applied as a ramp from its previous value. The tests cover the law alone, the
 * closed loop, repeated preparation, reset, the ramp's exact bits and reading the values from
 * another thread. For LevelMatcher the caller measures input and output first and then updates the
 * gains.
 */
#include "dsp/LevelMatcher.h"
#include "dsp/LoudnessMatcher.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/InstructionSets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace
{
using morvane::GainLaw;
using morvane::LevelMatcher;
using morvane::LoudnessMatcher;
using Slew = GainLaw::Slew;

constexpr double rate = 48000.0;
constexpr int blockSize = 480; // 100 updates per second of audio

constexpr juce::dsp::ProcessSpec stereo { rate, blockSize, 2 };
/** The engines' wet matcher's law. */
constexpr GainLaw::Settings levelSettings { 3.0f, 15.0f, -15.0f, 0.2f };

void prepareLoudness (LoudnessMatcher& matcher, double sampleRate = rate)
{
    matcher.prepare ({ sampleRate, blockSize, 2 });
}

void prepareLevel (LevelMatcher& matcher, double sampleRate = rate)
{
    matcher.prepare ({ sampleRate, blockSize, 2 }, levelSettings);
}

/** The gain after `seconds` of updates from `startGain` with fixed readings, as the prepared law moves it. */
float updateWithReadings (const GainLaw& law, Slew slew, float startGain, float inputDb, float outputDb, double seconds)
{
    // The readings do not react to the gain, so this shows the law by itself without a feedback
    // loop. One second is 100 updates of 480 samples.
    float gain = startGain;
    for (int block = 0; block < int (seconds * rate / blockSize); ++block)
        gain = law.next (gain, inputDb, outputDb, blockSize, 1, slew);
    return gain;
}

void fillSine (juce::AudioBuffer<float>& buffer, float amplitude, long start)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (
                ch, i,
                amplitude * float (std::sin (juce::MathConstants<double>::twoPi * 1000.0 * double (start + i) / rate)));
}

/** The matcher as the processor runs it: `output` holds the processed signal, `input` the reference. */
void match (LoudnessMatcher& matcher, juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    // Although the context is a non-replacing one, the output block is not blank: it arrives with
    // the processed signal and leaves with the matching gain applied. The input is only measured.
    const juce::dsp::AudioBlock<const float> reference (input);
    juce::dsp::AudioBlock<float> processed (output);
    matcher.process (juce::dsp::ProcessContextNonReplacing<float> (reference, processed));
}

/** One block of the processor's loudness loop: the output is the input times the processing gain. */
void loudnessLoopBlock (LoudnessMatcher& matcher, juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                        float processingGain)
{
    // The output is rebuilt from the input each time, so the gain applied in the previous block
    // does not pile up.
    output.makeCopyOf (input, true);
    output.applyGain (processingGain);
    match (matcher, input, output);
}
} // namespace

// Rates follow from the difference in dB divided by 4 seconds. 6 dB give 1.5 dB per second, while
// 1.5 dB would give 0.375 and are held to 0.2. A 15 dB shortfall moves at 3.75 dB per second and
// meets the limit of 10 after less than 3 s.
TEST (LoudnessMatcher, GainFollowsTheLoudnessDifference)
{
    struct Case
    {
        const char* what;
        float startGain, inputDb, outputDb;
        double seconds;
        float expectedLow, expectedHigh;
    };

    // 0.01 s is a single update, so the not-a-number case must reach a finite gain at once and not
    // carry the NaN into the next update.
    const float nan = std::numeric_limits<float>::quiet_NaN();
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

    // The processor's matcher, with the product's law.
    LoudnessMatcher matcher;
    prepareLoudness (matcher);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The law takes the gain as an argument and returns the new one, so the cases can share
        // one matcher without influencing each other.
        const float gain =
            updateWithReadings (matcher.getLaw(), Slew::nearAMatch, c.startGain, c.inputDb, c.outputDb, c.seconds);
        EXPECT_GE (gain, c.expectedLow);
        EXPECT_LE (gain, c.expectedHigh);
    }
}

TEST (LoudnessMatcher, ClosedLoopBringsTheOutputToTheInputLoudness)
{
    // The processor's order: measure the input, apply the gain, measure the result, update.
    LoudnessMatcher matcher;
    prepareLoudness (matcher);
    juce::AudioBuffer<float> input (2, blockSize), output (2, blockSize);

    // The law moves by at most 0.2 dB per second within 2 dB of a match, so those last 2 dB alone
    // need about 10 s. Forty seconds leave room for that and for the meters' window to follow.
    for (long start = 0; start < long (40 * rate); start += blockSize)
    {
        fillSine (input, 0.5f, start);
        loudnessLoopBlock (matcher, input, output, 0.5f);
        ASSERT_EQ (output.getSample (0, blockSize - 1), output.getSample (1, blockSize - 1))
            << "the channels share one gain";
    }

    EXPECT_NEAR (matcher.getOutputLoudness(), matcher.getInputLoudness(), 0.1);
    // A processing gain of 0.5 loses 6.02 dB, which the matcher has to make up.
    EXPECT_NEAR (matcher.getGainDb(), 20.0 * std::log10 (2.0), 0.1);
}

TEST (LoudnessMatcher, SampleRateChangeRestartsButARepeatedPrepareKeepsTheGain)
{
    // Two matchers fed alike; only the first is prepared again, so any state that preparation lost
    // shows as a difference from the second.
    LoudnessMatcher matcher, twin;
    prepareLoudness (matcher);
    prepareLoudness (twin);
    juce::AudioBuffer<float> input (2, blockSize), output (2, blockSize);
    long start = 0;
    // Gives both matchers the same input but separate outputs, since matching writes into the
    // output. `copy` only supplies a buffer of the right size; its contents are replaced.
    auto feedBoth = [&] (double seconds)
    {
        for (const long end = start + long (seconds * rate); start < end; start += blockSize)
        {
            fillSine (input, 0.5f, start);
            auto copy = output;
            loudnessLoopBlock (matcher, input, output, 0.25f);
            loudnessLoopBlock (twin, input, copy, 0.25f);
        }
    };

    feedBoth (2.0);
    const float gain = matcher.getGainDb();
    // With the processing 12 dB down the gain has clearly left 0 dB by now, so a lost gain could
    // not go unnoticed below.
    ASSERT_GT (gain, 1.0f);
    ASSERT_GT (matcher.getInputLoudness(), -200.0f);

    prepareLoudness (matcher);
    EXPECT_EQ (matcher.getGainDb(), gain);
    EXPECT_EQ (matcher.getInputLoudness(), twin.getInputLoudness());

    // The previous gain, the meters' history and the readings carried over: both go on alike.
    juce::AudioBuffer<float> ones (2, blockSize), twinOnes (2, blockSize);
    for (auto* buffer : { &ones, &twinOnes })
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer->getWritePointer (ch), 1.0f, blockSize);
    fillSine (input, 0.5f, start);
    match (matcher, input, ones);
    match (twin, input, twinOnes);
    start += blockSize;
    for (int i = 0; i < blockSize; ++i)
        ASSERT_EQ (ones.getSample (0, i), twinOnes.getSample (0, i)) << i;
    EXPECT_GT (ones.getSample (0, blockSize - 1), ones.getSample (0, 0)) << "the ramp from the previous gain is kept";

    // Half a second more brings new blocks into the meters, so a difference in their stored
    // history or filter state would now reach the gain.
    feedBoth (0.5);
    EXPECT_EQ (matcher.getGainDb(), twin.getGainDb());
    EXPECT_EQ (matcher.getOutputLoudness(), twin.getOutputLoudness());

    // A new rate starts from 0 dB and meters that have seen nothing yet.
    prepareLoudness (matcher, 44100.0);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (ones.getWritePointer (ch), 1.0f, blockSize);
    EXPECT_EQ (matcher.getGainDb(), 0.0f);
    EXPECT_EQ (matcher.getInputLoudness(), -200.0f);
    EXPECT_EQ (matcher.getOutputLoudness(), -200.0f);

    // 100 samples are too few to complete a meter block. A reading above -200 could therefore only
    // come from history kept across the change of rate.
    juce::AudioBuffer<float> lessThanAMeterBlock (2, 100), processed (2, 100);
    fillSine (lessThanAMeterBlock, 0.5f, 0);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (processed.getWritePointer (ch), 1.0f, 100);
    match (matcher, lessThanAMeterBlock, processed);
    // The first sample carries the start of the ramp, which is the previous gain. A value other
    // than 1 would mean that only the current gain was put back to 0 dB.
    EXPECT_EQ (processed.getSample (0, 0), 1.0f) << "the previous gain is 0 dB too";
    EXPECT_EQ (matcher.getInputLoudness(), -200.0f) << "no completed block in the loudness history";
}

// A block without samples represents no elapsed time, so the gain must not move.
TEST (LoudnessMatcher, EmptyBlockLeavesTheGainAlone)
{
    LoudnessMatcher matcher;
    prepareLoudness (matcher);
    juce::AudioBuffer<float> input (2, blockSize), output (2, blockSize);
    for (long start = 0; start < long (rate); start += blockSize)
    {
        fillSine (input, 0.5f, start);
        loudnessLoopBlock (matcher, input, output, 0.5f);
    }
    const float gain = matcher.getGainDb();
    ASSERT_GT (gain, 0.5f);

    juce::AudioBuffer<float> empty (2, 0), emptyOutput (2, 0);
    match (matcher, empty, emptyOutput);
    EXPECT_EQ (matcher.getGainDb(), gain);
    // The law is asked directly as well: even with a 6 dB difference, zero samples return the gain
    // exactly as given.
    EXPECT_EQ (matcher.getLaw().next (gain, -20.0f, -26.0f, 0, 1, Slew::nearAMatch), gain);
}

TEST (LevelMatcher, ChannelsMoveIndependentlyThroughTheSlewLimit)
{
    // Channel 0 comes out 6 dB low (unlimited its gain would rise by 2 dB in this second), channel 1
    // 1 dB high.
    LevelMatcher matcher;
    // The level law divides the difference by 3 seconds: 6 dB would give 2 dB per second and 1 dB
    // about 0.33. Both exceed the limit of 0.2, so after one second the gains should stand near
    // +0.2 and -0.2 dB.
    prepareLevel (matcher);
    juce::AudioBuffer<float> input (2, blockSize), output (2, blockSize);

    for (long start = 0; start < long (rate); start += blockSize) // one second of audio
    {
        fillSine (input, 0.1f, start);
        output.makeCopyOf (input, true);
        output.applyGain (0, 0, blockSize, 0.5f);
        output.applyGain (1, 0, blockSize, std::pow (10.0f, 1.0f / 20.0f));
        // Both measurements come before the update, which works on the readings they leave behind.
        // The gain is never applied here, so the differences stay constant for the whole second.
        matcher.measureInputLevels (input, 1);
        matcher.measureOutputLevels (output, 1);
        matcher.updateChannelGains (blockSize, 1);
    }

    EXPECT_GT (matcher.getGainDb (0), 0.19f);
    EXPECT_LT (matcher.getGainDb (0), 0.21f);
    EXPECT_LT (matcher.getGainDb (1), -0.17f);
    EXPECT_GT (matcher.getGainDb (1), -0.2f);
}

TEST (LevelMatcher, SilentReferenceHoldsAChannelGain)
{
    LevelMatcher matcher;
    prepareLevel (matcher);

    // With the reference at -150 dB the 50 dB shortfall must not raise the gain. The next line
    // swaps it for a surplus, which may still lower it.
    EXPECT_EQ (updateWithReadings (matcher.getLaw(), Slew::everywhere, 3.0f, -150.0f, -200.0f, 1.0), 3.0f);
    EXPECT_LT (updateWithReadings (matcher.getLaw(), Slew::everywhere, 3.0f, -150.0f, -100.0f, 1.0), 3.0f);
}

TEST (LevelMatcher, ARepeatedPrepareKeepsTheReadingsButANewRateStartsOver)
{
    LevelMatcher matcher;
    prepareLevel (matcher);
    juce::AudioBuffer<float> input (2, blockSize);
    for (long start = 0; start < long (rate); start += blockSize)
    {
        fillSine (input, 0.5f, start);
        matcher.measureInputLevels (input, 1);
    }
    const float level = matcher.getInputLevel (0);
    // A sine of amplitude 0.5 has a mean square of 0.125, about -9.03 dB once the window is full.
    ASSERT_GT (level, -10.0f);

    prepareLevel (matcher);
    EXPECT_EQ (matcher.getInputLevel (0), level);

    prepareLevel (matcher, 44100.0);
    EXPECT_EQ (matcher.getInputLevel (0), -200.0f);
    juce::AudioBuffer<float> lessThanAMeterBlock (2, 100);
    fillSine (lessThanAMeterBlock, 0.5f, 0);
    // Too short to complete a meter block, so the reading can leave the floor only if old blocks
    // survived the new rate.
    matcher.measureInputLevels (lessThanAMeterBlock, 1);
    EXPECT_EQ (matcher.getInputLevel (0), -200.0f) << "no completed block in the level history";
}

TEST (LevelMatcher, ApplyGainRampsFromThePreviousToTheNewGain)
{
    // Settings that reach either limit in one update. Channel 0's reference is silent at first and then
    // loud over a silent output: its gain jumps from 0 to +6 dB in the second update. Channel 1's output
    // is loud over a silent reference: its gain falls to -6 dB in the first update and stays there.
    LevelMatcher matcher;
    // A time constant of a microsecond and a speed limit of a million dB per second put the limits
    // of +6 and -6 dB within reach of a single 10 ms update.
    matcher.prepare (stereo, { 1.0e-6f, 6.0f, -6.0f, 1.0e6f });
    juce::AudioBuffer<float> input (2, blockSize), output (2, blockSize);

    for (int update = 0; update < 2; ++update)
    {
        fillSine (input, 0.5f, 0);
        // The copy has to be taken before the clears below, as channel 1 needs a loud output
        // beside a silent input.
        output.makeCopyOf (input, true);
        // Channel 0 is silent on both sides in the first update, which leaves its gain at 0 dB.
        // That value is the start of the ramp tested below.
        if (update == 0)
            input.clear (0, 0, blockSize);
        input.clear (1, 0, blockSize);
        output.clear (0, 0, blockSize);
        matcher.measureInputLevels (input, 1);
        matcher.measureOutputLevels (output, 1);
        matcher.updateChannelGains (blockSize, 1);
        ASSERT_EQ (matcher.getGainDb (1), -6.0f);
    }
    ASSERT_EQ (matcher.getGainDb (0), 6.0f);

    juce::AudioBuffer<float> ones (2, blockSize);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (ones.getWritePointer (ch), 1.0f, blockSize);

    matcher.applyGain (ones);

    const float end = std::pow (10.0f, 6.0f / 20.0f);
    for (int i : { 0, blockSize / 2, blockSize - 1 })
    {
        // The ramp is linear in amplitude, not in dB, and stops one step short of its end: with an
        // end of 1.9953, sample 240 has 1.4976 and sample 479 has 1.9932.
        const float expected = 1.0f + (end - 1.0f) * float (i) / float (blockSize);
        EXPECT_NEAR (ones.getSample (0, i), expected, 1e-4) << i;
        // Channel 1 had -6 dB after both updates, so its ramp starts and ends at the same value
        // and is flat.
        EXPECT_NEAR (ones.getSample (1, i), 1.0f / end, 1e-4) << i;
    }
}

class GainRampPaths : public morvane::testing::OnEachInstructionSet
{
};

// AudioBuffer::applyGainRamp handles one channel per call and is the reference. applyGainRamps
// takes all channels at once and must still give the same bits, whatever their neighbours do.
TEST_P (GainRampPaths, HaveTheBitsOfAudioBuffersRamps)
{
    // Pairs that both ramp, a ramp beside a constant gain, unity, zero (which clears), odd lengths
    // and the single sample.
    const std::vector<std::vector<std::pair<float, float>>> cases {
        { { 0.5f, 1.7f }, { 1.3f, 0.2f } },
        { { 0.5f, 1.7f }, { 0.8f, 0.8f }, { 1.0f, 1.0f } },
        { { 1.0f, 1.0f }, { 0.0f, 0.0f }, { 2.0f, 0.1f }, { 0.3f, 0.9f }, { 1.1f, 1.2f } },
        { { 0.9f, 1.1f } },
    };

    // The lengths surround 4 and 8, so the samples left over after whole vectors are covered too.
    // Odd channel counts leave a channel without a partner.
    for (const auto& gains : cases)
        for (const int length : { 1, 3, 4, 5, 7, 8, 9, 17, 511, 512 })
        {
            SCOPED_TRACE (::testing::Message() << gains.size() << " channels, " << length << " samples");
            const auto channels = (int) gains.size();
            juce::AudioBuffer<float> ours (channels, length);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < length; ++i)
                    ours.setSample (ch, i, std::sin (0.37f * (float) (i + 100 * ch)) - 0.25f);
            auto juces = ours;

            std::vector<float> starts, ends;
            for (int ch = 0; ch < channels; ++ch)
            {
                starts.push_back (gains[(size_t) ch].first);
                ends.push_back (gains[(size_t) ch].second);
                juces.applyGainRamp (ch, 0, length, starts.back(), ends.back());
            }
            // Start and end gains are passed as one array each, indexed by channel.
            morvane::applyGainRamps (ours, channels, starts.data(), ends.data());

            for (int ch = 0; ch < channels; ++ch)
                EXPECT_EQ (
                    std::memcmp (ours.getReadPointer (ch), juces.getReadPointer (ch), sizeof (float) * (size_t) length),
                    0)
                    << "channel " << ch;
        }
}

INSTANTIATE_TEST_SUITE_P (Paths, GainRampPaths, morvane::testing::everyInstructionSet(),
                          morvane::testing::instructionSetName);

TEST (Matchers, ResetStartsOverLikeAFreshPreparation)
{
    LoudnessMatcher used, fresh;
    LevelMatcher usedLevels;
    prepareLoudness (used);
    prepareLoudness (fresh);
    prepareLevel (usedLevels);
    juce::AudioBuffer<float> input (2, blockSize), output (2, blockSize), freshOutput (2, blockSize);
    for (long start = 0; start < long (2 * rate); start += blockSize)
    {
        fillSine (input, 0.5f, start);
        loudnessLoopBlock (used, input, output, 0.5f);
        usedLevels.measureInputLevels (input, 1);
    }
    // Confirms there is state to clear; without it the comparison with the fresh matcher would
    // pass trivially.
    ASSERT_GT (used.getGainDb(), 1.0f);
    ASSERT_GT (usedLevels.getInputLevel (0), -10.0f);

    used.reset();
    usedLevels.reset();
    EXPECT_EQ (used.getGainDb(), 0.0f);
    EXPECT_EQ (used.getInputLoudness(), -200.0f);
    EXPECT_EQ (used.getOutputLoudness(), -200.0f);
    EXPECT_EQ (usedLevels.getInputLevel (0), -200.0f);

    // Comparing output samples and not just readings also covers the previous gain, from which the
    // first ramp after the reset starts. Level and processing gain differ from the first run, so
    // values left over from it would not fit.
    for (long start = 0; start < long (rate); start += blockSize)
    {
        fillSine (input, 0.3f, start);
        loudnessLoopBlock (used, input, output, 0.7f);
        loudnessLoopBlock (fresh, input, freshOutput, 0.7f);
        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ (output.getSample (0, i), freshOutput.getSample (0, i)) << start << ", " << i;
    }
    EXPECT_EQ (used.getGainDb(), fresh.getGainDb());
    EXPECT_EQ (used.getInputLoudness(), fresh.getInputLoudness());
}

TEST (Matchers, UpdatesMeasurementsAndResetAllocateNothing)
{
    LoudnessMatcher loudness;
    LevelMatcher level;
    prepareLoudness (loudness);
    prepareLevel (level);
    // The buffers are created and filled before the counter exists, so that only the matchers' own
    // calls are counted.
    juce::AudioBuffer<float> full (2, blockSize), shorter (2, 64), fullInput (2, blockSize), shorterInput (2, 64);
    for (auto* buffer : { &full, &shorter, &fullInput, &shorterInput })
        fillSine (*buffer, 0.5f, 0);

    morvane::testing::ScopedAllocationCounter counter;
    for (int block = 0; block < 20; ++block)
    {
        // Blocks 0, 4, 8 and so on have 64 samples, so sizes change repeatedly, and also right
        // after the reset at block 10.
        const bool isShorter = block % 4 == 0;
        auto& buffer = isShorter ? shorter : full;
        match (loudness, isShorter ? shorterInput : fullInput, buffer);
        level.measureInputLevels (buffer, 2);
        level.applyGain (buffer);
        level.measureOutputLevels (buffer, 1);
        level.updateChannelGains (buffer.getNumSamples(), 1);
        if (block == 10)
        {
            loudness.reset();
            level.reset();
        }
    }

    EXPECT_EQ (counter.count(), 0u);
}

// One thread keeps reading the published values while the other prepares and processes. Only the
// getters are shared; the audio buffers belong to the main thread.
TEST (Matchers, PublishedValuesStayReadableWhileAudioRunsAndReprepares)
{
    LoudnessMatcher matcher;
    LevelMatcher levels;
    prepareLoudness (matcher);
    prepareLevel (levels);

    std::atomic<bool> stop { false };
    std::atomic<long> reads { 0 };
    std::atomic<long> outOfRange { 0 };

    std::thread reader (
        [&]
        {
            while (!stop.load())
            {
                // Reads every channel slot up to the maximum, including those the current
                // preparation does not use.
                for (int ch = 0; ch < LevelMatcher::maxChannels; ++ch)
                {
                    const float value = levels.getGainDb (ch);
                    // Written as a negated range check so that a NaN, for which both comparisons
                    // are false, is counted too.
                    if (!(value >= -15.0f && value <= 15.0f))
                        ++outOfRange;
                }

                // One wide range serves both kinds of value, the gain and the two loudness
                // readings, whose floor is -200.
                for (const float value :
                     { matcher.getGainDb(), matcher.getInputLoudness(), matcher.getOutputLoudness() })
                    if (!(value >= -200.0f && value <= 20.0f))
                        ++outOfRange;

                ++reads;
            }
        });

    const int channelCounts[] = { 2, 1, 8, 2 };
    const double rates[] = { 48000.0, 44100.0, 96000.0, 48000.0 };
    juce::AudioBuffer<float> block, input;

    // Two passes through the four layouts. From round 3 to 4 the rate and channel count stay the
    // same, so a repeated preparation occurs among those that change the layout.
    for (int round = 0; round < 8; ++round)
    {
        const int channels = channelCounts[round % 4];
        const juce::dsp::ProcessSpec spec { rates[round % 4], blockSize, juce::uint32 (channels) };
        matcher.prepare (spec);
        levels.prepare (spec, levelSettings);
        block.setSize (channels, blockSize);
        input.setSize (channels, blockSize);

        for (long start = 0; start < 200 * blockSize; start += blockSize)
        {
            fillSine (input, 0.3f, start);
            block.makeCopyOf (input, true);
            block.applyGain (0.7f);
            match (matcher, input, block);
            levels.measureInputLevels (input, 1);
            levels.measureOutputLevels (block, 1);
            levels.updateChannelGains (blockSize, 1);
        }
    }

    // The reader must have ended before the totals are checked and before the matchers it refers
    // to are destroyed.
    stop.store (true);
    reader.join();

    // Without at least one complete read, a count of zero out-of-range values would say nothing.
    EXPECT_GT (reads.load(), 0);
    EXPECT_EQ (outOfRange.load(), 0);
}
