#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace morvane::render
{
/** Opens an input for rendering. Throws RenderError (bad input) naming the file and the reason:
    missing, unreadable, not audio, empty, more than two channels or an unsupported rate.
*/
std::unique_ptr<juce::AudioFormatReader> openInput (juce::AudioFormatManager& formats, const juce::File& file);

/** Reads blocks of a file as floats with the exact scale 1 / 2^(bits - 1) for integer data, so
    that writing them back at the same depth gives the very same samples. (JUCE's own float
    conversion scales by 1 / (2^31 - 1) one way and truncates the other, which loses one step
    on many samples.)
*/
class ExactReader
{
public:
    explicit ExactReader (juce::AudioFormatReader& reader);

    /** Fills the first numSamples of the buffer's channels from the file position on. */
    bool read (juce::AudioBuffer<float>& buffer, juce::int64 position, int numSamples);

private:
    juce::AudioFormatReader& reader;
    juce::HeapBlock<int> scratch;
    int scratchSize = 0;
};

/** The WAV bit depth that keeps the input's resolution: 16 or 24-bit PCM, otherwise 32-bit float. */
int outputBitDepth (const juce::AudioFormatReader& reader);

/** A WAV bit depth as the report names it: "16-bit PCM", "24-bit PCM" or "32-bit float". */
juce::String sampleFormatName (int bitsPerSample);

/** A key that is the same for every path of one existing file (following links): its device and
    inode; for a path where nothing exists, the path itself. */
juce::String fileIdentity (const juce::File& file);

/** True when both paths name one file (following links), or the same path where neither exists. */
bool isSameFile (const juce::File& a, const juce::File& b);

/** Makes sure the folder exists and takes new files. Throws RenderError (bad input) if not. */
void prepareOutputFolder (const juce::File& folder);

/** A WAV file written under a hidden temporary name beside the target and renamed over it only
    when complete, so a failed write never leaves a partial file or touches an existing one.
*/
class AtomicWavWriter
{
public:
    AtomicWavWriter (const juce::File& target, double sampleRate, int numChannels, int bitsPerSample);

    /** Appends numSamples of every channel from startSample on. */
    void write (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples);

    /** The samples of the last write as the file holds them, rounded and clipped to its format,
        in its first numSamples; exactly what reading the file back gives. */
    const juce::AudioBuffer<float>& lastWritten() const { return written; }

    /** Finishes the file and moves it into place. Throws RenderError on failure. */
    void commit();

    /** Samples that did not fit the integer format and were clipped. */
    juce::int64 clippedSamples() const { return clipped; }

private:
    juce::File target;
    juce::TemporaryFile temporary;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    int bitsPerSample;
    juce::HeapBlock<int> scratch;
    int scratchSize = 0;
    juce::AudioBuffer<float> written;
    juce::int64 clipped = 0;
};

/** Writes a PNG the same way: temporary file, then rename. Throws RenderError on failure. */
void writePngAtomically (const juce::Image& image, const juce::File& target);
} // namespace morvane::render
