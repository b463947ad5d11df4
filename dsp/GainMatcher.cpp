#include "dsp/GainMatcher.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float silenceDb = -200.0f;
/** Below this reference level the gain may only move back towards 0 dB. */
constexpr float silentReferenceDb = -120.0f;
/** Half-width of the loudness-mode zone in which the slew limit applies. */
constexpr float softZoneDb = 2.0f;

float dbToGain (float db) { return std::exp2 (db * 0.1660964f); }

/** Soft limit of one update's step to about +-limit. */
float softLimited (float step, float limit) { return limit * juce::dsp::FastMathApproximations::tanh (step / limit); }
} // namespace

GainMatcher::GainMatcher()
{
    for (auto& gain : gainsDb)
        gain.store (0.0f, std::memory_order_relaxed);

    previousGainsDb.fill (0.0f);
    inputLevels.fill (silenceDb);
    outputLevels.fill (silenceDb);
}

void GainMatcher::prepare (int newNumChannels, double newSampleRate, int newMaxBlockSize, float timeConstantSeconds,
                           float newMaxGainDb, float newMinGainDb, float newMaxSlewDbPerSecond)
{
    newNumChannels = std::clamp (newNumChannels, 0, maxChannels);

    if (newNumChannels != numChannels || newMaxBlockSize != maxBlockSize
        || sampleRate != static_cast<float> (newSampleRate))
        settingsChanged = 1;

    numChannels = newNumChannels;
    sampleRate = static_cast<float> (newSampleRate);
    maxBlockSize = newMaxBlockSize;
    smoothing = 1.0f - std::exp (-1.0f / (timeConstantSeconds * sampleRate));
    maxGainDb = newMaxGainDb;
    minGainDb = newMinGainDb;
    maxSlewDbPerSecond = newMaxSlewDbPerSecond;

    if (ready == 1 && settingsChanged == 0)
        return;

    inputLevels.fill (silenceDb);
    outputLevels.fill (silenceDb);
    previousGainsDb.fill (0.0f);

    for (auto& gain : gainsDb)
        gain.store (0.0f, std::memory_order_relaxed);

    inputLoudness.store (silenceDb, std::memory_order_relaxed);
    outputLoudness.store (silenceDb, std::memory_order_relaxed);

    inputMeter.prepare (numChannels, sampleRate, maxBlockSize);
    outputMeter.prepare (numChannels, sampleRate, maxBlockSize);
    inputRms.prepare (numChannels, sampleRate);
    outputRms.prepare (numChannels, sampleRate);

    settingsChanged = 0;
    ready = 1;
}

void GainMatcher::measureInput (const juce::AudioBuffer<float>& buffer)
{
    if (ready == 0)
        return;

    inputMeter.process (buffer);
    inputLoudness.store (inputMeter.getLoudness(), std::memory_order_relaxed);
}

void GainMatcher::measureOutput (const juce::AudioBuffer<float>& buffer)
{
    if (ready == 0)
        return;

    outputMeter.process (buffer);
    outputLoudness.store (outputMeter.getLoudness(), std::memory_order_relaxed);
}

void GainMatcher::measureLevels (RmsMeter& meter, std::array<float, maxChannels>& levels,
                                 const juce::AudioBuffer<float>& buffer, int step)
{
    if (ready == 0)
        return;

    meter.process (buffer, step);

    const int channels = std::min (buffer.getNumChannels(), maxChannels);

    for (int ch = 0; ch < channels; ++ch)
        levels[static_cast<size_t> (ch)] = meter.getLevel (ch);
}

void GainMatcher::measureInputLevels (const juce::AudioBuffer<float>& buffer, int step)
{
    measureLevels (inputRms, inputLevels, buffer, step);
}

void GainMatcher::measureOutputLevels (const juce::AudioBuffer<float>& buffer, int step)
{
    measureLevels (outputRms, outputLevels, buffer, step);
}

void GainMatcher::applyGain (juce::AudioBuffer<float>& buffer)
{
    if (ready == 0)
        return;

    const int channels = std::min (numChannels, buffer.getNumChannels());

    for (int ch = 0; ch < channels; ++ch)
    {
        const auto index = static_cast<size_t> (ch);
        buffer.applyGainRamp (ch, 0, buffer.getNumSamples(), dbToGain (previousGainsDb[index]),
                              dbToGain (gainsDb[index].load (std::memory_order_relaxed)));
    }
}

void GainMatcher::startUpdate (int numSamples, int step)
{
    const auto samples = static_cast<float> (numSamples);
    const auto groupSize = static_cast<float> (step);
    blockRate = sampleRate * groupSize / samples;
    blockCoefficient = samples * smoothing / groupSize;
    stepLimit = maxSlewDbPerSecond / blockRate;
}

float GainMatcher::limited (float gain) const
{
    if (gain < minGainDb || std::isnan (gain))
        return minGainDb;

    return gain > maxGainDb ? maxGainDb : gain;
}

void GainMatcher::updateGain (int numSamples, int step)
{
    // An empty block carries no measurement; updating on it would turn the step into 0/0.
    if (ready == 0 || numChannels < 1 || numSamples < 1 || step < 1)
        return;

    startUpdate (numSamples, step);

    previousGainsDb[0] = gainsDb[0].load (std::memory_order_relaxed);

    const float input = inputLoudness.load (std::memory_order_relaxed);
    const float diff = input - outputLoudness.load (std::memory_order_relaxed);
    float gainStep = blockCoefficient * diff;

    if (input < silentReferenceDb && previousGainsDb[0] * gainStep > 0.0f)
        gainStep = 0.0f;

    if (std::abs (diff) < softZoneDb)
        gainStep = softLimited (gainStep, stepLimit);

    lastStep = gainStep;
    const float gain = limited (previousGainsDb[0] + gainStep);
    gainsDb[0].store (gain, std::memory_order_relaxed);

    for (size_t ch = 1; ch < static_cast<size_t> (numChannels); ++ch)
    {
        gainsDb[ch].store (gain, std::memory_order_relaxed);
        previousGainsDb[ch] = previousGainsDb[0];
    }
}

void GainMatcher::updateChannelGains (int numSamples, int step)
{
    if (ready == 0 || numSamples < 1 || step < 1)
        return;

    startUpdate (numSamples, step);

    for (size_t ch = 0; ch < static_cast<size_t> (numChannels); ++ch)
    {
        previousGainsDb[ch] = gainsDb[ch].load (std::memory_order_relaxed);

        float gainStep = blockCoefficient * (inputLevels[ch] - outputLevels[ch]);

        if (inputLevels[ch] < silentReferenceDb && previousGainsDb[ch] * gainStep > 0.0f)
            gainStep = 0.0f;

        gainStep = softLimited (gainStep, stepLimit);

        lastStep = gainStep;
        gainsDb[ch].store (limited (previousGainsDb[ch] + gainStep), std::memory_order_relaxed);
    }
}
