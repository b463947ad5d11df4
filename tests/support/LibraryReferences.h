#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>

namespace morvane::testing
{
/** JUCE's own convolution holding one mono response, neither trimmed nor normalised, prepared again
    after the load so that the response is in use from the first block: the reference that the
    product's shared convolution is held to, bit for bit. */
inline std::unique_ptr<juce::dsp::Convolution> makeJuceConvolution (const juce::dsp::ProcessSpec& spec,
                                                                    const juce::AudioBuffer<float>& response)
{
    auto convolution = std::make_unique<juce::dsp::Convolution>();
    convolution->prepare (spec);
    convolution->loadImpulseResponse (juce::AudioBuffer<float> (response), spec.sampleRate,
                                      juce::dsp::Convolution::Stereo::no, juce::dsp::Convolution::Trim::no,
                                      juce::dsp::Convolution::Normalise::no);
    convolution->prepare (spec);
    return convolution;
}
} // namespace morvane::testing
