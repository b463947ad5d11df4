// morvane render: audio files, or whole folders of them, through the Morvane VST3 bundle, as a
// DAW's offline bounce. Installed as morvane-render beside the plug-in, it renders through that.

#include "tools/hosting/PluginHost.h"
#include "tools/render/AudioFiles.h"
#include "tools/render/BatchRender.h"
#include "tools/render/DemoSignal.h"
#include "tools/render/FileRender.h"
#include "tools/render/RenderError.h"
#include "tools/render/RenderInputs.h"
#include "tools/render/RenderOptions.h"
#include "tools/render/RenderReport.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <map>
#include <unistd.h>

namespace
{
using namespace morvane::render;

constexpr double demoSampleRate = 48000.0;
constexpr int demoBitDepth = 24;
// Compared with the total length of the audio, not with the time spent rendering.
constexpr double progressBarAfterSeconds = 5.0;

/** One line on stderr for the whole batch, redrawn in place. */
class ProgressBar
{
public:
    explicit ProgressBar (const juce::String& labelText)
        : label (labelText)
    {
    }

    // Clearing on destruction frees the terminal line even when an exception ends the batch.
    ~ProgressBar() { clear(); }

    void show (const BatchProgress& progress)
    {
        // A total of 0 samples shows as 0 % instead of dividing by zero.
        const auto fraction = progress.samplesTotal > 0 ? static_cast<double> (progress.samplesDone)
                                                              / static_cast<double> (progress.samplesTotal)
                                                        : 0.0;
        // Half done fills 20 of the 40 cells. The limit keeps both repeat counts below from going
        // negative, even if more samples are reported than the total.
        const auto filled = juce::jlimit (0, width, static_cast<int> (fraction * width));
        // The percentage is padded to three characters so that the closing bracket and what
        // follows stay put from 0 to 100.
        auto line = label + " [" + juce::String::repeatedString ("#", filled)
                    + juce::String::repeatedString (" ", width - filled) + "] "
                    + juce::String (juce::roundToInt (fraction * 100.0)).paddedLeft (' ', 3) + "%";
        if (progress.files > 1)
            line << "  " << progress.filesDone << "/" << progress.files << " files";
        std::cerr << "\r" << line << std::flush;
        drawnLength = line.length();
    }

    /** Takes the bar off the line, so that other text can be printed. */
    void clear()
    {
        // Overwrites the drawn characters with spaces and returns to the start of the line. With
        // nothing drawn it prints nothing, so a second call has no effect.
        if (drawnLength > 0)
            std::cerr << "\r" << juce::String::repeatedString (" ", drawnLength) << "\r" << std::flush;
        drawnLength = 0;
    }

private:
    static constexpr int width = 40;
    juce::String label;
    int drawnLength = 0;
};

// Writes the synthesised clip to target. commit() comes last, once the whole clip has been handed
// to the writer.
void writeDemoClip (const juce::File& target)
{
    const auto clip = synthesiseDemo (demoSampleRate, demoSeconds, 2);
    AtomicWavWriter writer (target, demoSampleRate, clip.getNumChannels(), demoBitDepth);
    writer.write (clip, 0, clip.getNumSamples());
    writer.commit();
}

/** The bundle installed with the program (<prefix>/lib/vst3 beside <prefix>/bin), else the build's. */
juce::File defaultBundle()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    // An installed bundle is looked for only when the program sits in a folder called bin:
    // /usr/local/bin/morvane-render leads to /usr/local/lib/vst3/Morvane.vst3.
    if (folder.getFileName() == "bin")
    {
        const auto installed = folder.getSiblingFile ("lib").getChildFile ("vst3/Morvane.vst3");
        if (installed.isDirectory())
            return installed;
    }
    return morvane::hosting::builtBundle();
}

