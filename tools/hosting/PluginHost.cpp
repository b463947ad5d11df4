/*
 * Finds the plug-in bundles to test and creates instances from them through JUCE's VST3 and LV2
 * hosting. Both loaders go through the same stages: check that the bundle is there, ask the format
 * for descriptions, create the first one, and return null with a message if a stage fails. VST3 is
 * loaded by path, but LV2 is looked up by URI, so that loader must also confirm which copy it got.
 */
#include "tools/hosting/PluginHost.h"

#include <climits>
#include <cstdlib>

#ifndef MORVANE_VST3_BUNDLE_PATH
#define MORVANE_VST3_BUNDLE_PATH ""
#endif
#ifndef MORVANE_LV2_BUNDLE_PATH
#define MORVANE_LV2_BUNDLE_PATH ""
#endif
#ifndef MORVANE_LV2_URI
#define MORVANE_LV2_URI ""
#endif

namespace morvane::hosting
{
namespace
{
// The environment variable wins over the built-in path, and one that is set but empty counts as
// unset. With neither, the result is a null File.
juce::File bundleNamedBy (const char* variable, const char* builtPath)
{
    const auto* named = std::getenv (variable);
    const juce::String path = named != nullptr && *named != 0 ? named : builtPath;
    return path.isEmpty() ? juce::File() : juce::File (path);
}

#if JUCE_PLUGINHOST_LV2
/** Whether the process has mapped a shared object of the bundle (the one lilv chose to load). */
bool hasMappedBinaryOf (const juce::File& bundle)
{
    char resolved[PATH_MAX];
    // The kernel lists mapped files by their resolved paths, so a bundle reached through a
    // symbolic link would not match without this.
    if (realpath (bundle.getFullPathName().toRawUTF8(), resolved) == nullptr)
        return false;
    // The closing slash keeps a folder such as /a/x.lv2 from matching files in /a/x.lv2-old.
    const auto folder = juce::String (resolved) + "/";

    juce::StringArray maps;
    juce::File ("/proc/self/maps").readLines (maps);
    for (const auto& line : maps)
    {
        // The columns before the path hold no slash, so the first one starts the path; anonymous
        // mappings yield an empty string.
        const auto path = line.fromFirstOccurrenceOf ("/", true, false);
        if (path.startsWith (folder) && path.endsWith (".so"))
            return true;
    }
    return false;
}
#endif
} // namespace

juce::File builtBundle() { return bundleNamedBy ("MORVANE_VST3_BUNDLE", MORVANE_VST3_BUNDLE_PATH); }

juce::File builtLv2Bundle() { return bundleNamedBy ("MORVANE_LV2_BUNDLE", MORVANE_LV2_BUNDLE_PATH); }

juce::String lv2Uri() { return MORVANE_LV2_URI; }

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
    // The format's own message is kept where it gives one, so a caller does not get a null
    // instance without a reason.
    if (instance == nullptr && errorMessage.isEmpty())
        errorMessage = "the host could not create an instance of " + bundle.getFullPathName();
    return instance;
}

std::unique_ptr<juce::AudioPluginInstance> loadLv2 (const juce::File& bundle, double sampleRate, int blockSize,
                                                    juce::String& errorMessage)
{
#if JUCE_PLUGINHOST_LV2
    if (!bundle.isDirectory())
    {
        errorMessage = "no LV2 bundle at " + bundle.getFullPathName();
        return nullptr;
    }

    // JUCE's LV2 host reads ~/.lv2, then the system's LV2 folders, and keeps the first copy of a
    // plug-in it finds (asking it to read another folder as well makes lilv leak).
    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    // The LV2 format takes a URI here where the VST3 format takes a file path, so bundle plays no
    // part in the search.
    format.findAllTypesForFile (descriptions, lv2Uri());
    if (descriptions.isEmpty())
    {
        errorMessage = "no LV2 plug-in <" + lv2Uri() + "> in ~/.lv2 or the system's LV2 folders (looking for "
                       + bundle.getFullPathName() + ")";
        return nullptr;
    }

    auto instance =
        format.createInstanceFromDescription (*descriptions.getFirst(), sampleRate, blockSize, errorMessage);
    if (instance == nullptr)
    {
        if (errorMessage.isEmpty())
            errorMessage = "the host could not create an instance of <" + lv2Uri() + ">";
        return nullptr;
    }
    // This can only be checked after creation, when the plug-in's binary has been mapped.
    // Returning null destroys the instance, so figures or tests are not run on a different copy by
    // mistake.
    if (!hasMappedBinaryOf (bundle))
    {
        errorMessage = "the LV2 host loaded <" + lv2Uri() + "> from another copy than " + bundle.getFullPathName()
                       + " (one in ~/.lv2 or a system LV2 folder comes first)";
        return nullptr;
    }
    return instance;
#else
    // This host is built without JUCE's LV2 hosting (the Windows test host).
    juce::ignoreUnused (bundle, sampleRate, blockSize);
    errorMessage = "this host cannot load LV2 plug-ins";
    return nullptr;
#endif
}


juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& name)
{
    // The match is exact and case-sensitive, and the first of several equal names wins. The length
    // of 1024 keeps ordinary names from being shortened before the comparison. The processor still
    // owns the parameter returned.
    for (auto* parameter : processor.getParameters())
        if (parameter->getName (1024) == name)
            return parameter;
    return nullptr;
}
} // namespace morvane::hosting
