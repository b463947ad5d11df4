/*
 * Holds each channel of a processed signal near the level of a reference by a slowly moving gain.
 * The two measurements store RMS readings per channel, updateChannelGains turns them into new
 * gains through the law, and applyGain ramps the audio from the previous gain to the current one.
 * The current gains are relaxed atomics, while the readings and previous gains are plain arrays
 * that belong to the thread doing the processing. Measuring, updating and applying do nothing
 * until the format is ready.
 */
#include "dsp/LevelMatcher.h"

#include <algorithm>

namespace morvane
{
LevelMatcher::LevelMatcher() { clearGainsAndReadings(); }

void LevelMatcher::prepare (const juce::dsp::ProcessSpec& spec, const GainLaw::Settings& newLaw)
{
    const bool formatChanged = format.change (spec, maxChannels);
    // Runs before the early return, so new law settings take effect even when an unchanged format
    // keeps the gains and readings.
    law.configure (newLaw, format.sampleRate);

    if (!formatChanged)
        return;

    clearGainsAndReadings();
    inputRms.prepare (format.spec());
    outputRms.prepare (format.spec());
}

void LevelMatcher::reset() noexcept
{
    clearGainsAndReadings();
    inputRms.reset();
    outputRms.reset();
}

void LevelMatcher::clearGainsAndReadings() noexcept
{
    inputLevels.fill (silenceDb);
    outputLevels.fill (silenceDb);
    previousGainsDb.fill (0.0f);

    for (auto& gain : gainsDb)
        gain.store (0.0f, std::memory_order_relaxed);
}

void LevelMatcher::measure (RmsMeter& meter, std::array<float, maxChannels>& levels,
                            const juce::AudioBuffer<float>& buffer, int step) noexcept
{
    if (!format.ready)
        return;

    meter.process (buffer, step);

    // Channels that the buffer lacks keep their earlier reading.
    const int channels = std::min (buffer.getNumChannels(), maxChannels);

    for (int ch = 0; ch < channels; ++ch)
        levels[static_cast<size_t> (ch)] = meter.getLevel (ch);
}

void LevelMatcher::measureInputLevels (const juce::AudioBuffer<float>& buffer, int step) noexcept
{
    measure (inputRms, inputLevels, buffer, step);
}

void LevelMatcher::measureOutputLevels (const juce::AudioBuffer<float>& buffer, int step) noexcept
{
    measure (outputRms, outputLevels, buffer, step);
}

void LevelMatcher::takeInputLevelsFrom (const LevelMatcher& source, int channels) noexcept
{
    // A negative count copies nothing and 12 copies 8; channels past the count keep their own
    // readings.
    const auto count = static_cast<size_t> (std::clamp (channels, 0, maxChannels));
    std::copy (source.inputLevels.begin(), source.inputLevels.begin() + static_cast<std::ptrdiff_t> (count),
               inputLevels.begin());
}

void LevelMatcher::applyGain (juce::AudioBuffer<float>& buffer) noexcept
{
    if (!format.ready)
        return;

    const int channels = std::min (format.numChannels, buffer.getNumChannels());
    std::array<float, maxChannels> startGains {}, endGains {};

    for (size_t ch = 0; ch < static_cast<size_t> (channels); ++ch)
    {
        // Applying leaves the previous gain as it is, so a second call before the next update
        // repeats the same ramp.
        startGains[ch] = decibelsToGain (previousGainsDb[ch]);
        endGains[ch] = decibelsToGain (gainsDb[ch].load (std::memory_order_relaxed));
    }

    applyGainRamps (buffer, channels, startGains.data(), endGains.data());
}

void LevelMatcher::updateChannelGains (int numSamples, int step) noexcept
{
    if (!format.ready || numSamples < 1 || step < 1)
        return;

    const auto rates = law.ratesFor (numSamples, step);

    for (size_t ch = 0; ch < static_cast<size_t> (format.numChannels); ++ch)
    {
        // Saved before the new gain is stored, so the next ramp starts where the last one ended.
        previousGainsDb[ch] = gainsDb[ch].load (std::memory_order_relaxed);
        gainsDb[ch].store (
            law.next (previousGainsDb[ch], inputLevels[ch], outputLevels[ch], rates, GainLaw::Slew::everywhere),
            std::memory_order_relaxed);
    }
}

void LevelMatcher::scaleGains (float factor) noexcept
{
    for (size_t ch = 0; ch < static_cast<size_t> (format.numChannels); ++ch)
        gainsDb[ch].store (gainsDb[ch].load (std::memory_order_relaxed) * factor, std::memory_order_relaxed);
}

void LevelMatcher::scaleGains (float factor, float offsetDb) noexcept
{
    // Only the current gain moves: 6 dB with factor 0.5 and offset 1 becomes 4 dB, and an
    // applyGain before the next update ramps there from the unscaled previous gain.
    for (size_t ch = 0; ch < static_cast<size_t> (format.numChannels); ++ch)
        gainsDb[ch].store (gainsDb[ch].load (std::memory_order_relaxed) * factor + offsetDb, std::memory_order_relaxed);
}

float LevelMatcher::getGainDb (int channel) const noexcept
{
    if (channel < 0 || channel >= maxChannels)
        return 0.0f;

    return gainsDb[static_cast<size_t> (channel)].load (std::memory_order_relaxed);
}

float LevelMatcher::getInputLevel (int channel) const noexcept
{
    return channel < 0 || channel >= maxChannels ? silenceDb : inputLevels[static_cast<size_t> (channel)];
}

float LevelMatcher::getOutputLevel (int channel) const noexcept
{
    return channel < 0 || channel >= maxChannels ? silenceDb : outputLevels[static_cast<size_t> (channel)];
}
} // namespace morvane
