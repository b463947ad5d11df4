#pragma once

#include "dsp/exact/DelayLines.h"
#include "dsp/exact/SharedInputConvolution.h"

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

/** The crossover frequencies, ascending, as stored in the processor's crossoverFrequencies. */
inline constexpr std::array<float, 7> crossoverFrequenciesHz {
    73.0f, 150.0f, 450.0f, 950.0f, 2200.0f, 4100.0f, 7700.0f
};

/** Slot of each entry of crossoverFrequenciesHz. */
inline constexpr std::array<int, 7> crossoverSlotsAscending { crossover73,   crossover150,  crossover450, crossover950,
                                                              crossover2200, crossover4100, crossover7700 };

/** Longest crossover pair delay the bank's pair delay lines are built for. */
inline constexpr int maxPairDelayInSamples = 4096;

/** Designs one crossover: an asymmetric Blackman-windowed sinc low-pass whose peak sits at 30 % of its
    length, normalised to unit DC gain, and the complementary high-pass (unit impulse at the peak minus
    the low-pass). Both buffers are resized to one channel of N samples.

    @param x  crossover frequency divided by the sample rate; clamped to 0 … 0.5
    @returns  the pair's latency D (the peak index), a whole number
*/
float designCrossoverPair (juce::AudioBuffer<float>& lowPass, juce::AudioBuffer<float>& highPass, float x);

/** Convolves three mono FIRs in full (length = sum of lengths − 2) into `impulse` (one channel). */
void computeBandImpulse (juce::AudioBuffer<float>& impulse, const juce::AudioBuffer<float>& first,
                         const juce::AudioBuffer<float>& second, const juce::AudioBuffer<float>& third);

/** computeBandImpulse into scratch, then moves the result into the convolution as one mono response,
    neither trimmed nor normalised.
*/
void loadBandImpulse (juce::dsp::Convolution& convolution, juce::AudioBuffer<float>& scratch,
                      const juce::AudioBuffer<float>& first, const juce::AudioBuffer<float>& second,
                      const juce::AudioBuffer<float>& third, double sampleRate);

/** Designs the seven pairs (ascending frequency order, stored in tree-order slots), fills the latencies,
    loads the eight band responses. Does not compute pair delays.

    The convolutions must be prepared once more afterwards so that the first block uses the new responses.
*/
void designCrossoverBank (double sampleRate, const std::array<float, 7>& crossoverFrequencies,
                          std::array<juce::AudioBuffer<float>, 7>& crossoverLowPass,
                          std::array<juce::AudioBuffer<float>, 7>& crossoverHighPass,
                          std::array<float, 7>& crossoverLatencies,
                          std::array<juce::AudioBuffer<float>, 8>& bandImpulses,
                          std::array<juce::dsp::Convolution, 8>& bandConvolutions);

/** designCrossoverBank without the convolutions: the eight band responses stay in bandImpulses. */
void designBandImpulses (double sampleRate, const std::array<float, 7>& crossoverFrequencies,
                         std::array<juce::AudioBuffer<float>, 7>& crossoverLowPass,
                         std::array<juce::AudioBuffer<float>, 7>& crossoverHighPass,
                         std::array<float, 7>& crossoverLatencies,
                         std::array<juce::AudioBuffer<float>, 8>& bandImpulses);

/** Latency of the longest path through the bank (bands 0 and 1): D950 + D150 + D73. */
float filterBankLatency (const std::array<float, 7>& crossoverLatencies);

/** Alignment delays of the band pairs 6+7, 4+5 and 2+3 (in this order), each at least 0. */
std::array<float, 3> computePairDelays (const std::array<float, 7>& crossoverLatencies);

/** Band buffer k becomes the working buffer convolved with band response k, through one shared input
    transform (same output as splitIntoBands with convolutions holding the same responses). */
void splitIntoBands (const juce::AudioBuffer<float>& buffer, std::array<juce::AudioBuffer<float>, 8>& bandBuffers,
                     SharedInputConvolution& bandConvolution);

/** Copies the working buffer into the eight band buffers and convolves each with its band response. */
void splitIntoBands (juce::AudioBuffer<float>& buffer, std::array<juce::AudioBuffer<float>, 8>& bandBuffers,
                     std::array<juce::dsp::Convolution, 8>& bandConvolutions);

/** Sums the band pairs, delays the pairs 6+7, 4+5 and 2+3 so that every band arrives with the latency of
    bands 0 and 1, and writes the sum of all bands into buffer. The band buffers are used as scratch.
*/
void recombineBands (juce::AudioBuffer<float>& buffer, std::array<juce::AudioBuffer<float>, 8>& bandBuffers,
                     std::array<ThiranDelayLine, 3>& pairDelayLines, const std::array<float, 3>& pairDelays);

/** First half of recombineBands: the pair sums 6+7, 4+5 and 2+3 into band buffers 6, 4 and 2, each
    delayed by its pair delay. */
void alignBandPairs (int numChannels, int numSamples, std::array<juce::AudioBuffer<float>, 8>& bandBuffers,
                     std::array<ThiranDelayLine, 3>& pairDelayLines, const std::array<float, 3>& pairDelays);

/** Second half of recombineBands: buffer becomes the sum of band buffers 0, 1 and the aligned pairs. */
void sumAlignedBands (juce::AudioBuffer<float>& buffer, const std::array<juce::AudioBuffer<float>, 8>& bandBuffers);
} // namespace morvane
