#include "dsp/SideChainNetwork.h"

#include "dsp/CrossoverBank.h"
#include "dsp/StageContext.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
void computeSideChainImpulse (juce::AudioBuffer<float>& impulse, const juce::AudioBuffer<float>& first,
                              const juce::AudioBuffer<float>& second)
{
    const int firstLength = first.getNumSamples();
    const int secondLength = second.getNumSamples();
    const int length = firstLength + secondLength < 3 ? 1 : firstLength + secondLength - 1;

    impulse.setSize (1, length);
    convolveInto (impulse.getWritePointer (0), length, { first.getReadPointer (0), firstLength },
                  { second.getReadPointer (0), secondLength });
}

SideChainBandPass designSideChainBandPass (double sampleRate)
{
    SideChainBandPass design;
    const double reciprocalRate = 1.0 / std::max (sampleRate, 1.0);

    design.lowPassLatency =
        designCrossoverPair (design.lowPass, design.lowPassComplement,
                             static_cast<float> (static_cast<double> (sideChainLowPassHz) * reciprocalRate));

    // The high-pass half of this pair is the one kept.
    design.highPassLatency =
        designCrossoverPair (design.highPassComplement, design.highPass,
                             static_cast<float> (static_cast<double> (sideChainHighPassHz) * reciprocalRate));

    computeSideChainImpulse (design.impulse, design.lowPass, design.highPass);
    return design;
}

//==============================================================================
SideChainNetwork::SideChainNetwork()
    : layerGain (std::exp (layerGainDb * decibelsToExponent))
{
}

void SideChainNetwork::prepare (const juce::dsp::ProcessSpec& spec)
{
    const auto channels = static_cast<int> (spec.numChannels);
    const auto blockSize = static_cast<int> (spec.maximumBlockSize);

    if (layer.getNumChannels() != channels || layer.getNumSamples() != blockSize)
        layer.setSize (channels, blockSize, false, false, false);

    taps.prepare (spec);
    bandPass.prepare (spec, 1);
    engine.prepare (spec);

    const auto design = designSideChainBandPass (spec.sampleRate);
    bandPass.setImpulseResponse (0, design.impulse.getReadPointer (0), design.impulse.getNumSamples());
    lowPassLatency = design.lowPassLatency;
    highPassLatency = design.highPassLatency;

    // The path runs through the centre of the taps, the band-pass's peak and the engine. Raising the
    // centre by the distance to the next whole sample makes it whole; the lags scale with it.
    const auto engineLatency = engine.getLatency();
    const auto spacing = tapSpacingInSamples (spec.sampleRate, tapSpacingMs);
    const auto centre = sideChainBaseDelayFor (spacing, tapSpread);
    const float path = ((engineLatency + centre) + lowPassLatency) + highPassLatency;
    const float fraction = std::ceil (path) - path;
    const auto wholeCentre = fraction + centre;

    tapSpacing = wholeCentre / (tapSpread + 1.0f);
    taps.setPattern (makeTapPattern (tapCount, tapDecay, tapSpread, tapSpacing), wholeCentre);
    // The working signal's delay: the layer's path summed in the order it is built.
    const float pathDelay = ((engineLatency + wholeCentre) + lowPassLatency) + highPassLatency;
    latency = std::ceil (path);

    mainPathDelay.setDelay (0, pathDelay);
    mainPathDelay.prepare (spec, 1, static_cast<int> (spec.sampleRate * 0.1));
}

void SideChainNetwork::reset() noexcept
{
    taps.reset();
    bandPass.reset();
    engine.reset();
    mainPathDelay.reset();
}

void SideChainNetwork::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto buffer = bufferOf (context.getOutputBlock());
    const auto n = buffer.getNumSamples();

    taps.process (buffer, layer);
    bandPass.process (layer, &layer, 1);

    juce::AudioBuffer<float>* const delayed[] = { &buffer };
    mainPathDelay.process (delayed);

    juce::AudioBuffer<float>* const layerOfTheEngine[] = { &layer };
    engine.process (layerOfTheEngine, n);

    // The layer lowered by its gain and added, in one pass; the same products and sums as applyGain
    // and then addFrom, which leave a layer marked clear out and copy into a buffer marked clear.
    if (layer.hasBeenCleared() || buffer.hasBeenCleared())
    {
        for (int ch = 0; ch < layer.getNumChannels(); ++ch)
            layer.applyGain (ch, 0, n, layerGain);

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.addFrom (ch, 0, layer, ch, 0, n, 1.0f);

        return;
    }

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* out = buffer.getWritePointer (ch);
        const auto* in = layer.getReadPointer (ch);

        for (int i = 0; i < n; ++i)
            out[i] = out[i] + in[i] * layerGain;
    }
}

} // namespace morvane
