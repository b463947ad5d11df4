#include "dsp/GainLaw.h"

#include "dsp/Lanes.h"
#include "dsp/exact/ExactMath.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace morvane
{
namespace
{
using namespace lanes;

/** AudioBuffer::applyGainRamp's loop (each sample times the gain, then the gain plus the increment)
    on two channels side by side, their gains in the two lanes of a Float2 one sample after the
    other; the gains of four or eight samples are then turned into one vector per channel. */
struct RampPair
{
    /** The gains of both channels at the first sample, and their increments per sample. */
    struct Ramp
    {
        Float2 gains, increments;
    };

    template <typename L>
    static MORVANE_LANES_INLINE void run (float* first, float* second, int numSamples, const Ramp& ramp) noexcept
    {
        rampPair<L::width == 8> (first, second, numSamples, ramp.gains, ramp.increments);
    }

    template <bool Wide>
    static MORVANE_LANES_INLINE void rampPair (float* first, float* second, int numSamples, Float2 gains,
                                               const Float2 increments) noexcept
    {
        int i = 0;

        // The gains of four samples as [first 0..3] and [second 0..3].
        const auto nextFour = [&] (Float4& ofFirst, Float4& ofSecond)
        {
            const Float2 g0 = gains, g1 = g0 + increments, g2 = g1 + increments, g3 = g2 + increments;
            gains = g3 + increments;
            const Float4 early = __builtin_shufflevector (g0, g1, 0, 2, 1, 3);
            const Float4 late = __builtin_shufflevector (g2, g3, 0, 2, 1, 3);
            ofFirst = __builtin_shufflevector (early, late, 0, 1, 4, 5);
            ofSecond = __builtin_shufflevector (early, late, 2, 3, 6, 7);
        };

        if constexpr (Wide)
        {
            for (; i + 8 <= numSamples; i += 8)
            {
                Float4 a0, b0, a1, b1;
                nextFour (a0, b0);
                nextFour (a1, b1);
                const Float8 ofFirst = __builtin_shufflevector (a0, a1, 0, 1, 2, 3, 4, 5, 6, 7);
                const Float8 ofSecond = __builtin_shufflevector (b0, b1, 0, 1, 2, 3, 4, 5, 6, 7);
                Float8 x, y;
                load (x, first + i);
                load (y, second + i);
                store (first + i, x * ofFirst);
                store (second + i, y * ofSecond);
            }
        }

        for (; i + 4 <= numSamples; i += 4)
        {
            Float4 ofFirst, ofSecond, x, y;
            nextFour (ofFirst, ofSecond);
            load (x, first + i);
            load (y, second + i);
            store (first + i, x * ofFirst);
            store (second + i, y * ofSecond);
        }

        for (; i < numSamples; ++i)
        {
            first[i] *= gains[0];
            second[i] *= gains[1];
            gains = gains + increments;
        }
    }
};

/** AudioBuffer::applyGainRamp's loop on one channel. */
void rampChannel (float* samples, int numSamples, float gain, float increment) noexcept
{
    int i = 0;

    // The gains one after the other, four samples multiplied at once.
    for (; i + 4 <= numSamples; i += 4)
    {
        const float g1 = gain + increment, g2 = g1 + increment, g3 = g2 + increment;
        const Float4 gains { gain, g1, g2, g3 };
        gain = g3 + increment;
        Float4 x;
        load (x, samples + i);
        store (samples + i, x * gains);
    }

    for (; i < numSamples; ++i)
    {
        samples[i] *= gain;
        gain += increment;
    }
}

} // namespace

void applyGainRamps (juce::AudioBuffer<float>& buffer, int numChannels, const float* startGains,
                     const float* endGains) noexcept
{
    // applyGainRamp leaves a buffer marked clear alone.
    if (buffer.hasBeenCleared())
        return;

    const int channels = std::min (numChannels, buffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();
    const auto ramps = [&] (int ch) { return startGains[ch] != endGains[ch]; };
    const auto increment = [&] (int ch) { return (endGains[ch] - startGains[ch]) / static_cast<float> (numSamples); };
    auto* const* samples = buffer.getArrayOfWritePointers();

    for (int ch = 0; ch < channels; ++ch)
    {
        if (ch + 1 < channels && ramps (ch) && ramps (ch + 1))
        {
            const RampPair::Ramp ramp { { startGains[ch], startGains[ch + 1] },
                                        { increment (ch), increment (ch + 1) } };
            runWidest<RampPair> (samples[ch], samples[ch + 1], numSamples, ramp);
            ++ch;
        }
        else if (ramps (ch))
        {
            rampChannel (samples[ch], numSamples, startGains[ch], increment (ch));
        }
        else if (const auto gain = startGains[ch]; gain != 1.0f)
        {
            // AudioBuffer::applyGain: a gain of 0 clears rather than multiplies.
            if (gain == 0.0f)
                juce::FloatVectorOperations::clear (samples[ch], numSamples);
            else
                juce::FloatVectorOperations::multiply (samples[ch], gain, numSamples);
        }
    }
}
//==============================================================================
float GainLaw::next (float previousDb, float referenceDb, float processedDb, int numSamples, int step,
                     Slew slew) const noexcept
{
    if (numSamples < 1 || step < 1)
        return previousDb;

    return next (previousDb, referenceDb, processedDb, ratesFor (numSamples, step), slew);
}
} // namespace morvane
