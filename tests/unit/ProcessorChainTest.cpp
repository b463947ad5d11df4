/*
 * Runs complete renders through the processor and checks the result: mid/side symmetry, decay,
 * resets, restored state, bypass, loudness and allocations. A harness owns one processor, already
 * prepared, and feeds it a signal in blocks; state carries over from one run to the next, so a
 * first run often serves as history. Several tests render the same signal on two instances and
 * demand identical samples, which holds only if both got equivalent settings. Where sound alone
 * would not show which engine a change reached, the engine's configuration is read directly.
 */
#include "dsp/LevelMeters.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioChecks.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

namespace
{
using morvane::testing::allFinite;
using morvane::testing::ProcessorHarness;

// The meter is new for each call and prepared for one block as long as the excerpt, so the excerpt
// goes through in a single process call and no earlier audio weighs on the result. The range from
// start to start + length must lie inside buffer, as copyFrom does not clamp it.
float loudnessOf (const juce::AudioBuffer<float>& buffer, double rate, int start, int length)
{
    morvane::LoudnessMeter meter;
    meter.prepare ({ rate, juce::uint32 (length), juce::uint32 (buffer.getNumChannels()) });
    juce::AudioBuffer<float> part (buffer.getNumChannels(), length);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        part.copyFrom (ch, 0, buffer, ch, start, length);
    meter.process (part);
    return meter.getLoudness();
}

// One-pole coefficient for a time constant of ms, counted in samples. 62 ms at 48 kHz is 2976
// samples, so the result is 1 - exp (-1 / 2976), about 0.000336; 200 ms is 9600 samples and gives
// about 0.000104. The arithmetic stays in double until the end, because a float close to 1 has too
// few digits left for the difference.
float releaseCoefficientFor (float ms, double rate)
{
    return static_cast<float> (1.0 - std::exp (-1.0 / (ms * 0.001 * rate)));
}
} // namespace

TEST (Chain, SideOnlyInputStaysSideOnly)
{
    ProcessorHarness harness (48000.0, 512);
    auto input = morvane::testing::makeMusicLikeSignal (48000.0, 1.0);
    // The right channel becomes the exact negative of the left, so their sum is zero at each
    // sample and only their difference carries signal.
    for (int i = 0; i < input.getNumSamples(); ++i)
        input.setSample (1, i, -input.getSample (0, i));

    const auto out = harness.run (input);
    // Rules out a silent output, which would pass the mirror check below without proving anything.
    EXPECT_GT (out.getMagnitude (0, 0, out.getNumSamples()), 0.01f);
    // The comparison is exact: even rounding noise in the mid channel would give the two outputs
    // different magnitudes.
    for (int i = 0; i < out.getNumSamples(); ++i)
        ASSERT_EQ (out.getSample (0, i), -out.getSample (1, i)) << i;

    // The mid channel of every engine only ever saw silence; the side channels carry the music.
    const auto& p = *harness.processor;
    for (int k = 0; k < MorvaneAudioProcessor::numEngines; ++k)
        EXPECT_LE (p.getEngine (k).getChannelState (0).peak, -91.0f) << "engine " << k;
    for (const int k : { 0, 1, 2, 3, morvane::sideChainEngine, morvane::outputEngine })
        EXPECT_GT (p.getEngine (k).getChannelState (1).peak, -91.0f) << "engine " << k;
}

TEST (Chain, SilenceAfterALoudSignalDecaysWithoutDenormals)
{
    ProcessorHarness harness (44100.0, 512);
    // The loud passage fills the delay lines and envelopes. Its output is dropped, since the next
    // run continues from the state it leaves behind.
    harness.run (morvane::testing::makeMusicLikeSignal (44100.0, 2.0, 2, 0.9f));

    juce::AudioBuffer<float> silence (2, 44100 * 6);
    silence.clear();
    const auto out = harness.run (silence);

    // Subnormals are counted over the whole tail and asserted once, so a failure prints one total
    // instead of a line for each sample.
    int subnormals = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < out.getNumSamples(); ++i)
            if (std::fpclassify (out.getSample (ch, i)) == FP_SUBNORMAL)
                ++subnormals;
    EXPECT_EQ (subnormals, 0);

    // After the latency and the release the output has died away completely.
    EXPECT_EQ (out.getMagnitude (out.getNumSamples() - 44100, 44100), 0.0f);
    // Audio still held back by the latency has to come out at the start of the silent run. This
    // shows that there was a tail to decay.
    EXPECT_GT (out.getMagnitude (0, 0, harness.processor->getLatencySamples() + 100), 0.0f);
}

