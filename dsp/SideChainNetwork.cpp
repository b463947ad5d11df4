#include "dsp/SideChainNetwork.h"

#include "dsp/CrossoverBank.h"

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

void updateTapGains (int& tapCount, float tapDecay, float tapSpread, float tapSpacing, std::array<float, 10>& tapGains,
                     std::array<float, 10>& tapLags)
{
    tapCount = std::clamp (tapCount, 1, maxTapCount);
    const auto count = static_cast<size_t> (tapCount);

    tapGains[0] = 1.0f;

    for (size_t i = 1; i < count; ++i)
        tapGains[i] = tapGains[i - 1] * (1.0f - tapDecay);

    float energy = 0.0f;

    for (size_t i = 0; i < count; ++i)
        energy += tapGains[i] * tapGains[i];

    if (energy > 0.1f)
    {
        const float scale = 1.0f / std::sqrt (energy);

        for (size_t i = 0; i < count; ++i)
            tapGains[i] *= scale;
    }

    const auto divisor = static_cast<float> (tapCount);

    for (size_t i = 0; i < count; ++i)
        tapLags[i] = static_cast<float> (i) * tapSpacing * tapSpread / divisor + tapSpacing;

    for (size_t i = count; i < tapGains.size(); ++i)
    {
        tapGains[i] = 0.0f;
        tapLags[i] = 0.0f;
    }
}

void computeSideChainImpulse (juce::AudioBuffer<float>& impulse, const juce::AudioBuffer<float>& first,
                              const juce::AudioBuffer<float>& second)
{
    const int firstLength = first.getNumSamples();
    const int secondLength = second.getNumSamples();
    const int length = firstLength + secondLength < 3 ? 1 : firstLength + secondLength - 1;

    impulse.setSize (1, length);

    const float* a = first.getReadPointer (0);
    const float* b = second.getReadPointer (0);
    float* out = impulse.getWritePointer (0);

    for (int i = 0; i < length; ++i)
    {
        float sum = 0.0f;

        for (int j = std::max (0, i - firstLength + 1); j < secondLength && j <= i; ++j)
            sum += b[j] * a[i - j];

        out[i] = sum;
    }
}

