// Audio through the built bundle, hosted as a DAW hosts it, against a direct instance of the
// processor compiled from the same sources.

#include "plugin/BusLayouts.h"
#include "plugin/MorvaneAudioProcessor.h"
#include "tests/support/BlockRunner.h"
#include "tests/support/HostedModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace
{
using morvane::testing::loadPreparedModule;

juce::AudioBuffer<float> noiseBurst (int channels, int length, int burst)
{
    juce::AudioBuffer<float> buffer (channels, length);
    buffer.clear();
    std::uint32_t seed = 99u;
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < burst; ++i)
        {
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

        MorvaneAudioProcessor direct;
        direct.setBusesLayout (morvane::matchingLayout (2));
        direct.prepareToPlay (rate, 512);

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

        auto* bypass = hosted->getParameters()[1];
        ASSERT_EQ (bypass->getName (64), "Bypass");
        ASSERT_NE (bypass, hosted->getBypassParameter());
        bypass->setValueNotifyingHost (1.0f);

        const auto latency = hosted->getLatencySamples();
        const auto input = noiseBurst (channels, latency + 4000, 2000);
        auto output = input;
        output = morvane::testing::processInBlocks (*hosted, output, { 256 });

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

    EXPECT_GT (largest, 0.05f);
    EXPECT_LE (difference, 1.0e-5f) << "largest sample " << largest;
}
