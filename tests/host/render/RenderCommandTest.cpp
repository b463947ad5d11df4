// The real `morvane render` binary run against the built bundle.

#include "tests/host/render/RenderTestSupport.h"
#include "tools/render/DemoSignal.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace morvane::testing;

/** Loudness of a whole file measured here with libebur128 in one pass, apart from the tool's own
    streaming, block splitting and trimming, so a fault in any of those shows as a difference. */
struct Measured
{
    // Loudness in LUFS, range in LU and both peaks in dB, so they compare directly with the
    // report's figures.
    double integrated, range, truePeak, samplePeak;
};

// Decodes the file from disk and gives all of it to the library at once, so the figures describe
// what was written and not what the tool had in memory.
Measured measureFile (const juce::File& file)
{
    const auto decoded = readAudio (file);
    const auto& audio = decoded.audio;
    const auto channels = audio.getNumChannels();
    // The mode flags must name every figure read below, as libebur128 refuses a query whose mode
    // was not requested here. The state is owned by this function until ebur128_destroy.
    auto* state = ebur128_init (static_cast<unsigned> (channels), static_cast<unsigned long> (decoded.sampleRate),
                                EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK);
    // The library takes interleaved frames while the buffer keeps one array per channel. In
    // stereo, frame 3 of the right channel goes to index 3 * 2 + 1 = 7.
    std::vector<float> interleaved (static_cast<size_t> (audio.getNumSamples() * channels));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < channels; ++c)
            interleaved[static_cast<size_t> (i * channels + c)] = audio.getSample (c, i);
    // The count is in frames, not single samples, so it is not multiplied by the channels.
    ebur128_add_frames_float (state, interleaved.data(), static_cast<size_t> (audio.getNumSamples()));

    Measured m {};
    ebur128_loudness_global (state, &m.integrated);
    ebur128_loudness_range (state, &m.range);
    double peak = 0.0, samplePeak = 0.0;
    // The library gives peaks per channel as linear values. The file's peak is the largest of
    // them, turned into dB after the loop.
    for (unsigned c = 0; c < static_cast<unsigned> (channels); ++c)
    {
        double channelPeak = 0.0;
        ebur128_true_peak (state, c, &channelPeak);
        peak = std::max (peak, channelPeak);
        ebur128_sample_peak (state, c, &channelPeak);
        samplePeak = std::max (samplePeak, channelPeak);
    }
    m.truePeak = 20.0 * std::log10 (peak);
    m.samplePeak = 20.0 * std::log10 (samplePeak);
    // Frees the state, so it has to follow the last query.
    ebur128_destroy (&state);
    return m;
}

// Takes the one render out of a --json run. It uses EXPECT and not ASSERT because a fatal
// assertion cannot be used in a function that returns a value, so after a failure the caller still
// gets a var.
juce::var onlyRender (const CommandResult& result)
{
    const auto document = juce::JSON::parse (result.out);
    EXPECT_TRUE (document["renders"].isArray()) << result.out;
    EXPECT_EQ (document["renders"].size(), 1) << result.out;
    return document["renders"][0];
}

/** A short stereo test input: the start of the demo clip. */
juce::AudioBuffer<float> shortClip (double rate, int channels, double seconds = 4.0)
{
    return morvane::render::synthesiseDemo (rate, seconds, channels);
}

// Compares exactly, with no tolerance. The sizes are asserted first because the loop indexes both
// buffers by the first one's dimensions.
void expectSameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "channel " << c << " sample " << i;
}

/** Expects the report's figures for one side ("output_loudness", ...) to be those measured here. */
void expectFigures (const juce::var& render, const char* side, const Measured& measured)
{
    // The tolerance of 0.01 allows for small numerical differences between the streamed and the
    // one-pass measurement, not for a different signal.
    EXPECT_NEAR (static_cast<double> (render[side]["integrated_lufs"]), measured.integrated, 0.01) << side;
    EXPECT_NEAR (static_cast<double> (render[side]["loudness_range_lu"]), measured.range, 0.01) << side;
    EXPECT_NEAR (static_cast<double> (render[side]["true_peak_dbtp"]), measured.truePeak, 0.01) << side;
    EXPECT_NEAR (static_cast<double> (render[side]["sample_peak_dbfs"]), measured.samplePeak, 0.01) << side;
}

/** Names, sizes and times of everything in a folder, hidden files included (a temporary file left
    behind would show), to prove that nothing was written or touched. */
juce::StringArray snapshot (const juce::File& folder)
{
    juce::StringArray entries;
    // The listing includes folders as well as files, so a folder created and left empty changes
    // the snapshot too.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
    {
        const auto file = entry.getFile();
        // The modification time is in the entry so that a file rewritten with the same size is
        // noticed.
        entries.add (file.getRelativePathFrom (folder) + " " + juce::String (file.getSize()) + " "
                     + juce::String (file.getLastModificationTime().toMilliseconds()));
    }
    // Directory iteration has no promised order, so the entries are sorted before two snapshots
    // can be compared.
    entries.sort (false);
    return entries;
}
} // namespace