void loadSideChainImpulse (juce::dsp::Convolution& convolution, juce::AudioBuffer<float>& scratch,
                           const juce::AudioBuffer<float>& first, const juce::AudioBuffer<float>& second,
                           double sampleRate)
{
    computeSideChainImpulse (scratch, first, second);
    convolution.loadImpulseResponse (std::move (scratch), sampleRate, juce::dsp::Convolution::Stereo::no,
                                     juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
}

void designSideChainResponse (double sampleRate, float sideChainLowPassHz, float sideChainHighPassHz,
                              juce::AudioBuffer<float>& sideChainLowPass,
                              juce::AudioBuffer<float>& sideChainLowPassComplement,
                              juce::AudioBuffer<float>& sideChainHighPass,
                              juce::AudioBuffer<float>& sideChainHighPassComplement,
                              juce::AudioBuffer<float>& sideChainImpulse, float& sideChainLowPassLatency,
                              float& sideChainHighPassLatency)
{
    const double reciprocalRate = 1.0 / std::max (sampleRate, 1.0);

    sideChainLowPassLatency =
        designCrossoverPair (sideChainLowPass, sideChainLowPassComplement,
                             static_cast<float> (static_cast<double> (sideChainLowPassHz) * reciprocalRate));

    // The high-pass half of this pair is the one kept.
    sideChainHighPassLatency =
        designCrossoverPair (sideChainHighPassComplement, sideChainHighPass,
                             static_cast<float> (static_cast<double> (sideChainHighPassHz) * reciprocalRate));

    computeSideChainImpulse (sideChainImpulse, sideChainLowPass, sideChainHighPass);
}

void designSideChainFilter (double sampleRate, float sideChainLowPassHz, float sideChainHighPassHz,
                            juce::AudioBuffer<float>& sideChainLowPass,
                            juce::AudioBuffer<float>& sideChainLowPassComplement,
                            juce::AudioBuffer<float>& sideChainHighPass,
                            juce::AudioBuffer<float>& sideChainHighPassComplement,
                            juce::AudioBuffer<float>& sideChainImpulse, juce::dsp::Convolution& sideChainConvolution,
                            float& sideChainLowPassLatency, float& sideChainHighPassLatency)
{
    designSideChainResponse (sampleRate, sideChainLowPassHz, sideChainHighPassHz, sideChainLowPass,
                             sideChainLowPassComplement, sideChainHighPass, sideChainHighPassComplement,
                             sideChainImpulse, sideChainLowPassLatency, sideChainHighPassLatency);
    sideChainConvolution.loadImpulseResponse (std::move (sideChainImpulse), sampleRate,
                                              juce::dsp::Convolution::Stereo::no, juce::dsp::Convolution::Trim::no,
                                              juce::dsp::Convolution::Normalise::no);
}

void processTapNetwork (const juce::AudioBuffer<float>& buffer, int tapCount, float sideChainBaseDelay,
                        const std::array<float, 10>& tapGains, const std::array<float, 10>& tapLags,
                        std::array<ThiranDelayLine, 10>& tapDelaysPlus, std::array<ThiranDelayLine, 10>& tapDelaysMinus,
                        std::array<juce::AudioBuffer<float>, 10>& tapBuffersPlus,
                        std::array<juce::AudioBuffer<float>, 10>& tapBuffersMinus,
                        juce::dsp::Convolution& sideChainConvolution)
{
    sumTaps (buffer, tapCount, sideChainBaseDelay, tapGains, tapLags, tapDelaysPlus, tapDelaysMinus, tapBuffersPlus,
             tapBuffersMinus);

    juce::dsp::AudioBlock<float> block (tapBuffersPlus[0]);
    sideChainConvolution.process (juce::dsp::ProcessContextReplacing<float> (block));
}

void sumTaps (const juce::AudioBuffer<float>& buffer, int tapCount, float sideChainBaseDelay,
              const std::array<float, 10>& tapGains, const std::array<float, 10>& tapLags,
              std::array<ThiranDelayLine, 10>& tapDelaysPlus, std::array<ThiranDelayLine, 10>& tapDelaysMinus,
              std::array<juce::AudioBuffer<float>, 10>& tapBuffersPlus,
              std::array<juce::AudioBuffer<float>, 10>& tapBuffersMinus)
{
    juce::ignoreUnused (tapBuffersMinus);
    const auto count = static_cast<size_t> (std::clamp (tapCount, 1, maxTapCount));
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    auto& sum = tapBuffersPlus[0];
    sum.setSize (numChannels, numSamples, false, false, true);

    // Each tap is weighted and added into the sum as it leaves its line, in the order the separate
    // tap buffers used to be summed (plus taps 0 to 9, then minus taps 0 to 9), with the same
    // products and sums. A tap of gain 0 adds nothing, as a cleared buffer did; the first tap that
    // adds something is copied rather than added to zero.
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
                float* const outs[] = { sum.getWritePointer (ch), sum.getWritePointer (ch + 1) };
                line.processChannelPair (ch, buffer.getReadPointer (ch), buffer.getReadPointer (ch + 1), numSamples,
                                         [&] (int lane, int i, float y) { write (outs[lane], i, y); });
            }

            for (; ch < numChannels; ++ch)
            {
                auto* out = sum.getWritePointer (ch);
                line.processChannel (ch, buffer.getReadPointer (ch), numSamples,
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
        addTap (tapDelaysPlus[i], tapLags[i] + sideChainBaseDelay, tapGains[i]);

    for (size_t i = 0; i < count; ++i)
        addTap (tapDelaysMinus[i], sideChainBaseDelay - tapLags[i], -tapGains[i]);

    if (!started)
        sum.clear();
}
} // namespace morvane
