#include "dsp/exact/SharedInputConvolution.h"

#include "dsp/Lanes.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
using FVO = juce::FloatVectorOperations;

namespace
{
// The multiply-accumulate of juce::dsp::Convolution on spectra with the real parts in the first half
// and the imaginary parts in the second; JUCE's four vector passes give each value
//   re = (accumulated re + a.re b.re) - a.im b.im and im = (accumulated im + a.re b.im) + a.im b.re,
// which one pass here computes in the same order, up to the last whole vector; it gives back the
// first bin it left.
struct MultiplyAccumulate
{
    template <typename L>
    static MORVANE_LANES_INLINE int run (const float* accumulated, const float* input, const float* impulse,
                                         float* output, int half) noexcept
    {
        using V = typename L::Value;
        int i = 0;

        for (; i + L::width <= half; i += L::width)
        {
            V inRe, inIm, irRe, irIm, sumRe, sumIm;
            lanes::load (inRe, input + i);
            lanes::load (inIm, input + half + i);
            lanes::load (irRe, impulse + i);
            lanes::load (irIm, impulse + half + i);
            lanes::load (sumRe, accumulated + i);
            lanes::load (sumIm, accumulated + half + i);
            lanes::store (output + i, V ((sumRe + inRe * irRe) - inIm * irIm));
            lanes::store (output + half + i, V ((sumIm + inRe * irIm) + inIm * irRe));
        }

        return i;
    }
};

#if MORVANE_CONVOLUTION_USES_FALLBACK_FFT
// The spectrum JUCE's convolution hands its inverse transform, built from a result in the
// multiply-accumulate's layout: bin k = (re[k], im[k]) below half, its conjugate mirrored above, bin 0
// with a zero imaginary part and the Nyquist bin (samples[size], -samples[size + 1]), conjugated as
// the inverse transform conjugates it. JUCE rebuilds the mirror in place twice over and negates the
// imaginary parts twice on the way, which leaves the same bits. It returns the first bin of the
// lower half it left to the plain loop (the upper half is all done, bar the fixed bins 0 and half).
struct BuildSpectrum
{
    template <typename L>
    static MORVANE_LANES_INLINE int run (const float* samples, std::complex<float>* spectrum, int size) noexcept
    {
        using V = typename L::Value;
        const int half = size / 2;
        if (half % L::width != 0)
            return 0;

        auto* out = reinterpret_cast<float*> (spectrum);

        for (int k = 0; k < half; k += L::width)
        {
            V low, high;
            lanes::zip (L::load (samples + k), L::load (samples + half + k), low, high);
            L::store (out + 2 * k, low);
            L::store (out + 2 * k + L::width, high);

            // Bins size - k - 1 down to size - k - width from k + 1 up to k + width (bin half is
            // fixed afterwards).
            lanes::zip (L::load (samples + k + 1), V (-L::load (samples + half + k + 1)), low, high);
            L::store (out + 2 * (size - k - L::width), lanes::reversePairs (high));
            L::store (out + 2 * (size - k - L::width / 2), lanes::reversePairs (low));
        }
        return half;
    }
};
#endif
} // namespace

void SharedInputConvolution::prepare (const juce::dsp::ProcessSpec& spec, int numResponses)
{
    // The partition sizes juce::dsp::Convolution picks for a zero-latency engine of this block size.
    blockSize = juce::nextPowerOfTwo (static_cast<int> (std::max (1u, spec.maximumBlockSize)));
    fftSize = blockSize > 128 ? 2 * blockSize : 4 * blockSize;
    numChannels = static_cast<int> (std::min (2u, std::max (1u, spec.numChannels)));
    fft = std::make_unique<ConvolutionFFT> (juce::roundToInt (std::log2 (fftSize)));
    fullSpectrum.assign (static_cast<size_t> (fftSize), {});
    zeros.assign (static_cast<size_t> (fftSize + 1), 0.0f);

    responses.assign (static_cast<size_t> (std::max (0, numResponses)), {});
    inputData.setSize (numChannels, fftSize);

    for (auto& response : responses)
    {
        response.accumulated.setSize (numChannels, 2 * fftSize);
        response.output.setSize (numChannels, 2 * fftSize);
        response.overlap.setSize (numChannels, fftSize);
        setImpulseResponse (static_cast<int> (&response - responses.data()), nullptr, 0);
    }

    resizeInputRing();
    reset();
}