TEST (RenderCommand, ShortRenderKeepsTheFormatAndReportsTrueFigures)
{
    const auto folder = freshTestFolder();
    const auto input = folder.getChildFile ("clip.wav");
    writeAudio (input, shortClip (48000.0, 2), 48000.0, 24);

    // The relative paths are resolved against the test folder. The output name has a space, and
    // its folder is not made here, so the command has to create it.
    const auto result = runRender ({ "clip.wav", "-o", "rendered/clip out.wav", "--json" }, folder);
    ASSERT_EQ (result.exitStatus, 0) << result.err;
    EXPECT_TRUE (result.err.isEmpty()) << result.err;

    const auto output = folder.getChildFile ("rendered/clip out.wav");
    const auto in = readAudio (input);
    const auto out = readAudio (output);
    // The output was given no format, so rate, depth and sample type must come from the input.
    EXPECT_EQ (out.sampleRate, 48000.0);
    EXPECT_EQ (out.bitsPerSample, 24);
    EXPECT_FALSE (out.isFloat);
    ASSERT_EQ (out.audio.getNumChannels(), 2);
    ASSERT_EQ (out.audio.getNumSamples(), in.audio.getNumSamples()) << "same length as the input";
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < out.audio.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (out.audio.getSample (c, i)));

    const auto render = onlyRender (result);
    // The report gives the absolute path, although the command line had a relative one.
    EXPECT_EQ (render["output"].toString(), output.getFullPathName());
    EXPECT_EQ (static_cast<int> (render["channels"]), 2);
    EXPECT_EQ (static_cast<juce::int64> (render["samples"]), in.audio.getNumSamples());
    EXPECT_EQ (render["release"].toString(), "62.0ms") << "the plug-in's default";
    // The test fixes no latency value, only that it is not negative and that both units agree: 48
    // samples at 48000 Hz would have to read 1 ms.
    EXPECT_GE (static_cast<int> (render["latency_samples"]), 0);
    EXPECT_NEAR (static_cast<double> (render["latency_ms"]),
                 1000.0 * static_cast<int> (render["latency_samples"]) / 48000.0, 1.0e-9);
    EXPECT_GT (static_cast<double> (render["real_time_multiple"]), 0.0);

    // Both files are measured again from disk, so a report made from data other than the written
    // samples would differ.
    const auto measuredIn = measureFile (input);
    const auto measuredOut = measureFile (output);
    struct Figure
    {
        const char* side;
        const char* name;
        double expected;
    };
    for (const auto& f : { Figure { "input_loudness", "integrated_lufs", measuredIn.integrated },
                           Figure { "input_loudness", "loudness_range_lu", measuredIn.range },
                           Figure { "input_loudness", "true_peak_dbtp", measuredIn.truePeak },
                           Figure { "output_loudness", "integrated_lufs", measuredOut.integrated },
                           Figure { "output_loudness", "loudness_range_lu", measuredOut.range },
                           Figure { "output_loudness", "true_peak_dbtp", measuredOut.truePeak } })
        EXPECT_NEAR (static_cast<double> (render[f.side][f.name]), f.expected, 0.01) << f.side << " " << f.name;

    // Peak-to-loudness ratio is true peak minus integrated loudness, and the change is output
    // minus input. An input of -1 and -15 has 14 dB; an output of -3 and -14 has 11 dB, so the
    // change is -3. Four measured figures enter it, hence the wider tolerance.
    const auto plrChange =
        (measuredOut.truePeak - measuredOut.integrated) - (measuredIn.truePeak - measuredIn.integrated);
    EXPECT_NEAR (static_cast<double> (render["peak_to_loudness_change_db"]), plrChange, 0.02);

    // The text report says the same.
    const auto text = runRender ({ "clip.wav", "-o", "rendered/clip out.wav" }, folder);
    ASSERT_EQ (text.exitStatus, 0) << text.err;
    for (const auto* needle : { "latency", "samples", "LUFS", "dBTP", "peak-to-loudness", "real time" })
        EXPECT_TRUE (text.out.contains (needle)) << needle << " in:\n" << text.out;
    // The text shows one decimal, so the measured figure is rounded the same way before the
    // search.
    EXPECT_TRUE (text.out.contains (juce::String (measuredIn.integrated, 1) + " LUFS")) << text.out;
}

