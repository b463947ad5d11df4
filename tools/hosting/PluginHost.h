#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace morvane::hosting
{
/** The VST3 bundle under test: the one this build produced, as recorded by CMake, unless the
    environment variable MORVANE_VST3_BUNDLE names another (an installed copy, say).
*/
juce::File builtBundle();

/** The LV2 bundle under test, as builtBundle() (MORVANE_LV2_BUNDLE names another). */
juce::File builtLv2Bundle();

/** The URI under which the LV2 bundle publishes the plug-in. */
juce::String lv2Uri();

/** Describes every plug-in class a VST3 bundle publishes, through JUCE's VST3 hosting. */
juce::OwnedArray<juce::PluginDescription> describeBundle (const juce::File& bundle);

/** Loads the first effect of a VST3 bundle exactly as a host does, prepared for nothing yet.
    On failure returns null and fills errorMessage.
*/
std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::File& bundle, double sampleRate, int blockSize,
                                                     juce::String& errorMessage);

/** Loads the plug-in from an LV2 bundle through JUCE's LV2 hosting (lilv underneath), as an LV2
    host does, prepared for nothing yet. The host finds plug-ins in ~/.lv2 and the system's LV2
    folders only: this fails, with errorMessage, unless it loaded the plug-in from this bundle.
*/
std::unique_ptr<juce::AudioPluginInstance> loadLv2 (const juce::File& bundle, double sampleRate, int blockSize,
                                                    juce::String& errorMessage);

/** Finds a hosted parameter by the name the plug-in gives it (the first with that name). */
juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& name);
} // namespace morvane::hosting
