#pragma once

#include "dsp/exact/ThiranTapSum.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>

namespace morvane
{
/** Most tap pairs the network uses. */
inline constexpr int maxTapCount = 10;

/** Weights and lags of the tap pairs: pair i adds gain i × the input `lag i` after the centre delay
    and subtracts it `lag i` before it. Entries from `count` on are zero. */
struct TapPattern
{
    int count = 1;
    std::array<float, maxTapCount> gains {}, lags {};
};

/** Shortest tap lag in samples for the rate: the spacing in milliseconds turned into seconds in single
    precision, multiplied by the rate in double precision.
*/
float tapSpacingInSamples (double sampleRate, float tapSpacingMs);

/** Centre delay of the tap network before latency alignment: (spread + 1) × spacing. */
float sideChainBaseDelayFor (float tapSpacing, float tapSpread);

/** Gains with a geometric decay scaled to unit energy, and lags from the spacing up to (1 + spread)
    times it. tapCount is used clamped to 1 … maxTapCount.
*/
TapPattern makeTapPattern (int tapCount, float tapDecay, float tapSpread, float tapSpacing);

/** Twenty fractionally delayed, weighted copies of the input that form an odd-symmetric FIR around a
    centre delay: out = Σ gain i × (in delayed by centre + lag i − in delayed by centre − lag i).
    Its response passes no constant.

    Each copy is a Thiran-interpolated delay line limited to a fifth of a second, as JUCE's line built
    for that long would be; the lines share one history of the input, kept only as far back as the
    pattern reaches. prepare and setPattern allocate; process and reset do not.
*/
class TapNetwork
{
public:
    /** Limits the taps to a fifth of a second at the given rate, sizes the history for the pattern,
        and clears it. */
    void prepare (const juce::dsp::ProcessSpec& spec);
    void reset() noexcept;

    /** The pattern and centre delay used from the next block on; grows the history (allocating) when
        the pattern reaches further back than any before it. */
    void setPattern (const TapPattern& newPattern, float newCentreDelay) noexcept;

    const TapPattern& getPattern() const noexcept { return pattern; }
    float getCentreDelay() const noexcept { return centreDelay; }
    /** The longest delay a tap can have: a fifth of a second; longer ones are held to it. */
    int getMaximumDelay() const noexcept { return taps.getMaximumDelay(); }
    /** Past samples kept per channel. */
    int getHistoryLength() const noexcept { return taps.getHistoryLength(); }

    /** `output` (resized without reallocating to the input's channels and length) becomes the sum of the
        taps of `input`; the input is left unchanged. */
    void process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) noexcept;

private:
    /** Hands the pattern to the taps: the later taps 0 to count - 1, then the earlier ones. */
    void applyPattern() noexcept;

    ThiranTapSum taps;
    TapPattern pattern;
    float centreDelay = 0.0f;
};
} // namespace morvane