/** Refuses outputs that would overwrite an input, another output or the plot, before anything is written. */
void refuseClashes (const std::vector<RenderInput>& jobs, const std::optional<juce::File>& plot)
{
    // Both maps hold pointers into jobs, so the vector must not change while they are in use.
    std::map<juce::String, const RenderInput*> inputs, outputs;
    // All inputs are gathered first, so that an output is also checked against inputs later in the
    // list.
    for (const auto& job : jobs)
        inputs.emplace (fileIdentity (job.input), &job);
    for (const auto& job : jobs)
    {
        // Given x.wav and x.morvane.wav together, the render of the first would land on the
        // second, and is refused here.
        const auto key = fileIdentity (job.output);
        if (const auto it = inputs.find (key); it != inputs.end())
            throw RenderError (job.output.getFullPathName() + ": the output would overwrite the input "
                                   + it->second->input.getFullPathName() + "; refused",
                               exitBadInput);
        // When the key is taken, emplace adds nothing and returns the entry that holds it, which
        // the message names. a.wav and a.flac in one folder meet here, as both become
        // a.morvane.wav.
        if (const auto [it, added] = outputs.emplace (key, &job); !added)
            throw RenderError (it->second->input.getFullPathName() + " and " + job.input.getFullPathName()
                                   + " would both be written to " + job.output.getFullPathName(),
                               exitBadInput);
    }
    if (plot.has_value())
    {
        const auto key = fileIdentity (*plot);
        if (inputs.count (key) > 0 || outputs.count (key) > 0)
            throw RenderError (plot->getFullPathName() + ": the plot would overwrite an input or output; refused",
                               exitBadInput);
    }
}

// Gives plain seconds below a minute and minutes with seconds from there on: 65 is 650 tenths, so
// 1 minute and 5.0, padded to 1:05.0.
juce::String durationText (double seconds)
{
    // Rounding before splitting turns 59.97 into 600 tenths and so 1:00.0, not 60.0 s.
    const auto tenths = juce::roundToInt (seconds * 10.0);
    const auto minutes = tenths / 600;
    const auto rest = juce::String ((tenths % 600) / 10.0, 1);
    return minutes > 0 ? juce::String (minutes) + ":" + rest.paddedLeft ('0', 4) : rest + " s";
}

