#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace morvane::render
{
/** What `morvane render` was asked to do, as read from its command line. */
struct RenderOptions
{
    std::vector<juce::File> inputs;   ///< files or folders; empty: render the built-in demo
    std::optional<juce::File> output; ///< -o: one output file
    std::optional<juce::File> outDir; ///< --out-dir: folder for every output
    std::optional<double> releaseMs;  ///< --release: the plug-in's "Release", in ms
    bool bypass = false;              ///< --bypass: the plug-in's own "Bypass" switched on
    int blockSize = 512;              ///< --block: samples per processBlock call
    std::optional<int> outputBits;    ///< --format: 16 or 24-bit PCM, 32 for float; the input's when empty
    bool latencyCompensation = true;
    std::optional<juce::File> plot; ///< --plot: PNG of loudness over time
    bool json = false;
    std::optional<juce::File> plugin; ///< --plugin: another VST3 bundle
    bool progress = true;             ///< --no-progress turns the stderr bar off
    bool recursive = false;           ///< -r: folders' subfolders too
    std::optional<int> jobs;          ///< --jobs: files rendered at once; the number of cores when empty
    bool help = false;
};

/** Either the options or the reason the command line was refused. */
struct ParsedOptions
{
    RenderOptions options;
    juce::String error;

    bool ok() const { return error.isEmpty(); }
};

/** Reads the arguments after the program name; relative paths are resolved against workingDirectory. */
ParsedOptions parseRenderArguments (const juce::StringArray& arguments, const juce::File& workingDirectory);

/** The text shown by --help, for the program as it was called ("morvane render", "morvane-render"). */
juce::String renderUsage (const juce::String& programName);

/** Where the demo clip and its render go unless --out-dir or -o says otherwise. */
juce::File defaultDemoFolder (const juce::File& workingDirectory);

/** How a render's file name ends: NAME.EXT is rendered to NAME.morvane.wav. */
constexpr const char* renderSuffix = ".morvane.wav";

/** The name of the render of an input, NAME.morvane.wav. */
juce::String renderFileName (const juce::File& input);

/** The output file for one input: -o if given, else NAME.morvane.wav in --out-dir or next to the input. */
juce::File outputFileFor (const juce::File& input, const RenderOptions& options);

/** Smallest and largest block sizes accepted by --block. */
constexpr int minimumBlockSize = 1;
constexpr int maximumBlockSize = 65536;

/** Largest number of files --jobs renders at once. */
constexpr int maximumJobs = 256;

/** Range of the plug-in's "Release", in ms. */
constexpr double minimumReleaseMs = 10.0;
constexpr double maximumReleaseMs = 300.0;

/** Sample rates the plug-in is built to run at, inclusive. */
constexpr double lowestSupportedRate = 44100.0;
constexpr double highestSupportedRate = 192000.0;

bool isSupportedSampleRate (double sampleRate);

/** A sample rate as text: whole hertz without decimals, e.g. "44100". */
juce::String rateText (double sampleRate);
} // namespace morvane::render
