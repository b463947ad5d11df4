#include "dsp/GainMatcher.h"
#include "dsp/exact/ExactMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float silenceDb = -200.0f;
/** Below this reference level the gain may only move back towards 0 dB. */
constexpr float silentReferenceDb = -120.0f;
/** Half-width of the loudness-mode zone in which the slew limit applies. */
constexpr float softZoneDb = 2.0f;

float dbToGain (float db) { return morvane::exactExp2 (db * 0.1660964f); }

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

void GainMatcher::prepare (const juce::dsp::ProcessSpec& spec, const Settings& newSettings) noexcept
{
    const auto newNumChannels = std::clamp (static_cast<int> (spec.numChannels), 0, maxChannels);
    const auto newMaxBlockSize = static_cast<int> (spec.maximumBlockSize);

    if (newNumChannels != numChannels || newMaxBlockSize != maxBlockSize
        || sampleRate != static_cast<float> (spec.sampleRate))
        settingsChanged = true;

    numChannels = newNumChannels;
    sampleRate = static_cast<float> (spec.sampleRate);
    maxBlockSize = newMaxBlockSize;
    settings = newSettings;
    smoothing = 1.0f - std::exp (-1.0f / (settings.timeConstantSeconds * sampleRate));

    if (ready && !settingsChanged)
        return;

    clearGainsAndReadings();

    const juce::dsp::ProcessSpec meterSpec { sampleRate, static_cast<juce::uint32> (maxBlockSize),
                                             static_cast<juce::uint32> (numChannels) };
    inputMeter.prepare (meterSpec);
    outputMeter.prepare (meterSpec);
    inputRms.prepare (meterSpec);
    outputRms.prepare (meterSpec);

    settingsChanged = false;
    ready = true;
}

void GainMatcher::reset() noexcept
{
    clearGainsAndReadings();
    inputMeter.reset();
    outputMeter.reset();
    inputRms.reset();
    outputRms.reset();
}

void GainMatcher::clearGainsAndReadings() noexcept
{
    inputLevels.fill (silenceDb);
    outputLevels.fill (silenceDb);
    previousGainsDb.fill (0.0f);

    for (auto& gain : gainsDb)
        gain.store (0.0f, std::memory_order_relaxed);

    inputLoudness.store (silenceDb, std::memory_order_relaxed);
    outputLoudness.store (silenceDb, std::memory_order_relaxed);
}

void GainMatcher::measureInput (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (!ready)
        return;

    inputMeter.process (buffer);
    inputLoudness.store (inputMeter.getLoudness(), std::memory_order_relaxed);
}

void GainMatcher::measureOutput (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (!ready)
        return;

    outputMeter.process (buffer);
    outputLoudness.store (outputMeter.getLoudness(), std::memory_order_relaxed);
}

void GainMatcher::measureLevels (RmsMeter& meter, std::array<float, maxChannels>& levels,
                                 const juce::AudioBuffer<float>& buffer, int step) noexcept
{
    if (!ready)
        return;

    meter.process (buffer, step);

    const int channels = std::min (buffer.getNumChannels(), maxChannels);

    for (int ch = 0; ch < channels; ++ch)
        levels[static_cast<size_t> (ch)] = meter.getLevel (ch);
}

void GainMatcher::measureInputLevels (const juce::AudioBuffer<float>& buffer, int step) noexcept
{
    measureLevels (inputRms, inputLevels, buffer, step);
}

void GainMatcher::measureOutputLevels (const juce::AudioBuffer<float>& buffer, int step) noexcept
{
    measureLevels (outputRms, outputLevels, buffer, step);
}

void GainMatcher::takeInputLevelsFrom (const GainMatcher& source, int channels) noexcept
{
    const auto count = static_cast<size_t> (std::clamp (channels, 0, maxChannels));
    std::copy (source.inputLevels.begin(), source.inputLevels.begin() + static_cast<std::ptrdiff_t> (count),
               inputLevels.begin());
}

void GainMatcher::applyGain (juce::AudioBuffer<float>& buffer) noexcept
{
    if (!ready)
        return;

    const int channels = std::min (numChannels, buffer.getNumChannels());

    for (int ch = 0; ch < channels; ++ch)
    {
        const auto index = static_cast<size_t> (ch);
        buffer.applyGainRamp (ch, 0, buffer.getNumSamples(), dbToGain (previousGainsDb[index]),
                              dbToGain (gainsDb[index].load (std::memory_order_relaxed)));
    }
}

