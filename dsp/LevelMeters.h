#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

/** Frequency-weighted, channel-summed short-term loudness over the last three seconds, in dB.

    Each channel is weighted by a 60 Hz first-order high-pass and a 1500 Hz high shelf, squared and
    summed into a ring of 600 blocks of 5 ms. A reading leaves out the block being filled, so it only
    changes when a block completes.
*/
class LoudnessMeter
{
public:
    /** Sizes the rings and the working copy for the spec and starts from silence. */
    void prepare (const juce::dsp::ProcessSpec& spec) noexcept;

    /** Starts again from silence, keeping the prepared format. */
    void reset() noexcept;

    /** Adds a block (at most the prepared channel count and block size) to the measurement. */
    void process (const juce::AudioBuffer<float>& buffer) noexcept;

    /** Loudness of the last three seconds in dB; -200 before prepare or for silence. */
    float getLoudness() const noexcept;

private:
    using Filter = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

    int numChannels = 0;
    double sampleRate = 44100.0;
    bool ready = false;
    Filter highPass;
    Filter highShelf;
    juce::AudioBuffer<float> weighted;
    int blockLength = 0;
    int blockCount = 600;
    std::vector<int> samplesInBlock;
    std::vector<int> writeIndex;
    /** Per channel a ring of block sums of squared weighted samples. */
    juce::AudioBuffer<float> history;
};

/** Unweighted mean-square level of each channel over the last second, in dB.

    Like LoudnessMeter it keeps a ring (200 blocks of 5 ms) of block sums per channel. `process` can
    treat `step` consecutive samples as one measured sample, for blocks measured at an oversampled rate.
*/
class RmsMeter
{
public:
    /** Sizes the rings for the spec's channels and rate and starts from silence. */
    void prepare (const juce::dsp::ProcessSpec& spec) noexcept;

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
    std::vector<int> samplesInBlock;
    std::vector<int> writeIndex;
    /** Per channel a ring of block sums of mean squares. */
    juce::AudioBuffer<float> history;
};
