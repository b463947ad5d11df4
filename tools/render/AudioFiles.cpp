/*
 * Checks and opens input files, reads them as floats, writes WAV and PNG results, and tests output
 * folders. openInput rejects what cannot be rendered before ExactReader pulls blocks from the
 * reader. AtomicWavWriter turns float blocks into the samples of the target format and keeps a
 * copy of what it stored. Its results, like the PNG's, grow in a temporary file that replaces the
 * target in a last step, so commit must follow the last write. ExactReader and AtomicWavWriter use
 * the same integer scale, and that keeps a read-write round trip exact.
 */
#include "tools/render/AudioFiles.h"

#include "tools/render/RenderError.h"
#include "tools/render/RenderOptions.h"

#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace morvane::render
{
namespace
{
// Being noreturn, this lets the checks in openInput run straight on: past the null test, the
// reader is known to exist. Its exitBadInput status sets these errors apart from the exitFailure
// that a failed write carries.
[[noreturn]] void refuse (const juce::File& file, const juce::String& reason)
{
    throw RenderError (file.getFullPathName() + ": " + reason, exitBadInput);
}
} // namespace

std::unique_ptr<juce::AudioFormatReader> openInput (juce::AudioFormatManager& formats, const juce::File& file)
{
    // The checks run from general to specific, so that the message names the real cause;
    // createReaderFor would return the same null for a missing, a locked and an empty file.
    if (file.isDirectory())
        refuse (file, "is a folder, not an audio file");
    if (!file.existsAsFile())
        refuse (file, "no such file");

    {
        // The inner scope closes this probe before the format reader opens the file itself.
        juce::FileInputStream probe (file);
        if (!probe.openedOk())
            refuse (file, "cannot be read (" + probe.getStatus().getErrorMessage() + ")");
    }
    if (file.getSize() == 0)
        refuse (file, "is empty (0 bytes)");

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        refuse (file, "is not audio that can be read (expected WAV, AIFF or FLAC)");

    const auto channels = static_cast<int> (reader->numChannels);
    if (channels < 1 || channels > 2)
        refuse (file, "has " + juce::String (channels) + " channels; only mono and stereo files can be rendered");
    if (reader->lengthInSamples <= 0)
        refuse (file, "holds no audio (0 samples)");
    if (!isSupportedSampleRate (reader->sampleRate))
        refuse (file, "is at " + rateText (reader->sampleRate) + " Hz; Morvane runs at "
                          + rateText (lowestSupportedRate) + " to " + rateText (highestSupportedRate) + " Hz");
    return reader;
}

ExactReader::ExactReader (juce::AudioFormatReader& source)
    : reader (source)
{
}

// Returns false if the reader fails, leaving the buffer untouched. The buffer needs at least the
// file's channels and numSamples samples; channels beyond the file's are not written.
bool ExactReader::read (juce::AudioBuffer<float>& buffer, juce::int64 position, int numSamples)
{
    const auto channels = static_cast<int> (reader.numChannels);
    jassert (buffer.getNumChannels() >= channels && buffer.getNumSamples() >= numSamples);
    // The scratch block grows but does not shrink. Losing its old contents in malloc is harmless,
    // as each call fills it anew.
    if (scratchSize < numSamples * channels)
    {
        scratchSize = numSamples * channels;
        scratch.malloc (static_cast<size_t> (scratchSize));
    }

    std::vector<int*> destinations (static_cast<size_t> (channels) + 1, nullptr);
    // Channels lie back to back, numSamples apart: with stereo blocks of 512, the right channel
    // starts at scratch index 512.
    for (int channel = 0; channel < channels; ++channel)
        destinations[static_cast<size_t> (channel)] = scratch.get() + channel * numSamples;
    if (!reader.read (destinations.data(), channels, position, numSamples, false))
        return false;

    for (int channel = 0; channel < channels; ++channel)
    {
        const auto* source = destinations[static_cast<size_t> (channel)];
        auto* destination = buffer.getWritePointer (channel);
        // A floating-point reader delivers the bits of floats in these int arrays, so they are
        // copied; converting them as numbers would give garbage. For integers, a 16-bit 16384
        // arrives as 16384 * 65536 = 2^30 and becomes 0.5.
        if (reader.usesFloatingPointData)
            std::memcpy (destination, source, sizeof (float) * static_cast<size_t> (numSamples));
        else
            // Integer data arrives left-justified in 32 bits: x / 2^31 is exact for 24 bits and fewer.
            for (int i = 0; i < numSamples; ++i)
                destination[i] = static_cast<float> (source[i]) * (1.0f / 2147483648.0f);
    }
    return true;
}

// Rounds up to the next depth written here: 8 bits become 16, 20 become 24. Integers above 24 bits
// share the value 32 with float input, and AtomicWavWriter stores 32 as float.
int outputBitDepth (const juce::AudioFormatReader& reader)
{
    if (reader.usesFloatingPointData || reader.bitsPerSample > 24)
        return 32;
    return reader.bitsPerSample > 16 ? 24 : 16;
}

juce::String sampleFormatName (int bitsPerSample)
{
    return bitsPerSample == 32 ? juce::String ("32-bit float") : juce::String (bitsPerSample) + "-bit PCM";
}

juce::String fileIdentity (const juce::File& file)
{
    struct stat info
    {
    };
    // stat follows symbolic links, and hard links share an inode, so both give the key of the one
    // file. The fallback path cannot collide with such a key, since an absolute path starts with a
    // slash and the key with a number.
    if (stat (file.getFullPathName().toRawUTF8(), &info) == 0)
        return juce::String (static_cast<juce::int64> (info.st_dev)) + ":"
               + juce::String (static_cast<juce::int64> (info.st_ino));
    return file.getFullPathName();
}

bool isSameFile (const juce::File& a, const juce::File& b) { return fileIdentity (a) == fileIdentity (b); }

void prepareOutputFolder (const juce::File& folder)
{
    if (folder.existsAsFile())
        refuse (folder, "cannot be written: it is a file, not a folder");
    if (!folder.isDirectory())
    {
        // createDirectory makes missing parent folders too.
        const auto result = folder.createDirectory();
        if (result.failed() || !folder.isDirectory())
            refuse (folder, "cannot be created (" + result.getErrorMessage() + ")");
    }

    // Permissions are not enough (a read-only file system, or root): try a real file.
    const auto probe = folder.getNonexistentChildFile (".morvane-write-test", ".tmp", false);
    // The probe takes a name that is not in use, so no existing file is overwritten or deleted by
    // the test.
    if (!probe.create().wasOk() || !probe.existsAsFile())
        refuse (folder, "cannot be written");
    probe.deleteFile();
}

// If the writer is destroyed without commit, or this constructor throws, the target stays as it
// was. Members go in reverse order, so writer closes its stream before temporary deletes the file;
// keep writer declared after temporary.
AtomicWavWriter::AtomicWavWriter (const juce::File& targetFile, double sampleRate, int numChannels, int bits)
    : target (targetFile)
    , temporary (targetFile, juce::TemporaryFile::useHiddenFile)
    , bitsPerSample (bits)
{
    auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());
    if (!stream->openedOk())
        throw RenderError (target.getFullPathName() + ": cannot be written (" + stream->getStatus().getErrorMessage()
                               + ")",
                           exitBadInput);

    juce::WavAudioFormat wav;
    writer.reset (
        wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned> (numChannels), bitsPerSample, {}, 0));
    if (writer == nullptr)
        throw RenderError (
            target.getFullPathName() + ": WAV cannot hold " + juce::String (bitsPerSample) + "-bit audio", exitFailure);
    // Ownership passes only on success: had createWriterFor returned null, the unique_ptr would
    // still have to delete the stream.
    stream.release(); // the writer owns it now
}

