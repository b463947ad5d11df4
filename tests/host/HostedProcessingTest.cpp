// Audio through the built bundle, hosted as a DAW hosts it, against a direct instance of the
// processor compiled from the same sources.

#include "plugin/BusLayouts.h"
#include "plugin/MorvaneAudioProcessor.h"
#include "tests/support/AudioChecks.h"
#include "tests/support/BlockRunner.h"
#include "tests/support/HostedModule.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace
{
using morvane::testing::largestStep;
using morvane::testing::loadPreparedLv2;
using morvane::testing::loadPreparedModule;
using morvane::testing::runOneBlock;

// Fills the first `burst` samples of each channel with repeatable noise and leaves the rest
// silent. `burst` must not exceed `length`. The generator runs on from one channel into the next,
// so the channels carry different noise and a swap of the two would show.
juce::AudioBuffer<float> noiseBurst (int channels, int length, int burst)
{
    juce::AudioBuffer<float> buffer (channels, length);
    buffer.clear();
    std::uint32_t seed = 99u;
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < burst; ++i)
        {
            // Unsigned arithmetic wraps at 32 bits, as the generator needs. The top 24 bits, which
            // a float holds exactly, are scaled to [-0.6, 0.6): the first seed becomes 1178692198,
            // shifted 4604266, which gives about -0.271.
            seed = seed * 1664525u + 1013904223u;
            buffer.setSample (ch, i, 0.6f * ((static_cast<float> (seed >> 8) / 8388608.0f) - 1.0f));
        }
    return buffer;
}
} // namespace

TEST (HostedProcessing, ReportsTheSameLatencyAsTheProcessor)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto hosted = loadPreparedModule (rate, 512, 2);
        ASSERT_NE (hosted, nullptr);

        // The layout is set before prepareToPlay, so the direct instance prepares for the same two
        // channels as the hosted one.
        MorvaneAudioProcessor direct;
        direct.setBusesLayout (morvane::matchingLayout (2));
        direct.prepareToPlay (rate, 512);

        // Without this check, two latencies of zero would pass as equal.
        EXPECT_GT (hosted->getLatencySamples(), 0) << rate;
        EXPECT_EQ (hosted->getLatencySamples(), direct.getLatencySamples()) << rate;
    }
}

TEST (HostedProcessing, ThePlugInsBypassDelaysTheInputByTheReportedLatency)
{
    for (const int channels : { 2, 1 })
    {
        SCOPED_TRACE (channels);
        const auto hosted = loadPreparedModule (48000.0, 256, channels);
        ASSERT_NE (hosted, nullptr);

        // Taken by position, so the name check stops the test if the parameter order changes. The
        // plug-in's own Bypass must also be a different object from the host's, or the wrong
        // switch would be tested.
        auto* bypass = hosted->getParameters()[1];
        ASSERT_EQ (bypass->getName (64), "Bypass");
        ASSERT_NE (bypass, hosted->getBypassParameter());
        bypass->setValueNotifyingHost (1.0f);

        const auto latency = hosted->getLatencySamples();
        // The burst ends 2000 samples before the delayed input does. With a latency of 879 the
        // buffer has 4879 samples, the burst comes out at 879 to 2878, and the last 2000 must be
        // exactly zero.
        const auto input = noiseBurst (channels, latency + 4000, 2000);
        auto output = input;
        output = morvane::testing::processInBlocks (*hosted, output, { 256 });

        // Equality is exact from the first sample, with no allowance for a fade.
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < output.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (ch, i), i >= latency ? input.getSample (ch, i - latency) : 0.0f)
                    << "channel " << ch << " sample " << i;
    }
}

TEST (HostedProcessing, TheBundleRunsTheSameChainAsTheProcessor)
{
    const auto hosted = loadPreparedModule (44100.0, 512, 2);
    ASSERT_NE (hosted, nullptr);
    MorvaneAudioProcessor direct;
    direct.setBusesLayout (morvane::matchingLayout (2));
    direct.prepareToPlay (44100.0, 512);

    // The 14100 silent samples after the burst, about 0.32 s, bring the chain's behaviour once the
    // input stops into the comparison.
    const auto input = noiseBurst (2, 44100, 30000);
    auto viaHost = input;
    auto viaDirect = input;
    viaHost = morvane::testing::processInBlocks (*hosted, viaHost, { 512 });
    viaDirect = morvane::testing::processInBlocks (direct, viaDirect, { 512 });

    float largest = 0.0f;
    float difference = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            largest = std::max (largest, std::abs (viaDirect.getSample (ch, i)));
            difference = std::max (difference, std::abs (viaHost.getSample (ch, i) - viaDirect.getSample (ch, i)));
        }

    // Two silent outputs would agree perfectly, so the direct one must first prove audible.
    EXPECT_GT (largest, 0.05f);
    EXPECT_LE (difference, 1.0e-5f) << "largest sample " << largest;
}

