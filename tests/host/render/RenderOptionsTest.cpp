// The render command line: what each option sets, what is refused, where outputs go.

#include "tools/render/RenderOptions.h"
#include "tools/render/BatchRender.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using morvane::render::parseRenderArguments;

// Relative paths in these tests resolve against this folder, so "a.wav" becomes /work/songs/a.wav,
// while an absolute path such as /opt/Other.vst3 stays as given.
const juce::File here ("/work/songs");

// Splits at spaces, so a file name containing one would arrive as two arguments; the lines in
// these tests avoid such names.
juce::StringArray words (const juce::String& line) { return juce::StringArray::fromTokens (line, " ", ""); }
} // namespace

TEST (RenderOptions, ReadsEveryOption)
{
    // The line mixes "--name=value" with "--name value" and puts switches between options that
    // take values. A switch that swallowed its neighbour, or an option that missed its value,
    // would upset the checks below.
    const auto parsed = parseRenderArguments (
        words ("a.wav --out-dir=mixes --release 120.5 --bypass --block 64 --no-latency-compensation --plot p.png "
               "--json --plugin /opt/Other.vst3 --format float --jobs 3 -r"),
        here);
    ASSERT_TRUE (parsed.ok()) << parsed.error;
    const auto& o = parsed.options;
    // Fatal on purpose: reading inputs[0] is valid only once the size is known to be one.
    ASSERT_EQ (o.inputs.size(), 1u);
    EXPECT_EQ (o.inputs[0], juce::File ("/work/songs/a.wav"));
    EXPECT_EQ (o.outDir, juce::File ("/work/songs/mixes"));
    EXPECT_FALSE (o.output.has_value());
    EXPECT_EQ (o.releaseMs, 120.5);
    EXPECT_TRUE (o.bypass);
    EXPECT_EQ (o.blockSize, 64);
    EXPECT_FALSE (o.latencyCompensation);
    EXPECT_EQ (o.plot, juce::File ("/work/songs/p.png"));
    EXPECT_TRUE (o.json);
    EXPECT_EQ (o.plugin, juce::File ("/opt/Other.vst3"));
    // The word "float" is stored as 32 bits, yet "--format 32" is refused in the table of the next
    // test.
    EXPECT_EQ (o.outputBits, 32) << "float";
    EXPECT_EQ (o.jobs, 3);
    EXPECT_TRUE (o.recursive);
    EXPECT_EQ (parseRenderArguments (words ("songs --recursive --jobs=12"), here).options.jobs, 12);
    EXPECT_EQ (parseRenderArguments (words ("a.wav --format 16"), here).options.outputBits, 16);
    EXPECT_EQ (parseRenderArguments (words ("a.wav --format=24"), here).options.outputBits, 24);

    // An empty command line is valid. Options with no fixed default stay unset, so later code can
    // tell "not given" from a chosen value.
    const auto defaults = parseRenderArguments ({}, here);
    ASSERT_TRUE (defaults.ok());
    EXPECT_TRUE (defaults.options.inputs.empty()) << "no input renders the demo";
    EXPECT_EQ (defaults.options.blockSize, 512);
    EXPECT_TRUE (defaults.options.latencyCompensation);
    EXPECT_FALSE (defaults.options.releaseMs.has_value());
    EXPECT_FALSE (defaults.options.bypass);
    EXPECT_FALSE (defaults.options.outputBits.has_value()) << "the input's format";
    EXPECT_FALSE (defaults.options.jobs.has_value()) << "as many as the machine has cores";
    EXPECT_FALSE (defaults.options.recursive);
}