TEST (Chain, ReleaseAutomationReachesTheBandEnginesOnly)
{
    ProcessorHarness harness (48000.0, 512);
    const auto& p = *harness.processor;
    // 62 ms is the parameter's default, so this is the coefficient the engines got when the
    // harness prepared them.
    const auto atPreparation = releaseCoefficientFor (62.0f, 48000.0);

    harness.setParameter ("release", 200.0f);
    const auto moved = releaseCoefficientFor (200.0f, 48000.0);
    // The tolerance of 1e-9 is far below the gap between the two coefficients, about 0.00023, so
    // an engine left at the other value fails.
    for (int k = 0; k < morvane::numBands; ++k)
        EXPECT_NEAR (p.getEngine (k).getConfiguration().releaseCoefficient, moved, 1.0e-9f) << k;
    // The engines after the bands keep the coefficient of their last preparation while the
    // parameter moves.
    for (int k = morvane::numBands; k < morvane::numEngines; ++k)
        EXPECT_NEAR (p.getEngine (k).getConfiguration().releaseCoefficient, atPreparation, 1.0e-9f) << k;

    // A new full preparation hands the current value to every engine.
    harness.processor->prepareToPlay (44100.0, 512);
    // The rate has changed, which matters: an identical repeat of prepareToPlay would leave the
    // engines as they are. 200 ms now counts 8820 samples instead of 9600.
    const auto prepared = releaseCoefficientFor (200.0f, 44100.0);
    for (int k = 0; k < MorvaneAudioProcessor::numEngines; ++k)
        EXPECT_NEAR (p.getEngine (k).getConfiguration().releaseCoefficient, prepared, 1.0e-9f) << k;
}

TEST (Chain, ARestoredReleaseReachesAllTenEnginesAtOnce)
{
    ProcessorHarness source (48000.0, 512);
    // 150 ms differs from the default of 62 ms, so an engine that kept its prepared coefficient is
    // found out.
    source.setParameter ("release", 150.0f);
    juce::MemoryBlock state;
    source.processor->getStateInformation (state);

    // Restored after blocks have run (as an LV2 host does): the side-chain and output engines take
    // it too, at once, not only the band engines.
    ProcessorHarness restored (48000.0, 512);
    restored.run (morvane::testing::makeMusicLikeSignal (48000.0, 0.05));
    restored.processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    for (int k = 0; k < MorvaneAudioProcessor::numEngines; ++k)
        EXPECT_NEAR (restored.processor->getEngine (k).getConfiguration().releaseCoefficient,
                     releaseCoefficientFor (150.0f, 48000.0), 1.0e-9f)
            << k;
}

TEST (Chain, ARestoredStateSoundsTheSameWheneverTheHostRestoresIt)
{
    ProcessorHarness source (48000.0, 512);
    source.setParameter ("release", 150.0f);
    juce::MemoryBlock state;
    source.processor->getStateInformation (state);
    const auto restore = [&] (MorvaneAudioProcessor& processor)
    { processor.setStateInformation (state.getData(), static_cast<int> (state.getSize())); };

    const auto history = morvane::testing::makeMusicLikeSignal (48000.0, 0.5);
    const auto signal = morvane::testing::makeMusicLikeSignal (48000.0, 1.0);

    // Each way of coming to a restored state; those with audio before it start afresh (reset) as
    // LV2's activate and a VST3 host that stops processing have the plug-in do.
    struct Case
    {
        const char* name;
        // Brings a newly built harness to the restored state. It may replace the processor, so a
        // reference taken before the call must not be used after it.
        std::function<void (ProcessorHarness&)> arrange;
    };
    const std::vector<Case> cases {
        { "before preparation",
          [&] (ProcessorHarness& h)
          {
              // The harness comes with its processor prepared, so this case swaps in a new one.
              // The order is the point: channels first, then the state, and only then the
              // preparation, which has to take up the restored release.
              h.processor = std::make_unique<MorvaneAudioProcessor>();
              h.setChannels (2);
              restore (*h.processor);
              h.processor->prepareToPlay (48000.0, 512);
          } },
        { "after preparation", [&] (ProcessorHarness& h) { restore (*h.processor); } },
        { "after blocks, then a reset",
          [&] (ProcessorHarness& h)
          {
              // Restoring before the reset here, and after it in the next case, shows that a reset
              // neither drops the restored value nor has to come first.
              h.run (history);
              restore (*h.processor);
              h.processor->reset();
          } },
        { "after blocks and a reset",
          [&] (ProcessorHarness& h)
          {
              h.run (history);
              h.processor->reset();
              restore (*h.processor);
          } },
    };

    std::optional<juce::AudioBuffer<float>> first;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorHarness harness (48000.0, 512);
        c.arrange (harness);
        const auto output = harness.run (signal);
        // The first case sets the reference and each later case must match it bit for bit.
        if (!first)
            first = output;
        else
            morvane::testing::expectIdentical (output, *first);
    }

    // And the restored Release is heard: the default gives something else.
    ProcessorHarness atDefault (48000.0, 512);
    auto difference = atDefault.run (signal);
    // Subtracts the restored output from one made at the default release. Without this check the
    // cases could all agree simply because the state had no effect.
    for (int ch = 0; ch < 2; ++ch)
        difference.addFrom (ch, 0, *first, ch, 0, signal.getNumSamples(), -1.0f);
    EXPECT_GT (difference.getMagnitude (0, signal.getNumSamples()), 1.0e-3f);
}

