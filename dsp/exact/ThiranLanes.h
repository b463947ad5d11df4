#pragma once

#include "dsp/InstructionSet.h"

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

/** Runs the first numLanes lanes over numSamples samples, each with JUCE's Thiran interpolation
    (value2 + alpha x (value1 - v), or value1 where the fraction is 0), 8 lanes per instruction with
    AVX2 or 4 with SSE2. With `sum` the outputs times their gains are summed in lane order, lanes of
    gain 0 left out (sum may be null: the states move on all the same); otherwise lane l's outputs go
    to outputs[l]. */
void run (InstructionSet set, Lanes& lanes, int numLanes, int numSamples, float* sum, float* const* outputs) noexcept;
} // namespace morvane::thiran
