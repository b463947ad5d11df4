// The built VST3 and LV2 bundles in a real DAW: Ardour 7 without its window (ardour7-lua), with
// sessions built by ardour_session.lua and exported by Ardour itself. Each export is held to the
// recorded input by cross-correlation and to the other exports sample for sample.

#include "plugin/MorvaneAudioProcessor.h"
#include "tools/hosting/PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>

#ifndef MORVANE_TEST_ARTEFACTS_DIR
#define MORVANE_TEST_ARTEFACTS_DIR "test-artefacts"
#endif
#ifndef MORVANE_ARDOUR_SCRIPT
#define MORVANE_ARDOUR_SCRIPT "ardour_session.lua"
#endif

namespace
{
/** Debian's Ardour 7 keeps its helper programs and libraries here. */
const juce::File ardourLibraries ("/usr/lib/ardour7");
const juce::String vst3ClassId = "ABCDEF019182FAEB4D616E754E626639";
constexpr double sampleRate = 48000.0;
constexpr int reportedLatency = 879; // at 48 kHz, as every other host test sees it
constexpr float releaseMs = 150.0f;

/** A folder of its own for Ardour: its configuration, caches, plug-in folders and sessions; one
    for each test process (ctest runs each test in a process of its own, side by side). */
juce::File scratch()
{
    const auto filter = juce::String (::testing::GTEST_FLAG (filter))
                            .retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.");
    return juce::File (MORVANE_TEST_ARTEFACTS_DIR).getChildFile ("ardour").getChildFile (filter);
}
juce::File ardourHome() { return scratch().getChildFile ("home"); }
juce::File pluginFolder (const juce::String& format) { return scratch().getChildFile ("plugins-" + format); }

struct Result
{
    int exitCode = -1;
    juce::String output;
};

/** Runs a program with Ardour's environment: its own HOME, the bundles of this build only. */
Result runWithArdourEnvironment (juce::StringArray command, int timeoutSeconds = 240)
{
    juce::StringArray full { "env", "HOME=" + ardourHome().getFullPathName(),
                             "LV2_PATH=" + pluginFolder ("LV2").getFullPathName(),
                             "MORVANE_ARDOUR_VST3_PATH=" + pluginFolder ("VST3").getFullPathName(),
                             "LD_LIBRARY_PATH=" + ardourLibraries.getFullPathName() };
    full.addArray (command);

    Result result;
    juce::ChildProcess process;
    if (!process.start (full, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        result.output = "could not start " + command.joinIntoString (" ");
        return result;
    }
    result.output = process.readAllProcessOutput();
    if (!process.waitForProcessToFinish (timeoutSeconds * 1000))
    {
        process.kill();
        result.output << "\n(timed out)";
        return result;
    }
    result.exitCode = static_cast<int> (process.getExitCode());
    return result;
}

/** ardour7-lua with our session script and its arguments; a failure fails the test. */
bool runSessionScript (const juce::StringArray& arguments)
{
    juce::StringArray command { "ardour7-lua", MORVANE_ARDOUR_SCRIPT };
    command.addArray (arguments);
    const auto result = runWithArdourEnvironment (command);
    if (result.exitCode == 0 && !result.output.contains ("ERROR:"))
        return true;
    ADD_FAILURE() << command.joinIntoString (" ") << " exited with " << result.exitCode << ":\n"
                  << result.output.fromFirstOccurrenceOf ("ERROR:", true, false);
    return false;
}

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer (static_cast<int> (reader->numChannels),
                                     static_cast<int> (reader->lengthInSamples));
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

/** The lag (in samples, positive = later) at which `output` best matches `input`, by
    cross-correlation of channel 0 over a window in the middle, searched over +-maximumLag. */
int lagOf (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& input, int maximumLag = 2000)
{
    const int start = 24000, length = 24000;
    if (output.getNumSamples() < start + length + maximumLag || input.getNumSamples() < start + length + maximumLag)
        return std::numeric_limits<int>::min();

    const auto* x = input.getReadPointer (0);
    const auto* y = output.getReadPointer (0);
    int best = 0;
    double bestValue = -1.0;
    for (int lag = -maximumLag; lag <= maximumLag; ++lag)
    {
        double sum = 0.0;
        for (int i = start; i < start + length; ++i)
            sum += static_cast<double> (x[i]) * y[i + lag];
        if (std::abs (sum) > bestValue)
        {
            bestValue = std::abs (sum);
            best = lag;
        }
    }
    return best;
}

/** Largest difference from sample `from` on (both the same size, else infinity). */
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from = 0)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return INFINITY;
    float largest = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = from; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return largest;
}

/** Our saved state with the given Release and Bypass, as the LV2 stores it in a session. */
juce::String lv2StateString (float release, bool bypass)
{
    MorvaneAudioProcessor processor;
    auto& parameters = processor.getParameterState();
    auto* releaseParameter = parameters.getParameter ("release");
    releaseParameter->setValueNotifyingHost (releaseParameter->convertTo0to1 (release));
    parameters.getParameter ("bypass")->setValueNotifyingHost (bypass ? 1.0f : 0.0f);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state.toBase64Encoding();
}

