/*
 * Reads the command line into RenderOptions, and holds the rules for output names, sample rates
 * and the help text. The parser makes one pass over the arguments, taking values as it meets them,
 * and checks combinations only afterwards, since options may come in any order. The first error
 * ends the parse and is returned as text in ParsedOptions, not thrown. Nothing here looks at the
 * disk: whether a path exists or is a folder is for the caller to find out.
 */
#include "tools/render/RenderOptions.h"

#include <cmath>
#include <cstdlib>

namespace morvane::render
{
namespace
{
// getChildFile returns an absolute path as it is and resolves dots in a relative one: from
// /home/me, ../a.wav becomes /home/a.wav.
juce::File resolve (const juce::String& path, const juce::File& workingDirectory)
{
    return workingDirectory.getChildFile (path);
}

// Accepts text only if strtod uses up all of it. The character filter comes first because strtod
// would also take words such as inf and nan, and hexadecimal.
bool parseNumber (const juce::String& text, double& value)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || !trimmed.containsOnly ("0123456789.+-eE"))
        return false;
    char* end = nullptr;
    const auto raw = trimmed.toStdString();
    value = std::strtod (raw.c_str(), &end);
    // "1-2" passes the filter but leaves end at the minus sign, so it fails here; 1e999 overflows
    // to infinity and fails the finite test.
    return end != nullptr && *end == '\0' && std::isfinite (value);
}

/** An option's whole-number value, or the error that names the option, what it counts and its range. */
struct WholeNumber
{
    int value = 0;
    juce::String error; ///< empty when the value was read
};

// Tells two mistakes apart: text that is not a whole number, and a number outside minimum to
// maximum, both inclusive. The caller must test error before it uses value, which is 0 on failure.
WholeNumber readWholeNumber (const juce::String& option, const juce::String& value, const juce::String& counted,
                             int minimum, int maximum, const juce::String& rangeUnit)
{
    const auto trimmed = value.trim();
    // Nine digits come to 999999999 at most, which fits an int, so the conversion below cannot
    // overflow. Signs are refused as well: -5 gets this message, not the one about the range.
    if (!trimmed.containsOnly ("0123456789") || trimmed.length() > 9)
        return { 0, option + " needs a whole number of " + counted + ", not '" + value + "'" };
    const auto number = trimmed.getIntValue();
    if (number < minimum || number > maximum)
        return { 0, option + " must be between " + juce::String (minimum) + " and " + juce::String (maximum) + rangeUnit
                        + ", not " + trimmed };
    return { number, {} };
}
} // namespace