// Converts one block, channel by channel, into scratch for the file and into written for
// lastWritten, whose contents the next call replaces.
void AtomicWavWriter::write (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    const auto channels = buffer.getNumChannels();
    if (scratchSize < numSamples * channels)
    {
        scratchSize = numSamples * channels;
        scratch.malloc (static_cast<size_t> (scratchSize));
    }
    written.setSize (channels, numSamples, false, false, true);

    // The writer takes floats as their bits for float files, and left-justified 32-bit integers
    // otherwise; rounding at the file's own depth makes the read-write round trip exact.
    const auto steps = static_cast<double> (1 << (bitsPerSample - 1));
    const auto shift = 32 - bitsPerSample;
    // The extra null entry ends the list, as JUCE's writer expects a null-terminated array of
    // channels.
    std::vector<const int*> sources (static_cast<size_t> (channels) + 1, nullptr);
    for (int channel = 0; channel < channels; ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel, startSample);
        auto* destination = scratch.get() + channel * numSamples;
        auto* asWritten = written.getWritePointer (channel);
        sources[static_cast<size_t> (channel)] = destination;
        if (bitsPerSample == 32)
        {
            std::memcpy (destination, samples, sizeof (float) * static_cast<size_t> (numSamples));
            std::memcpy (asWritten, samples, sizeof (float) * static_cast<size_t> (numSamples));
            continue;
        }
        for (int i = 0; i < numSamples; ++i)
        {
            // At 16 bits steps is 32768: 0.5 becomes 16384 and reads back as 0.5, while 1.0
            // becomes 32768, is limited to 32767 and counts as clipped. -1.0 fits exactly.
            // Comparing after rounding means that rounding alone does not count as clipping.
            const auto scaled = std::round (static_cast<double> (samples[i]) * steps);
            const auto limited = juce::jlimit (-steps, steps - 1.0, scaled);
            clipped += limited != scaled ? 1 : 0;
            // The shift is done unsigned because shifting a negative int left is undefined before
            // C++20; -1 at 16 bits becomes 0xFFFF0000, the left-justified form.
            destination[i] = static_cast<int> (static_cast<juce::uint32> (static_cast<int> (limited)) << shift);
            asWritten[i] = static_cast<float> (limited / steps);
        }
    }

    if (!writer->write (sources.data(), numSamples))
        throw RenderError (target.getFullPathName() + ": writing failed (is the disk full?)", exitFailure);
}

// The writer must go before the rename, or the target could receive a file with an unfinished
// header. No write may follow, since writer is null from here on.
void AtomicWavWriter::commit()
{
    writer.reset(); // completes the header and closes the file
    if (!temporary.overwriteTargetFileWithTemporary())
        throw RenderError (target.getFullPathName() + ": could not move the finished file into place", exitFailure);
}

void writePngAtomically (const juce::Image& image, const juce::File& target)
{
    // On any throw below, the destructor of temporary removes the partial file and the target
    // keeps its old contents.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream stream (temporary.getFile());
        juce::PNGImageFormat png;
        if (!stream.openedOk() || !png.writeImageToStream (image, stream))
            throw RenderError (target.getFullPathName() + ": the plot cannot be written", exitFailure);
        // The stream buffers its output, so a full disk may show only at the flush; the status is
        // checked after it, and the scope then closes the file before the rename.
        stream.flush();
        if (stream.getStatus().failed())
            throw RenderError (target.getFullPathName() + ": the plot cannot be written", exitFailure);
    }
    if (!temporary.overwriteTargetFileWithTemporary())
        throw RenderError (target.getFullPathName() + ": could not move the plot into place", exitFailure);
}
} // namespace morvane::render