GainMatcher::BlockRates GainMatcher::ratesFor (int numSamples, int step) const noexcept
{
    const auto samples = static_cast<float> (numSamples);
    const auto groupSize = static_cast<float> (step);
    const float blockRate = sampleRate * groupSize / samples;
    return { samples * smoothing / groupSize, settings.maxSlewDbPerSecond / blockRate };
}

float GainMatcher::limited (float gain) const noexcept
{
    if (gain < settings.minGainDb || std::isnan (gain))
        return settings.minGainDb;

    return gain > settings.maxGainDb ? settings.maxGainDb : gain;
}

float GainMatcher::nextGain (float previousDb, float referenceDb, float processedDb, BlockRates rates,
                             Mode mode) const noexcept
{
    const float diff = referenceDb - processedDb;
    float gainStep = rates.coefficient * diff;

    if (referenceDb < silentReferenceDb && previousDb * gainStep > 0.0f)
        gainStep = 0.0f;

    if (mode == Mode::level || std::abs (diff) < softZoneDb)
        gainStep = softLimited (gainStep, rates.stepLimit);

    return limited (previousDb + gainStep);
}

float GainMatcher::nextGainDb (float previousDb, float referenceDb, float processedDb, int numSamples, int step,
                               Mode mode) const noexcept
{
    if (numSamples < 1 || step < 1)
        return previousDb;

    return nextGain (previousDb, referenceDb, processedDb, ratesFor (numSamples, step), mode);
}

void GainMatcher::updateGain (int numSamples, int step) noexcept
{
    // An empty block carries no measurement; updating on it would turn the step into 0/0.
    if (!ready || numChannels < 1 || numSamples < 1 || step < 1)
        return;

    const auto rates = ratesFor (numSamples, step);

    previousGainsDb[0] = gainsDb[0].load (std::memory_order_relaxed);

    const float gain = nextGain (previousGainsDb[0], inputLoudness.load (std::memory_order_relaxed),
                                 outputLoudness.load (std::memory_order_relaxed), rates, Mode::loudness);
    gainsDb[0].store (gain, std::memory_order_relaxed);

    for (size_t ch = 1; ch < static_cast<size_t> (numChannels); ++ch)
    {
        gainsDb[ch].store (gain, std::memory_order_relaxed);
        previousGainsDb[ch] = previousGainsDb[0];
    }
}

void GainMatcher::updateChannelGains (int numSamples, int step) noexcept
{
    if (!ready || numSamples < 1 || step < 1)
        return;

    const auto rates = ratesFor (numSamples, step);

    for (size_t ch = 0; ch < static_cast<size_t> (numChannels); ++ch)
    {
        previousGainsDb[ch] = gainsDb[ch].load (std::memory_order_relaxed);
        gainsDb[ch].store (nextGain (previousGainsDb[ch], inputLevels[ch], outputLevels[ch], rates, Mode::level),
                           std::memory_order_relaxed);
    }
}

void GainMatcher::scaleGains (float factor) noexcept
{
    for (size_t ch = 0; ch < static_cast<size_t> (numChannels); ++ch)
        gainsDb[ch].store (gainsDb[ch].load (std::memory_order_relaxed) * factor, std::memory_order_relaxed);
}

void GainMatcher::scaleGains (float factor, float offsetDb) noexcept
{
    for (size_t ch = 0; ch < static_cast<size_t> (numChannels); ++ch)
        gainsDb[ch].store (gainsDb[ch].load (std::memory_order_relaxed) * factor + offsetDb, std::memory_order_relaxed);
}

//==============================================================================
float GainMatcher::getGainDb (int channel) const noexcept
{
    if (channel < 0 || channel >= maxChannels)
        return 0.0f;

    return gainsDb[static_cast<size_t> (channel)].load (std::memory_order_relaxed);
}

float GainMatcher::getInputLoudness() const noexcept { return inputLoudness.load (std::memory_order_relaxed); }
float GainMatcher::getOutputLoudness() const noexcept { return outputLoudness.load (std::memory_order_relaxed); }

float GainMatcher::getInputLevel (int channel) const noexcept
{
    return channel < 0 || channel >= maxChannels ? silenceDb : inputLevels[static_cast<size_t> (channel)];
}

float GainMatcher::getOutputLevel (int channel) const noexcept
{
    return channel < 0 || channel >= maxChannels ? silenceDb : outputLevels[static_cast<size_t> (channel)];
}
