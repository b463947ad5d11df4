#include "dsp/exact/ThiranLanes.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace morvane::thiran
{
namespace
{
using lanes::Float8;
using lanes::transpose;

/** The recurrences run in W lanes across the lanes; their inputs, and their outputs (times their gains
    when summed), are turned between that and W lanes across the samples by transposes. A sum of W
    samples is taken across the samples, in lane order, starting from -0: -0 + p is p for every p, as
    if the first product were copied. */
template <typename L, bool AnyFracIsZero, bool Summed>
MORVANE_LANES_INLINE void runLanes (Lanes& lanes, int numLanes, int numSamples, float* sum,
                                    float* const* outputs) noexcept
{
    using V = typename L::Value;
    using Mask = typename lanes::Traits<V>::Mask;
    constexpr int W = L::width;
    const int numGroups = (numLanes + W - 1) / W;
    V state[maxLanes / W], previous[maxLanes / W], alpha[maxLanes / W], gain[maxLanes / W], minusZero;
    Mask fracIsZero[maxLanes / W];
    unsigned summed[maxLanes / W];
    lanes::splat (minusZero, -0.0f);

    for (int g = 0; g < numGroups; ++g)
    {
        lanes::load (state[g], lanes.state + g * W);
        lanes::load (alpha[g], lanes.alpha + g * W);
        lanes::load (gain[g], lanes.gain + g * W);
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

        lanes::load (previous[g], before);
    }

    int i = 0;

    for (; i + W <= numSamples; i += W)
    {
        V total = minusZero;

        for (int g = 0; g < numGroups; ++g)
        {
            V rows[W], values[W], outputsOfSamples[W], outputsOfLanes[W];

            for (int l = 0; l < W; ++l)
                lanes::load (rows[l], lanes.reads[g * W + l] + i);

            transpose (rows, values);
            V s = state[g];

            for (int k = 0; k < W; ++k)
            {
                interpolate<L, AnyFracIsZero> (s, values[k], k == 0 ? previous[g] : values[k - 1], alpha[g],
                                               fracIsZero[g]);

                if constexpr (Summed)
                    outputsOfSamples[k] = s * gain[g];
                else
                    outputsOfSamples[k] = s;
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
                    lanes::store (outputs[g * W + l] + i, outputsOfLanes[l]);
                }
            }
        }

        if (Summed && sum != nullptr)
            lanes::store (sum + i, total);
    }

    for (int g = 0; g < numGroups; ++g)
        lanes::store (lanes.state + g * W, state[g]);

    // The last samples of the block, one at a time.
    for (; i < numSamples; ++i)
    {
        float total = -0.0f;

        for (int l = 0; l < numLanes; ++l)
        {
            const auto* at = lanes.reads[l] + i;
            interpolate<lanes::Scalar> (lanes.state[l], at[0], at[-1], lanes.alpha[l], lanes.fracIsZero[l] != 0);
            const float y = lanes.state[l];

            if (!Summed && outputs[l] != nullptr)
                outputs[l][i] = y;
            else if (Summed && lanes.gain[l] != 0.0f)
                total = total + y * lanes.gain[l];
        }

        if (Summed && sum != nullptr)
            sum[i] = total;
    }
}

/** A run of the widest lanes, with or without a sum and a fraction of 0. */
struct Run
{
    template <typename L>
    static MORVANE_LANES_INLINE void run (Lanes& lanes, int numLanes, int numSamples, float* sum,
                                          float* const* outputs) noexcept
    {
        const bool anyFracIsZero =
            std::any_of (lanes.fracIsZero, lanes.fracIsZero + numLanes, [] (int mask) { return mask != 0; });

        if (outputs == nullptr)
        {
            if (anyFracIsZero)
                runLanes<L, true, true> (lanes, numLanes, numSamples, sum, outputs);
            else
                runLanes<L, false, true> (lanes, numLanes, numSamples, sum, outputs);
        }
        else
        {
            if (anyFracIsZero)
                runLanes<L, true, false> (lanes, numLanes, numSamples, sum, outputs);
            else
                runLanes<L, false, false> (lanes, numLanes, numSamples, sum, outputs);
        }
    }
};

/** ThiranRows' reads: every lane's delayed samples from the rows of past samples; `offsets` lead
    from a row to each lane's second tap (its first tap lies one row further on). */
struct ReadRows
{
    struct Taps
    {
        const int* offsets;
        const float *alpha, *whole;
        float* state;
    };

    template <typename L>
    static MORVANE_LANES_INLINE void read (const float* history, const Taps& taps, float* out, int numLanes,
                                           int n) noexcept
    {
        for (int j = 0; j < numLanes; j += L::width)
        {
            const auto indices = L::loadIndices (taps.offsets + j);
            const auto a = L::load (taps.alpha + j);
            const auto isWhole = L::broadcast (0.5f) < L::load (taps.whole + j);
            auto v = L::load (taps.state + j);
            // The second tap of each sample is the first tap of the sample before.
            auto second = L::gather (history, indices);

            for (int i = 0; i < n; ++i)
            {
                const auto first = L::gather (history + (i + 1) * numLanes, indices);
                interpolate<L> (v, first, second, a, isWhole);
                second = first;
                L::store (out + i * numLanes + j, v);
            }

            L::store (taps.state + j, v);
        }
    }

    template <typename L>
    static MORVANE_LANES_INLINE void run (const float* history, const Taps& taps, float* out, int numLanes,
                                          int n) noexcept;
};

#if MORVANE_HAS_AVX2_PATHS
/** ReadRows::read in AVX2 lanes, each sample's eight reads taken in one gather. */
MORVANE_AVX2_FUNCTION void readRowsAvx2 (const float* history, const ReadRows::Taps& taps, float* out, int numLanes,
                                         int n) noexcept
{
    // Only intrinsics here: the vocabulary's functions are baseline ones, and AVX vectors may not pass
    // by value between them and this function.
    for (int j = 0; j < numLanes; j += 8)
    {
        const auto indices = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (taps.offsets + j));
        const Float8 a = _mm256_loadu_ps (taps.alpha + j);
        const auto isWhole = reinterpret_cast<lanes::Int8> (
            _mm256_cmp_ps (_mm256_set1_ps (0.5f), _mm256_loadu_ps (taps.whole + j), _CMP_LT_OQ));
        Float8 v = _mm256_loadu_ps (taps.state + j);
        Float8 second = _mm256_i32gather_ps (history, indices, 4);

        for (int i = 0; i < n; ++i)
        {
            const Float8 first = _mm256_i32gather_ps (history + (i + 1) * numLanes, indices, 4);
            interpolate<lanes::Avx2> (v, first, second, a, isWhole);
            second = first;
            _mm256_storeu_ps (out + i * numLanes + j, v);
        }

        _mm256_storeu_ps (taps.state + j, v);
    }
}
#endif