/** Puts `state` into every LV2 state Ardour saved with the session in `folder`. */
bool replaceLv2State (const juce::File& folder, const juce::String& state)
{
    const auto key = "<" + morvane::hosting::lv2Uri() + ":StateString> \"";
    int replaced = 0;
    for (const auto& file : folder.getChildFile ("plugins").findChildFiles (juce::File::findFiles, true, "state.ttl"))
    {
        const auto text = file.loadFileAsString();
        if (!text.contains (key))
            continue;
        const auto before = text.upToFirstOccurrenceOf (key, true, false);
        const auto after = text.fromFirstOccurrenceOf (key, false, false).fromFirstOccurrenceOf ("\"", true, false);
        replaced += file.replaceWithText (before + state + after) ? 1 : 0;
    }
    return replaced > 0;
}

/** Ardour's sessions and exports for this build, made once for all the tests below. */
class ArdourSessions : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ready = false;
        if (!prepareArdour())
            return;

        recorded = scratch().getChildFile ("recorded");
        if (!runSessionScript ({ "record", recorded.getFullPathName(), "4" }))
            return;
        input = exportSession (recorded, "input");
        ready = input.getNumSamples() > 0;
    }

    void SetUp() override
    {
        if (!ready)
            GTEST_FAIL() << "Ardour could not be set up (see the first failure)";
    }

    /** Ardour's own configuration and plug-in folders holding only the bundles under test. */
    static bool prepareArdour()
    {
        if (!ardourLibraries.getChildFile ("ardour-vst3-scanner").existsAsFile())
        {
            ADD_FAILURE() << "no Ardour 7 at " << ardourLibraries.getFullPathName() << " (apt-get install ardour)";
            return false;
        }
        scratch().deleteRecursively();
        for (const auto& format : { "VST3", "LV2" })
            pluginFolder (format).createDirectory();
        const auto vst3 = morvane::hosting::builtBundle();
        const auto lv2 = morvane::hosting::builtLv2Bundle();
        if (!vst3.createSymbolicLink (pluginFolder ("VST3").getChildFile ("Morvane.vst3"), true)
            || !lv2.createSymbolicLink (pluginFolder ("LV2").getChildFile ("Morvane.lv2"), true))
        {
            ADD_FAILURE() << "could not link the bundles into " << scratch().getFullPathName();
            return false;
        }

        // Ardour exports with a preset: ours writes 32-bit float WAV at the session's rate.
        const auto presets = ardourHome().getChildFile (".config/ardour7/export");
        presets.createDirectory();
        presets.getChildFile ("morvane-float.preset")
            .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<ExportPreset id=\"8c1b7b64-1a4c-4ec9-9b77-63f8c4da6f0a\" name=\"WAV float\">\n"
                              "  <ExportFormat id=\"20b4ab09-6452-4cb3-bd66-b921cdbd2942\"/>\n"
                              "</ExportPreset>\n");

        // Ardour lists only VST3 plug-ins its scanner has indexed.
        const auto scan =
            runWithArdourEnvironment ({ ardourLibraries.getChildFile ("ardour-vst3-scanner").getFullPathName(), "-f",
                                        pluginFolder ("VST3").getChildFile ("Morvane.vst3").getFullPathName() });
        if (scan.exitCode != 0)
        {
            ADD_FAILURE() << "Ardour's VST3 scanner failed:\n" << scan.output;
            return false;
        }
        return true;
    }

    /** A copy of the recorded session with the plug-in inserted (Release and its own Bypass set
        where given), saved. */
    static juce::File makeSession (const juce::String& format, const juce::String& name,
                                   std::optional<float> release = {}, bool bypass = false)
    {
        const auto folder = scratch().getChildFile (format + "-" + name);
        folder.deleteRecursively();
        if (!recorded.copyDirectoryTo (folder))
        {
            ADD_FAILURE() << "could not copy the session to " << folder.getFullPathName();
            return {};
        }

        juce::StringArray arguments { "insert", folder.getFullPathName(), format,
                                      format == "LV2" ? morvane::hosting::lv2Uri() : vst3ClassId };
        // The VST3's parameters are Ardour controls (normalised); the LV2's are properties
        // that Ardour cannot set from a script, so its saved state is written instead.
        if (format == "VST3" && (release || bypass))
        {
            MorvaneAudioProcessor reference;
            const auto* parameter = reference.getParameterState().getParameter ("release");
            arguments.add (juce::String (parameter->convertTo0to1 (release.value_or (62.0f)), 9));
            if (bypass)
                arguments.add ("1");
        }
        if (!runSessionScript (arguments))
            return {};
        if (format == "LV2" && (release || bypass)
            && !replaceLv2State (folder, lv2StateString (release.value_or (62.0f), bypass)))
        {
            ADD_FAILURE() << "no LV2 state in the session at " << folder.getFullPathName();
            return {};
        }
        return folder;
    }

    /** The session's export (a fresh Ardour process each time). */
    static juce::AudioBuffer<float> exportSession (const juce::File& session, const juce::String& name,
                                                   const juce::StringArray& options = {})
    {
        if (session == juce::File())
            return {};
        const auto file = scratch().getChildFile ("exports").getChildFile (name + ".wav");
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::StringArray arguments { "export", session.getFullPathName(), file.getFullPathName() };
        arguments.addArray (options);
        if (!runSessionScript (arguments))
            return {};
        auto audio = readWav (file);
        EXPECT_GT (audio.getNumSamples(), 0) << "no export at " << file.getFullPathName();
        return audio;
    }

    static inline bool ready = false;
    static inline juce::File recorded;
    static inline juce::AudioBuffer<float> input;
};

