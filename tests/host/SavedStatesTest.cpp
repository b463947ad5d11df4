// States saved by the build before the host's bypass kept time (in tests/host/states), loaded
// through the hosts into this build: the same values, the same sound.

#include "plugin/BusLayouts.h"
#include "tests/support/AudioChecks.h"
#include "tests/support/BlockRunner.h"
#include "tests/support/HostedModule.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using morvane::testing::pluginParameter;
using morvane::testing::runOneBlock;

struct SavedState
{
    const char* file;
    bool lv2;
    float release;
    bool bypassed, hostBypassed;
};

std::unique_ptr<juce::AudioPluginInstance> load (bool lv2)
{
    auto instance = morvane::testing::loadBuiltPlugin (lv2, 48000.0, 512);
    if (instance != nullptr)
    {
        EXPECT_TRUE (instance->setBusesLayout (morvane::matchingLayout (2)));
        instance->prepareToPlay (48000.0, 512);
    }
    return instance;
}

float releaseOf (juce::AudioPluginInstance& instance)
{
    // The VST3 shows "150.0ms", JUCE's LV2 host the bare number.
    return pluginParameter (instance, "Release")->getCurrentValueAsText().getFloatValue();
}
} // namespace

TEST (SavedStates, StatesFromTheEarlierBuildLoadWithTheirValuesAndSoundTheSame)
{
    const auto folder = juce::File (MORVANE_TEST_SOURCE_DIR).getChildFile ("host/states");
    const SavedState states[] {
        { "vst3-release150.state", false, 150.0f, false, false },
        { "vst3-release47.2-bypassed.state", false, 47.2f, true, false },
        { "vst3-release200-host-bypassed.state", false, 200.0f, false, true },
        { "lv2-release197.4.state", true, 197.4f, false, false },
        { "lv2-release94.6-bypassed.state", true, 94.6f, true, false },
    };

    const auto signal = morvane::testing::makeMusicLikeSignal (48000.0, 1.0);
    for (const auto& state : states)
    {
        SCOPED_TRACE (state.file);
        juce::MemoryBlock saved;
        ASSERT_TRUE (folder.getChildFile (state.file).loadFileAsData (saved));

        const auto restored = load (state.lv2);
        ASSERT_NE (restored, nullptr);
        restored->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
        runOneBlock (*restored); // an LV2 plug-in tells its host the restored values when it runs
        EXPECT_NEAR (releaseOf (*restored), state.release, 1.0e-3f);
        EXPECT_EQ (pluginParameter (*restored, "Bypass")->getValue(), state.bypassed ? 1.0f : 0.0f);
        EXPECT_EQ (restored->getBypassParameter()->getValue(), state.hostBypassed ? 1.0f : 0.0f);

        // The same sound as this build set to the same values before its first block.
        const auto set = load (state.lv2);
        ASSERT_NE (set, nullptr);
        auto* release = pluginParameter (*set, "Release");
        // The VST3 host sees the plug-in's skewed range, JUCE's LV2 host a plain one.
        const auto proportion = (state.release - 10.0f) / 290.0f;
        release->setValueNotifyingHost (state.lv2 ? proportion : std::pow (proportion, 0.6f));
        pluginParameter (*set, "Bypass")->setValueNotifyingHost (state.bypassed ? 1.0f : 0.0f);
        set->getBypassParameter()->setValueNotifyingHost (state.hostBypassed ? 1.0f : 0.0f);
        runOneBlock (*set);
        ASSERT_NEAR (releaseOf (*set), state.release, 1.0e-3f);

        const auto fromState = morvane::testing::processInBlocks (*restored, signal, { 512 });
        const auto fromValues = morvane::testing::processInBlocks (*set, signal, { 512 });
        EXPECT_GT (fromState.getMagnitude (0, fromState.getNumSamples()), 0.05f);
        morvane::testing::expectIdentical (fromState, fromValues);
    }
}
