/*
 * Loads a VST3 plug-in, applies its settings and pushes audio through it offline. loadForRender()
 * hands back an instance that is already prepared, and renderStream() relies on that, as it goes
 * straight to processBlock(). One buffer serves every block: the read callback fills it, the
 * plug-in processes it in place, and the write callback gets what remains after latency trimming.
 * Exceptions thrown by the callbacks pass through renderStream() and end the render.
 */
#include "tools/render/HostedRender.h"

#include "plugin/BusLayouts.h"
#include "tools/hosting/PluginHost.h"
#include "tools/render/RenderError.h"

#include <cmath>

namespace morvane::render
{
namespace
{
void setRelease (juce::AudioPluginInstance& instance, double releaseMs)
{
    auto* release = morvane::hosting::findParameter (instance, "Release");
    if (release == nullptr)
        throw RenderError ("the plug-in has no \"Release\" parameter", exitBadInput);

    // The plug-in turns the text into its own normalised value, so its range and skew stay its own.
    const auto normalised = release->getValueForText (juce::String (releaseMs, 3));
    release->setValueNotifyingHost (normalised);

    const auto readBack = release->getCurrentValueAsText().getDoubleValue();
    // The tolerance leaves room for a rounded display: a request for 250.04 that reads back as
    // 250.0 passes, while one that reads back as 200.0 throws.
    if (std::abs (readBack - releaseMs) > 0.15)
        throw RenderError ("the plug-in's \"Release\" cannot be set to " + juce::String (releaseMs) + " ms (it reads "
                               + release->getCurrentValueAsText() + ")",
                           exitBadInput);
}
} // namespace

// Compares pointers as well as names, so the host's bypass is skipped even if it is called
// "Bypass" too. The first match wins; null means there is none.
juce::AudioProcessorParameter* findOwnBypass (juce::AudioProcessor& processor)
{
    auto* hostBypass = processor.getBypassParameter();
    for (auto* parameter : processor.getParameters())
        if (parameter != hostBypass && parameter->getName (1024) == "Bypass")
            return parameter;
    return nullptr;
}

juce::String releaseText (juce::AudioPluginInstance& instance)
{
    if (auto* release = morvane::hosting::findParameter (instance, "Release"))
        return release->getCurrentValueAsText();
    return {};
}

std::unique_ptr<juce::AudioPluginInstance> loadForRender (const juce::File& bundle, double sampleRate, int blockSize,
                                                          int numChannels, const PluginSettings& settings)
{
    juce::String error;
    auto instance = morvane::hosting::loadVst3 (bundle, sampleRate, blockSize, error);
    if (instance == nullptr)
        throw RenderError ("cannot load the plug-in: " + error, exitFailure);

    // The bus layout has to be settled before prepareToPlay(), which sets the plug-in up for it.
    if (!instance->setBusesLayout (morvane::matchingLayout (numChannels)))
        throw RenderError (instance->getName() + " cannot run with " + juce::String (numChannels)
                               + (numChannels == 1 ? " channel" : " channels"),
                           exitBadInput);

    // Must precede prepareToPlay(), because JUCE's VST3 host passes the processing mode on while
    // preparing.
    instance->setNonRealtime (true);

    if (settings.releaseMs.has_value())
        setRelease (*instance, *settings.releaseMs);

    if (settings.bypass)
    {
        auto* bypass = findOwnBypass (*instance);
        if (bypass == nullptr)
            throw RenderError ("the plug-in has no \"Bypass\" parameter of its own", exitBadInput);
        bypass->setValueNotifyingHost (1.0f);
    }

    // JUCE's VST3 host reads the latency before the plug-in's own prepareToPlay has run (that
    // happens on activation), and the change notice comes through a message loop that a command
    // line tool does not run. Activating a second time reads the latency the plug-in now reports,
    // as a DAW does when it restarts a plug-in whose latency changed.
    instance->prepareToPlay (sampleRate, blockSize);
    instance->releaseResources();
    instance->prepareToPlay (sampleRate, blockSize);
    return instance;
}

StreamResult renderStream (juce::AudioPluginInstance& instance, int numChannels, juce::int64 numSamples, int blockSize,
                           int trimSamples, const ReadBlock& read, const WriteBlock& write, const Progress& progress)
{
    jassert (trimSamples >= 0 && blockSize > 0);
    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;
    StreamResult result;

    // Example used below: 1000 input samples, a trim of 600 and blocks of 512 give a total of
    // 1600, processed as 512, 512, 512 and 64.
    const auto total = numSamples + trimSamples;
    juce::int64 ticks = 0;
    juce::int64 position = 0;
    int lastPercent = -1;

    while (position < total)
    {
        const auto count = static_cast<int> (std::min<juce::int64> (blockSize, total - position));
        // The last argument keeps the allocated memory, so the shorter last block costs no
        // allocation. Old content is not preserved in any useful form, hence the clear, which also
        // supplies the silence after the input ends.
        block.setSize (numChannels, count, false, false, true);
        block.clear();

        // In the example the second block starts at 512 and gets 488 input samples plus 24 of
        // silence; from 1024 on the limit yields 0 and read is not called.
        const auto inputCount = static_cast<int> (juce::jlimit<juce::int64> (0, count, numSamples - position));
        if (inputCount > 0)
            read (block, position, inputCount);

        // The plug-in may leave events of its own in the buffer, which would otherwise be fed back
        // to it with the next block.
        midi.clear();
        const auto start = juce::Time::getHighResolutionTicks();
        instance.processBlock (block, midi);
        // Just processBlock() is timed, so file access and metering in the callbacks do not count.
        ticks += juce::Time::getHighResolutionTicks() - start;

        // Output sample position + i belongs to input sample position + i - trimSamples.
        const auto firstKept = static_cast<int> (juce::jlimit<juce::int64> (0, count, trimSamples - position));
        // With a trim of 600 the first block keeps nothing, the second keeps its samples from 88
        // on, and later ones are kept whole: 424 + 512 + 64 = 1000.
        if (count > firstKept)
            write (block, firstKept, count - firstKept);

        position += count;
        if (progress)
        {
            const auto percent = static_cast<int> (100 * position / total);
            // Starting from -1 makes the first block report; after that a call is made only when
            // the whole percentage changes.
            if (percent != lastPercent)
                progress (static_cast<double> (position) / static_cast<double> (total));
            lastPercent = percent;
        }
    }

    result.processedSamples = total;
    result.processingSeconds = juce::Time::highResolutionTicksToSeconds (ticks);
    return result;
}
} // namespace morvane::render
