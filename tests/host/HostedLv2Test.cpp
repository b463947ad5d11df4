// The built LV2 bundle as an LV2 host sees it, through JUCE's LV2 hosting (lilv underneath), held to
// the VST3 bundle built from the same code.

#include "dsp/BypassFade.h"
#include "plugin/BusLayouts.h"
#include "tests/support/AudioChecks.h"
#include "tests/support/BlockRunner.h"
#include "tests/support/HostedModule.h"
#include "tests/support/TestSignals.h"
#include "tools/hosting/PluginHost.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using morvane::hosting::findParameter;
using morvane::testing::loadBuiltPlugin;
using morvane::testing::loadPreparedLv2;
using morvane::testing::loadPreparedModule;
using morvane::testing::pluginParameter;
using morvane::testing::processInBlocks;
using morvane::testing::runOneBlock;

/** Sets a hosted parameter to a real (not normalised) value through its host-side range. */
void setRealValue (juce::AudioProcessorParameter& parameter, float minimum, float maximum, float value)
{
    parameter.setValueNotifyingHost ((value - minimum) / (maximum - minimum));
}
} // namespace

TEST (HostedLv2, PublishesItsIdentity)
{
    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, morvane::hosting::lv2Uri());
    ASSERT_EQ (descriptions.size(), 1);

    const auto& description = *descriptions.getFirst();
    EXPECT_EQ (description.fileOrIdentifier, "https://halvorn.example/plugins/morvane");
    EXPECT_EQ (description.name, "Morvane");
    EXPECT_EQ (description.manufacturerName, "Halvorn");
    EXPECT_EQ (description.category, "Dynamics Plugin");
    EXPECT_EQ (description.pluginFormatName, "LV2");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);

    const auto instance = loadBuiltPlugin (true);
    ASSERT_NE (instance, nullptr);
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_TRUE (instance->hasEditor());
}

TEST (HostedLv2, ExposesReleaseBypassAndTheHostsEnableControl)
{
    const auto instance = loadBuiltPlugin (true);
    ASSERT_NE (instance, nullptr);

    juce::StringArray names;
    for (auto* parameter : instance->getParameters())
        names.add (parameter->getName (1024));
    names.sort (true);
    EXPECT_EQ (names, juce::StringArray ({ "Bypass", "Bypass", "Release" })) << names.joinIntoString (", ");

    // The host's bypass is LV2's "enabled" port, seen inverted as a bypass switch.
    auto* hostBypass = instance->getBypassParameter();
    ASSERT_NE (hostBypass, nullptr);
    EXPECT_TRUE (hostBypass->isBoolean());
    EXPECT_EQ (hostBypass->getValue(), 0.0f);

    auto* release = findParameter (*instance, "Release");
    ASSERT_NE (release, nullptr);
    EXPECT_FALSE (release->isDiscrete());
    // JUCE's LV2 host shows bare numbers (the unit is in the Turtle, for hosts that read it).
    EXPECT_EQ (release->getText (0.0f, 64), "10");
    EXPECT_EQ (release->getText (1.0f, 64), "300");
    EXPECT_EQ (release->getCurrentValueAsText(), "62");

    auto* bypass = pluginParameter (*instance, "Bypass");
    ASSERT_NE (bypass, nullptr);
    EXPECT_TRUE (bypass->isBoolean());
    EXPECT_EQ (bypass->getText (0.0f, 64), "Off");
    EXPECT_EQ (bypass->getText (1.0f, 64), "On");
}

TEST (HostedLv2, ReportsTheSameLatencyAsTheVst3AtEveryRate)
{
    for (const auto& [rate, latency] :
         { std::pair { 44100.0, 821 }, { 48000.0, 879 }, { 96000.0, 1594 }, { 192000.0, 2895 } })
    {
        SCOPED_TRACE (rate);
        const auto lv2 = loadPreparedLv2 (rate, 512);
        const auto vst3 = loadPreparedModule (rate, 512, 2);
        ASSERT_NE (lv2, nullptr);
        ASSERT_NE (vst3, nullptr);
        EXPECT_EQ (lv2->getLatencySamples(), latency);
        EXPECT_EQ (vst3->getLatencySamples(), latency);
    }
}

