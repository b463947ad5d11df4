#pragma once

// The built bundles loaded through JUCE's VST3 and LV2 hosting and prepared as a DAW prepares them.

#include "plugin/BusLayouts.h"
#include "tests/support/MessageLoop.h"
#include "tools/hosting/PluginHost.h"

#include <gtest/gtest.h>

namespace morvane::testing
{
/** The built plug-in in either format, as a host loads it (prepared for nothing yet); null (and a
    test failure) if it does not load. */
inline std::unique_ptr<juce::AudioPluginInstance> loadBuiltPlugin (bool lv2, double rate = 48000.0, int block = 512)
{
    juce::String error;
    auto instance = lv2 ? morvane::hosting::loadLv2 (morvane::hosting::builtLv2Bundle(), rate, block, error)
                        : morvane::hosting::loadVst3 (morvane::hosting::builtBundle(), rate, block, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

/** One silent stereo block: an LV2 plug-in reports its latency and takes parameter changes when it
    runs. */
inline void runOneBlock (juce::AudioProcessor& processor, int block = 64)
{
    juce::AudioBuffer<float> silence (2, block);
    silence.clear();
    juce::MidiBuffer midi;
    processor.processBlock (silence, midi);
}

/** The built plug-in with a mono (1) or stereo layout, prepared, its latency announced; null (and a
    test failure) if it does not load. */
inline std::unique_ptr<juce::AudioPluginInstance> loadPreparedModule (double rate, int block, int channels)
{
    auto instance = loadBuiltPlugin (false, rate, block);
    if (instance == nullptr)
        return nullptr;
    EXPECT_TRUE (instance->setBusesLayout (morvane::matchingLayout (channels)));
    instance->prepareToPlay (rate, block);

    // The plug-in announces its latency once prepared, through a restart request the host
    // receives on its message thread.
    runMessageLoopUntil ([&] { return instance->getLatencySamples() > 0; }, 5000);
    return instance;
}

/** The LV2 instance laid out for stereo, prepared as a host prepares it and run for one silent
    block (which announces its latency); null (and a test failure) if it does not load. */
inline std::unique_ptr<juce::AudioPluginInstance> loadPreparedLv2 (double rate, int block)
{
    auto instance = loadBuiltPlugin (true, rate, block);
    if (instance != nullptr)
    {
        EXPECT_TRUE (instance->setBusesLayout (morvane::matchingLayout (2)));
        instance->prepareToPlay (rate, block);
        runOneBlock (*instance);
    }
    return instance;
}

/** The plug-in's own parameter of that name (both hosts list the host's bypass as a second
    "Bypass"). */
inline juce::AudioProcessorParameter* pluginParameter (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* candidate : instance.getParameters())
        if (candidate->getName (64) == name && candidate != instance.getBypassParameter())
            return candidate;
    return nullptr;
}
} // namespace morvane::testing
