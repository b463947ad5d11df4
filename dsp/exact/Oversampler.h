#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

namespace morvane
{
/** juce::dsp::Oversampling<float> without integer-latency compensation, with the same stages,
    filter designs, state and order of operations, so every sample it gives equals JUCE's, and so
    does the latency it reports.

    The half-band FIR stages keep their history in a straight buffer instead of shifting every tap
    at every sample, and compute four consecutive outputs side by side (each output still sums its
    taps one after the other, in JUCE's order), or sixteen and eight where the machine runs AVX2; the
    polyphase IIR stages run both channels of a stereo signal side by side. Both use SSE2 where the
    compiler offers it and JUCE's loops otherwise.
*/
class Oversampler
{
public:
    using FilterType = juce::dsp::Oversampling<float>::FilterType;

    /** As JUCE's constructor; `useIntegerLatency` must be false. */
    Oversampler (size_t numChannels, size_t factor, FilterType type, bool isMaximumQuality = true,
                 bool useIntegerLatency = false);
    ~Oversampler();

    void addOversamplingStage (FilterType type, float normalisedTransitionWidthUp, float stopbandAmplitudedBUp,
                               float normalisedTransitionWidthDown, float stopbandAmplitudedBDown);
    void addDummyOversamplingStage();
    void clearOversamplingStages();

    float getLatencyInSamples() const noexcept;
    size_t getOversamplingFactor() const noexcept { return factorOversampling; }

    /** Sizes the stages for blocks of at most this many samples (allocates) and resets them. */
    void initProcessing (size_t maximumNumberOfSamplesBeforeOversampling);
    void reset() noexcept;

    /** When the oversampler is one polyphase IIR stage and nothing else: that stage's allpass
        coefficients up and down (the direct path's sections, then the delayed path's), so that
        several such stages can run side by side elsewhere. False, leaving both empty, otherwise. */
    bool getPolyphaseCoefficients (std::vector<float>& up, std::vector<float>& down) const;

    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& inputBlock) noexcept;
    void processSamplesDown (juce::dsp::AudioBlock<float>& outputBlock) noexcept;

    struct Stage;

private:
    size_t numChannels;
    size_t factorOversampling = 1;
    bool isReady = false;
    std::vector<std::unique_ptr<Stage>> stages;

    JUCE_DECLARE_NON_COPYABLE (Oversampler)
};
} // namespace morvane
