// Preparation: every buffer sized, every filter designed and every engine configured for the
// host's sample rate, block size and channel count, in a fixed order; then the latency report.

#include "plugin/MorvaneAudioProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
/** Resizes a working buffer only when its size differs; its contents need not survive. */
void sizeBuffer (juce::AudioBuffer<float>& buffer, int channels, int samples)
{
    if (buffer.getNumChannels() != channels || buffer.getNumSamples() != samples)
        buffer.setSize (channels, samples, false, false, false);
}

template <typename DelayLine>
void prepareDelayLine (DelayLine& line, int maximumDelay, const juce::dsp::ProcessSpec& spec)
{
    line.setMaximumDelayInSamples (maximumDelay);
    line.reset();
    line.prepare (spec);
}
} // namespace

void MorvaneAudioProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    // A host that asks for no rate or no block at all gets no new preparation; whatever was
    // prepared before stays in use.
    if (!(newSampleRate >= 1.0 && std::isfinite (newSampleRate)) || maximumExpectedSamplesPerBlock < 1)
        return;

    const auto* outputBus = getBus (false, 0);
    const auto newNumChannels = outputBus != nullptr ? outputBus->getNumberOfChannels() : 0;

    if (newSampleRate == sampleRate && newNumChannels == numChannels && maximumExpectedSamplesPerBlock == blockSize)
    {
        sampleRate = newSampleRate;
        numChannels = newNumChannels;
        blockSize = maximumExpectedSamplesPerBlock;

        if (prepared.load (std::memory_order_relaxed) == 1 && settingsChanged == 0)
        {
            settingsChanged = 0;
            return;
        }
    }
    else
    {
        settingsChanged = 1;
        sampleRate = newSampleRate;
        blockSize = maximumExpectedSamplesPerBlock;
        numChannels = newNumChannels;
    }

    sizeBuffer (dryBuffer, numChannels, blockSize);
    for (auto& band : bandBuffers)
        sizeBuffer (band, numChannels, blockSize);

    const juce::dsp::ProcessSpec spec { sampleRate, static_cast<juce::uint32> (blockSize),
                                        static_cast<juce::uint32> (numChannels) };

    bandConvolution.prepare (spec, numBands);

    crossoverFrequencies = morvane::crossoverFrequenciesHz;
    designCrossoverBank();

    // 4096 samples hold every pair delay up to 192 kHz; higher rates get the room they need so
    // the bank stays transparent.
    const auto pairDelaysNeeded = morvane::computePairDelays (crossoverLatencies);
    const auto longestPairDelay =
        static_cast<int> (*std::max_element (pairDelaysNeeded.begin(), pairDelaysNeeded.end()));
    for (auto& line : pairDelayLines)
    {
        if (line.getMaximumDelayInSamples() < longestPairDelay)
            line.setMaximumDelayInSamples (longestPairDelay);
        line.reset();
        line.prepare (spec);
    }

    const auto tenthOfASecond = static_cast<int> (sampleRate * 0.1);
    prepareDelayLine (dryDelay, tenthOfASecond, spec);
    prepareDelayLine (mainPathDelay, tenthOfASecond, spec);

    const auto fifthOfASecond = static_cast<int> (sampleRate * 0.2);
    for (size_t i = 0; i < tapDelaysPlus.size(); ++i)
    {
        sizeBuffer (tapBuffersPlus[i], numChannels, blockSize);
        sizeBuffer (tapBuffersMinus[i], numChannels, blockSize);
        prepareDelayLine (tapDelaysPlus[i], fifthOfASecond, spec);
        prepareDelayLine (tapDelaysMinus[i], fifthOfASecond, spec);
    }

    sideChainConvolution.prepare (spec, 1);

    for (auto& filter : eqFilters)
    {
        filter.prepare (spec);
        filter.reset();
    }

    tapSpacing = morvane::tapSpacingInSamples (sampleRate, tapSpacingMs);
    sideChainBaseDelay = morvane::sideChainBaseDelayFor (tapSpacing, tapSpread);
    updateTapGains();

    // Each engine configures itself from the settings it was given at construction.
    for (auto& engine : engines)
        engine.prepare (spec);

    updateParameters();

    // Every band engine delays its output by engine 7's oversampling latency in total.
    const auto bandLatency = engines[7].getOversamplingLatency();
    for (int k = 0; k < numEngines; ++k)
        engines[(size_t) k].setExtraDelay (k < 7 ? bandLatency - engines[(size_t) k].getOversamplingLatency() : 0.0f);

    eqSettings = morvane::eqSettingsFor (sampleRate);
    designEqFilters();

    outputGainMatcher.prepare (spec, { 4.0f, 10.0f, -10.0f, 0.2f });

    prepared.store (1, std::memory_order_relaxed);
    updateLatency();
    settingsChanged = 0;
}

void MorvaneAudioProcessor::releaseResources() {}

//==============================================================================
void MorvaneAudioProcessor::designCrossoverBank()
{
    // The latency update at the end of preparation derives the pair delays from these latencies;
    // no intermediate latency is reported to the host from here.
    morvane::designBandImpulses (sampleRate, crossoverFrequencies, crossoverLowPass, crossoverHighPass,
                                 crossoverLatencies, bandImpulses);

    for (int band = 0; band < numBands; ++band)
    {
        const auto& impulse = bandImpulses[(size_t) band];
        bandConvolution.setImpulseResponse (band, impulse.getReadPointer (0), impulse.getNumSamples());
    }
}

void MorvaneAudioProcessor::designEqFilters() { morvane::designEqFilters (eqFilters, eqSettings, sampleRate); }

void MorvaneAudioProcessor::updateTapGains()
{
    morvane::updateTapGains (tapCount, tapDecay, tapSpread, tapSpacing, tapGains, tapLags);
}

void MorvaneAudioProcessor::designSideChainFilter()
{
    sideChainLowPassHz = 3000.0f;
    sideChainHighPassHz = 325.0f;
    morvane::designSideChainResponse (sampleRate, sideChainLowPassHz, sideChainHighPassHz, sideChainLowPass,
                                      sideChainLowPassComplement, sideChainHighPass, sideChainHighPassComplement,
                                      sideChainImpulse, sideChainLowPassLatency, sideChainHighPassLatency);
    // The new response applies from the next block on, with the band-pass's past cleared.
    sideChainConvolution.setImpulseResponse (0, sideChainImpulse.getReadPointer (0), sideChainImpulse.getNumSamples());
    sideChainDesignRate = sampleRate;
}
