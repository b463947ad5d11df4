// What a careless or unusual host can do within reach of the processor, and what it gets back.

#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioChecks.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace
{
using morvane::testing::allFinite;
using morvane::testing::expectIdentical;
using morvane::testing::ProcessorHarness;

} // namespace

// Both schedules add up to 2000 samples, so the two runs meet at the same call boundaries and can
// be compared sample by sample. This holds the processor to cutting full prepared pieces first and
// the remainder last.
TEST (HostileHost, BlocksLongerThanPreparedAreProcessedInPreparedPieces)
{
    const auto signal = morvane::testing::makeMusicLikeSignal (48000.0, 1.0);
    ProcessorHarness longBlocks (48000.0, 256);
    ProcessorHarness preparedBlocks (48000.0, 256);

    // 2000 samples at a time is 7 prepared pieces and 208; the same pieces, handed over one by one,
    // must give the same result.
    const auto viaLong = longBlocks.run (signal, std::vector<int> { 2000 });
    const auto viaPieces = preparedBlocks.run (signal, { 256, 256, 256, 256, 256, 256, 256, 208 });
    expectIdentical (viaLong, viaPieces);
    EXPECT_TRUE (allFinite (viaLong));
}

// The fixed opening lengths put the edge cases first: empty, single-sample and full blocks next to
// each other. The 400 random lengths average 256 samples, about 102400 in total, against 88200
// samples of signal. The seed repeats the sequence on a given standard library, but another
// library may map it to other lengths.
TEST (HostileHost, BlockLengthsChangingEveryCallIncludingZeroAndOne)
{
    ProcessorHarness harness (44100.0, 512);
    std::mt19937 random (7);
    std::uniform_int_distribution<int> length (0, 512);
    std::vector<int> schedule { 0, 1, 512, 1, 0, 3, 511 };
    for (int i = 0; i < 400; ++i)
        schedule.push_back (length (random));

    const auto signal = morvane::testing::makeMusicLikeSignal (44100.0, 2.0);
    juce::AudioBuffer<float> output (signal);
    juce::MidiBuffer midi;

    // The first block settles the storage; after that no length up to the maximum allocates.
    juce::AudioBuffer<float> first (2, 512);
    // A newly sized AudioBuffer holds indeterminate samples, so it is cleared before the processor
    // may take them into its filter and delay states.
    first.clear();
    harness.processor->processBlock (first, midi);

    std::size_t allocations = 0;
    morvane::testing::runInBlocks (output, schedule,
                                   [&] (juce::AudioBuffer<float>& block)
                                   {
                                       // The counter lives inside the callback, so it sees
                                       // processBlock alone and not the work of the block runner
                                       // around it.
                                       const morvane::testing::ScopedAllocationCounter counter;
                                       harness.processor->processBlock (block, midi);
                                       allocations += counter.count();
                                   });

    EXPECT_EQ (allocations, 0u);
    EXPECT_TRUE (allFinite (output));
    // Silence would also be finite, so a minimum magnitude is needed to show that sound came
    // through.
    EXPECT_GT (output.getMagnitude (0, output.getNumSamples()), 0.01f);
}

// Some steps change a single property, such as 4096 samples going from one channel to two, or 512
// samples shrinking to 17 at the same rate. Storage left over from the previous preparation would
// show up there.
TEST (HostileHost, PreparationsInAnyOrderKeepTheLatencyAndTheOutputSound)
{
    struct Step
    {
        double rate;
        int block;
        int channels;
    };

    ProcessorHarness harness (48000.0, 512);
    for (const auto& step : { Step { 96000.0, 64, 2 }, Step { 44100.0, 2048, 2 }, Step { 44100.0, 4096, 1 },
                              Step { 44100.0, 4096, 2 }, Step { 192000.0, 128, 2 }, Step { 22050.0, 300, 1 },
                              Step { 48000.0, 512, 2 }, Step { 48000.0, 17, 2 }, Step { 88200.0, 1024, 1 } })
    {
        SCOPED_TRACE (juce::String (step.rate) + " Hz, " + juce::String (step.block) + ", "
                      + juce::String (step.channels));
        // The channel layout is set before prepareToPlay, which has to size its storage for it.
        // The harness block size follows so that run hands over blocks of the new length.
        harness.setChannels (step.channels);
        harness.processor->prepareToPlay (step.rate, step.block);
        harness.blockSize = step.block;

        // The dry path must lag by exactly the reported latency, or dry and processed sound would
        // no longer line up.
        EXPECT_EQ (harness.processor->getDryPath().getDelay(),
                   static_cast<float> (harness.processor->getLatencySamples()));
        const auto out = harness.run (morvane::testing::makeMusicLikeSignal (step.rate, 0.3, step.channels));
        EXPECT_TRUE (allFinite (out));
        EXPECT_GT (out.getMagnitude (0, out.getNumSamples()), 0.0f);
    }
}

