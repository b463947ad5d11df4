#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace morvane::hosting
{
/** The bundle this build produced, as recorded by CMake; empty if the build gave none. */
juce::File builtBundle();

/** Describes every plug-in class a VST3 bundle publishes, through JUCE's VST3 hosting. */
juce::OwnedArray<juce::PluginDescription> describeBundle (const juce::File& bundle);

/** Loads the first effect of a VST3 bundle exactly as a host does, prepared for nothing yet.
    On failure returns null and fills errorMessage.
*/
std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::File& bundle, double sampleRate, int blockSize,
                                                     juce::String& errorMessage);

/** Finds a hosted parameter by the name the plug-in gives it (the first with that name). */
juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& name);
} // namespace morvane::hosting