TEST (RenderOptions, RefusesWhatCannotBeDone)
{
    // The message is only a fragment that the error must contain, so the wording around it may
    // change freely.
    struct Case
    {
        const char* line;
        const char* message;
    };
    // Some rows sit just past a limit: 300.5 shows that the fraction is not dropped before the
    // range check, and "12x" that trailing characters are refused instead of being read as 12.
    // "--bypass=1" is recognised and refused for its value, whereas "-r=1" is not recognised at
    // all.
    const Case cases[] = {
        { "a.wav b.wav -o x.wav", "use --out-dir" },
        { "a.wav -o x.wav --out-dir d", "not both" },
        { "a.wav b.wav --plot p.png", "one input" },
        { "a.wav -o x.flac", "name it .wav" },
        { "a.wav --plot p.jpg", "name it .png" },
        { "a.wav --release", "needs a value" },
        { "a.wav --release fast", "milliseconds" },
        { "a.wav --release 5", "between 10 and 300" },
        { "a.wav --release 300.5", "between 10 and 300" },
        { "a.wav --block 0", "between 1 and 65536" },
        { "a.wav --block 70000", "between 1 and 65536" },
        { "a.wav --block 12x", "whole number" },
        { "a.wav --bypass=1", "takes no value" },
        { "a.wav --loud", "unknown option --loud" },
        { "a.wav --format 32", "16, 24 or float" },
        { "a.wav --format", "needs a value" },
        { "songs --jobs 0", "between 1 and 256" },
        { "songs --jobs 4x", "whole number" },
        { "songs --jobs", "needs a value" },
        { "songs -r=1", "unknown option -r=1" },
    };
    for (const auto& c : cases)
    {
        const auto parsed = parseRenderArguments (words (c.line), here);
        EXPECT_FALSE (parsed.ok()) << c.line;
        EXPECT_TRUE (parsed.error.contains (c.message)) << c.line << " -> " << parsed.error;
    }
}

TEST (RenderOptions, OutputsGoNextToTheInputUnlessTold)
{
    // Built directly because the name has a space, which words() would split. Only the extension
    // is replaced: "take 3.flac" gives "take 3.morvane.wav".
    const juce::File input ("/work/songs/take 3.flac");
    // The "x" is just a filler input; outputFileFor takes the real one as its own argument.
    auto options = parseRenderArguments (words ("x"), here).options;
    EXPECT_EQ (morvane::render::outputFileFor (input, options), juce::File ("/work/songs/take 3.morvane.wav"));

    options.outDir = juce::File ("/tmp/mixes");
    EXPECT_EQ (morvane::render::outputFileFor (input, options), juce::File ("/tmp/mixes/take 3.morvane.wav"));

    // Cleared first because the parser refuses a folder and an output file together, so the two
    // are tested one at a time.
    options.outDir.reset();
    options.output = juce::File ("/tmp/final.wav");
    EXPECT_EQ (morvane::render::outputFileFor (input, options), juce::File ("/tmp/final.wav"));

    EXPECT_EQ (morvane::render::defaultDemoFolder (here), juce::File ("/work/songs/out"));
}

TEST (RenderOptions, SupportedRatesAreTheDesignRange)
{
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
        EXPECT_TRUE (morvane::render::isSupportedSampleRate (rate)) << rate;
    // 44099 and 192001 lie one hertz outside the two ends of the accepted range.
    for (const double rate : { 8000.0, 22050.0, 32000.0, 44099.0, 192001.0, 384000.0 })
        EXPECT_FALSE (morvane::render::isSupportedSampleRate (rate)) << rate;
}

TEST (RenderOptions, JobsAreTheCoresAtMostTheFiles)
{
    using morvane::render::jobsFor;
    // With 100000 files the file count is no practical limit, which leaves the machine's cores to
    // decide.
    const auto cores = jobsFor ({}, 100000);
    EXPECT_GE (cores, 1);
    EXPECT_LE (cores, static_cast<int> (std::thread::hardware_concurrency()));
    EXPECT_EQ (jobsFor ({}, 1), 1);
    EXPECT_EQ (jobsFor ({}, 0), 1) << "at least one";
    // An explicit request is lowered to the file count but never raised to it: 8 jobs for 3 files
    // become 3, while 2 for 10 stay 2.
    EXPECT_EQ (jobsFor (8, 3), 3) << "never more than the files";
    EXPECT_EQ (jobsFor (2, 10), 2);
}
