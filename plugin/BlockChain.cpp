// The audio path, run once per host block on the audio thread: mid/side, side-chain layer,
// equaliser, eight bands through their engines, recombination, output engine, treble shelf,
// decoding, loudness matching and the latency-compensated bypass.

#include "plugin/MorvaneAudioProcessor.h"

#include "dsp/InputGuard.h"

#include <algorithm>
#include <cmath>

namespace
{
/** Gains in dB become factors as exp (dB × ln 10 / 20), with ln 10 / 20 as a float. */
constexpr float decibelsToExponent = 0.115129255f;

/** The treble shelf runs only below this rate. */
constexpr double trebleShelfMaximumRate = 60000.0;

void processInPlace (ThiranDelayLine& line, juce::AudioBuffer<float>& buffer)
{
    juce::dsp::AudioBlock<float> block (buffer);
    line.process (juce::dsp::ProcessContextReplacing<float> (block));
}

void processInPlace (LinearDelayLine& line, juce::AudioBuffer<float>& buffer)
{
    juce::dsp::AudioBlock<float> block (buffer);
    line.process (juce::dsp::ProcessContextReplacing<float> (block));
}

void processInPlace (EqFilter& filter, juce::AudioBuffer<float>& buffer)
{
    juce::dsp::AudioBlock<float> block (buffer);
    filter.process (juce::dsp::ProcessContextReplacing<float> (block));
}

void encodeMidSide (juce::AudioBuffer<float>& buffer)
{
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto side = (left[i] - right[i]) * 0.5f;
        left[i] = (right[i] + left[i]) * 0.5f;
        right[i] = side;
    }
}

void decodeMidSide (juce::AudioBuffer<float>& buffer)
{
    auto* mid = buffer.getWritePointer (0);
    auto* side = buffer.getWritePointer (1);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto right = mid[i] - side[i];
        mid[i] = side[i] + mid[i];
        side[i] = right;
    }
}
} // namespace

void MorvaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ignoreUnused (midiMessages);
    const juce::ScopedNoDenormals noDenormals;

    // Nothing is prepared yet, or the host hands fewer channels than it prepared us for: the audio
    // passes untouched rather than through objects sized for something else.
    if (prepared.load (std::memory_order_relaxed) == 0 || buffer.getNumChannels() < numChannels || numChannels == 0)
        return;

    const auto totalSamples = buffer.getNumSamples();
    if (totalSamples <= 0)
        return;

    if (parametersPulled == 0)
    {
        pullParameterValues();
        // The band-pass designed in preparation is the one a redesign would give at this rate, so
        // the audio thread only designs (and allocates) if the rate does not match.
        if (sideChainDesignRate != sampleRate)
            designSideChainFilter();
        parametersPulled = 1;
    }

    activeAtBlockStart = hostBypassing ? 0 : active.load (std::memory_order_relaxed);

    // Blocks longer than the prepared maximum (some hosts do this in offline renders) are run in
    // pieces of at most that size, through views that allocate nothing.
    for (int start = 0; start < totalSamples; start += blockSize)
    {
        const auto length = std::min (blockSize, totalSamples - start);
        juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), numChannels, start, length);
        processChunk (chunk);
    }
}

void MorvaneAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer)
{
    using Stage = morvane::ProcessingStage;
    const auto n = buffer.getNumSamples();

    if (stageTimer != nullptr)
        stageTimer->startBlock();

    // Not-a-number, infinite and absurdly large input would poison filter and engine states for
    // good; it is replaced before anything, the bypass copy included, sees it.
    morvane::guardInput (buffer, numChannels);

    dryBuffer.makeCopyOf (buffer, true);
    stageDone (Stage::other);
    outputGainMatcher.measureInput (buffer);
    stageDone (Stage::matcher);

    const auto midSide = numChannels >= 2;
    if (midSide)
        encodeMidSide (buffer);
    stageDone (Stage::other);

    morvane::sumTaps (buffer, tapCount, sideChainBaseDelay, tapGains, tapLags, tapDelaysPlus, tapDelaysMinus,
                      tapBuffersPlus, tapBuffersMinus);
    stageDone (Stage::tapNetwork);

    auto& sideChain = tapBuffersPlus[0];
    sideChainConvolution.process (sideChain, &sideChain, 1);
    stageDone (Stage::convolutions);

    const auto sideChainPath =
        ((engines[sideChainEngine].oversamplingLatency + sideChainBaseDelay) + sideChainLowPassLatency)
        + sideChainHighPassLatency;
    mainPathDelay.setDelay (sideChainPath);
    processInPlace (mainPathDelay, buffer);
    stageDone (Stage::delays);

    engines[sideChainEngine].process (sideChain, n);
    stageDone (Stage::sideChainEngine);

    const auto sideChainGain = std::exp (sideChainGainDb * decibelsToExponent);
    for (int ch = 0; ch < sideChain.getNumChannels(); ++ch)
        sideChain.applyGain (ch, 0, n, sideChainGain);

    for (int ch = 0; ch < numChannels; ++ch)
        buffer.addFrom (ch, 0, sideChain, ch, 0, n, 1.0f);
    stageDone (Stage::other);

    for (size_t filter = 1; filter < eqFilters.size(); ++filter)
        processInPlace (eqFilters[filter], buffer);
    stageDone (Stage::equaliser);

    splitIntoBands (buffer);
    stageDone (Stage::convolutions);

    for (int k = 0; k < numBands; ++k)
    {
        engines[(size_t) k].process (bandBuffers[(size_t) k], n);
        stageDone (static_cast<Stage> (static_cast<int> (Stage::bandEngine0) + k));
    }

    morvane::alignBandPairs (numChannels, n, bandBuffers, pairDelayLines, pairDelays);
    stageDone (Stage::delays);
    morvane::sumAlignedBands (buffer, bandBuffers);
    stageDone (Stage::other);

    engines[outputEngine].process (buffer, n);
    stageDone (Stage::outputEngine);

    if (engines[outputEngine].saturationEnabled && sampleRate < trebleShelfMaximumRate)
        processInPlace (eqFilters[0], buffer);
    stageDone (Stage::equaliser);

    if (midSide)
        decodeMidSide (buffer);
    stageDone (Stage::other);

    outputGainMatcher.applyGain (buffer);
    outputGainMatcher.measureOutput (buffer);
    outputGainMatcher.updateGain (n, 1);
    stageDone (Stage::matcher);

    dryDelay.setDelay (dryDelaySamples);
    processInPlace (dryDelay, dryBuffer);
    stageDone (Stage::delays);

    if (activeAtBlockStart == 0)
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.copyFrom (ch, 0, dryBuffer, ch, 0, n);
    stageDone (Stage::other);
}

//==============================================================================
void MorvaneAudioProcessor::splitIntoBands (juce::AudioBuffer<float>& buffer)
{
    morvane::splitIntoBands (buffer, bandBuffers, bandConvolution);
}

void MorvaneAudioProcessor::recombineBands (juce::AudioBuffer<float>& buffer)
{
    morvane::recombineBands (buffer, bandBuffers, pairDelayLines, pairDelays);
}

void MorvaneAudioProcessor::processTapNetwork (const juce::AudioBuffer<float>& buffer)
{
    morvane::sumTaps (buffer, tapCount, sideChainBaseDelay, tapGains, tapLags, tapDelaysPlus, tapDelaysMinus,
                      tapBuffersPlus, tapBuffersMinus);
    sideChainConvolution.process (tapBuffersPlus[0], &tapBuffersPlus[0], 1);
}
