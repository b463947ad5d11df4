/*
 * Lets tests run the render binary as a real process and inspect what it leaves on disk. A test
 * takes an empty folder, writes input audio there, runs the command with a working directory, then
 * reads the rendered files back with their format details. The helpers share nothing but the file
 * system.
 */
#include "tests/host/render/RenderTestSupport.h"

#include <cstdlib>
#include <sys/wait.h>

namespace morvane::testing
{
namespace
{
// Inside single quotes a POSIX shell expands nothing. An embedded quote has to close the string,
// appear escaped and reopen it: it's becomes 'it'\''s'.
juce::String quoted (const juce::String& text) { return "'" + text.replace ("'", "'\\''") + "'"; }
} // namespace

juce::File freshTestFolder()
{
    // Null outside a running test, so call this only from within one.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto name = juce::String (info->test_suite_name()) + "." + juce::String (info->name());
    // Parameterised test names contain slashes, which would otherwise create nested folders.
    auto folder =
        juce::File (MORVANE_TEST_ARTEFACTS_DIR).getChildFile ("render").getChildFile (name.replace ("/", "_"));
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample)
{
    // FileOutputStream appends to an existing file, so old content must go first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk()) << file.getFullPathName();
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    const auto extension = file.getFileExtension().toLowerCase();
    juce::AudioFormat& format = extension == ".flac"                          ? static_cast<juce::AudioFormat&> (flac)
                                : extension == ".aiff" || extension == ".aif" ? static_cast<juce::AudioFormat&> (aiff)
                                                                              : static_cast<juce::AudioFormat&> (wav);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
        stream.get(), sampleRate, static_cast<unsigned> (audio.getNumChannels()), bitsPerSample, {}, 0));
    ASSERT_NE (writer, nullptr);
    // The writer owns the stream once it has been created; releasing earlier would leak the stream
    // if creation failed.
    stream.release();
    if (audio.getNumSamples() > 0)
    {
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }
}

AudioFile readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    AudioFile result;
    // Not an ASSERT, since those need a void function; the caller gets a default result instead.
    EXPECT_NE (reader, nullptr) << file.getFullPathName();
    if (reader == nullptr)
        return result;
    result.audio.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&result.audio, 0, result.audio.getNumSamples(), 0, true, true);
    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = static_cast<int> (reader->bitsPerSample);
    // Bit depth alone cannot tell 32-bit integer from 32-bit float samples.
    result.isFloat = reader->usesFloatingPointData;
    return result;
}

CommandResult runRender (const juce::StringArray& arguments, const juce::File& workingDirectory)
{
    // Captured output goes beside the working directory, not inside it, so a render over that
    // folder does not meet these files.
    const auto outFile = workingDirectory.getSiblingFile (workingDirectory.getFileName() + ".stdout");
    const auto errFile = workingDirectory.getSiblingFile (workingDirectory.getFileName() + ".stderr");

    juce::String command =
        "cd " + quoted (workingDirectory.getFullPathName()) + " && " + quoted (MORVANE_RENDER_BINARY);
    for (const auto& argument : arguments)
        command << " " << quoted (argument);
    command << " --no-progress >" << quoted (outFile.getFullPathName()) << " 2>" << quoted (errFile.getFullPathName());

    const auto status = std::system (command.toRawUTF8());
    CommandResult result;
    // std::system returns an encoded wait status; -1 marks a run that did not exit normally.
    result.exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    result.out = outFile.loadFileAsString();
    result.err = errFile.loadFileAsString();
    outFile.deleteFile();
    errFile.deleteFile();
    return result;
}
} // namespace morvane::testing
