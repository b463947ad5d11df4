#pragma once

#include "dsp/EngineBank.h"
#include "dsp/TapNetwork.h"
#include "dsp/exact/SharedInputConvolution.h"
#include "dsp/exact/ThiranDelays.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

namespace morvane
{
/** The side-chain band-pass of one sample rate: the low-pass of a 3000 Hz crossover pair times the
    high-pass of a 325 Hz one. The other half of each pair is kept as its complement. */
struct SideChainBandPass
{
    juce::AudioBuffer<float> lowPass, lowPassComplement, highPass, highPassComplement;
    /** The full linear convolution of lowPass and highPass. */
    juce::AudioBuffer<float> impulse;
    float lowPassLatency = 0.0f, highPassLatency = 0.0f;
};

inline constexpr float sideChainLowPassHz = 3000.0f;
inline constexpr float sideChainHighPassHz = 325.0f;

/** Designs both crossover pairs for the rate and multiplies the kept halves out. */
SideChainBandPass designSideChainBandPass (double sampleRate);

/** Convolves two mono FIRs in full (length = sum of lengths − 1) into `impulse` (one channel). */
void computeSideChainImpulse (juce::AudioBuffer<float>& impulse, const juce::AudioBuffer<float>& first,
                              const juce::AudioBuffer<float>& second);

/** The side-chain layer: twenty weighted taps of the working signal around a centre delay, band-limited
    to 325 … 3000 Hz, compressed by its own engine (the table's sideChainEngine), lowered by 22 dB and
    added to the working signal, which is first delayed by as much as the layer's path so that both
    stay aligned.

    Preparation makes that path a whole number of samples long by raising the centre delay by less than
    one sample; getLatency reports it. prepare designs and allocates; process and reset do not.
*/
class SideChainNetwork
{
public:
    /** Tap pairs, their decay and spread, the shortest lag and the layer's level. */
    static constexpr int tapCount = 10;
    static constexpr float tapDecay = 0.2f;
    static constexpr float tapSpread = 0.33f;
    static constexpr float tapSpacingMs = 0.14f;
    static constexpr float layerGainDb = -22.0f;

    SideChainNetwork();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void reset() noexcept;

    /** Delays the (mid/side) working signal by the layer's path and adds the layer, in place. */
    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /** Samples by which process delays the working signal: a whole number. */
    float getLatency() const noexcept { return latency; }

    /** The release time of the layer's engine; safe from any thread. */
    void setRelease (float ms) noexcept { engine.setRelease (ms); }

    EngineView getEngine() const noexcept { return engine.getEngine (0); }
    const TapNetwork& getTaps() const noexcept { return taps; }
    /** The shortest tap lag after the path was made whole. */
    float getTapSpacing() const noexcept { return tapSpacing; }
    float getBandPassLatency() const noexcept { return lowPassLatency + highPassLatency; }
    int getMaximumPathDelay() const noexcept { return mainPathDelay.getMaximumDelay(); }
    int getNumChannels() const noexcept { return layer.getNumChannels(); }

private:
    TapNetwork taps;
    SharedInputConvolution bandPass;
    EngineBank engine { 1, sideChainEngine };
    /** The working signal's delay, limited to a tenth of a second. */
    ThiranDelays mainPathDelay;
    /** The layer of the current block. */
    juce::AudioBuffer<float> layer;
    float layerGain;
    float tapSpacing = 0.0f;
    float lowPassLatency = 0.0f, highPassLatency = 0.0f;
    float latency = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (SideChainNetwork)
};
} // namespace morvane
