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
        const float scale = 1.0f / std::sqrt (energy);

        for (size_t i = 0; i < count; ++i)
            gains[i] *= scale;
    }

    const auto divisor = static_cast<float> (taps.count);

    for (size_t i = 0; i < count; ++i)
        taps.lags[i] = static_cast<float> (i) * tapSpacing * tapSpread / divisor + tapSpacing;

    return taps;
}

//==============================================================================
void TapNetwork::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    const auto fifthOfASecond = static_cast<int> (spec.sampleRate * 0.2);

    for (size_t i = 0; i < later.size(); ++i)
        for (auto* line : { &later[i], &earlier[i] })
        {
            line->setMaximumDelayInSamples (fifthOfASecond);
            line->reset();
            line->prepare (spec);
        }
}

void TapNetwork::reset() noexcept
{
    for (size_t i = 0; i < later.size(); ++i)
    {
        later[i].reset();
        earlier[i].reset();
    }
}

void TapNetwork::setPattern (const TapPattern& newPattern, float newCentreDelay) noexcept
{
    pattern = newPattern;
    centreDelay = newCentreDelay;
}

void TapNetwork::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) noexcept
{
    const auto count = static_cast<size_t> (pattern.count);
    const int numChannels = input.getNumChannels();
    const int numSamples = input.getNumSamples();

    output.setSize (numChannels, numSamples, false, false, true);

    // Each tap is weighted and added into the sum as it leaves its line: the later taps 0 to 9, then
    // the earlier ones. A tap of gain 0 adds nothing; the first tap that adds something is copied
    // rather than added to zero.
    bool started = false;

    const auto addTap = [&] (ThiranDelayLine& line, float delay, float gain)
    {
        line.setDelay (delay);

        // `write (out, i, y)` puts the tap's sample y into channel `out` of the sum. Channel pairs
        // run through the line side by side, so that their recurrences overlap.
        const auto runChannels = [&] (auto&& write)
        {
            int ch = 0;

            for (; ch + 1 < numChannels; ch += 2)
            {
                float* const outs[] = { output.getWritePointer (ch), output.getWritePointer (ch + 1) };
                line.processChannelPair (ch, input.getReadPointer (ch), input.getReadPointer (ch + 1), numSamples,
                                         [&] (int lane, int i, float y) { write (outs[lane], i, y); });
            }

            for (; ch < numChannels; ++ch)
            {
                auto* out = output.getWritePointer (ch);
                line.processChannel (ch, input.getReadPointer (ch), numSamples,
                                     [&] (int i, float y) { write (out, i, y); });
            }
        };

        if (gain == 0.0f)
            runChannels ([] (float*, int, float) {});
        else if (!started)
            runChannels ([gain] (float* out, int i, float y) { out[i] = y * gain; });
        else
            runChannels ([gain] (float* out, int i, float y) { out[i] = out[i] + y * gain; });

        started = started || gain != 0.0f;
    };

    for (size_t i = 0; i < count; ++i)
        addTap (later[i], pattern.lags[i] + centreDelay, pattern.gains[i]);

    for (size_t i = 0; i < count; ++i)
        addTap (earlier[i], centreDelay - pattern.lags[i], -pattern.gains[i]);

    if (!started)
        output.clear();
}
} // namespace morvane
