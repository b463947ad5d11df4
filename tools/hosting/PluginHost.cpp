#include "tools/hosting/PluginHost.h"

namespace morvane::hosting
{
juce::File builtBundle()
{
#ifdef MORVANE_VST3_BUNDLE_PATH
    return juce::File (MORVANE_VST3_BUNDLE_PATH);
#else
    return {};
#endif
}

juce::OwnedArray<juce::PluginDescription> describeBundle (const juce::File& bundle)
{
    juce::OwnedArray<juce::PluginDescription> descriptions;
    juce::VST3PluginFormat format;
    format.findAllTypesForFile (descriptions, bundle.getFullPathName());
    return descriptions;
}

std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::File& bundle, double sampleRate, int blockSize,
                                                     juce::String& errorMessage)
{
    if (!bundle.exists())
    {
        errorMessage = "no VST3 bundle at " + bundle.getFullPathName();
        return nullptr;
    }

    const auto descriptions = describeBundle (bundle);
    if (descriptions.isEmpty())
    {
        errorMessage = bundle.getFullPathName() + " publishes no VST3 audio effect";
        return nullptr;
    }

    juce::VST3PluginFormat format;
    auto instance =
        format.createInstanceFromDescription (*descriptions.getFirst(), sampleRate, blockSize, errorMessage);
    if (instance == nullptr && errorMessage.isEmpty())
        errorMessage = "the host could not create an instance of " + bundle.getFullPathName();
    return instance;
}

juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* parameter : processor.getParameters())
        if (parameter->getName (1024) == name)
            return parameter;
    return nullptr;
}
} // namespace morvane::hosting