template <typename L>
MORVANE_LANES_INLINE void ReadRows::run (const float* history, const Taps& taps, float* out, int numLanes,
                                         int n) noexcept
{
#if MORVANE_HAS_AVX2_PATHS
    if constexpr (std::is_same_v<L, lanes::Avx2>)
    {
        readRowsAvx2 (history, taps, out, numLanes, n);
        return;
    }
#endif
    read<L> (history, taps, out, numLanes, n);
}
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

void run (Lanes& lanes, int numLanes, int numSamples, float* sum, float* const* outputs) noexcept
{
    numLanes = std::clamp (numLanes, 0, maxLanes);

    if (numLanes == 0)
        return;

    // Lanes past the last read the first lane's samples and are never kept.
    for (int l = numLanes; l < maxLanes; ++l)
        lanes.reads[l] = lanes.reads[0];

    lanes::runWidest<Run> (lanes, numLanes, numSamples, sum, outputs);
}

//==============================================================================
void ThiranRows::prepare (int numLanes, int maximumDelayInSamples, int maximumBlockSize)
{
    lanes = std::clamp (numLanes, 1, maxLanes);
    // JUCE's line holds at least four samples, so its delay may always reach 3.
    maximumDelay = std::max (3, maximumDelayInSamples);
    pastRows = maximumDelay + 1;
    history.assign (static_cast<size_t> ((pastRows + std::max (1, maximumBlockSize)) * lanes), 0.0f);

    for (int lane = 0; lane < lanes; ++lane)
        setDelay (lane, 0.0f);
}

void ThiranRows::setDelay (int lane, float delayInSamples) noexcept
{
    const auto delay = thiran::setDelay (delayInSamples, maximumDelay);
    alpha[lane] = delay.alpha;
    whole[lane] = delay.delayFrac == 0 ? 1.0f : 0.0f;
    offsets[lane] = (pastRows - delay.delayInt - 1) * lanes + lane;
}

void ThiranRows::fill (float value) noexcept
{
    std::fill (history.begin(), history.end(), value);
    std::fill (std::begin (state), std::end (state), value);
}

void ThiranRows::process (float* outputRows, int numSamples) noexcept
{
    const ReadRows::Taps taps { offsets, alpha, whole, state };
    lanes::runOnLanesOf<ReadRows> (lanes, history.data(), taps, outputRows, lanes, numSamples);

    std::memmove (history.data(), history.data() + numSamples * lanes,
                  sizeof (float) * static_cast<size_t> (pastRows * lanes));
}
} // namespace morvane::thiran
