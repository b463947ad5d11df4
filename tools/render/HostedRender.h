#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>

namespace morvane::render
{
/** Parameter settings applied to the hosted plug-in before rendering. */
struct PluginSettings
{
    std::optional<double> releaseMs; ///< "Release"; the plug-in's default when empty
    bool bypass = false;             ///< the plug-in's own "Bypass" (not the host's bypass)
};

/** Loads a VST3 bundle and readies it for an offline render: the layout for the channel count,
    non-real-time mode, prepared at the rate and block size, parameters set.
    Throws RenderError on failure.
*/
std::unique_ptr<juce::AudioPluginInstance> loadForRender (const juce::File& bundle, double sampleRate, int blockSize,
                                                          int numChannels, const PluginSettings& settings);

/** The plug-in's own text for its "Release" value, or empty if it has none. */
juce::String releaseText (juce::AudioPluginInstance& instance);

/** The plug-in's own "Bypass": the parameter of that name that is not the host's bypass. */
juce::AudioProcessorParameter* findOwnBypass (juce::AudioProcessor& processor);

/** Fills the first numSamples of the buffer with input from the given position on. */
using ReadBlock = std::function<void (juce::AudioBuffer<float>& block, juce::int64 position, int numSamples)>;
/** Receives numSamples of output starting at startSample in the buffer. */
using WriteBlock = std::function<void (const juce::AudioBuffer<float>& block, int startSample, int numSamples)>;
/** Told the fraction of the render done, now and then. */
using Progress = std::function<void (double fractionDone)>;

/** How a stream render went. */
struct StreamResult
{
    juce::int64 processedSamples = 0; ///< samples handed to processBlock, flush included
    double processingSeconds = 0.0;   ///< time spent inside processBlock
};

/** Runs numSamples of input through the prepared instance in blocks of blockSize.

    With trimSamples > 0 (latency compensation) the stream is followed by that many samples of
    silence and the first trimSamples of output are dropped, so the output lines up with the input.
    Either way exactly numSamples of output are written.
*/
StreamResult renderStream (juce::AudioPluginInstance& instance, int numChannels, juce::int64 numSamples, int blockSize,
                           int trimSamples, const ReadBlock& read, const WriteBlock& write,
                           const Progress& progress = {});
} // namespace morvane::render