TEST (RenderCommand, AHotRenderReportsTheFileAsWrittenAndFloatKeepsItsPeaks)
{
    // A float input 6 dB over full scale: the plug-in keeps its loudness, so a 24-bit file clips.
    const auto folder = freshTestFolder();
    // The gain is about 1.995. The file is then written with 32 bits so that the input keeps its
    // values above full scale instead of clipping before the render.
    auto hot = shortClip (48000.0, 2, 3.0);
    hot.applyGain (juce::Decibels::decibelsToGain (6.0f));
    writeAudio (folder.getChildFile ("hot.wav"), hot, 48000.0, 32);

    const auto asFloat = runRender ({ "hot.wav", "-o", "float.wav", "--format", "float", "--json" }, folder);
    ASSERT_EQ (asFloat.exitStatus, 0) << asFloat.err;
    EXPECT_TRUE (asFloat.err.isEmpty()) << "nothing clipped, nothing to warn of: " << asFloat.err;
    const auto floatRender = onlyRender (asFloat);
    const auto floatFile = readAudio (folder.getChildFile ("float.wav"));
    EXPECT_TRUE (floatFile.isFloat);
    EXPECT_EQ (floatRender["output_format"].toString(), "float");
    EXPECT_EQ (static_cast<int> (floatRender["clipped_samples"]), 0);
    const auto floatMeasured = measureFile (folder.getChildFile ("float.wav"));
    EXPECT_GT (floatMeasured.samplePeak, 1.0) << "the peaks above full scale are in the file";
    // Writing float changes no sample, so the figures before writing and those of the file must
    // both match the same measurement.
    expectFigures (floatRender, "output_loudness", floatMeasured);
    expectFigures (floatRender, "output_before_writing", floatMeasured);

    // The same stream in 24 bits: what clips is counted, and the report is the clipped file's.
    juce::int64 overFullScale = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < floatFile.audio.getNumSamples(); ++i)
        {
            // A 24-bit sample has the steps -8388608 to 8388607. A float of exactly 1.0 rounds to
            // 8388608 and counts as clipped, while -1.0 just fits. The float render serves as the
            // unclipped stream for this count.
            const auto steps = std::round (static_cast<double> (floatFile.audio.getSample (c, i)) * 8388608.0);
            overFullScale += steps > 8388607.0 || steps < -8388608.0 ? 1 : 0;
        }
    // Makes sure there is plenty to clip, or the checks on the count and the warning below would
    // prove little.
    ASSERT_GT (overFullScale, 100);

    const auto as24 = runRender ({ "hot.wav", "-o", "24.wav", "--format", "24", "--json" }, folder);
    ASSERT_EQ (as24.exitStatus, 0) << as24.err;
    const auto render24 = onlyRender (as24);
    const auto file24 = readAudio (folder.getChildFile ("24.wav"));
    EXPECT_EQ (file24.bitsPerSample, 24);
    EXPECT_FALSE (file24.isFloat);
    EXPECT_EQ (render24["output_format"].toString(), "24");
    EXPECT_EQ (static_cast<juce::int64> (render24["clipped_samples"]), overFullScale);
    const auto measured24 = measureFile (folder.getChildFile ("24.wav"));
    // The two sides now differ: the output figures belong to the clipped file, while those before
    // writing still match the float render.
    expectFigures (render24, "output_loudness", measured24);
    expectFigures (render24, "output_before_writing", floatMeasured);
    // Stored samples cannot pass full scale in 24 bits. This holds for the sample peak alone, as
    // the true peak between samples may still be above 0.
    EXPECT_LE (measured24.samplePeak, 0.0);
    for (const auto& needle : { juce::String (overFullScale) + " samples", juce::String ("--format float") })
        EXPECT_TRUE (as24.err.contains (needle)) << needle << " in: " << as24.err;

    // The printed report shows both, with the count.
    const auto text = runRender ({ "hot.wav", "-o", "24.wav", "--format", "24" }, folder);
    ASSERT_EQ (text.exitStatus, 0) << text.err;
    // The true peak before writing is above 0 dBTP, so the printed figure carries a plus sign,
    // which is part of the text searched for.
    for (const auto& needle :
         { juce::String ("before writing"), juce::String (overFullScale) + " samples clipped",
           juce::String (measured24.truePeak, 1) + " dBTP", "+" + juce::String (floatMeasured.truePeak, 1) + " dBTP" })
        EXPECT_TRUE (text.out.contains (needle)) << needle << " in:\n" << text.out;
}