TEST (HostedLv2, BothBypassesDelayTheInputByTheReportedLatencyExactly)
{
    for (const bool throughTheHost : { true, false })
    {
        SCOPED_TRACE (throughTheHost ? "the host's enable control" : "the plug-in's Bypass");
        const auto instance = loadPreparedLv2 (48000.0, 256);
        ASSERT_NE (instance, nullptr);
        const auto latency = instance->getLatencySamples();
        ASSERT_GT (latency, 0);

        auto* hostBypass = instance->getBypassParameter();
        ASSERT_NE (hostBypass, nullptr);
        auto* bypass = throughTheHost ? hostBypass : pluginParameter (*instance, "Bypass");
        ASSERT_NE (bypass, nullptr);
        bypass->setValueNotifyingHost (1.0f);

        const auto input = morvane::testing::makeNoise (2, latency + 4000, 0.5f, 7u);
        const auto output = processInBlocks (*instance, input, { 256, 100, 37 });

        // The switch after the first block fades over 10 ms (here all within the latency, where the
        // processed output is all but silent); from then on the output is the delayed input exactly.
        const auto fadeLength = static_cast<int> (std::lround (morvane::BypassFade::fadeSeconds * 48000.0));
        ASSERT_LT (fadeLength, latency);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < output.getNumSamples(); ++i)
            {
                const auto expected = i >= latency ? input.getSample (ch, i - latency) : 0.0f;
                if (i < fadeLength)
                    ASSERT_NEAR (output.getSample (ch, i), expected, 1.0e-6f) << "channel " << ch << " sample " << i;
                else
                    ASSERT_EQ (output.getSample (ch, i), expected) << "channel " << ch << " sample " << i;
            }
    }
}

TEST (HostedLv2, ProcessesExactlyAsTheVst3OnTheSameBlocks)
{
    const auto lv2 = loadPreparedLv2 (44100.0, 512);
    const auto vst3 = loadPreparedModule (44100.0, 512, 2);
    ASSERT_NE (lv2, nullptr);
    ASSERT_NE (vst3, nullptr);
    // The VST3 instance ran one silent block less; give it the same history.
    runOneBlock (*vst3);

    const auto input = morvane::testing::makeMusicLikeSignal (44100.0, 3.0);
    const std::vector<int> schedule { 512, 512, 77, 300, 1, 512, 128 };
    const auto viaLv2 = processInBlocks (*lv2, input, schedule);
    const auto viaVst3 = processInBlocks (*vst3, input, schedule);

    EXPECT_GT (viaVst3.getMagnitude (0, viaVst3.getNumSamples()), 0.05f);
    morvane::testing::expectIdentical (viaLv2, viaVst3);
}

TEST (HostedLv2, StateSavedByOneInstanceRestoresInAFreshOne)
{
    const auto first = loadPreparedLv2 (48000.0, 512);
    ASSERT_NE (first, nullptr);
    auto* release = findParameter (*first, "Release");
    ASSERT_NE (release, nullptr);
    setRealValue (*release, 10.0f, 300.0f, 123.4f);
    runOneBlock (*first);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    const auto second = loadPreparedLv2 (48000.0, 512);
    ASSERT_NE (second, nullptr);
    second->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    runOneBlock (*second);
    EXPECT_EQ (findParameter (*second, "Release")->getCurrentValueAsText(), "123.4");

    // And it stays restored through a new preparation, which makes JUCE's LV2 host rebuild the
    // plug-in from its saved state.
    second->prepareToPlay (96000.0, 256);
    runOneBlock (*second);
    EXPECT_EQ (findParameter (*second, "Release")->getCurrentValueAsText(), "123.4");
}
