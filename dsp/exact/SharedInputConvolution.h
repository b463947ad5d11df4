#pragma once

#include "dsp/CacheAligned.h"
#include "dsp/exact/FallbackFFT.h"

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

namespace morvane
{
/** Convolves one input with several mono impulse responses at once, each result into its own buffer.

    The algorithm and arithmetic are those of juce::dsp::Convolution with zero latency and a loaded
    mono response (uniformly partitioned overlap-add, the same juce::dsp::FFT, partitions, spectrum
    layout and order of operations, with JUCE's own FFT re-implemented where JUCE runs its fallback
    engine), so each output is bit-identical to what a prepared juce::dsp::Convolution gives for
    that response. The difference is that the transform of the
    input and the ring of past input spectra are computed once and shared by all responses rather
    than once per response, that the input is transformed where it is collected and each result
    from the spectrum as the inverse transform reads it (no copy, no rebuilding the mirror half in
    place), and that the multiply-accumulate runs in one pass with SSE2 or AVX2, with the same
    operations in the same order on every value.

    prepare and setImpulseResponse allocate; process does not.
*/
class SharedInputConvolution
{
public:
    /** Sizes everything for the block size and channel count; clears the responses and the state. */
    void prepare (const juce::dsp::ProcessSpec& spec, int numResponses);

    /** Sets response `index` (a copy is kept) and clears the state. */
    void setImpulseResponse (int index, const float* samples, int numSamples);

    void reset();

    /** Channel by channel, outputs[k] becomes the input convolved with response k. The outputs need
        the input's channel count and at least its length; one of them may be the input itself. */
    void process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>* outputs, int numOutputs);

private:
    struct Response
    {
        /** Spectra of the partitions, in the layout the multiply-accumulate expects. */
        std::vector<AlignedChannels> segments;
        int numInputSegments = 0;
        int indexStep = 0;
        /** Per channel: the summed older partitions, the spectrum and time signal of the last
            transform, and the overlap carried to the next block. */
        AlignedChannels accumulated, output, overlap;
    };

    void forwardTransform (const float* input, float* output) const noexcept;
    void prepareForConvolution (float* samples) const noexcept;
    void convolutionProcessingAndAccumulate (const float* accumulated, const float* input, const float* impulse,
                                             float* output) const noexcept;
    void inverseTransform (float* samples) const noexcept;
    void resizeInputRing();

    int blockSize = 0, fftSize = 0, numChannels = 0;
    std::unique_ptr<ConvolutionFFT> fft;
    /** The whole spectrum the inverse transform reads, rebuilt from each result. */
    mutable CacheAlignedVector<std::complex<float>> fullSpectrum;
    /** The cleared sum of older partitions that the first of them is added to. */
    CacheAlignedVector<float> zeros;
    std::vector<Response> responses;

    /** Per channel: the input collected for the current partition, and the ring of past input spectra
        (long enough for the response that reaches furthest back). */
    AlignedChannels inputData;
    std::vector<std::vector<AlignedChannels>> inputSegments;
    int numRingSegments = 0;
    int currentSegment = 0, inputDataPos = 0;
};
} // namespace morvane