TEST (Chain, EnteringOfflineProcessingStartsAfresh)
{
    // However long the plug-in idled or played before, a render gives the same bits.
    const auto signal = morvane::testing::makeMusicLikeSignal (48000.0, 1.0);
    const auto idle = []
    {
        juce::AudioBuffer<float> silence (2, 48000 * 3);
        silence.clear();
        return silence;
    }();

    ProcessorHarness fresh (48000.0, 512);
    // The reference goes offline too, so both sides are rendered in the same mode and differ only
    // in their history.
    fresh.processor->setNonRealtime (true);
    const auto reference = fresh.run (signal);

    // Pointers spare a copy of both buffers into the list. Three seconds of silence count as
    // history just as music does.
    for (const auto* history : { &idle, &signal })
    {
        ProcessorHarness used (48000.0, 512);
        used.run (*history);
        used.processor->setNonRealtime (true);
        morvane::testing::expectIdentical (used.run (signal), reference);

        // Staying offline resets nothing more; going online and offline again starts afresh again.
        used.processor->setNonRealtime (true);
        // The tail of the previous render is still inside, so this output has to differ from the
        // reference; the check follows at the end of the loop.
        const auto continued = used.run (signal);
        used.processor->setNonRealtime (false);
        // No block runs between the two switches, so the return to offline has to be noticed
        // although processBlock did not run while online.
        used.processor->setNonRealtime (true);
        morvane::testing::expectIdentical (used.run (signal), reference);
        EXPECT_FALSE (std::equal (continued.getReadPointer (0),
                                  continued.getReadPointer (0) + continued.getNumSamples(),
                                  reference.getReadPointer (0)));
    }
}

TEST (Chain, AResetGivesWhatAFreshInstanceGives)
{
    for (const int channels : { 2, 1 })
    {
        SCOPED_TRACE (channels);
        const auto signal = morvane::testing::makeMusicLikeSignal (44100.0, 1.0, channels);
        ProcessorHarness used (44100.0, 256, channels);
        // Both instances get the release after their preparation, when a change reaches only the
        // band engines. Their engine settings therefore agree, and the audio history is the one
        // difference the reset has to remove.
        used.setParameter ("release", 200.0f);
        used.run (morvane::testing::makeMusicLikeSignal (44100.0, 2.0, channels, 0.9f));
        used.processor->reset();

        ProcessorHarness fresh (44100.0, 256, channels);
        fresh.setParameter ("release", 200.0f);
        morvane::testing::expectIdentical (used.run (signal), fresh.run (signal));
    }
}

TEST (Chain, OutputLoudnessConvergesToTheInputLoudness)
{
    const double rate = 48000.0;
    ProcessorHarness harness (rate, 512);
    // Thirteen seconds leave ten for the gain to settle before the measured window begins.
    const auto input = morvane::testing::makeMusicLikeSignal (rate, 13.0, 2, 0.3f);
    const auto output = harness.run (input);

    // Compare the last three seconds, the output taken latency later so both hold the same music.
    const auto length = static_cast<int> (3.0 * rate);
    const auto latency = harness.processor->getLatencySamples();
    // The output lags by the latency, so its window starts that much later. Of 13 s at 48 kHz,
    // 624000 samples, the window takes 144000: the output is read from sample 480000, the 10 s
    // mark, and the input from 480000 minus the latency.
    const auto start = input.getNumSamples() - length - latency;
    const auto in = loudnessOf (input, rate, start, length);
    const auto out = loudnessOf (output, rate, start + latency, length);
    std::cout << "[ loudness ] input " << in << " LUFS, output " << out << " LUFS after 10 s\n";
    EXPECT_NEAR (out, in, 1.0f);
}