TEST (RenderCommand, BypassedRenderIsTheInputSampleForSample)
{
    struct Case
    {
        const char* file;
        double rate;
        int channels, bits;
        const char* block;
    };
    // Mixes rates, channel counts, depths, containers and block sizes. Blocks of 100 and 333
    // samples are there because a host may use sizes that are not powers of two, and a wrong split
    // or trim would shift the output.
    for (const auto& c : { Case { "in.wav", 48000.0, 2, 24, "512" }, Case { "in.wav", 44100.0, 1, 16, "100" },
                           Case { "in.wav", 96000.0, 2, 32, "64" }, Case { "in.wav", 192000.0, 2, 24, "4096" },
                           Case { "in.flac", 88200.0, 2, 24, "256" }, Case { "in.aiff", 44100.0, 2, 16, "333" } })
    {
        SCOPED_TRACE (juce::String (c.file) + ", " + juce::String (c.rate) + " Hz, " + juce::String (c.channels)
                      + " ch, " + juce::String (c.bits) + " bit, block " + c.block);
        const auto folder = freshTestFolder();
        const auto input = folder.getChildFile (c.file);
        writeAudio (input, shortClip (c.rate, c.channels, 1.5), c.rate, c.bits);

        // Latency compensation stays on here, so the delay of the bypassed plug-in has to be
        // trimmed exactly for the samples to line up.
        const auto result = runRender ({ c.file, "--bypass", "--block", c.block, "--json" }, folder);
        ASSERT_EQ (result.exitStatus, 0) << result.err;
        EXPECT_EQ (static_cast<int> (onlyRender (result)["channels"]), c.channels);
        EXPECT_TRUE (static_cast<bool> (onlyRender (result)["bypass"]));

        // The reference is the input as read back, not the generated clip, since writing it with
        // 16 or 24 bits has already rounded the samples.
        const auto in = readAudio (input);
        // With no -o the render goes beside the input as a WAV, also for FLAC and AIFF inputs,
        // with the input's extension replaced by .morvane.wav.
        const auto out = readAudio (folder.getChildFile ("in.morvane.wav"));
        EXPECT_EQ (out.sampleRate, c.rate);
        EXPECT_EQ (out.bitsPerSample, c.bits);
        // A depth of 32 means float samples in these files, and the output has to keep that too.
        EXPECT_EQ (out.isFloat, c.bits == 32);
        expectSameSamples (in.audio, out.audio);
    }
}

TEST (RenderCommand, WithoutCompensationTheOutputIsTheRawDelayedStream)
{
    const auto folder = freshTestFolder();
    const auto input = folder.getChildFile ("in.wav");
    // Float samples pass through unrounded, so the shifted comparison below can be exact.
    writeAudio (input, shortClip (48000.0, 2, 1.0), 48000.0, 32);

    const auto result =
        runRender ({ "in.wav", "-o", "raw.wav", "--bypass", "--no-latency-compensation", "--json" }, folder);
    ASSERT_EQ (result.exitStatus, 0) << result.err;
    const auto render = onlyRender (result);
    EXPECT_FALSE (static_cast<bool> (render["latency_compensated"]));
    // The shift is taken from the report, so this checks the reported latency against the delay
    // really found in the audio.
    const auto latency = static_cast<int> (render["latency_samples"]);

    // Bypass delays the input by the reported latency: the raw stream is the input shifted by it.
    const auto in = readAudio (input).audio;
    const auto out = readAudio (folder.getChildFile ("raw.wav")).audio;
    // The length stays that of the input, so with nothing trimmed the last samples of the delayed
    // stream, as many as the latency, are not in the file.
    ASSERT_EQ (out.getNumSamples(), in.getNumSamples());
    // With a latency of 64, for instance, output samples 0 to 63 must be zero and sample 64 must
    // equal input sample 0.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (c, i), i < latency ? 0.0f : in.getSample (c, i - latency)) << c << " " << i;
}

TEST (RenderCommand, ReleaseIsSetOnTheHostedPlugin)
{
    const auto folder = freshTestFolder();
    writeAudio (folder.getChildFile ("in.wav"), shortClip (48000.0, 2, 0.5), 48000.0, 24);

    // Covers both ends of the accepted range, 10 and 300, and a value between them. The second
    // text of a pair is what the report must show, with one decimal and the unit.
    for (const auto& [given, shown] : { std::pair<const char*, const char*> { "120", "120.0ms" },
                                        std::pair<const char*, const char*> { "10", "10.0ms" },
                                        std::pair<const char*, const char*> { "300", "300.0ms" } })
    {
        const auto result = runRender ({ "in.wav", "--release", given, "--json" }, folder);
        ASSERT_EQ (result.exitStatus, 0) << result.err;
        EXPECT_EQ (onlyRender (result)["release"].toString(), shown);
    }
}

TEST (RenderCommand, PlotIsAPictureOfTheRender)
{
    const auto folder = freshTestFolder();
    writeAudio (folder.getChildFile ("in.wav"), shortClip (48000.0, 2, 6.0), 48000.0, 24);

    // The pictures folder does not exist yet, so the command has to make it. No -o is given, as
    // the picture is separate from the render.
    const auto result = runRender ({ "in.wav", "--plot", "pictures/loudness.png", "--json" }, folder);
    ASSERT_EQ (result.exitStatus, 0) << result.err;
    const auto png = folder.getChildFile ("pictures/loudness.png");
    EXPECT_EQ (onlyRender (result)["plot"].toString(), png.getFullPathName());

    const auto image = juce::ImageFileFormat::loadFrom (png);
    // Decoding the file proves that it is a real image, and it must succeed before the size means
    // anything.
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1200);
    EXPECT_EQ (image.getHeight(), 720);
}

