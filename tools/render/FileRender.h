#pragma once

#include "tools/render/AudioFiles.h"
#include "tools/render/HostedRender.h"
#include "tools/render/LoudnessAnalyser.h"
#include "tools/render/RenderInputs.h"
#include "tools/render/RenderOptions.h"
#include "tools/render/RenderReport.h"

#include <atomic>
#include <memory>
#include <optional>

namespace morvane::render
{
/** One file through its own instance of the plug-in, in the steps a host takes: set up on the
    message thread (input opened, plug-in loaded and prepared, output started), streamed by run()
    on a thread of its own, and finished on the message thread again (output moved into place,
    report made), after which the instance may be destroyed there. Every step throws RenderError.
*/
class FileRender
{
public:
    FileRender (const RenderInput& job, const juce::File& bundle, const RenderOptions& options,
                const std::optional<juce::File>& plot);
    ~FileRender();

    /** Streams the whole file through the plug-in into the temporary output. */
    void run();

    /** Moves the output into place; gives the report and fills warnings with what the user should know. */
    RenderReport finish (juce::StringArray& warnings);

    /** Input samples rendered so far, safe to read from any thread while run() goes on. */
    juce::int64 samplesDone() const { return done.load (std::memory_order_relaxed); }

private:
    RenderInput job;
    RenderOptions options;
    std::optional<juce::File> plot;
    std::unique_ptr<juce::AudioFormatReader> reader;
    double rate = 0.0;
    int numChannels = 0;
    juce::int64 numSamples = 0;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    int latency = 0;
    int outputBits = 24;
    std::unique_ptr<LoudnessAnalyser> inputMeter, outputMeter, streamMeter;
    std::unique_ptr<AtomicWavWriter> writer;
    StreamResult result;
    std::atomic<juce::int64> done { 0 };
};
} // namespace morvane::render
