#pragma once

#include "dsp/exact/SharedInputConvolution.h"
#include "dsp/exact/ThiranDelays.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>

namespace morvane
{
/** Crossover slots in tree order: 950, 4100, 150, 7700, 2200, 450, 73 Hz.

    The root splits at 950 Hz; 150 and 73 Hz refine the lower half, 4100, 2200 and 7700 Hz the upper
    half and 450 Hz the band between 150 and 950 Hz.
*/
enum CrossoverSlot
{
    crossover950 = 0,
    crossover4100,
    crossover150,
    crossover7700,
    crossover2200,
    crossover450,
    crossover73
};

inline constexpr int numBands = 8;
inline constexpr int numCrossovers = numBands - 1;

/** The crossover frequencies, ascending. */
inline constexpr std::array<float, numCrossovers> crossoverFrequenciesHz { 73.0f,   150.0f,  450.0f, 950.0f,
                                                                           2200.0f, 4100.0f, 7700.0f };

/** Slot of each entry of crossoverFrequenciesHz. */
inline constexpr std::array<int, numCrossovers> crossoverSlotsAscending { crossover73,  crossover150,  crossover450,
                                                                          crossover950, crossover2200, crossover4100,
                                                                          crossover7700 };

/** One factor of a band response: the low-pass or the high-pass of a crossover slot. */
struct BandFactor
{
    int slot;
    bool highPass;
};

/** The three factors of each band's response, in the order they are convolved. */
inline constexpr std::array<std::array<BandFactor, 3>, numBands> bandFactors { {
    { { { crossover950, false }, { crossover150, false }, { crossover73, false } } },
    { { { crossover950, false }, { crossover150, false }, { crossover73, true } } },
    { { { crossover950, false }, { crossover150, true }, { crossover450, false } } },
    { { { crossover950, false }, { crossover150, true }, { crossover450, true } } },
    { { { crossover950, true }, { crossover4100, false }, { crossover2200, false } } },
    { { { crossover950, true }, { crossover4100, false }, { crossover2200, true } } },
    { { { crossover950, true }, { crossover4100, true }, { crossover7700, false } } },
    { { { crossover950, true }, { crossover4100, true }, { crossover7700, true } } },
} };

/** Longest crossover pair delay the bank's pair delay lines are built for before a rate needs more. */
inline constexpr int maxPairDelayInSamples = 4096;

/** Designs one crossover: an asymmetric Blackman-windowed sinc low-pass whose peak sits at 30 % of its
    length, normalised to unit DC gain, and the complementary high-pass (unit impulse at the peak minus
    the low-pass). Both buffers are resized to one channel of N samples.

    @param x  crossover frequency divided by the sample rate; clamped to 0 … 0.5
    @returns  the pair's latency D (the peak index), a whole number
*/
float designCrossoverPair (juce::AudioBuffer<float>& lowPass, juce::AudioBuffer<float>& highPass, float x);

/** A response or signal of `length` samples. */
struct Fir
{
    const float* taps;
    int length;
};

/** Full linear convolution out[j] = sum over k of filter[k] * signal[j - k] for j < length, each sum
    accumulated from 0 in increasing k; the signal is zero from its length on. Both instruction sets
    give the same bits, AVX2 eight outputs at a time. */
void convolveInto (float* out, int length, const Fir& signal, const Fir& filter) noexcept;

/** Convolves three mono FIRs in full (length = sum of lengths − 2) into `impulse` (one channel). */
void computeBandImpulse (juce::AudioBuffer<float>& impulse, const juce::AudioBuffer<float>& first,
                         const juce::AudioBuffer<float>& second, const juce::AudioBuffer<float>& third);

/** The seven crossover pairs of one sample rate and the eight band responses made of them. */
struct CrossoverDesign
{
    /** Indexed by CrossoverSlot. */
    std::array<juce::AudioBuffer<float>, numCrossovers> lowPass, highPass;
    /** The latency D of each pair, indexed by CrossoverSlot. */
    std::array<float, numCrossovers> latencies {};
    std::array<juce::AudioBuffer<float>, numBands> bandImpulses;
};

/** Designs the pairs in ascending order of frequency and multiplies them out into the band responses. */
CrossoverDesign designCrossovers (double sampleRate);

/** Latency of the longest path through the bank (bands 0 and 1): D950 + D150 + D73. */
float filterBankLatency (const std::array<float, numCrossovers>& crossoverLatencies);

/** Alignment delays of the band pairs 6+7, 4+5 and 2+3 (in this order), each at least 0. */
std::array<float, 3> computePairDelays (const std::array<float, numCrossovers>& crossoverLatencies);

//==============================================================================
/** The eight-band FIR crossover: splits the working signal into bands and adds them back together
    aligned, so that every band leaves the bank D950 + D150 + D73 samples after it came in.

    The band responses run on one shared transform of the input. Between `split` and `recombine` the
    owner processes the bands in place through `getBand`. prepare designs and allocates; split,
    recombine and reset do not.
*/
class CrossoverBank
{
public:
    CrossoverBank();

    /** Designs the bank for the rate and sizes the bands for the channels and block size it is given. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Clears the convolution's and the pair delay lines' past. */
    void reset() noexcept;

    /** Band k becomes the buffer convolved with band response k (same channels and length). */
    void split (const juce::AudioBuffer<float>& buffer) noexcept;

    /** Band k of the last split, to be processed in place before recombine. */
    juce::AudioBuffer<float>& getBand (int band) noexcept { return bands[static_cast<size_t> (band)]; }
    const juce::AudioBuffer<float>& getBand (int band) const noexcept { return bands[static_cast<size_t> (band)]; }

    /** Sums the band pairs, delays the pairs 6+7, 4+5 and 2+3 by their pair delays and writes the sum
        of all bands into buffer. The bands are used as scratch. */
    void recombine (juce::AudioBuffer<float>& buffer) noexcept;

    /** Samples from the input of split to the output of recombine, a whole number. */
    float getLatency() const noexcept { return filterBankLatency (crossoverLatencies); }

    const std::array<float, numCrossovers>& getCrossoverLatencies() const noexcept { return crossoverLatencies; }
    const std::array<float, 3>& getPairDelays() const noexcept { return pairDelays; }
    int getMaximumPairDelay() const noexcept { return pairDelayLimit; }

private:
    SharedInputConvolution convolution;
    std::array<juce::AudioBuffer<float>, numBands> bands;
    /** The pair delay lines of band pairs 6+7, 4+5 and 2+3, limited to pairDelayLimit. */
    ThiranDelays pairDelayLines;
    int pairDelayLimit = maxPairDelayInSamples;
    std::array<float, numCrossovers> crossoverLatencies {};
    std::array<float, 3> pairDelays {};

    JUCE_DECLARE_NON_COPYABLE (CrossoverBank)
};
} // namespace morvane