/** Both formats, one after the other, in each test. */
const juce::StringArray formats { "VST3", "LV2" };
} // namespace

TEST_F (ArdourSessions, ExportsAreLatencyAlignedAndRepeatBitForBit)
{
    for (const auto& format : formats)
    {
        SCOPED_TRACE (format.toStdString());
        const auto session = makeSession (format, "default");
        const auto first = exportSession (session, format + "-default-1");
        const auto second = exportSession (session, format + "-default-2");
        const auto uncompensated = exportSession (session, format + "-uncompensated", { "nocompensation" });
        ASSERT_EQ (first.getNumSamples(), input.getNumSamples());

        const auto lag = lagOf (first, input);
        const auto rawLag = lagOf (uncompensated, input);
        std::cout << "  " << format << ": lag " << lag << " with latency compensation, " << rawLag << " without\n";
        EXPECT_EQ (lag, 0);
        EXPECT_EQ (rawLag, reportedLatency);
        EXPECT_GT (first.getMagnitude (0, first.getNumSamples()), 0.01f);
        EXPECT_EQ (largestDifference (first, second), 0.0f) << "two exports of the same session";
    }
}

TEST_F (ArdourSessions, TheHostsBypassAndThePlugInsOwnGiveTheInputInTime)
{
    for (const auto& format : formats)
    {
        SCOPED_TRACE (format.toStdString());
        const auto hostBypassed =
            exportSession (makeSession (format, "host-bypass"), format + "-host-bypass", { "hostbypass" });
        const auto ownBypassed = exportSession (makeSession (format, "own-bypass", {}, true), format + "-own-bypass");

        const auto hostLag = lagOf (hostBypassed, input);
        const auto ownLag = lagOf (ownBypassed, input);
        std::cout << "  " << format << ": lag " << hostLag << " with the host's bypass, " << ownLag
                  << " with the plug-in's own Bypass\n";
        EXPECT_EQ (hostLag, 0);
        EXPECT_EQ (ownLag, 0);
        // Bypassed from the start, the output is the input itself (the dry path is a plain delay,
        // which Ardour's compensation takes off again); an export's first latency's worth of
        // samples comes from before the session start, where the plug-in had no input yet.
        EXPECT_EQ (largestDifference (hostBypassed, input, reportedLatency), 0.0f);
        EXPECT_EQ (largestDifference (ownBypassed, input, reportedLatency), 0.0f);
    }
}

TEST_F (ArdourSessions, ASessionSavedAtAnotherReleaseRestoresToTheSameSound)
{
    std::map<juce::String, juce::AudioBuffer<float>> restored, atDefault;
    for (const auto& format : formats)
    {
        SCOPED_TRACE (format.toStdString());
        const auto session = makeSession (format, "release", releaseMs);
        const auto first = exportSession (session, format + "-release-1");
        const auto second = exportSession (session, format + "-release-2");
        atDefault[format] = exportSession (makeSession (format, "default"), format + "-default");
        ASSERT_GT (first.getNumSamples(), 0);
        EXPECT_EQ (largestDifference (first, second), 0.0f) << "two exports of the restored session";
        EXPECT_GT (largestDifference (first, atDefault[format]), 1.0e-3f) << "the restored Release makes no difference";
        restored[format] = first;
    }

    // Both formats run the same code and restore alike: the VST3 takes its state before its first
    // block, the LV2 after one. Ardour runs the two a little differently before an export, so
    // even unchanged sessions differ in the last bits; restored ones differ no more than that.
    const auto restoredDifference = largestDifference (restored["VST3"], restored["LV2"]);
    const auto defaultDifference = largestDifference (atDefault["VST3"], atDefault["LV2"]);
    std::cout << "  VST3 and LV2 exports differ by at most " << restoredDifference << " restored at " << releaseMs
              << " ms, " << defaultDifference << " at the default Release\n";
    EXPECT_LT (restoredDifference, 1.0e-4f);
    EXPECT_LT (defaultDifference, 1.0e-4f);
}