TEST (RenderCommand, DemoRendersIntoOutWithNothingClipped)
{
    const auto folder = freshTestFolder();
    // With no arguments the command renders its built-in clip and puts the clip, the render and
    // the picture in the out folder.
    const auto result = runRender ({}, folder);
    ASSERT_EQ (result.exitStatus, 0) << result.err;
    EXPECT_TRUE (result.err.isEmpty()) << "no clipping or other warning: " << result.err;

    const auto clip = readAudio (folder.getChildFile ("out/demo.wav"));
    const auto rendered = readAudio (folder.getChildFile ("out/demo.morvane.wav"));
    EXPECT_EQ (clip.audio.getNumChannels(), 2);
    // The clip's own rate is used, so the test does not depend on which rate the demo is written
    // at.
    EXPECT_EQ (clip.audio.getNumSamples(), static_cast<int> (morvane::render::demoSeconds * clip.sampleRate));
    EXPECT_EQ (rendered.audio.getNumSamples(), clip.audio.getNumSamples());
    EXPECT_EQ (rendered.sampleRate, clip.sampleRate);
    EXPECT_TRUE (rendered.isFloat) << "the demo's render keeps the peaks the plug-in makes";
    EXPECT_TRUE (result.out.contains ("nothing clipped")) << result.out;
    // The clip itself stays within full scale, so peaks above it in the render would come from the
    // processing.
    EXPECT_LE (clip.audio.getMagnitude (0, clip.audio.getNumSamples()), 1.0f);
    EXPECT_TRUE (folder.getChildFile ("out/demo.loudness.png").existsAsFile());
    EXPECT_TRUE (result.out.contains ("demo.morvane.wav")) << result.out;
    EXPECT_TRUE (result.out.contains ("latency")) << result.out;
}

