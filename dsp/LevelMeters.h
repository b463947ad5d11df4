#pragma once

#include "dsp/exact/IirCascade.h"

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace morvane
{
/** Per channel a ring of sums of squares over blocks of equal length, and the sum of its completed
    blocks: the slots in order from the first, the one being filled left out, added one by one from 0.

    That sum is kept rather than added up anew per reading: the part before the slot being filled only
    grows by the slot just completed, so only the slots after it are added again, and only when a block
    completes. Channel pairs that stand at the same place run side by side. prepare allocates; the rest
    does not.
*/
class BlockSquareSums
{
public:
    void prepare (int numChannels, int numSlots, int blockLength);
    void reset() noexcept;

    /** Adds the squares of the first `numSamples` samples of `numChannels` channels. With `step` > 1
        every `step` consecutive samples count as one, their sum of squares times `groupScale`.
        Returns true if a block of any channel completed. */
    bool add (const float* const* channels, int numChannels, int numSamples, int step, float groupScale) noexcept;

    /** The sum of the completed blocks of a prepared channel. */
    float getSum (int channel) const noexcept { return sums[static_cast<size_t> (channel)]; }

    int getNumChannels() const noexcept { return numChannels; }

private:
    void addChannel (int channel, const float* samples, int numSamples, int step, float groupScale) noexcept;
    void addPair (int channel, const float* first, const float* second, int numSamples, int step,
                  float groupScale) noexcept;
    /** Moves a channel on to its next slot, growing the part of its sum before that slot. */
    void completeBlock (int channel) noexcept;
    void updateSums() noexcept;

    int numChannels = 0, numSlots = 1, blockLength = 1;
    /** Slot-major: the slot of every channel side by side. */
    std::vector<float> ring;
    std::vector<int> writeIndex, samplesInBlock;
    /** Per channel: the sum of the slots before the one being filled, the whole sum, and whether a
        block completed since the sum was last updated. */
    std::vector<float> sumBeforeWriteIndex, sums;
    std::vector<char> changed;
};

/** Frequency-weighted, channel-summed short-term loudness over the last three seconds, in dB.

    Each channel is weighted by a 60 Hz first-order high-pass and a 1500 Hz high shelf, squared and
    summed into a ring of 600 blocks of 5 ms. A reading leaves out the block being filled, so it only
    changes when a block completes.
*/
class LoudnessMeter
{
public:
    /** Sizes the rings and the working copy for the given format and starts from silence. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Starts again from silence, keeping the prepared format. */
    void reset() noexcept;

    /** Adds a block (at most the prepared channel count and block size) to the measurement. */
    void process (const juce::AudioBuffer<float>& buffer) noexcept;

    /** Loudness of the last three seconds in dB; -200 before prepare or for silence. */
    float getLoudness() const noexcept;

private:
    int numChannels = 0;
    double sampleRate = 44100.0;
    bool ready = false;
    /** The high-pass and the high shelf, JUCE's IIR filters run by IirCascade. */
    IirCascade weighting;
    juce::AudioBuffer<float> weighted;
    int blockLength = 0;
    int blockCount = 600;
    /** Per channel the block sums of squared weighted samples. */
    BlockSquareSums history;
    /** The reading, updated when a block completes. */
    float loudness = -200.0f;

    void updateLoudness() noexcept;
};

/** Unweighted mean-square level of each channel over the last second, in dB.

    Like LoudnessMeter it keeps a ring (200 blocks of 5 ms) of block sums per channel. `process` can
    treat `step` consecutive samples as one measured sample, for blocks measured at an oversampled rate.
*/
class RmsMeter
{
public:
    /** Sizes the rings for the given channels and rate and starts from silence. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Starts again from silence, keeping the prepared format. */
    void reset() noexcept;

    /** Adds a block; every `step` consecutive samples count as one sample (their mean square). */
    void process (const juce::AudioBuffer<float>& buffer, int step) noexcept;

    /** Level of one channel over the last second in dB; -200 before prepare, for silence or for a
        channel that is not measured. */
    float getLevel (int channel) const noexcept;

private:
    int numChannels = 0;
    double sampleRate = 44100.0;
    bool ready = false;
    /** Counted in groups of `step` samples. */
    int blockLength = 0;
    int blockCount = 200;
    /** Per channel the block sums of mean squares. */
    BlockSquareSums history;
    /** The readings in dB, updated when a block completes. */
    std::vector<float> levels;

    void updateLevels() noexcept;
};
} // namespace morvane