// An argument that does not begin with a dash is an input, and so is a lone dash. When an option
// is repeated, the last value stands.
ParsedOptions parseRenderArguments (const juce::StringArray& arguments, const juce::File& workingDirectory)
{
    ParsedOptions parsed;
    auto& options = parsed.options;
    // Returns a copy of parsed with the message in it, so that each check can refuse the command
    // line in one statement.
    auto fail = [&parsed] (const juce::String& message)
    {
        parsed.error = message;
        return parsed;
    };

    for (int index = 0; index < arguments.size(); ++index)
    {
        auto argument = arguments[index];
        juce::String attachedValue;
        bool hasAttachedValue = false;

        // Only long options are split, at the first equals sign: --out-dir=a=b has the value a=b,
        // and an input called a=b.wav stays whole.
        if (argument.startsWith ("--") && argument.contains ("="))
        {
            attachedValue = argument.fromFirstOccurrenceOf ("=", false, false);
            argument = argument.upToFirstOccurrenceOf ("=", false, false);
            hasAttachedValue = true;
        }

        // Uses the attached value if there is one, else moves index on so that the loop does not
        // read the value again as an argument. The next argument is taken even if it begins with a
        // dash, so --release -5 gets as far as the range check. An empty value counts as missing.
        auto takeValue = [&] (juce::String& value) -> bool
        {
            if (hasAttachedValue)
            {
                value = attachedValue;
                return value.isNotEmpty();
            }
            if (index + 1 >= arguments.size())
                return false;
            value = arguments[++index];
            return value.isNotEmpty();
        };

        // Must list each option whose branch below reads value; one left out would see an empty
        // string, and its real value would be taken for an input.
        const bool takesValue = argument == "-o" || argument == "--out" || argument == "--out-dir"
                                || argument == "--release" || argument == "--block" || argument == "--plot"
                                || argument == "--plugin" || argument == "--format" || argument == "--jobs";
        // Otherwise --json=no would switch JSON on and silently drop the "no".
        if (hasAttachedValue && !takesValue)
            return fail ("option " + argument + " takes no value");

        juce::String value;
        if (takesValue && !takeValue (value))
            return fail ("option " + argument + " needs a value");

        // Parsing goes on after --help, so a mistake elsewhere on the line is still reported as an
        // error.
        if (argument == "-h" || argument == "--help")
            options.help = true;
        else if (argument == "-o" || argument == "--out")
            options.output = resolve (value, workingDirectory);
        else if (argument == "--out-dir")
            options.outDir = resolve (value, workingDirectory);
        else if (argument == "--release")
        {
            double ms = 0.0;
            if (!parseNumber (value, ms))
                return fail ("--release needs a time in milliseconds, not '" + value + "'");
            // Both limits are allowed: 10 and 300 pass, 300.5 does not.
            if (ms < minimumReleaseMs || ms > maximumReleaseMs)
                return fail ("--release must be between " + juce::String (juce::roundToInt (minimumReleaseMs)) + " and "
                             + juce::String (juce::roundToInt (maximumReleaseMs)) + " ms, not " + value);
            options.releaseMs = ms;
        }
        else if (argument == "--block")
        {
            const auto size =
                readWholeNumber (argument, value, "samples", minimumBlockSize, maximumBlockSize, " samples");
            if (size.error.isNotEmpty())
                return fail (size.error);
            options.blockSize = size.value;
        }
        else if (argument == "--jobs")
        {
            const auto jobs = readWholeNumber (argument, value, "files", 1, maximumJobs, "");
            if (jobs.error.isNotEmpty())
                return fail (jobs.error);
            options.jobs = jobs.value;
        }
        else if (argument == "--format")
        {
            // Trimmed and lowercased for the comparison, while the error quotes the value as
            // typed.
            const auto format = value.trim().toLowerCase();
            if (format != "16" && format != "24" && format != "float")
                return fail ("--format must be 16, 24 or float, not '" + value + "'");
            options.outputBits = format == "float" ? 32 : format.getIntValue();
        }
        else if (argument == "--plot")
            options.plot = resolve (value, workingDirectory);
        else if (argument == "--plugin")
            options.plugin = resolve (value, workingDirectory);
        else if (argument == "--bypass")
            options.bypass = true;
        else if (argument == "--no-latency-compensation")
            options.latencyCompensation = false;
        else if (argument == "--json")
            options.json = true;
        else if (argument == "--no-progress")
            options.progress = false;
        else if (argument == "-r" || argument == "--recursive")
            options.recursive = true;
        else if (argument.startsWith ("-") && argument != "-")
            return fail ("unknown option " + argument);
        else
            options.inputs.push_back (resolve (argument, workingDirectory));
    }

    if (options.output.has_value() && options.outDir.has_value())
        return fail ("give either -o or --out-dir, not both");
    // No input at all passes, since -o may also name the demo's render.
    if (options.output.has_value() && options.inputs.size() > 1)
        return fail ("-o names one output file but " + juce::String ((int) options.inputs.size())
                     + " inputs were given; use --out-dir DIR");
    if (options.plot.has_value() && options.inputs.size() > 1)
        return fail ("--plot draws one render; give one input");
    // Upper case is fine here: OUT.WAV passes. A name without an extension is refused, not
    // completed.
    if (options.output.has_value() && !options.output->getFileExtension().equalsIgnoreCase (".wav"))
        return fail ("the output is written as WAV; name it .wav (" + options.output->getFullPathName() + ")");
    if (options.plot.has_value() && !options.plot->getFileExtension().equalsIgnoreCase (".png"))
        return fail ("the plot is written as PNG; name it .png (" + options.plot->getFullPathName() + ")");

    return parsed;
}