TEST (HostedProcessing, TheHostsBypassOnThenOffIsInTimeAndClickFree)
{
    // A host's bypass button: the VST3's bypass parameter, the LV2's "enabled" port. Switched
    // between the hats of the music-like signal, where a step would be heard most.
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    const auto input = morvane::testing::makeMusicLikeSignal (rate, 3.0);
    // Integer division rounds down to whole blocks, since the switch can only fall between two
    // processBlock calls: 55200 / 512 gives block 107, sample 54784, and 103200 / 512 gives block
    // 201, sample 102912.
    const int onBlock = static_cast<int> (1.15 * rate) / block, offBlock = static_cast<int> (2.15 * rate) / block;

    for (const bool lv2 : { false, true })
    {
        SCOPED_TRACE (lv2 ? "LV2" : "VST3");
        // Two instances of the same format with the same history: only `switched` has its bypass
        // touched, so any later difference from `reference` comes from the switching.
        const auto switched = lv2 ? loadPreparedLv2 (rate, block) : loadPreparedModule (rate, block, 2);
        const auto reference = lv2 ? loadPreparedLv2 (rate, block) : loadPreparedModule (rate, block, 2);
        ASSERT_NE (switched, nullptr);
        ASSERT_NE (reference, nullptr);
        if (!lv2) // the LV2 ran a silent block already, to announce its latency
            for (auto* instance : { switched.get(), reference.get() })
                runOneBlock (*instance, block);
        auto* hostBypass = switched->getBypassParameter();
        ASSERT_NE (hostBypass, nullptr);
        const auto latency = switched->getLatencySamples();
        ASSERT_EQ (latency, 879);

        const auto processed = morvane::testing::processInBlocks (*reference, input, { block });
        auto output = input;
        int index = 0;
        juce::MidiBuffer midi;
        morvane::testing::runInBlocks (output, { block },
                                       [&] (juce::AudioBuffer<float>& view)
                                       {
                                           // The parameter is set before the block is processed,
                                           // so `on` and `off` below mark the first samples that
                                           // the change can affect.
                                           if (index == onBlock || index == offBlock)
                                               hostBypass->setValueNotifyingHost (index == onBlock ? 1.0f : 0.0f);
                                           ++index;
                                           switched->processBlock (view, midi);
                                       });

        // What a perfect bypass gives: 879 silent samples, then the input, cut short at its end by
        // the same 879 to fit the buffer.
        juce::AudioBuffer<float> dry (2, input.getNumSamples());
        dry.clear();
        for (int ch = 0; ch < 2; ++ch)
            dry.copyFrom (ch, latency, input, ch, 0, input.getNumSamples() - latency);

        // Once each 10 ms fade is over: the input delayed by exactly the latency while bypassed,
        // then exactly what a never-bypassed instance gives (the chain ran on behind the bypass).
        const auto on = onBlock * block, off = offBlock * block, fade = static_cast<int> (0.01 * rate);
        // With a fade of 480 samples, the bypassed stretch runs from 55264 up to 102912 and the
        // restored one from 103392 to the end. The fades themselves are left to the step check
        // below.
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = on + fade; i < off; ++i)
                ASSERT_EQ (output.getSample (ch, i), dry.getSample (ch, i)) << "bypassed, sample " << i;
            for (int i = off + fade; i < output.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (ch, i), processed.getSample (ch, i)) << "back on, sample " << i;
        }
        for (const auto at : { on, off })
        {
            // The limit comes from the signals, as music has steps of its own: the output may not
            // step further than the larger of the processed and dry ones over the same window.
            // Starting 32 samples early includes the step into the first switched sample; two fade
            // lengths cover the fade and what follows it.
            const auto material =
                std::max (largestStep (processed, at - 32, at + 2 * fade), largestStep (dry, at - 32, at + 2 * fade));
            EXPECT_LE (largestStep (output, at - 32, at + 2 * fade), material) << "switch at " << at;
        }
    }
}