TEST (RenderCommand, BadInputIsRefusedNamingTheFileAndNothingIsWritten)
{
    struct Case
    {
        const char* name;
        // Fills the case's empty folder before the run. The arguments are relative to that same
        // folder.
        std::function<void (const juce::File&)> setUp;
        juce::StringArray arguments;
        juce::StringArray expected; // all must appear in stderr
        // Defaults to false, so a case names it only when it relies on file permissions.
        bool needsNonRoot = false;
    };

    // A quiet sine whose step is fixed in radians per sample, so it works at any rate. The channel
    // number shifts the phase to make the channels differ, and a length of 0 s gives a buffer with
    // no samples.
    auto clip = [] (double rate, int channels, double seconds)
    {
        juce::AudioBuffer<float> audio (channels, static_cast<int> (rate * seconds));
        audio.clear();
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (c, i, 0.1f * std::sin (0.05f * static_cast<float> (i + c)));
        return audio;
    };
    // Writes a valid good.wav, so that a case fails for its own reason and not because of the
    // audio. The folder passed in must already exist.
    auto good = [clip] (const juce::File& f)
    { writeAudio (f.getChildFile ("good.wav"), clip (48000.0, 2, 0.2), 48000.0, 24); };

    const std::vector<Case> cases {
        { "missing file", good, { "nothing.wav" }, { "nothing.wav", "no such file" } },
        { "every file of a batch unreadable",
          [] (const juce::File& f)
          {
              // One file has content that is not audio and the other has no bytes, so each needs
              // its own message. Because every input fails, the whole run counts as refused.
              f.getChildFile ("songs").createDirectory();
              f.getChildFile ("songs/a.wav").replaceWithText ("not audio");
              f.getChildFile ("songs/b.flac").create();
          },
          { "songs" },
          { "a.wav", "is not audio", "b.flac", "is empty", "2 of 2 inputs failed" } },
        { "a folder with nothing to render",
          [] (const juce::File& f)
          {
              // The folder holds a subfolder, a text file and an earlier render. None of them is
              // an input without -r, so the message suggests that option.
              f.getChildFile ("songs/sub").createDirectory();
              f.getChildFile ("songs/notes.txt").replaceWithText ("x");
              f.getChildFile ("songs/old.morvane.wav").replaceWithText ("x");
          },
          { "songs" },
          { "songs: holds no WAV, AIFF or FLAC files", "-r renders its subfolders" } },
        { "a folder with -o",
          [good] (const juce::File& f)
          {
              // The songs folder has to exist before the valid file is written into it.
              f.getChildFile ("songs").createDirectory();
              good (f.getChildFile ("songs"));
          },
          { "songs", "-o", "x.wav" },
          { "songs: is a folder", "use --out-dir" } },
        { "an empty folder",
          [] (const juce::File& f) { f.getChildFile ("folder.wav").createDirectory(); },
          { "folder.wav" },
          { "folder.wav", "holds no WAV, AIFF or FLAC files" } },
        { "not audio",
          [] (const juce::File& f) { f.getChildFile ("notes.wav").replaceWithText ("these are my notes\n"); },
          { "notes.wav" },
          { "notes.wav", "is not audio" } },
        { "empty file",
          [] (const juce::File& f) { f.getChildFile ("empty.wav").create(); },
          { "empty.wav" },
          { "empty.wav", "is empty" } },
        { "three channels",
          [clip] (const juce::File& f)
          { writeAudio (f.getChildFile ("three.wav"), clip (48000.0, 3, 0.1), 48000.0, 16); },
          { "three.wav" },
          { "three.wav", "has 3 channels" } },
        { "no samples",
          [clip] (const juce::File& f)
          { writeAudio (f.getChildFile ("none.wav"), clip (48000.0, 2, 0.0), 48000.0, 16); },
          { "none.wav" },
          { "none.wav", "holds no audio" } },
        { "rate too low",
          [clip] (const juce::File& f)
          { writeAudio (f.getChildFile ("low.wav"), clip (32000.0, 2, 0.1), 32000.0, 16); },
          { "low.wav" },
          { "low.wav", "32000 Hz", "44100 to 192000" } },
        { "rate too high",
          [clip] (const juce::File& f)
          { writeAudio (f.getChildFile ("high.wav"), clip (384000.0, 1, 0.1), 384000.0, 24); },
          { "high.wav" },
          { "high.wav", "384000 Hz" } },
        { "output is the input",
          good,
          { "good.wav", "-o", "good.wav" },
          { "good.wav", "overwrite the input", "refused" } },
        { "output is the input through a link",
          [good] (const juce::File& f)
          {
              good (f);
              // Makes link.wav a symbolic link to good.wav. The two paths differ as text, so the
              // command has to follow the link to see that they are one file.
              f.getChildFile ("good.wav").createSymbolicLink (f.getChildFile ("link.wav"), true);
          },
          { "good.wav", "-o", "link.wav" },
          { "link.wav", "overwrite the input" } },
        { "output folder is a file",
          [good] (const juce::File& f)
          {
              good (f);
              // A plain file takes the name that the command needs for its output folder.
              f.getChildFile ("taken").replaceWithText ("x");
          },
          { "good.wav", "--out-dir", "taken" },
          { "taken", "it is a file" } },
        { "output folder inside a file",
          [good] (const juce::File& f)
          {
              good (f);
              // The output folder would lie below a plain file, so creating it fails in the file
              // system, unlike the case above, where the folder itself is the file.
              f.getChildFile ("taken").replaceWithText ("x");
          },
          { "good.wav", "-o", "taken/sub/out.wav" },
          { "taken/sub", "cannot be created" } },
        { "two outputs to one name",
          [good] (const juce::File& f)
          {
              // Both inputs are called good.wav in different folders, so in one output folder both
              // would become mixes/good.morvane.wav and the second would replace the first.
              good (f);
              f.getChildFile ("b").createDirectory();
              good (f.getChildFile ("b"));
          },
          { "good.wav", "b/good.wav", "--out-dir", "mixes" },
          { "would both be written to", "good.morvane.wav" } },
        { "one output for two inputs", good, { "good.wav", "good.wav", "-o", "x.wav" }, { "use --out-dir" } },
        { "release out of range", good, { "good.wav", "--release", "400" }, { "--release", "between 10 and 300" } },
        { "no such plug-in", good, { "good.wav", "--plugin", "Nothing.vst3" }, { "Nothing.vst3", "no VST3 bundle" } },
        { "unreadable file",
          [good] (const juce::File& f)
          {
              good (f);
              f.getChildFile ("good.wav").setReadOnly (true);
              // Mode 0 removes the read permission as well. The snapshots still work, because size
              // and time come from the folder's entry and do not need the file to be opened.
              chmod (f.getChildFile ("good.wav").getFullPathName().toRawUTF8(), 0);
          },
          { "good.wav" },
          { "good.wav", "cannot be read" },
          true },
        { "read-only output folder",
          [good] (const juce::File& f)
          {
              good (f);
              f.getChildFile ("locked").createDirectory();
              // Mode 0555 lets the folder be listed and entered but allows no new file in it, so
              // the snapshots can still walk it while writing fails.
              chmod (f.getChildFile ("locked").getFullPathName().toRawUTF8(), 0555);
          },
          { "good.wav", "--out-dir", "locked" },
          { "locked", "cannot be written" },
          true },
    };

    // Permission bits do not stop root, so for root the commands in the two marked cases would
    // succeed and the case would fail wrongly.
    const bool root = geteuid() == 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (c.needsNonRoot && root)
        {
            // The skip is printed, so a run as root shows which cases were not tested.
            std::cout << "[ NOTE ] '" << c.name << "' needs a user whom permissions bind; running as root\n";
            continue;
        }
        const auto folder = freshTestFolder().getChildFile ("BadInput");
        folder.createDirectory();
        c.setUp (folder);
        // Taken after the set-up, so that any difference later comes from the command alone.
        const auto before = snapshot (folder);

        const auto result = runRender (c.arguments, folder);
        // Status 2 means that nothing was rendered. A batch in which some inputs succeed ends with
        // 1 instead, as a later test checks.
        EXPECT_EQ (result.exitStatus, 2) << result.err;
        for (const auto& needle : c.expected)
            EXPECT_TRUE (result.err.contains (needle)) << "'" << needle << "' in: " << result.err;
        EXPECT_TRUE (result.err.startsWith ("morvane render: ")) << result.err;
        // Errors go to stderr alone, so a reader of the standard output gets no partial report.
        EXPECT_TRUE (result.out.isEmpty()) << result.out;
        EXPECT_EQ (snapshot (folder), before) << "nothing written or touched";
        // Gives the locked folder its write permission back once the check is done. In the other
        // cases there is no such path, so the call fails and changes nothing.
        chmod (folder.getChildFile ("locked").getFullPathName().toRawUTF8(), 0755);
    }
}

