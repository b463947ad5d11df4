#pragma once

#include "dsp/exact/DelayLines.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>

namespace morvane
{
/** Most tap pairs the side-chain network uses. */
inline constexpr int maxTapCount = 10;

/** Shortest tap lag in samples for the rate: the spacing in milliseconds turned into seconds in single
    precision, multiplied by the rate in double precision.
*/
float tapSpacingInSamples (double sampleRate, float tapSpacingMs);

/** Centre delay of the tap network before latency alignment: (spread + 1) × spacing. */
float sideChainBaseDelayFor (float tapSpacing, float tapSpread);

/** Recomputes the pair gains (geometric decay, scaled to unit energy) and lags (spacing + up to spread ×
    spacing). Clamps tapCount to 1 … maxTapCount in place; entries from tapCount on are zeroed.
*/
void updateTapGains (int& tapCount, float tapDecay, float tapSpread, float tapSpacing, std::array<float, 10>& tapGains,
                     std::array<float, 10>& tapLags);

/** Convolves two mono FIRs in full (length = sum of lengths − 1) into `impulse` (one channel). */
void computeSideChainImpulse (juce::AudioBuffer<float>& impulse, const juce::AudioBuffer<float>& first,
                              const juce::AudioBuffer<float>& second);

/** computeSideChainImpulse into scratch, then moves the result into the convolution as one mono response,
    neither trimmed nor normalised.
*/
void loadSideChainImpulse (juce::dsp::Convolution& convolution, juce::AudioBuffer<float>& scratch,
                           const juce::AudioBuffer<float>& first, const juce::AudioBuffer<float>& second,
                           double sampleRate);

/** Designs the low-pass and high-pass crossover pairs of the side-chain band-pass for the rate and loads
    their product into the convolution; writes the two latencies. The unused halves of each pair go to the
    complement buffers.

    The convolution must be prepared once more afterwards so that the first block uses the new response.
*/
void designSideChainFilter (double sampleRate, float sideChainLowPassHz, float sideChainHighPassHz,
                            juce::AudioBuffer<float>& sideChainLowPass,
                            juce::AudioBuffer<float>& sideChainLowPassComplement,
                            juce::AudioBuffer<float>& sideChainHighPass,
                            juce::AudioBuffer<float>& sideChainHighPassComplement,
                            juce::AudioBuffer<float>& sideChainImpulse, juce::dsp::Convolution& sideChainConvolution,
                            float& sideChainLowPassLatency, float& sideChainHighPassLatency);

/** The design part of designSideChainFilter: both pairs, the latencies and the band-pass response, which
    stays in sideChainImpulse. */
void designSideChainResponse (double sampleRate, float sideChainLowPassHz, float sideChainHighPassHz,
                              juce::AudioBuffer<float>& sideChainLowPass,
                              juce::AudioBuffer<float>& sideChainLowPassComplement,
                              juce::AudioBuffer<float>& sideChainHighPass,
                              juce::AudioBuffer<float>& sideChainHighPassComplement,
                              juce::AudioBuffer<float>& sideChainImpulse, float& sideChainLowPassLatency,
                              float& sideChainHighPassLatency);

/** Builds this block's side signal into tapBuffersPlus[0]: for each tap pair, the input delayed by
    base + lag weighted by the gain, minus the input delayed by base − lag, summed and band-limited.
    The input buffer is left unchanged.
*/
void processTapNetwork (const juce::AudioBuffer<float>& buffer, int tapCount, float sideChainBaseDelay,
                        const std::array<float, 10>& tapGains, const std::array<float, 10>& tapLags,
                        std::array<ThiranDelayLine, 10>& tapDelaysPlus, std::array<ThiranDelayLine, 10>& tapDelaysMinus,
                        std::array<juce::AudioBuffer<float>, 10>& tapBuffersPlus,
                        std::array<juce::AudioBuffer<float>, 10>& tapBuffersMinus,
                        juce::dsp::Convolution& sideChainConvolution);

/** processTapNetwork without the band-pass: tapBuffersPlus[0] becomes the weighted sum of the taps. The taps
    are summed as they leave their lines, so the other tap buffers are left as they are. */
void sumTaps (const juce::AudioBuffer<float>& buffer, int tapCount, float sideChainBaseDelay,
              const std::array<float, 10>& tapGains, const std::array<float, 10>& tapLags,
              std::array<ThiranDelayLine, 10>& tapDelaysPlus, std::array<ThiranDelayLine, 10>& tapDelaysMinus,
              std::array<juce::AudioBuffer<float>, 10>& tapBuffersPlus,
              std::array<juce::AudioBuffer<float>, 10>& tapBuffersMinus);
} // namespace morvane
