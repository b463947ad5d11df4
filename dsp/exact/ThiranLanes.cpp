#include "dsp/exact/ThiranLanes.h"

#include "dsp/exact/LaneVectors.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace morvane::thiran
{
namespace
{
using namespace lanes;
#define MORVANE_INLINE MORVANE_LANES_INLINE

/** out[k][l] = in[l][k]: lanes across samples become samples across lanes, and back. */
MORVANE_INLINE void transpose (const Float4 (&in)[4], Float4 (&out)[4]) noexcept
{
    const Float4 t0 = __builtin_shufflevector (in[0], in[1], 0, 4, 1, 5);
    const Float4 t1 = __builtin_shufflevector (in[0], in[1], 2, 6, 3, 7);
    const Float4 t2 = __builtin_shufflevector (in[2], in[3], 0, 4, 1, 5);
    const Float4 t3 = __builtin_shufflevector (in[2], in[3], 2, 6, 3, 7);
    out[0] = __builtin_shufflevector (t0, t2, 0, 1, 4, 5);
    out[1] = __builtin_shufflevector (t0, t2, 2, 3, 6, 7);
    out[2] = __builtin_shufflevector (t1, t3, 0, 1, 4, 5);
    out[3] = __builtin_shufflevector (t1, t3, 2, 3, 6, 7);
}

MORVANE_INLINE void transpose (const Float8 (&in)[8], Float8 (&out)[8]) noexcept
{
    Float8 t[8], u[8];

    for (int r = 0; r < 8; r += 2)
    {
        t[r] = __builtin_shufflevector (in[r], in[r + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[r + 1] = __builtin_shufflevector (in[r], in[r + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }

    for (int r = 0; r < 8; r += 4)
    {
        u[r] = __builtin_shufflevector (t[r], t[r + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[r + 1] = __builtin_shufflevector (t[r], t[r + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[r + 2] = __builtin_shufflevector (t[r + 1], t[r + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[r + 3] = __builtin_shufflevector (t[r + 1], t[r + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }

    for (int c = 0; c < 4; ++c)
    {
        out[c] = __builtin_shufflevector (u[c], u[c + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        out[c + 4] = __builtin_shufflevector (u[c], u[c + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

/** JUCE's Thiran interpolation for one lane: value1 at the delay, value2 one sample further back. */
MORVANE_INLINE float interpolate (float value1, float value2, float alpha, bool fracIsZero, float& state) noexcept
{
    const auto output = fracIsZero ? value1 : value2 + alpha * (value1 - state);
    state = output;
    return output;
}

/** The recurrences run in W lanes across the lanes; their inputs, and their outputs (times their gains
    when summed), are turned between that and W lanes across the samples by transposes. A sum of W
    samples is taken across the samples, in lane order, starting from -0: -0 + p is p for every p, as
    if the first product were copied. */
template <typename V, typename Mask, int W, bool AnyFracIsZero, bool Summed>
MORVANE_INLINE void runLanes (Lanes& lanes, int numLanes, int numSamples, float* sum, float* const* outputs) noexcept
{
    const int numGroups = (numLanes + W - 1) / W;
    V state[maxLanes / W], previous[maxLanes / W], alpha[maxLanes / W], gain[maxLanes / W], minusZero;
    Mask fracIsZero[maxLanes / W];
    unsigned summed[maxLanes / W];
    splat (minusZero, -0.0f);

    for (int g = 0; g < numGroups; ++g)
    {
        load (state[g], lanes.state + g * W);
        load (alpha[g], lanes.alpha + g * W);
        load (gain[g], lanes.gain + g * W);
        std::memcpy (&fracIsZero[g], lanes.fracIsZero + g * W, sizeof (Mask));
        summed[g] = 0;

        // value1 of the sample before the block, which is value2 of the block's first.
        float before[W];

        for (int l = 0; l < W; ++l)
        {
            const int lane = g * W + l;
            before[l] = lanes.reads[lane][-1];
            summed[g] |= (lane < numLanes && lanes.gain[lane] != 0.0f) ? 1u << l : 0u;
        }

        load (previous[g], before);
    }

    int i = 0;

    for (; i + W <= numSamples; i += W)
    {
        V total = minusZero;

        for (int g = 0; g < numGroups; ++g)
        {
            V rows[W], values[W], outputsOfSamples[W], outputsOfLanes[W];

            for (int l = 0; l < W; ++l)
                load (rows[l], lanes.reads[g * W + l] + i);

            transpose (rows, values);
            V s = state[g];

            for (int k = 0; k < W; ++k)
            {
                const V value1 = values[k];
                const V value2 = k == 0 ? previous[g] : values[k - 1];
                V y = value2 + alpha[g] * (value1 - s);

                if constexpr (AnyFracIsZero)
                    select (y, fracIsZero[g], value1, y);

                s = y;

                if constexpr (Summed)
                    outputsOfSamples[k] = y * gain[g];
                else
                    outputsOfSamples[k] = y;
            }

            state[g] = s;
            previous[g] = values[W - 1];
            transpose (outputsOfSamples, outputsOfLanes);

            for (int l = 0; l < W; ++l)
            {
                if constexpr (Summed)
                {
                    if ((summed[g] >> l) & 1u)
                        total = total + outputsOfLanes[l];
                }
                else if (g * W + l < numLanes && outputs[g * W + l] != nullptr)
                {
                    store (outputs[g * W + l] + i, outputsOfLanes[l]);
                }
            }
        }

        if (Summed && sum != nullptr)
            store (sum + i, total);
    }

    for (int g = 0; g < numGroups; ++g)
        store (lanes.state + g * W, state[g]);

    // The last samples of the block, one at a time.
    for (; i < numSamples; ++i)
    {
        float total = -0.0f;

        for (int l = 0; l < numLanes; ++l)
        {
            const auto* at = lanes.reads[l] + i;
            const float y = interpolate (at[0], at[-1], lanes.alpha[l], lanes.fracIsZero[l] != 0, lanes.state[l]);

            if (!Summed && outputs[l] != nullptr)
                outputs[l][i] = y;
            else if (Summed && lanes.gain[l] != 0.0f)
                total = total + y * lanes.gain[l];
        }

        if (Summed && sum != nullptr)
            sum[i] = total;
    }
}

template <typename V, typename Mask, int W>
MORVANE_INLINE void runOfWidth (Lanes& lanes, int numLanes, int numSamples, float* sum, float* const* outputs) noexcept
{
    const bool anyFracIsZero =
        std::any_of (lanes.fracIsZero, lanes.fracIsZero + numLanes, [] (int mask) { return mask != 0; });

    if (outputs == nullptr)
    {
        if (anyFracIsZero)
            runLanes<V, Mask, W, true, true> (lanes, numLanes, numSamples, sum, outputs);
        else
            runLanes<V, Mask, W, false, true> (lanes, numLanes, numSamples, sum, outputs);
    }
    else
    {
        if (anyFracIsZero)
            runLanes<V, Mask, W, true, false> (lanes, numLanes, numSamples, sum, outputs);
        else
            runLanes<V, Mask, W, false, false> (lanes, numLanes, numSamples, sum, outputs);
    }
}

void runSse2 (Lanes& lanes, int numLanes, int numSamples, float* sum, float* const* outputs) noexcept
{
    runOfWidth<Float4, Int4, 4> (lanes, numLanes, numSamples, sum, outputs);
}

#if MORVANE_HAS_AVX2_PATHS
MORVANE_AVX2_FUNCTION void runAvx2 (Lanes& lanes, int numLanes, int numSamples, float* sum,
                                    float* const* outputs) noexcept
{
    runOfWidth<Float8, Int8, 8> (lanes, numLanes, numSamples, sum, outputs);
}
#endif
} // namespace

Delay setDelay (float delay, int maximumDelay) noexcept
{
    // juce::dsp::DelayLine<float, Thiran>::setDelay and its updateInternalVariables.
    Delay d;
    const auto clamped = juce::jlimit (0.0f, static_cast<float> (maximumDelay), delay);
    d.delayInt = static_cast<int> (std::floor (clamped));
    d.delayFrac = clamped - static_cast<float> (d.delayInt);

    if (d.delayFrac < 0.618f && d.delayInt >= 1)
    {
        d.delayFrac++;
        d.delayInt--;
    }

    d.alpha = (1 - d.delayFrac) / (1 + d.delayFrac);
    return d;
}

void run (InstructionSet set, Lanes& lanes, int numLanes, int numSamples, float* sum, float* const* outputs) noexcept
{
    numLanes = std::clamp (numLanes, 0, maxLanes);

    if (numLanes == 0)
        return;

    // Lanes past the last read the first lane's samples and are never kept.
    for (int l = numLanes; l < maxLanes; ++l)
        lanes.reads[l] = lanes.reads[0];

#if MORVANE_HAS_AVX2_PATHS
    if (set == InstructionSet::avx2)
        return runAvx2 (lanes, numLanes, numSamples, sum, outputs);
#endif
    juce::ignoreUnused (set);
    runSse2 (lanes, numLanes, numSamples, sum, outputs);
}
} // namespace morvane::thiran
