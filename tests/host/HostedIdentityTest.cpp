// The built bundle as a DAW sees it, through JUCE's VST3 hosting.

#include "tools/hosting/PluginHost.h"

#include <gtest/gtest.h>

namespace
{
std::unique_ptr<juce::AudioPluginInstance> loadBuiltPlugin (double rate = 48000.0, int block = 512)
{
    juce::String error;
    auto instance = morvane::hosting::loadVst3 (morvane::hosting::builtBundle(), rate, block, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}
} // namespace

TEST (HostedPlugin, PublishesItsIdentity)
{
    const auto descriptions = morvane::hosting::describeBundle (morvane::hosting::builtBundle());
    ASSERT_EQ (descriptions.size(), 1) << "one audio effect class";

    const auto& description = *descriptions.getFirst();
    EXPECT_EQ (description.name, "Morvane");
    EXPECT_EQ (description.manufacturerName, "Halvorn");
    EXPECT_EQ (description.version, "1.0.2");
    EXPECT_EQ (description.category, "Fx|Dynamics");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);

    const auto instance = loadBuiltPlugin();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "Morvane");
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (instance->hasEditor());
}

TEST (HostedPlugin, ExposesReleaseBypassAndTheHostBypass)
{
    const auto instance = loadBuiltPlugin();
    ASSERT_NE (instance, nullptr);

    juce::StringArray names;
    for (auto* parameter : instance->getParameters())
        names.add (parameter->getName (1024));
    EXPECT_EQ (names, juce::StringArray ({ "Release", "Bypass", "Bypass" }))
        << names.joinIntoString (", ").toStdString();

    auto* release = instance->getParameters()[0];
    EXPECT_EQ (release->getText (release->getDefaultValue(), 1024), "62.0ms");
    EXPECT_EQ (release->getCurrentValueAsText(), "62.0ms");
    EXPECT_EQ (release->getText (1.0f, 1024), "300.0ms");
    EXPECT_EQ (release->getText (0.0f, 1024), "10.0ms");

    // The host's own bypass is JUCE's added parameter, not the plug-in's "bypass".
    auto* hostBypass = instance->getBypassParameter();
    ASSERT_NE (hostBypass, nullptr);
    EXPECT_EQ (hostBypass, instance->getParameters()[2]);
    EXPECT_NE (hostBypass, instance->getParameters()[1]);
}

TEST (HostedPlugin, OffersMonoAndStereoLayoutsOnly)
{
    const auto instance = loadBuiltPlugin();
    ASSERT_NE (instance, nullptr);

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    EXPECT_TRUE (instance->checkBusesLayoutSupported (layoutOf (mono, mono)));
    EXPECT_TRUE (instance->checkBusesLayoutSupported (layoutOf (stereo, stereo)));
    EXPECT_FALSE (instance->checkBusesLayoutSupported (layoutOf (stereo, mono)));
    EXPECT_FALSE (instance->checkBusesLayoutSupported (layoutOf (mono, stereo)));
    EXPECT_FALSE (instance->checkBusesLayoutSupported (
        layoutOf (juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1())));

    ASSERT_TRUE (instance->setBusesLayout (layoutOf (mono, mono)));
    EXPECT_EQ (instance->getMainBusNumInputChannels(), 1);
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 1);
}

TEST (HostedPlugin, StateSavedFromOneInstanceRestoresInAnother)
{
    const auto first = loadBuiltPlugin();
    const auto second = loadBuiltPlugin();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    auto* release = first->getParameters()[0];
    auto* bypass = first->getParameters()[1];
    release->setValueNotifyingHost (0.75f);
    bypass->setValueNotifyingHost (1.0f);
    const auto expectedText = release->getCurrentValueAsText();

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    second->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    EXPECT_EQ (second->getParameters()[0]->getCurrentValueAsText(), expectedText);
    // The restored value is the plug-in's own, snapped to its 0.2 ms grid.
    EXPECT_NEAR (second->getParameters()[0]->getValue(), release->getValue(), 1.0e-3f);
    EXPECT_EQ (second->getParameters()[1]->getValue(), 1.0f);
}