void SharedInputConvolution::setImpulseResponse (int index, const float* samples, int numSamples)
{
    if (!juce::isPositiveAndBelow (index, static_cast<int> (responses.size())) || fft == nullptr)
        return;

    // JUCE replaces an empty response by a unit impulse.
    const float unit = 1.0f;
    if (samples == nullptr || numSamples < 1)
    {
        samples = &unit;
        numSamples = 1;
    }

    auto& response = responses[static_cast<size_t> (index)];
    const auto step = static_cast<size_t> (fftSize - blockSize);
    const auto length = static_cast<size_t> (numSamples);
    const auto numSegments = length / step + 1;
    response.numInputSegments = static_cast<int> (blockSize > 128 ? numSegments : 3 * numSegments);
    response.indexStep = response.numInputSegments / static_cast<int> (numSegments);
    response.segments.assign (numSegments, AlignedChannels (1, 2 * fftSize));

    size_t position = 0;

    for (auto& segment : response.segments)
    {
        segment.clear();
        auto* data = segment.getWritePointer (0);

        if (&segment == &response.segments.front())
            data[0] = 1.0f;

        FVO::copy (data, samples + position, static_cast<int> (std::min (step, length - position)));
        fft->performRealOnlyForwardTransform (data);
        prepareForConvolution (data);
        position += step;
    }

    resizeInputRing();
    reset();
}

void SharedInputConvolution::resizeInputRing()
{
    numRingSegments = 1;
    for (const auto& response : responses)
        numRingSegments = std::max (numRingSegments, response.numInputSegments);

    inputSegments.resize (static_cast<size_t> (numChannels));
    // A new block size changes the spectra's length even where the ring keeps its count.
    for (auto& ring : inputSegments)
        if (static_cast<int> (ring.size()) != numRingSegments || ring.front().getNumSamples() != 2 * fftSize)
            ring.assign (static_cast<size_t> (numRingSegments), AlignedChannels (1, 2 * fftSize));
}

void SharedInputConvolution::reset()
{
    inputData.clear();

    for (auto& ring : inputSegments)
        for (auto& segment : ring)
            segment.clear();

    for (auto& response : responses)
    {
        response.accumulated.clear();
        response.output.clear();
        response.overlap.clear();
    }

    currentSegment = 0;
    inputDataPos = 0;
}

void SharedInputConvolution::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>* outputs,
                                      int numOutputs)
{
    const int channels = std::min (numChannels, input.getNumChannels());
    const int numSamples = input.getNumSamples();
    const int count = std::min (numOutputs, static_cast<int> (responses.size()));

    for (int processed = 0; processed < numSamples;)
    {
        const bool inputDataWasEmpty = inputDataPos == 0;
        const int toProcess = std::min (numSamples - processed, blockSize - inputDataPos);

        for (int ch = 0; ch < channels; ++ch)
        {
            auto* collected = inputData.getWritePointer (ch);
            FVO::copy (collected + inputDataPos, input.getReadPointer (ch, processed), toProcess);

            auto& ring = inputSegments[static_cast<size_t> (ch)];
            auto* spectrum = ring[static_cast<size_t> (currentSegment)].getWritePointer (0);
            forwardTransform (collected, spectrum);
            prepareForConvolution (spectrum);

            for (int k = 0; k < count; ++k)
            {
                auto& response = responses[static_cast<size_t> (k)];
                auto* accumulated = response.accumulated.getWritePointer (ch);
                auto* output = response.output.getWritePointer (ch);

                // The older partitions change only when a new partition starts. JUCE clears their sum
                // and adds each to it; the first one here adds to the zeros it would have cleared.
                const bool hasOlderPartitions = response.segments.size() > 1;

                if (inputDataWasEmpty && hasOlderPartitions)
                {
                    const float* sum = zeros.data();
                    auto index = currentSegment;

                    for (size_t i = 1; i < response.segments.size(); ++i)
                    {
                        index += response.indexStep;
                        if (index >= numRingSegments)
                            index -= numRingSegments;

                        convolutionProcessingAndAccumulate (sum, ring[static_cast<size_t> (index)].getReadPointer (0),
                                                            response.segments[i].getReadPointer (0), accumulated);
                        sum = accumulated;
                    }
                }

                // JUCE copies the sum of the older partitions into the output first and adds to it there.
                convolutionProcessingAndAccumulate (hasOlderPartitions ? accumulated : zeros.data(), spectrum,
                                                    response.segments.front().getReadPointer (0), output);
                inverseTransform (output);

                FVO::add (outputs[k].getWritePointer (ch, processed), output + inputDataPos,
                          response.overlap.getReadPointer (ch, inputDataPos), toProcess);
            }
        }

        inputDataPos += toProcess;

        if (inputDataPos == blockSize)
        {
            inputData.clear();
            inputDataPos = 0;

            for (int k = 0; k < count; ++k)
            {
                auto& response = responses[static_cast<size_t> (k)];

                for (int ch = 0; ch < channels; ++ch)
                {
                    auto* output = response.output.getWritePointer (ch);
                    auto* overlap = response.overlap.getWritePointer (ch);
                    FVO::add (output + blockSize, overlap + blockSize, fftSize - 2 * blockSize);
                    FVO::copy (overlap, output + blockSize, fftSize - blockSize);
                }
            }

            currentSegment = currentSegment > 0 ? currentSegment - 1 : numRingSegments - 1;
        }

        processed += toProcess;
    }
}

