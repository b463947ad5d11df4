// morvane render: audio files through the built VST3 bundle, as a DAW's offline bounce.

#include "tools/hosting/PluginHost.h"
#include "tools/render/AudioFiles.h"
#include "tools/render/DemoSignal.h"
#include "tools/render/HostedRender.h"
#include "tools/render/LoudnessPlot.h"
#include "tools/render/RenderError.h"
#include "tools/render/RenderOptions.h"
#include "tools/render/RenderReport.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <unistd.h>

namespace
{
using namespace morvane::render;

constexpr double demoSampleRate = 48000.0;
constexpr int demoBitDepth = 24;
constexpr double progressBarAfterSeconds = 5.0;

struct Job
{
    juce::File input, output;
    std::unique_ptr<juce::AudioFormatReader> reader;
};

/** A one-line bar on stderr, redrawn in place. */
class ProgressBar
{
public:
    explicit ProgressBar (const juce::String& labelText)
        : label (labelText)
    {
    }

    ~ProgressBar()
    {
        if (drawn)
            std::cerr << "\r" << juce::String::repeatedString (" ", width + label.length() + 12) << "\r" << std::flush;
    }

    void show (double fraction)
    {
        const auto filled = juce::jlimit (0, width, static_cast<int> (fraction * width));
        std::cerr << "\r" << label << " [" << juce::String::repeatedString ("#", filled)
                  << juce::String::repeatedString (" ", width - filled) << "] "
                  << juce::String (juce::roundToInt (fraction * 100.0)).paddedLeft (' ', 3) << "%" << std::flush;
        drawn = true;
    }

private:
    static constexpr int width = 40;
    juce::String label;
    bool drawn = false;
};

void writeDemoClip (const juce::File& target)
{
    const auto clip = synthesiseDemo (demoSampleRate, demoSeconds, 2);
    AtomicWavWriter writer (target, demoSampleRate, clip.getNumChannels(), demoBitDepth);
    writer.write (clip, 0, clip.getNumSamples());
    writer.commit();
}

RenderReport renderJob (Job& job, const juce::File& bundle, const RenderOptions& options,
                        const std::optional<juce::File>& plot)
{
    auto& reader = *job.reader;
    const auto sampleRate = reader.sampleRate;
    const auto numChannels = static_cast<int> (reader.numChannels);
    const auto numSamples = reader.lengthInSamples;

    PluginSettings settings;
    settings.releaseMs = options.releaseMs;
    settings.bypass = options.bypass;
    auto instance = loadForRender (bundle, sampleRate, options.blockSize, numChannels, settings);

    const auto latency = instance->getLatencySamples();
    const auto trim = options.latencyCompensation ? latency : 0;
    const bool tracing = plot.has_value();

    ExactReader input (reader);
    const auto outputBits = options.outputBits.value_or (outputBitDepth (reader));
    LoudnessAnalyser inputMeter (numChannels, sampleRate, tracing);
    // The report measures the file as written; an integer format rounds and may clip, so the
    // stream before it is measured as well. A float file holds the stream itself.
    LoudnessAnalyser outputMeter (numChannels, sampleRate, tracing);
    std::unique_ptr<LoudnessAnalyser> streamMeter;
    if (outputBits != 32)
        streamMeter = std::make_unique<LoudnessAnalyser> (numChannels, sampleRate, false);
    AtomicWavWriter writer (job.output, sampleRate, numChannels, outputBits);

    std::unique_ptr<ProgressBar> bar;
    if (options.progress && isatty (STDERR_FILENO) != 0
        && static_cast<double> (numSamples) / sampleRate > progressBarAfterSeconds)
        bar = std::make_unique<ProgressBar> (job.input.getFileName());

    const auto result = renderStream (
        *instance, numChannels, numSamples, options.blockSize, trim,
        [&] (juce::AudioBuffer<float>& block, juce::int64 position, int count)
        {
            if (!input.read (block, position, count))
                throw RenderError (
                    job.input.getFullPathName() + ": reading failed at sample " + juce::String (position), exitFailure);
            inputMeter.add (block, 0, count);
        },
        [&] (const juce::AudioBuffer<float>& block, int start, int count)
        {
            writer.write (block, start, count);
            outputMeter.add (writer.lastWritten(), 0, count);
            if (streamMeter != nullptr)
                streamMeter->add (block, start, count);
        },
        [&] (double fraction)
        {
            if (bar != nullptr)
                bar->show (fraction);
        });
    bar.reset();

    writer.commit();
    if (instance->getLatencySamples() != latency)
        std::cerr << "morvane render: warning: the plug-in changed its latency from " << latency << " to "
                  << instance->getLatencySamples() << " samples during the render\n";
    if (writer.clippedSamples() > 0)
        std::cerr << "morvane render: warning: " << writer.clippedSamples() << " samples of "
                  << job.output.getFileName() << " went past full scale and were clipped in the "
                  << sampleFormatName (outputBits) << " file; render with --format float to keep them\n";

    RenderReport report;
    report.input = job.input;
    report.output = job.output;
    report.sampleRate = sampleRate;
    report.numChannels = numChannels;
    report.numSamples = numSamples;
    report.latencySamples = latency;
    report.latencyCompensated = options.latencyCompensation;
    report.bypassed = options.bypass;
    report.release = releaseText (*instance);
    report.outputBits = outputBits;
    report.clippedSamples = writer.clippedSamples();
    report.in = inputMeter.figures();
    report.out = outputMeter.figures();
    report.beforeWriting = streamMeter != nullptr ? streamMeter->figures() : report.out;
    report.processingSeconds = result.processingSeconds;
    report.processedSamples = result.processedSamples;

    if (plot.has_value())
    {
        const auto title = "Morvane: " + job.input.getFileName() + " (Release " + report.release
                           + (options.bypass ? ", bypassed" : "") + ")";
        writePngAtomically (drawLoudnessPlot (inputMeter.trace(), outputMeter.trace(), title), *plot);
        report.plot = *plot;
    }
    return report;
}

int run (const juce::StringArray& arguments)
{
    const auto workingDirectory = juce::File::getCurrentWorkingDirectory();
    const auto parsed = parseRenderArguments (arguments, workingDirectory);
    if (!parsed.ok())
        throw RenderError (parsed.error + "\n(morvane render --help lists the options)", exitBadInput);

    const auto& options = parsed.options;
    if (options.help)
    {
        std::cout << renderUsage();
        return 0;
    }

    const auto bundle = options.plugin.value_or (morvane::hosting::builtBundle());
    if (!bundle.isDirectory())
        throw RenderError ("no VST3 bundle at " + bundle.getFullPathName()
                               + (options.plugin.has_value() ? "" : " (build it with ./morvane build)"),
                           options.plugin.has_value() ? exitBadInput : exitFailure);

    auto plot = options.plot;
    auto inputs = options.inputs;
    auto renderOptions = options;
    juce::File demoClip;

    if (inputs.empty())
    {
        // The demo: the clip and its render side by side, in out/ unless told otherwise.
        const auto folder = options.output.has_value() ? options.output->getParentDirectory()
                                                       : options.outDir.value_or (defaultDemoFolder (workingDirectory));
        demoClip = folder.getChildFile ("demo.wav");
        if (options.output.has_value() && isSameFile (*options.output, demoClip))
            throw RenderError (options.output->getFullPathName() + ": is where the demo clip goes; choose another name",
                               exitBadInput);
        prepareOutputFolder (folder);
        writeDemoClip (demoClip);
        inputs.push_back (demoClip);
        renderOptions.outDir = folder;
        if (!plot.has_value())
            plot = folder.getChildFile ("demo.loudness.png");
    }

    // Check every input and output before rendering anything.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::vector<Job> jobs;
    for (const auto& input : inputs)
    {
        Job job;
        job.input = input;
        job.reader = openInput (formats, input);
        job.output = outputFileFor (input, renderOptions);
        jobs.push_back (std::move (job));
    }

    for (size_t i = 0; i < jobs.size(); ++i)
    {
        for (const auto& other : jobs)
            if (isSameFile (jobs[i].output, other.input))
                throw RenderError (jobs[i].output.getFullPathName() + ": the output would overwrite the input "
                                       + other.input.getFullPathName() + "; refused",
                                   exitBadInput);
        for (size_t j = 0; j < i; ++j)
            if (isSameFile (jobs[i].output, jobs[j].output))
                throw RenderError (jobs[j].input.getFullPathName() + " and " + jobs[i].input.getFullPathName()
                                       + " would both be written to " + jobs[i].output.getFullPathName(),
                                   exitBadInput);
        if (plot.has_value() && (isSameFile (*plot, jobs[i].input) || isSameFile (*plot, jobs[i].output)))
            throw RenderError (plot->getFullPathName() + ": the plot would overwrite an input or output; refused",
                               exitBadInput);
    }
    for (const auto& job : jobs)
        prepareOutputFolder (job.output.getParentDirectory());
    if (plot.has_value())
        prepareOutputFolder (plot->getParentDirectory());

    juce::Array<juce::var> reports;
    for (auto& job : jobs)
    {
        const auto report = renderJob (job, bundle, renderOptions, plot);
        if (options.json)
            reports.add (reportToJson (report));
        else
            std::cout << (demoClip != juce::File() ? "demo clip " + demoClip.getFullPathName() + "\n" : juce::String())
                      << formatReport (report) << std::flush;
    }

    if (options.json)
    {
        auto* document = new juce::DynamicObject();
        document->setProperty ("plugin", bundle.getFullPathName());
        document->setProperty ("renders", reports);
        std::cout << juce::JSON::toString (juce::var (document)) << std::endl;
    }
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        return run (arguments);
    }
    catch (const RenderError& error)
    {
        std::cerr << "morvane render: " << error.message() << std::endl;
        return error.exitStatus;
    }
    catch (const std::exception& error)
    {
        std::cerr << "morvane render: " << error.what() << std::endl;
        return exitFailure;
    }
}
