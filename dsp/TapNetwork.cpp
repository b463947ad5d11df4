/*
 * Builds decaying gains and growing lags, mirrors them around a centre delay with opposite signs
 * and leaves the filtering to the tap sum. Delays are in samples, so a caller prepares for the
 * rate first and then sets a pattern computed for it.
 */
#include "dsp/TapNetwork.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
float tapSpacingInSamples (double sampleRate, float tapSpacingMs)
{
    const float seconds = tapSpacingMs * 0.001f;
    return static_cast<float> (sampleRate * static_cast<double> (seconds));
}

float sideChainBaseDelayFor (float tapSpacing, float tapSpread) { return (tapSpread + 1.0f) * tapSpacing; }

TapPattern makeTapPattern (int tapCount, float tapDecay, float tapSpread, float tapSpacing)
{
    TapPattern taps;
    taps.count = std::clamp (tapCount, 1, maxTapCount);
    const auto count = static_cast<size_t> (taps.count);
    auto& gains = taps.gains;

    gains[0] = 1.0f;

    for (size_t i = 1; i < count; ++i)
        gains[i] = gains[i - 1] * (1.0f - tapDecay);

    float energy = 0.0f;

    for (size_t i = 0; i < count; ++i)
        energy += gains[i] * gains[i];

    if (energy > 0.1f)
    {
        // This scales one side of the mirrored pattern: two gains of 1 and 0.8 have energy 1.64
        // and become about 0.78 and 0.62.
        const float scale = 1.0f / std::sqrt (energy);

        for (size_t i = 0; i < count; ++i)
            gains[i] *= scale;
    }

    const auto divisor = static_cast<float> (taps.count);

    // Dividing by the count, not count - 1, keeps the last lag short of (1 + spread) times the
    // spacing, so the earliest tap's delay stays above zero: with spacing 6.72, spread 0.33 and
    // ten taps it is 8.72 against a centre of 8.94.
    for (size_t i = 0; i < count; ++i)
        taps.lags[i] = static_cast<float> (i) * tapSpacing * tapSpread / divisor + tapSpacing;

    return taps;
}

//==============================================================================
void TapNetwork::prepare (const juce::dsp::ProcessSpec& spec)
{
    const auto fifthOfASecond = static_cast<int> (spec.sampleRate * 0.2);
    taps.prepare (spec, fifthOfASecond);
    // The stored lags are handed over as they are, not rescaled to a new rate.
    applyPattern();
}

void TapNetwork::reset() noexcept { taps.reset(); }

void TapNetwork::setPattern (const TapPattern& newPattern, float newCentreDelay) noexcept
{
    pattern = newPattern;
    centreDelay = newCentreDelay;
    applyPattern();
}

void TapNetwork::applyPattern() noexcept
{
    const auto count = static_cast<size_t> (std::clamp (pattern.count, 0, maxTapCount));
    std::array<float, 2 * maxTapCount> delays {}, gains {};

    // Each tap is weighted and added into the sum as it leaves its line: the later taps, then the
    // earlier ones, which subtract.
    for (size_t i = 0; i < count; ++i)
    {
        delays[i] = pattern.lags[i] + centreDelay;
        gains[i] = pattern.gains[i];
        delays[count + i] = centreDelay - pattern.lags[i];
        gains[count + i] = -pattern.gains[i];
    }

    taps.setTaps (delays.data(), gains.data(), static_cast<int> (2 * count));
}

void TapNetwork::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) noexcept
{
    taps.process (input, output);
}
} // namespace morvane
