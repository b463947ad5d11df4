#include "dsp/CrossoverBank.h"

#include "dsp/Lanes.h"
#include "dsp/exact/ExactMath.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace morvane
{
namespace
{
constexpr float twoPi = 6.2831855f;
constexpr float fourPi = 2.0f * twoPi;

float latencyOf (const std::array<float, numCrossovers>& crossoverLatencies, CrossoverSlot slot)
{
    return crossoverLatencies[static_cast<size_t> (slot)];
}

/** convolveInto's loop. The terms of the signal's zeros are left out: a sum that starts at +0 can only become -0 by
   adding -0 to -0, so it is never -0, and adding a zero product to it changes no bit. With k outermost every output
   still takes its terms in increasing k, while the inner loop runs across outputs and vectorises in the widest
   registers. */
struct Convolve
{
    template <typename L>
    static MORVANE_LANES_INLINE void run (float* out, int length, const Fir& signal, const Fir& filter) noexcept
    {
        std::fill_n (out, length, 0.0f);

        for (int k = 0; k < filter.length && k < length; ++k)
        {
            const float tap = filter.taps[k];
            const int count = std::min (length - k, signal.length);
            float* const shifted = out + k;

            for (int j = 0; j < count; ++j)
                shifted[j] = shifted[j] + tap * signal.taps[j];
        }
    }
};
} // namespace

void convolveInto (float* out, int length, const Fir& signal, const Fir& filter) noexcept
{
    lanes::runWidest<Convolve> (out, length, signal, filter);
}

float designCrossoverPair (juce::AudioBuffer<float>& lowPass, juce::AudioBuffer<float>& highPass, float x)
{
    if (!(x >= 0.0f)) // negative or NaN
        x = 0.0f;

    if (x > 0.5f)
        x = 0.5f;

    int length = 10;

    if (x > 0.00001f)
        length = std::max (10, static_cast<int> (2.0f / x));

    lowPass.setSize (1, length);
    highPass.setSize (1, length);

    const int peakIndex = static_cast<int> (static_cast<float> (length + 1) * 0.3f);
    const float omega = twoPi * x;
    const auto risingSpan = static_cast<float> (peakIndex);
    const auto fallingSpan = static_cast<float> (length - 1 - peakIndex);

    auto* lp = lowPass.getWritePointer (0);
    float sum = 0.0f;

    for (int i = 0; i < length; ++i)
    {
        float tap = omega;

        if (i != peakIndex)
        {
            // Blackman window stretched so that its peak sits on the sinc's peak.
            const auto t = static_cast<float> (i - peakIndex);
            const float phase =
                i < peakIndex ? static_cast<float> (i) * 0.5f / risingSpan : t * 0.5f / fallingSpan + 0.5f;
            const float window = 0.42f - 0.5f * exactCos (twoPi * phase) + 0.08f * exactCos (fourPi * phase);
            tap = exactSin (omega * t) * window / t;
        }

        lp[i] = tap;
        sum += tap;
    }

    if (sum * sum > 0.000001f)
    {
        const float scale = 1.0f / sum;

        for (int i = 0; i < length; ++i)
            lp[i] *= scale;
    }

    auto* hp = highPass.getWritePointer (0);

    for (int i = 0; i < length; ++i)
        hp[i] = -lp[i];

    hp[peakIndex] += 1.0f;

    return static_cast<float> (peakIndex);
}

void computeBandImpulse (juce::AudioBuffer<float>& impulse, const juce::AudioBuffer<float>& first,
                         const juce::AudioBuffer<float>& second, const juce::AudioBuffer<float>& third)
{
    const int firstLength = first.getNumSamples();
    const int secondLength = second.getNumSamples();
    const int thirdLength = third.getNumSamples();
    const int totalLength = firstLength + secondLength + thirdLength;
    const int length = totalLength < 4 ? 1 : totalLength - 2;

    impulse.setSize (1, length);

    // The first product is non-zero only over its first firstLength + secondLength - 1 samples.
    std::vector<float> partial (static_cast<size_t> (length));
    convolveInto (partial.data(), length, { first.getReadPointer (0), std::min (firstLength, length) },
                  { second.getReadPointer (0), secondLength });
    convolveInto (impulse.getWritePointer (0), length,
                  { partial.data(), std::min (length, firstLength + secondLength - 1) },
                  { third.getReadPointer (0), thirdLength });
}

CrossoverDesign designCrossovers (double sampleRate)
{
    CrossoverDesign design;
    const double reciprocalRate = 1.0 / std::max (sampleRate, 1.0);

    for (size_t i = 0; i < crossoverFrequenciesHz.size(); ++i)
    {
        const auto slot = static_cast<size_t> (crossoverSlotsAscending[i]);
        const auto x = static_cast<float> (static_cast<double> (crossoverFrequenciesHz[i]) * reciprocalRate);
        design.latencies[slot] = designCrossoverPair (design.lowPass[slot], design.highPass[slot], x);
    }

    const auto factor = [&design] (const BandFactor& f) -> const juce::AudioBuffer<float>&
    {
        const auto slot = static_cast<size_t> (f.slot);
        return f.highPass ? design.highPass[slot] : design.lowPass[slot];
    };

    for (size_t band = 0; band < bandFactors.size(); ++band)
    {
        const auto& factors = bandFactors[band];
        computeBandImpulse (design.bandImpulses[band], factor (factors[0]), factor (factors[1]), factor (factors[2]));
    }

    return design;
}

float filterBankLatency (const std::array<float, numCrossovers>& crossoverLatencies)
{
    return latencyOf (crossoverLatencies, crossover950) + latencyOf (crossoverLatencies, crossover150)
           + latencyOf (crossoverLatencies, crossover73);
}

std::array<float, 3> computePairDelays (const std::array<float, numCrossovers>& crossoverLatencies)
{
    const float d73 = latencyOf (crossoverLatencies, crossover73);
    const float d150 = latencyOf (crossoverLatencies, crossover150);
    const float d450 = latencyOf (crossoverLatencies, crossover450);
    const float d2200 = latencyOf (crossoverLatencies, crossover2200);
    const float d4100 = latencyOf (crossoverLatencies, crossover4100);
    const float d7700 = latencyOf (crossoverLatencies, crossover7700);

    // std::max (0, NaN) keeps 0, so a broken latency never becomes a delay.
    return { std::max (0.0f, (d73 + d150) - (d4100 + d7700)), std::max (0.0f, (d73 + d150) - (d4100 + d2200)),
             std::max (0.0f, d73 - d450) };
}

//==============================================================================
CrossoverBank::CrossoverBank() = default;

void CrossoverBank::prepare (const juce::dsp::ProcessSpec& spec)
{
    const auto channels = static_cast<int> (spec.numChannels);
    const auto blockSize = static_cast<int> (spec.maximumBlockSize);

    for (auto& band : bands)
        if (band.getNumChannels() != channels || band.getNumSamples() != blockSize)
            band.setSize (channels, blockSize, false, false, false);

    convolution.prepare (spec, numBands);
    const auto design = designCrossovers (spec.sampleRate);
    crossoverLatencies = design.latencies;

    for (int band = 0; band < numBands; ++band)
    {
        const auto& impulse = design.bandImpulses[static_cast<size_t> (band)];
        convolution.setImpulseResponse (band, impulse.getReadPointer (0), impulse.getNumSamples());
    }

    pairDelays = computePairDelays (crossoverLatencies);

    // 4096 samples hold every pair delay up to 192 kHz; higher rates get the room they need so the
    // bank stays transparent. The lines keep only as much of the bands as their delays read.
    const auto longestPairDelay = static_cast<int> (*std::max_element (pairDelays.begin(), pairDelays.end()));
    pairDelayLimit = std::max (pairDelayLimit, longestPairDelay);

    for (int pair = 0; pair < 3; ++pair)
        pairDelayLines.setDelay (pair, pairDelays[static_cast<size_t> (pair)]);

    pairDelayLines.prepare (spec, 3, pairDelayLimit);
}

void CrossoverBank::reset() noexcept
{
    convolution.reset();
    pairDelayLines.reset();
}

void CrossoverBank::split (const juce::AudioBuffer<float>& buffer) noexcept
{
    // Every sample of every band is written by the convolution; only the size is taken over.
    for (auto& band : bands)
        band.setSize (buffer.getNumChannels(), buffer.getNumSamples(), false, false, true);

    convolution.process (buffer, bands.data(), numBands);
}

void CrossoverBank::recombine (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    // addFrom copies into a band marked clear and skips one; the passes below stand for its adds, so
    // such a band (which the bank's own use never makes) takes addFrom itself.
    const bool anyBandMarkedClear =
        std::any_of (bands.begin(), bands.end(), [] (const auto& band) { return band.hasBeenCleared(); });

    // Bands 6, 4 and 2 take in 7, 5 and 3.
    for (int channel = 0; channel < numChannels; ++channel)
        for (const auto& [sum, added] : { std::pair<size_t, size_t> { 6, 7 }, { 4, 5 }, { 2, 3 } })
        {
            if (anyBandMarkedClear)
            {
                bands[sum].addFrom (channel, 0, bands[added], channel, 0, numSamples);
                continue;
            }

            auto* d = bands[sum].getWritePointer (channel);
            const auto* s = bands[added].getReadPointer (channel);

            for (int i = 0; i < numSamples; ++i)
                d[i] = d[i] + s[i];
        }

    // Pair delay line i serves band 6, 4 and 2 in turn.
    juce::AudioBuffer<float>* const delayedBands[] = { &bands[6], &bands[4], &bands[2] };
    pairDelayLines.process (delayedBands);

    // Bands 3, 5 and 7 are inside the pair sums now; band 1 shares band 0's latency and joins directly.
    constexpr std::array<size_t, 5> summedBands { 0, 1, 2, 4, 6 };

    if (anyBandMarkedClear)
    {
        buffer.clear();

        for (int channel = 0; channel < numChannels; ++channel)
            for (const auto band : summedBands)
                buffer.addFrom (channel, 0, bands[band], channel, 0, numSamples);

        return;
    }

    // The sum of clearing the buffer and adding the bands with addFrom, in one pass: into the cleared
    // buffer the first addFrom copies (channel 0, band 0) and every later one adds, so the other
    // channels start from 0 + band 0.
    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* out = buffer.getWritePointer (channel);
        const auto* b0 = bands[0].getReadPointer (channel);
        const auto* b1 = bands[1].getReadPointer (channel);
        const auto* b2 = bands[2].getReadPointer (channel);
        const auto* b4 = bands[4].getReadPointer (channel);
        const auto* b6 = bands[6].getReadPointer (channel);

        if (channel == 0)
            for (int i = 0; i < numSamples; ++i)
                out[i] = (((b0[i] + b1[i]) + b2[i]) + b4[i]) + b6[i];
        else
            for (int i = 0; i < numSamples; ++i)
                out[i] = ((((0.0f + b0[i]) + b1[i]) + b2[i]) + b4[i]) + b6[i];
    }
}
} // namespace morvane
