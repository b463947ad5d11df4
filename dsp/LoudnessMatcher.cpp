/*
 * Keeps an output as loud as a reference with one gain shared by all channels. Each block is
 * metered, ramped and metered again, then the gain law picks the gain the next block will ramp to.
 * The output reading therefore already includes the gain, and a correction is heard one block
 * later.
 */
#include "dsp/LoudnessMatcher.h"

#include "dsp/StageContext.h"

#include <algorithm>
#include <array>

namespace morvane
{
LoudnessMatcher::LoudnessMatcher() = default;

void LoudnessMatcher::prepare (const juce::dsp::ProcessSpec& spec)
{
    const bool formatChanged = format.change (spec, maxChannels);
    // Runs even when the format is unchanged, so settings take hold without losing the gain; it
    // needs the rate that format.change has just taken in.
    law.configure (settings, format.sampleRate);

    if (!formatChanged)
        return;

    clearGainAndReadings();
    inputMeter.prepare (format.spec());
    outputMeter.prepare (format.spec());
}

void LoudnessMatcher::reset() noexcept
{
    clearGainAndReadings();
    inputMeter.reset();
    outputMeter.reset();
}

void LoudnessMatcher::clearGainAndReadings() noexcept
{
    previousGainDb = 0.0f;
    gainDb.store (0.0f, std::memory_order_relaxed);
    inputLoudness.store (silenceDb, std::memory_order_relaxed);
    outputLoudness.store (silenceDb, std::memory_order_relaxed);
}

void LoudnessMatcher::process (const juce::dsp::ProcessContextNonReplacing<float>& context) noexcept
{
    if (!format.ready)
        return;

    const auto reference = bufferOf (context.getInputBlock());
    auto output = bufferOf (context.getOutputBlock());

    inputMeter.process (reference);
    inputLoudness.store (inputMeter.getLoudness(), std::memory_order_relaxed);

    // The ramp from the previous block's gain to the current one, alike on every channel.
    const int channels = std::min (format.numChannels, output.getNumChannels());
    // The channel count must not exceed maxChannels, the size of these arrays.
    std::array<float, maxChannels> startGains {}, endGains {};
    const auto start = decibelsToGain (previousGainDb), end = decibelsToGain (getGainDb());
    std::fill_n (startGains.begin(), channels, start);
    std::fill_n (endGains.begin(), channels, end);
    applyGainRamps (output, channels, startGains.data(), endGains.data());

    outputMeter.process (output);
    outputLoudness.store (outputMeter.getLoudness(), std::memory_order_relaxed);

    // An empty block carries no measurement; updating on it would turn the step into 0/0.
    const int numSamples = output.getNumSamples();
    if (format.numChannels < 1 || numSamples < 1)
        return;

    // This block's ramp ended at the current gain, so the next has to start there to avoid a jump.
    // If the law moves 0 dB to -1 dB, the next block ramps from 0 to -1 and the one after starts
    // at -1.
    previousGainDb = getGainDb();
    gainDb.store (law.next (previousGainDb, getInputLoudness(), getOutputLoudness(), law.ratesFor (numSamples, 1),
                            GainLaw::Slew::nearAMatch),
                  std::memory_order_relaxed);
}
} // namespace morvane