juce::File defaultDemoFolder (const juce::File& workingDirectory) { return workingDirectory.getChildFile ("out"); }

// Only the last extension goes: a.b.flac becomes a.b.morvane.wav. Inputs that differ only in
// extension therefore share a name.
juce::String renderFileName (const juce::File& input) { return input.getFileNameWithoutExtension() + renderSuffix; }

juce::File outputFileFor (const juce::File& input, const RenderOptions& options)
{
    if (options.output.has_value())
        return *options.output;
    const auto name = renderFileName (input);
    // Just the file name is kept, so inputs from different folders can meet at one path in
    // --out-dir.
    if (options.outDir.has_value())
        return options.outDir->getChildFile (name);
    return input.getSiblingFile (name);
}

bool isSupportedSampleRate (double sampleRate)
{
    // A NaN rate fails both comparisons and so counts as unsupported.
    return sampleRate >= lowestSupportedRate && sampleRate <= highestSupportedRate;
}

juce::String rateText (double sampleRate)
{
    // 48000.0 is shown as 48000, and 44100.5 as 44100.50.
    if (sampleRate == std::floor (sampleRate))
        return juce::String (static_cast<juce::int64> (sampleRate));
    return juce::String (sampleRate, 2);
}

// The ranges, rates and defaults in this text are typed in by hand. A change to the constants or
// to the defaults in RenderOptions has to be repeated here.
juce::String renderUsage (const juce::String& programName)
{
    return "usage: " + programName
           + " [IN ...] [-o OUT.wav | --out-dir DIR] [options]\n"
             "\n"
             "Renders audio files through the Morvane VST3 plug-in as a DAW's offline bounce does.\n"
             "An input may be a folder: its WAV, AIFF and FLAC files are rendered (earlier\n"
             "renders, NAME.morvane.wav, are left out). With no input it renders a 20-second demo clip\n"
             "into out/ (demo.wav, demo.morvane.wav and demo.loudness.png). Without -o or --out-dir,\n"
             "IN.EXT becomes IN.morvane.wav next to it.\n"
             "\n"
             "options:\n"
             "  -o, --out OUT.wav            output file (one input file only)\n"
             "  --out-dir DIR                folder for the outputs (created if missing)\n"
             "  -r, --recursive              render the files in a folder's subfolders too\n"
             "  --jobs N                     render N files at once (default: the number of cores)\n"
             "  --release MS                 set \"Release\" (10 to 300 ms; default: the plug-in's own)\n"
             "  --bypass                     switch the plug-in's own \"Bypass\" on\n"
             "  --block N                    samples per block (default 512)\n"
             "  --format 16|24|float         output sample format: 16 or 24-bit PCM, or 32-bit float\n"
             "                               (default: the input's; float keeps peaks above full scale)\n"
             "  --no-latency-compensation    keep the plug-in's delay: the raw output stream\n"
             "  --plot FILE.png              short-term loudness and peak-to-loudness ratio over time\n"
             "  --json                       print the report as JSON\n"
             "  --plugin PATH                render through another VST3 bundle\n"
             "  --no-progress                no progress bar on stderr\n"
             "\n"
             "Inputs: WAV, AIFF or FLAC, mono or stereo, 44100 to 192000 Hz. The output is WAV with the\n"
             "input's channels, rate and bit depth (16 or 24-bit PCM, otherwise 32-bit float) unless\n"
             "--format says otherwise. The report describes the file as written.\n"
             "A file that fails is reported by name and the others are still rendered.\n"
             "Exit status: 0 done, 2 bad arguments or no input could be read, 1 any other failure.\n";
}
} // namespace morvane::render