namespace
{
/** A folder of inputs in every format, a subfolder, and files a folder render must leave alone. */
void makeSongFolder (const juce::File& songs)
{
    struct Song
    {
        const char* name;
        double rate;
        int channels, bits;
        double seconds;
    };
    // Five files lie at the top, one in a subfolder and one in a hidden folder. The hidden one is
    // valid audio, so a recursive render that wrongly took it would show as an extra output. The
    // extensions include upper case and both AIFF spellings.
    const Song songList[] = { { "a.wav", 48000.0, 2, 24, 4.0 },        { "b.flac", 44100.0, 1, 16, 3.0 },
                              { "c.aiff", 96000.0, 2, 24, 2.0 },       { "d.WAV", 44100.0, 2, 32, 3.5 },
                              { "e.aif", 48000.0, 2, 16, 1.0 },        { "sub/f.wav", 48000.0, 2, 24, 2.5 },
                              { ".hidden/g.wav", 48000.0, 2, 24, 0.5 } };
    for (const auto& song : songList)
    {
        const auto file = songs.getChildFile (song.name);
        // The parent has to be made first, as sub and .hidden do not exist yet.
        file.getParentDirectory().createDirectory();
        writeAudio (file, shortClip (song.rate, song.channels, song.seconds), song.rate, song.bits);
    }
    // These three hold text, so a render that took one of them as input would fail and change the
    // exit status.
    songs.getChildFile ("notes.txt").replaceWithText ("not audio, and not named as audio\n");
    songs.getChildFile ("a.morvane.wav").replaceWithText ("an earlier render, left alone\n");
    songs.getChildFile (".h.wav").replaceWithText ("hidden, left alone\n");
}

// Lists the files but not the folders, hidden ones included, as sorted relative names, so that the
// result can be compared with a list written in order.
juce::StringArray filesBelow (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry :
         juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::no))
        names.add (entry.getFile().getRelativePathFrom (folder));
    names.sort (false);
    return names;
}
} // namespace