//==============================================================================
// The spectrum layout of juce::dsp::Convolution: real parts in the first half, imaginary parts in
// the second, so that the complex multiply-accumulate is four vector operations.
void SharedInputConvolution::prepareForConvolution (float* samples) const noexcept
{
    const auto half = static_cast<size_t> (fftSize / 2);
    const auto size = static_cast<size_t> (fftSize);

    for (size_t i = 0; i < half; i++)
        samples[i] = samples[i << 1];

    samples[half] = 0;

    for (size_t i = 1; i < half; i++)
        samples[i + half] = -samples[((size - i) << 1) + 1];
}

void SharedInputConvolution::convolutionProcessingAndAccumulate (const float* accumulated, const float* input,
                                                                 const float* impulse, float* output) const noexcept
{
    const auto half = fftSize / 2;
    int i = lanes::runWidest<MultiplyAccumulate> (accumulated, input, impulse, output, half);

    for (; i < half; ++i)
    {
        output[i] = (accumulated[i] + input[i] * impulse[i]) - input[half + i] * impulse[half + i];
        output[half + i] = (accumulated[half + i] + input[i] * impulse[half + i]) + input[half + i] * impulse[i];
    }

    output[fftSize] = accumulated[fftSize] + input[fftSize] * impulse[fftSize];
}

void SharedInputConvolution::forwardTransform (const float* input, float* output) const noexcept
{
#if MORVANE_CONVOLUTION_USES_FALLBACK_FFT
    fft->performRealOnlyForwardTransform (input, output);
#else
    FVO::copy (output, input, fftSize);
    fft->performRealOnlyForwardTransform (output);
#endif
}

void SharedInputConvolution::inverseTransform (float* samples) const noexcept
{
    const auto half = static_cast<size_t> (fftSize / 2);
    const auto size = static_cast<size_t> (fftSize);

#if MORVANE_CONVOLUTION_USES_FALLBACK_FFT
    auto* spectrum = fullSpectrum.data();
    // Whole registers where the half is a multiple of their width, else SSE2's, else none.
    auto k = static_cast<size_t> (lanes::runWidest<BuildSpectrum> (samples, spectrum, fftSize));
    if (k == 0)
        k = static_cast<size_t> (lanes::runSse2<BuildSpectrum, lanes::Sse2> (samples, spectrum, fftSize));

    for (; k < half; ++k)
    {
        spectrum[k] = { samples[k], samples[half + k] };
        spectrum[size - k - 1] = { samples[k + 1], -samples[half + k + 1] };
    }

    spectrum[0] = { samples[0], 0.0f };
    spectrum[half] = { samples[size], -samples[size + 1] };
    fft->performRealOnlyInverseTransform (spectrum, samples);
#else
    // JUCE's own steps: the mirror half rebuilt in the interleaved spectrum, then the inverse.
    for (size_t i = 1; i < half; i++)
    {
        samples[(size - i) << 1] = samples[i];
        samples[((size - i) << 1) + 1] = -samples[half + i];
    }

    samples[1] = 0.f;

    for (size_t i = 1; i < half; i++)
    {
        samples[i << 1] = samples[(size - i) << 1];
        samples[(i << 1) + 1] = -samples[((size - i) << 1) + 1];
    }

    fft->performRealOnlyInverseTransform (samples);
#endif
}
} // namespace morvane