TEST (Chain, OutputStaysFiniteAtEverySupportedRateAndBlockSize)
{
    struct Case
    {
        double rate;
        int block;
    };

    for (const auto& c : { Case { 44100.0, 1 }, Case { 44100.0, 4096 }, Case { 48000.0, 7 }, Case { 48000.0, 64 },
                           Case { 88200.0, 333 }, Case { 96000.0, 512 }, Case { 176400.0, 1024 }, Case { 192000.0, 1 },
                           Case { 192000.0, 4096 } })
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, block " + juce::String (c.block));
        ProcessorHarness harness (c.rate, c.block);
        // One-sample blocks cost a processBlock call per sample, so the signal is shortened: 0.05
        // s at 192 kHz takes 9600 calls, where 0.6 s would take 115200.
        const auto seconds = c.block == 1 ? 0.05 : 0.6;
        const auto out = harness.run (morvane::testing::makeMusicLikeSignal (c.rate, seconds, 2, 0.9f));
        EXPECT_TRUE (allFinite (out));
        // Zeros are finite as well, so something must also have come out after the latency.
        EXPECT_GT (out.getMagnitude (0, out.getNumSamples()), 0.0f);
    }
}

TEST (Chain, ProcessBlockAllocatesNothingAfterTheFirstBlock)
{
    for (const int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        ProcessorHarness harness (48000.0, 512, channels);
        auto signal = morvane::testing::makeMusicLikeSignal (48000.0, 1.0, channels);
        juce::MidiBuffer midi;

        juce::AudioBuffer<float> block (channels, 512);
        block.clear();
        // The first block is allowed to allocate, so it runs before any counting starts.
        harness.processor->processBlock (block, midi);

        // Bypass switches now and then, so that its fades run too, and offline processing starts
        // once (its reset runs in the next block).
        std::size_t allocations = 0;
        int blockIndex = 0;
        morvane::testing::runInBlocks (signal, { 512 },
                                       [&] (juce::AudioBuffer<float>& view)
                                       {
                                           // Blocks 3, 13, 23 and so on turn bypass on, and the
                                           // block after each turns it off again, so fades run in
                                           // both directions. The switches come before the counter
                                           // is made, which keeps their own allocations out of the
                                           // total.
                                           if (blockIndex % 10 == 3 || blockIndex % 10 == 4)
                                               harness.setParameter ("bypass", blockIndex % 10 == 3 ? 1.0f : 0.0f);
                                           if (blockIndex == 6)
                                               harness.processor->setNonRealtime (true);
                                           ++blockIndex;
                                           const morvane::testing::ScopedAllocationCounter counter;
                                           harness.processor->processBlock (view, midi);
                                           allocations += counter.count();
                                       });
        EXPECT_EQ (allocations, 0u) << "steady block size";

        // Shorter blocks reuse the storage of the prepared size.
        for (const int length : { 100, 1, 511, 0, 512 })
        {
            // The view refers to the signal's own memory and copies nothing. A length of 0 is
            // among the cases because an empty block must get through as well.
            juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), channels, 0, length);
            const morvane::testing::ScopedAllocationCounter counter;
            harness.processor->processBlock (view, midi);
            EXPECT_EQ (counter.count(), 0u) << "block of " << length;
        }
    }
}

TEST (Chain, AHostsBypassGivesWhatBypassGivesAndAllocatesNothing)
{
    // Every format's host bypass (the VST3 parameter JUCE's client adds, LV2's "enabled" port)
    // runs processBlockBypassed.
    for (const auto wrapper : { juce::AudioProcessor::wrapperType_LV2, juce::AudioProcessor::wrapperType_VST3,
                                juce::AudioProcessor::wrapperType_Standalone })
    {
        SCOPED_TRACE (juce::AudioProcessor::getWrapperTypeDescription (wrapper));
        // The wrapper type applies to every processor made until it is set again.
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
        ProcessorHarness hostBypassed (48000.0, 512);
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        ProcessorHarness parameterBypassed (48000.0, 512);
        parameterBypassed.setParameter ("bypass", 1.0f);

        auto viaHost = morvane::testing::makeMusicLikeSignal (48000.0, 1.0);
        // This has to run before the loop below, which processes viaHost in place and so
        // overwrites the input.
        const auto viaParameter = parameterBypassed.run (viaHost);
        juce::MidiBuffer midi;
        std::size_t allocations = 0;
        bool first = true;
        morvane::testing::runInBlocks (viaHost, { 512 },
                                       [&] (juce::AudioBuffer<float>& view)
                                       {
                                           const morvane::testing::ScopedAllocationCounter counter;
                                           hostBypassed.processor->processBlockBypassed (view, midi);
                                           // As with normal processing, the first block may
                                           // allocate and is left out of the total.
                                           if (!first)
                                               allocations += counter.count();
                                           first = false;
                                       });
        EXPECT_EQ (allocations, 0u);
        // Both instances are bypassed from their first block on, so they have to agree from the
        // first sample; a fade in only one of them would show here.
        morvane::testing::expectIdentical (viaHost, viaParameter);
        // The host's bypass leaves the plug-in's own switch alone.
        EXPECT_TRUE (hostBypassed.processor->isActive());
    }
}