TEST (HostileHost, ExtremeSampleRatesStayFiniteAndTheBankStaysAligned)
{
    for (const double rate : { 8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 352800.0, 384000.0 })
    {
        SCOPED_TRACE (rate);
        ProcessorHarness harness (rate, 512);
        const auto& p = *harness.processor;
        // A pair delay above the bank's maximum would ask for more delay than the bank says it can
        // provide.
        for (const auto pairDelay : p.getCrossoverBank().getPairDelays())
            EXPECT_LE (pairDelay, static_cast<float> (p.getCrossoverBank().getMaximumPairDelay()));

        const auto out = harness.run (morvane::testing::makeMusicLikeSignal (rate, 0.4, 2, 0.8f));
        EXPECT_TRUE (allFinite (out));
        EXPECT_GT (out.getMagnitude (0, out.getNumSamples()), 0.01f);

        harness.setParameter ("bypass", 1.0f);
        // The impulse buffer is ten samples longer than the latency, so the delayed peak at that
        // index still falls inside it. Expecting exactly 0.5 means the bypass path may neither
        // interpolate nor scale.
        const auto impulse = morvane::testing::makeImpulse (2, p.getLatencySamples() + 10, 0.5f);
        const auto delayed = harness.run (impulse);
        EXPECT_EQ (delayed.getSample (0, p.getLatencySamples()), 0.5f);
        harness.setParameter ("bypass", 0.0f);
    }
}

TEST (HostileHost, NonsensePreparationIsIgnored)
{
    ProcessorHarness harness (48000.0, 512);
    const auto latency = harness.processor->getLatencySamples();

    // NaN compares false with everything, so a guard written as rate <= 0 would let it through;
    // the check has to reject it as well as zero and negative values.
    for (const auto& [rate, block] : std::vector<std::pair<double, int>> {
             { 0.0, 512 }, { -44100.0, 512 }, { std::nan (""), 512 }, { 48000.0, 0 }, { 48000.0, -5 } })
    {
        harness.processor->prepareToPlay (rate, block);
        // Still the objects of the 48000 Hz, 512-sample preparation.
        EXPECT_EQ (harness.processor->getCrossoverBank().getLatency(), 616.0f);
        // These pinned numbers belong to the first preparation. A change to the bank's filters or
        // to the dry path's capacity needs them updated here.
        EXPECT_EQ (harness.processor->getDryPath().getMaximumDelay(), 4800);
        EXPECT_EQ (harness.processor->getCrossoverBank().getBand (0).getNumSamples(), 512);
        EXPECT_EQ (harness.processor->getLatencySamples(), latency);
    }

    const auto out = harness.run (morvane::testing::makeMusicLikeSignal (48000.0, 0.2));
    EXPECT_TRUE (allFinite (out));
}

TEST (HostileHost, ProcessingBeforePreparationOrAfterReleasePassesOrProcesses)
{
    const auto signal = morvane::testing::makeMusicLikeSignal (48000.0, 0.1);
    juce::MidiBuffer midi;

    // Built directly rather than through the harness, so prepareToPlay has not run. The block must
    // come back bit for bit instead of being cleared.
    MorvaneAudioProcessor unprepared;
    auto untouched = signal;
    unprepared.processBlock (untouched, midi);
    expectIdentical (untouched, signal);

    // Released resources are kept until destruction: processing simply goes on.
    ProcessorHarness released (48000.0, 512);
    ProcessorHarness reference (48000.0, 512);
    // Released before any audio has run, so the comparison shows that release leaves a fresh
    // preparation usable; it says nothing about history from earlier blocks.
    released.processor->releaseResources();
    expectIdentical (released.run (signal), reference.run (signal));
}

TEST (HostileHost, ABufferWithOtherChannelCountsIsHandledSafely)
{
    ProcessorHarness harness (48000.0, 256, 2);
    juce::MidiBuffer midi;

    // Fewer channels than prepared: nothing can be processed, the audio passes.
    auto mono = morvane::testing::makeMusicLikeSignal (48000.0, 0.05, 1);
    const auto monoBefore = mono;
    // The bit comparison also rules out processing the one channel that is present and leaving it
    // half treated.
    harness.processor->processBlock (mono, midi);
    expectIdentical (mono, monoBefore);

    // More channels than prepared: the prepared ones are processed, the rest left as they are.
    auto wide = morvane::testing::makeNoise (4, 256, 0.5f);
    const auto wideBefore = wide;
    harness.processor->processBlock (wide, midi);
    EXPECT_TRUE (allFinite (wide));
    for (int ch = 2; ch < 4; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (wide.getSample (ch, i), wideBefore.getSample (ch, i));
}

// Each harness is local to its thread, so instances can disturb one another only through
// process-wide state such as shared tables. Even sums of t and round run mono at 44100 Hz, odd
// ones stereo at 48000 Hz, so different configurations are built side by side.
TEST (HostileHost, ManyInstancesOnSeveralThreadsAtOnce)
{
    std::vector<std::thread> threads;
    std::atomic<int> failures { 0 };

    for (int t = 0; t < 4; ++t)
        threads.emplace_back (
            [t, &failures]
            {
                for (int round = 0; round < 3; ++round)
                {
                    const double rate = (t + round) % 2 == 0 ? 44100.0 : 48000.0;
                    ProcessorHarness harness (rate, 256 + 64 * t, 1 + (t + round) % 2);
                    const auto out = harness.run (morvane::testing::makeMusicLikeSignal (
                        rate, 0.2, harness.processor->getMainBusNumOutputChannels()));
                    // Failures are counted here and asserted once on the main thread after the
                    // joins.
                    if (!allFinite (out) || out.getMagnitude (0, out.getNumSamples()) <= 0.0f)
                        ++failures;
                }
            });

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (failures.load(), 0);
}