// Carries one command from its arguments to an exit status: parse, find the bundle, set up the
// demo if there is no input, expand and check the jobs, render, then report. Problems that stop
// the whole command are thrown as RenderError for main to print; failures of single files are
// collected and decide the status at the end.
int run (const juce::String& program, const juce::StringArray& arguments)
{
    const auto workingDirectory = juce::File::getCurrentWorkingDirectory();
    const auto parsed = parseRenderArguments (arguments, workingDirectory);
    if (!parsed.ok())
        throw RenderError (parsed.error + "\n(" + program + " --help lists the options)", exitBadInput);

    const auto& options = parsed.options;
    // Answered before the bundle is looked for, so that help works without one.
    if (options.help)
    {
        std::cout << renderUsage (program);
        return 0;
    }

    const auto bundle = options.plugin.value_or (defaultBundle());
    // A missing bundle is the caller's bad input only if --plugin named it; otherwise it is an
    // ordinary failure.
    if (!bundle.isDirectory())
        throw RenderError ("no VST3 bundle at " + bundle.getFullPathName()
                               + (options.plugin.has_value() ? "" : " (build it with ./morvane build)"),
                           options.plugin.has_value() ? exitBadInput : exitFailure);

    // These copies take the demo's defaults, while options keeps what the user asked for, which
    // the later checks on -o and --plot read.
    auto plot = options.plot;
    auto renderOptions = options;
    // Stays an empty File outside the demo; the rendered callback tests for that before it
    // mentions the clip.
    juce::File demoClip;

    if (options.inputs.empty())
    {
        // The demo: the clip and its render side by side, in out/ unless told otherwise. The render
        // is written in float unless asked otherwise, so that none of its peaks is clipped.
        const auto folder = options.output.has_value() ? options.output->getParentDirectory()
                                                       : options.outDir.value_or (defaultDemoFolder (workingDirectory));
        demoClip = folder.getChildFile ("demo.wav");
        // The clip's name is fixed, so -o x/demo.wav would put the render over its own input.
        if (options.output.has_value() && isSameFile (*options.output, demoClip))
            throw RenderError (options.output->getFullPathName() + ": is where the demo clip goes; choose another name",
                               exitBadInput);
        prepareOutputFolder (folder);
        writeDemoClip (demoClip);
        // From here on the clip is an ordinary input. expandInputs gives it its output: -o if set,
        // else demo.morvane.wav in the folder.
        renderOptions.inputs.push_back (demoClip);
        renderOptions.outDir = folder;
        renderOptions.outputBits = options.outputBits.value_or (32);
        if (!plot.has_value())
            plot = folder.getChildFile ("demo.loudness.png");
    }

    // The parser counts inputs without looking at the disk, so a single folder gets past it with
    // -o or --plot and is refused here.
    for (const auto& input : renderOptions.inputs)
        if (input.isDirectory() && (options.output.has_value() || options.plot.has_value()))
            throw RenderError (input.getFullPathName() + ": is a folder; "
                                   + (options.output.has_value() ? "-o names one output file, use --out-dir DIR"
                                                                 : "--plot draws one render, give one file"),
                               exitBadInput);

    auto expanded = expandInputs (renderOptions);
    const auto& jobs = expanded.files;
    // Must come before the folders are prepared and the batch starts, so that a refused job list
    // leaves no renders behind.
    refuseClashes (jobs, plot);
    // Shared output folders are checked once, before anything is rendered.
    if (renderOptions.outDir.has_value())
        prepareOutputFolder (*renderOptions.outDir);
    if (options.output.has_value())
        prepareOutputFolder (options.output->getParentDirectory());
    if (plot.has_value())
        prepareOutputFolder (plot->getParentDirectory());

    // Folders with nothing to render never reach the batch, so its failed callback will not report
    // them. They are printed now and still count towards the exit status.
    std::vector<RenderFailure> failures = expanded.problems;
    for (const auto& problem : failures)
        std::cerr << program << ": " << problem.message << "\n";

    // The lengths, for one progress display over the batch; a file that cannot be read fails later.
    std::vector<juce::int64> lengths;
    // Summed in seconds because files may differ in sample rate; it decides whether a bar is
    // shown.
    double totalSeconds = 0.0;
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        for (const auto& job : jobs)
        {
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (job.input));
            // One entry per job, in job order: an unreadable file adds 0 so that lengths and jobs
            // stay aligned.
            lengths.push_back (reader != nullptr ? reader->lengthInSamples : 0);
            if (reader != nullptr && reader->sampleRate > 0.0)
                totalSeconds += static_cast<double> (reader->lengthInSamples) / reader->sampleRate;
        }
    }

    std::unique_ptr<ProgressBar> bar;
    // The bar redraws itself with carriage returns, which only make sense on a terminal, not in a
    // redirected log.
    if (options.progress && isatty (STDERR_FILENO) != 0 && totalSeconds > progressBarAfterSeconds)
        bar = std::make_unique<ProgressBar> (jobs.size() == 1 ? jobs.front().input.getFileName()
                                                              : juce::String ((int) jobs.size()) + " files");

    BatchRender::Listener listener;
    // The printing callbacks take the bar off first, or their text would run on from it. The next
    // progress call draws it again.
    listener.rendered = [&] (const RenderReport& report, const juce::StringArray& warnings)
    {
        if (bar != nullptr)
            bar->clear();
        for (const auto& warning : warnings)
            std::cerr << program << ": warning: " << warning << "\n";
        // With --json, stdout has to hold a single document, so the reports wait until the batch
        // is over. Warnings go to stderr in both modes.
        if (!options.json)
            std::cout << (demoClip != juce::File() ? "demo clip " + demoClip.getFullPathName() + "\n" : juce::String())
                      << formatReport (report) << std::flush;
    };
    listener.failed = [&] (const RenderFailure& failure)
    {
        if (bar != nullptr)
            bar->clear();
        std::cerr << program << ": " << failure.message << std::endl;
    };
    listener.progress = [&] (const BatchProgress& progress)
    {
        if (bar != nullptr)
            bar->show (progress);
    };

    // The factory makes a separate FileRender for each job it is called with. It and the listener
    // capture locals of this function by reference, so they are valid only while run() is on the
    // stack.
    const auto outcome = BatchRender::run (
        jobs, lengths, jobsFor (options.jobs, jobs.size()),
        [&] (const RenderInput& job) { return std::make_unique<FileRender> (job, bundle, renderOptions, plot); },
        listener);
    // Takes the bar down before the summary, which would otherwise start on the same line.
    bar.reset();
    failures.insert (failures.end(), outcome.failures.begin(), outcome.failures.end());

    double audioSeconds = 0.0;
    // Each length is divided by its own rate: 96000 samples at 48000 Hz add 2 seconds.
    for (const auto& report : outcome.reports)
        audioSeconds += static_cast<double> (report.numSamples) / report.sampleRate;
    // 60 seconds of audio in 4 seconds gives 15; a wall time of 0 gives 0 instead of a division by
    // zero.
    const auto speed = outcome.wallSeconds > 0.0 ? audioSeconds / outcome.wallSeconds : 0.0;
    // Counts jobs and unusable folders, not command-line arguments: a folder of three files adds
    // 3, an empty one adds 1.
    const auto attempted = jobs.size() + expanded.problems.size();

    if (options.json)
    {
        juce::Array<juce::var> reports, failed;
        for (const auto& report : outcome.reports)
            reports.add (reportToJson (report));
        for (const auto& failure : failures)
        {
            // DynamicObject is reference counted: the juce::var it is wrapped in keeps it alive
            // and frees it, so there is no delete here.
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("input", failure.input.getFullPathName());
            entry->setProperty ("error", failure.message);
            failed.add (juce::var (entry));
        }
        auto* summary = new juce::DynamicObject();
        summary->setProperty ("files", static_cast<int> (outcome.reports.size()));
        summary->setProperty ("failed", static_cast<int> (failures.size()));
        summary->setProperty ("audio_seconds", audioSeconds);
        summary->setProperty ("wall_seconds", outcome.wallSeconds);
        summary->setProperty ("real_time_multiple", speed);
        auto* document = new juce::DynamicObject();
        document->setProperty ("plugin", bundle.getFullPathName());
        document->setProperty ("renders", reports);
        document->setProperty ("failures", failed);
        document->setProperty ("summary", juce::var (summary));
        std::cout << juce::JSON::toString (juce::var (document)) << std::endl;
    }
    else if (attempted > 1 && !outcome.reports.empty())
    {
        // Printed only for more than one attempt, since a lone file's report has already been
        // shown.
        std::cout << outcome.reports.size() << (outcome.reports.size() == 1 ? " file, " : " files, ")
                  << durationText (audioSeconds) << " of audio in " << durationText (outcome.wallSeconds) << ": "
                  << juce::String (speed, 1) << "x real time"
                  << (failures.empty() ? juce::String() : ", " + juce::String ((int) failures.size()) + " failed")
                  << std::endl;
    }

    if (failures.empty())
        return 0;
    if (attempted > 1)
    {
        std::cerr << program << ": " << failures.size() << " of " << attempted << " inputs failed:";
        for (const auto& failure : failures)
            std::cerr << " " << failure.input.getFullPathName();
        std::cerr << std::endl;
    }
    // exitBadInput needs both no report at all and no failure of another kind. One rendered file
    // among the failures is enough to make the status exitFailure.
    bool nothingRead = outcome.reports.empty();
    for (const auto& failure : failures)
        nothingRead = nothingRead && failure.exitStatus == exitBadInput;
    return nothingRead ? exitBadInput : exitFailure;
}

/** The name to show: "morvane-render" when installed as such, "morvane render" from the source. */
juce::String programName (const char* argv0)
{
    // argv[0] may be a relative path such as bin/morvane-render, which this call accepts, whereas
    // the File constructor expects a full path.
    return juce::File::createFileWithoutCheckingPath (juce::String::fromUTF8 (argv0)).getFileName() == "morvane-render"
               ? "morvane-render"
               : "morvane render";
}
} // namespace

int main (int argc, char* argv[])
{
    // Lives until main returns, so JUCE is set up for the whole of run() and shut down after it.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto program = programName (argc > 0 ? argv[0] : "");
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        return run (program, arguments);
    }
    catch (const RenderError& error)
    {
        // Leaving run() by an exception has already destroyed any progress bar, so the message
        // starts on an empty line.
        std::cerr << program << ": " << error.message() << std::endl;
        return error.exitStatus;
    }
    catch (const std::exception& error)
    {
        std::cerr << program << ": " << error.what() << std::endl;
        return exitFailure;
    }
}
