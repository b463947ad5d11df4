#include "dsp/exact/SharedInputConvolution.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
using FVO = juce::FloatVectorOperations;

void SharedInputConvolution::prepare (const juce::dsp::ProcessSpec& spec, int numResponses)
{
    // The partition sizes juce::dsp::Convolution picks for a zero-latency engine of this block size.
    blockSize = juce::nextPowerOfTwo (static_cast<int> (std::max (1u, spec.maximumBlockSize)));
    fftSize = blockSize > 128 ? 2 * blockSize : 4 * blockSize;
    numChannels = static_cast<int> (std::min (2u, std::max (1u, spec.numChannels)));
    fft = std::make_unique<ConvolutionFFT> (juce::roundToInt (std::log2 (fftSize)));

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
    response.segments.assign (numSegments, juce::AudioBuffer<float> (1, 2 * fftSize));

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
            ring.assign (static_cast<size_t> (numRingSegments), juce::AudioBuffer<float> (1, 2 * fftSize));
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
            FVO::copy (spectrum, collected, fftSize);
            fft->performRealOnlyForwardTransform (spectrum);
            prepareForConvolution (spectrum);

            for (int k = 0; k < count; ++k)
            {
                auto& response = responses[static_cast<size_t> (k)];
                auto* accumulated = response.accumulated.getWritePointer (ch);
                auto* output = response.output.getWritePointer (ch);

                // The older partitions change only when a new partition starts.
                if (inputDataWasEmpty)
                {
                    FVO::fill (accumulated, 0.0f, fftSize + 1);
                    auto index = currentSegment;

                    for (size_t i = 1; i < response.segments.size(); ++i)
                    {
                        index += response.indexStep;
                        if (index >= numRingSegments)
                            index -= numRingSegments;

                        convolutionProcessingAndAccumulate (ring[static_cast<size_t> (index)].getReadPointer (0),
                                                            response.segments[i].getReadPointer (0), accumulated);
                    }
                }

                FVO::copy (output, accumulated, fftSize + 1);
                convolutionProcessingAndAccumulate (spectrum, response.segments.front().getReadPointer (0), output);
                updateSymmetricFrequencyDomainData (output);
                fft->performRealOnlyInverseTransform (output);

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

void SharedInputConvolution::convolutionProcessingAndAccumulate (const float* input, const float* impulse,
                                                                 float* output) const noexcept
{
    const auto half = fftSize / 2;

    FVO::addWithMultiply (output, input, impulse, half);
    FVO::subtractWithMultiply (output, &(input[half]), &(impulse[half]), half);

    FVO::addWithMultiply (&(output[half]), input, &(impulse[half]), half);
    FVO::addWithMultiply (&(output[half]), &(input[half]), impulse, half);

    output[fftSize] += input[fftSize] * impulse[fftSize];
}

void SharedInputConvolution::updateSymmetricFrequencyDomainData (float* samples) const noexcept
{
    const auto half = static_cast<size_t> (fftSize / 2);
    const auto size = static_cast<size_t> (fftSize);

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
}
} // namespace morvane
