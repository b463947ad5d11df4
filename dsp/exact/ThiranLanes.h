#pragma once

#include "dsp/CacheAligned.h"
#include "dsp/Lanes.h"

#include <vector>

namespace morvane::thiran
{
/** Lanes of one run: the taps of a tap sum, or the channels of several delay lines. */
inline constexpr int maxLanes = 24;

/** A juce::dsp::DelayLine<float, Thiran> after setDelay: the delay clamped to 0 ... maximumDelay,
    its whole part lowered by one while the fraction would lie below 0.618, and the allpass
    coefficient. */
struct Delay
{
    int delayInt = 0;
    float delayFrac = 0.0f, alpha = 0.0f;
};

Delay setDelay (float delay, int maximumDelay) noexcept;

/** JUCE's Thiran interpolation of one sample in every lane of the lane set L: the state (the last
    output) becomes value1 (the sample at the delay) where the fraction is 0, else value2 (one sample
    further back) + alpha x (value1 - state). Without any fraction of 0 among the lanes the mask may
    be left out. The vectors pass by reference, so that a function compiled for AVX2 may call it
    (passing AVX vectors by value between it and a baseline function is an ABI mismatch). */
template <typename L, bool anyFracIsZero = true, typename V, typename M>
MORVANE_LANES_INLINE void interpolate (V& state, const V& value1, const V& value2, const V& alpha,
                                       [[maybe_unused]] const M& fracIsZero) noexcept
{
    const V y = value2 + alpha * (value1 - state);

    if constexpr (anyFracIsZero)
        state = L::select (fracIsZero, value1, y);
    else
        state = y;
}

/** What a run reads and keeps per lane, padded to whole vectors. */
struct Lanes
{
    /** value1 of the block's first sample; the samples before it are the lane's past. */
    const float* reads[maxLanes] {};
    alignas (32) float alpha[maxLanes] {};
    alignas (32) float gain[maxLanes] {};
    alignas (32) int fracIsZero[maxLanes] {}; // all bits set where delayFrac == 0
    /** JUCE's v, carried from block to block. */
    alignas (32) float state[maxLanes] {};
};

/** Runs the first numLanes lanes over numSamples samples, each with JUCE's Thiran interpolation,
    8 lanes per instruction with AVX2 or 4 with SSE2. With `sum` the outputs times their gains are
    summed in lane order, lanes of gain 0 left out (sum may be null: the states move on all the
    same); otherwise lane l's outputs go to outputs[l]. */
void run (Lanes& lanes, int numLanes, int numSamples, float* sum, float* const* outputs) noexcept;

//==============================================================================
/** juce::dsp::DelayLine with Thiran interpolation for every lane of rows (sample i of lane j at
    rows[i * lanes + j]), as the engines use it: each block's samples are pushed, and each sample is
    read back `delay` samples late right after its push. Past samples are kept in rows, so the lanes
    read side by side. prepare allocates; the rest does not.
*/
class ThiranRows
{
public:
    /** Allocates for `lanes` lanes (the rows' stride), delays of up to `maximumDelay` samples and
        blocks of up to `maximumBlockSize`. */
    void prepare (int lanes, int maximumDelay, int maximumBlockSize);

    /** A lane's delay, as DelayLine::setDelay takes it: limited to 0 ... the maximum. */
    void setDelay (int lane, float delayInSamples) noexcept;

    /** Every past sample and every interpolation state becomes `value`. */
    void fill (float value) noexcept;

    /** Where the next block's samples go, one row per sample. */
    float* getInputRows() noexcept { return history.data() + pastRows * lanes; }

    /** The delayed samples of the block written to getInputRows(), which then becomes the past. */
    void process (float* outputRows, int numSamples) noexcept;

    /** The largest delay the line was allocated for. */
    int getMaximumDelay() const noexcept { return maximumDelay; }

    static constexpr int maxLanes = 32;

private:
    int lanes = 1, maximumDelay = 3, pastRows = 4;
    CacheAlignedVector<float> history;
    /** Where each lane's second tap lies in the rows before a sample's: the one a sample later is its first. */
    alignas (cacheLineBytes) int offsets[maxLanes] {};
    alignas (cacheLineBytes) float alpha[maxLanes] {};
    alignas (cacheLineBytes) float whole[maxLanes] {};
    alignas (cacheLineBytes) float state[maxLanes] {};
};
} // namespace morvane::thiran
