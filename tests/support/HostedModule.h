#pragma once

// The built module loaded through JUCE's VST3 hosting and prepared as a DAW prepares it.

#include "plugin/BusLayouts.h"
#include "tests/support/MessageLoop.h"
#include "tools/hosting/PluginHost.h"

#include <gtest/gtest.h>

namespace morvane::testing
{
/** The built plug-in with a mono (1) or stereo layout, prepared, its latency announced; null (and a
    test failure) if it does not load. */
inline std::unique_ptr<juce::AudioPluginInstance> loadPreparedModule (double rate, int block, int channels)
{
    juce::String error;
    auto instance = morvane::hosting::loadVst3 (morvane::hosting::builtBundle(), rate, block, error);
    if (instance == nullptr)
    {
        ADD_FAILURE() << error;
        return nullptr;
    }
    EXPECT_TRUE (instance->setBusesLayout (morvane::matchingLayout (channels)));
    instance->prepareToPlay (rate, block);

    // The plug-in announces its latency once prepared, through a restart request the host
    // receives on its message thread.
    runMessageLoopUntil ([&] { return instance->getLatencySamples() > 0; }, 5000);
    return instance;
}
} // namespace morvane::testing