TEST (RenderCommand, AFolderRendersInBatchesBitForBitAsOneFileAtATime)
{
    const auto folder = freshTestFolder();
    const auto songs = folder.getChildFile ("songs");
    makeSongFolder (songs);

    // The same files rendered one command each, the reference for every batch below.
    const juce::StringArray top { "a", "b", "c", "d", "e" };
    for (const auto& name : juce::StringArray { "a.wav", "b.flac", "c.aiff", "d.WAV", "e.aif", "sub/f.wav" })
    {
        // Each render goes flat into the folder single, the one from the subfolder too. That works
        // because no two of the songs share a base name.
        const auto result = runRender ({ "songs/" + name, "--out-dir", "single" }, folder);
        ASSERT_EQ (result.exitStatus, 0) << name << ": " << result.err;
    }

    struct Case
    {
        juce::StringArray arguments;
        juce::StringArray expected; // files below the output folder
    };
    const Case cases[] = {
        { { "songs", "--out-dir", "batch4", "--jobs", "4" },
          { "a.morvane.wav", "b.morvane.wav", "c.morvane.wav", "d.morvane.wav", "e.morvane.wav" } },
        { { "songs", "--out-dir", "batch1", "--jobs", "1" },
          { "a.morvane.wav", "b.morvane.wav", "c.morvane.wav", "d.morvane.wav", "e.morvane.wav" } },
        { { "songs", "-r", "--out-dir", "batchR" },
          { "a.morvane.wav", "b.morvane.wav", "c.morvane.wav", "d.morvane.wav", "e.morvane.wav",
            "sub/f.morvane.wav" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto result = runRender (c.arguments, folder);
        ASSERT_EQ (result.exitStatus, 0) << result.err;
        // Finds the output folder as the argument after --out-dir, so the case does not have to
        // name it twice.
        const auto out = folder.getChildFile (c.arguments[c.arguments.indexOf ("--out-dir") + 1]);
        // An exact list, so an extra file such as a leftover or a render of a hidden input fails
        // as surely as a missing one.
        EXPECT_EQ (filesBelow (out), c.expected);
        // The folder part is dropped for the reference, so sub/f.morvane.wav is compared with
        // single/f.morvane.wav. The whole files are compared, headers included, so neither the
        // number of jobs nor the other files may influence a render.
        for (const auto& name : c.expected)
            EXPECT_TRUE (out.getChildFile (name).hasIdenticalContentTo (folder.getChildFile ("single").getChildFile (
                juce::File::createFileWithoutCheckingPath (name).getFileName())))
                << name << " differs from its render on its own";
        // A report per file and a summary line for the batch.
        EXPECT_TRUE (result.out.contains ("a.wav -> " + out.getChildFile ("a.morvane.wav").getFullPathName()))
            << result.out;
        // The newline before the number ties it to the start of a line, so 15 files could not pass
        // for 5.
        EXPECT_TRUE (result.out.contains ("\n" + juce::String (c.expected.size()) + " files, ")) << result.out;
        EXPECT_TRUE (result.out.endsWith ("x real time\n")) << result.out;
    }

    // Without --out-dir each render goes next to its file, and the folder's other files stay as they were.
    const auto before = filesBelow (songs);
    const auto beside = runRender ({ "songs", "--json" }, folder);
    ASSERT_EQ (beside.exitStatus, 0) << beside.err;
    // Without -r the file in the subfolder is left out, so five renders are expected.
    const auto document = juce::JSON::parse (beside.out);
    EXPECT_EQ (document["renders"].size(), 5);
    EXPECT_EQ (static_cast<int> (document["summary"]["files"]), 5);
    EXPECT_EQ (static_cast<int> (document["summary"]["failed"]), 0);
    // The seconds of audio in the five top files add up to 13.5, whatever their rates.
    EXPECT_NEAR (static_cast<double> (document["summary"]["audio_seconds"]), 4.0 + 3.0 + 2.0 + 3.5 + 1.0, 1.0e-9);
    EXPECT_GT (static_cast<double> (document["summary"]["real_time_multiple"]), 0.0);
    for (const auto& name : top)
        EXPECT_TRUE (songs.getChildFile (name + ".morvane.wav")
                         .hasIdenticalContentTo (folder.getChildFile ("single/" + name + ".morvane.wav")))
            << name;
    // Taking out the five renders should leave the earlier listing. That also removes
    // a.morvane.wav, which was there before the run, so it is put back and the list is sorted
    // again.
    auto after = filesBelow (songs);
    for (const auto& name : top)
        after.removeString (name + ".morvane.wav");
    after.add ("a.morvane.wav"); // the earlier render it replaced
    after.sort (false);
    EXPECT_EQ (after, before);
}

TEST (RenderCommand, AFileThatFailsIsNamedAndTheOthersFinish)
{
    const auto folder = freshTestFolder();
    const auto songs = folder.getChildFile ("songs");
    songs.createDirectory();
    writeAudio (songs.getChildFile ("1 good.wav"), shortClip (48000.0, 2, 1.0), 48000.0, 24);
    // Two inputs fail for different reasons, one by its content and one by its rate of 32000 Hz,
    // and they stand between and after good ones, so a batch that stopped at the first error would
    // miss the third file.
    songs.getChildFile ("2 broken.wav").replaceWithText ("this is not a WAV file\n");
    writeAudio (songs.getChildFile ("3 good.flac"), shortClip (44100.0, 1, 1.0), 44100.0, 16);
    writeAudio (songs.getChildFile ("4 slow.wav"), shortClip (32000.0, 2, 0.5), 32000.0, 16);

    for (const auto* jobs : { "1", "3" })
    {
        SCOPED_TRACE (juce::String ("--jobs ") + jobs);
        // Each job count gets its own output folder, so the second run cannot pass on files left
        // by the first.
        const auto out = folder.getChildFile (juce::String ("out") + jobs);
        const auto result = runRender ({ "songs", "--out-dir", out.getFileName(), "--jobs", jobs }, folder);
        // Status 1 tells a partly failed batch from one in which nothing was rendered, which ends
        // with 2.
        EXPECT_EQ (result.exitStatus, 1) << "some rendered, some failed: " << result.err;
        EXPECT_TRUE (result.err.contains (songs.getChildFile ("2 broken.wav").getFullPathName() + ": is not audio"))
            << result.err;
        EXPECT_TRUE (result.err.contains (songs.getChildFile ("4 slow.wav").getFullPathName() + ": is at 32000 Hz"))
            << result.err;
        EXPECT_TRUE (result.err.contains ("2 of 4 inputs failed")) << result.err;
        // The failed inputs leave no output file behind, not even an empty one.
        EXPECT_EQ (filesBelow (out), juce::StringArray ({ "1 good.morvane.wav", "3 good.morvane.wav" }));
        // The first number counts the files rendered, not the four given, and the failures are
        // counted apart.
        EXPECT_TRUE (result.out.contains ("2 files, ") && result.out.contains (", 2 failed")) << result.out;
    }

    // The JSON document names the failures too.
    const auto json = runRender ({ "songs/2 broken.wav", "songs/1 good.wav", "--out-dir", "json", "--json" }, folder);
    EXPECT_EQ (json.exitStatus, 1);
    const auto document = juce::JSON::parse (json.out);
    // The broken file is given first, yet the good one is still rendered. Failures have their own
    // array, so the renders hold just the one that succeeded.
    EXPECT_EQ (document["renders"].size(), 1);
    ASSERT_EQ (document["failures"].size(), 1) << json.out;
    // The failure names its input by the absolute path, although a relative one was given.
    EXPECT_EQ (document["failures"][0]["input"].toString(), songs.getChildFile ("2 broken.wav").getFullPathName());
    EXPECT_TRUE (document["failures"][0]["error"].toString().contains ("is not audio"));
}
