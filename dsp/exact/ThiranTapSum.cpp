#include "dsp/exact/ThiranTapSum.h"

#include "dsp/exact/LaneVectors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace morvane
{
namespace
{
using namespace lanes;
#define MORVANE_INLINE MORVANE_LANES_INLINE

constexpr int maxLanes = 24; // maxTaps rounded up to whole vectors of 8

/** The taps in lane order, padded with silent taps that read the newest sample. */
struct Lanes
{
    alignas (32) int delayInt[maxLanes];
    alignas (32) float alpha[maxLanes];
    alignas (32) float gain[maxLanes];
    alignas (32) int fracIsZero[maxLanes]; // all bits set where delayFrac == 0
    alignas (32) float state[maxLanes];
    alignas (32) float minusZero[8] = { -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f };
};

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

/** JUCE's Thiran interpolation for one tap: value1 at the delay, value2 one sample further back. */
MORVANE_INLINE float interpolate (float value1, float value2, float alpha, bool fracIsZero, float& state) noexcept
{
    const auto output = fracIsZero ? value1 : value2 + alpha * (value1 - state);
    state = output;
    return output;
}

/** One channel's block: `h` holds `past` samples before the block's first, then the block. The taps'
    recurrences run in W lanes across the taps; their inputs, and their outputs times their gains,
    are turned between that and W lanes across the samples by transposes, and the sum of each W
    samples is taken across the samples, in tap order. -0 is where every sum starts: -0 + p is p for
    every p, as if the first product were copied. Taps of gain 0 are left out of the sum. */
template <typename V, typename Mask, int W, bool AnyFracIsZero>
MORVANE_INLINE void sumTaps (const float* h, int past, int numSamples, float* out, Lanes& lanes, int numTaps) noexcept
{
    const int numGroups = (numTaps + W - 1) / W;
    V state[maxLanes / W], previous[maxLanes / W], alpha[maxLanes / W], gain[maxLanes / W];
    Mask fracIsZero[maxLanes / W];
    unsigned summed[maxLanes / W];
    const float* reads[maxLanes];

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
            reads[lane] = h + past - lanes.delayInt[lane];
            before[l] = reads[lane][-1];
            summed[g] |= (lane < numTaps && lanes.gain[lane] != 0.0f) ? 1u << l : 0u;
        }

        load (previous[g], before);
    }

    int i = 0;

    for (; i + W <= numSamples; i += W)
    {
        V sum;
        load (sum, lanes.minusZero);

        for (int g = 0; g < numGroups; ++g)
        {
            V rows[W], values[W], products[W], perTap[W];

            for (int l = 0; l < W; ++l)
                load (rows[l], reads[g * W + l] + i);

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
                products[k] = y * gain[g];
            }

            state[g] = s;
            previous[g] = values[W - 1];
            transpose (products, perTap);

            for (int l = 0; l < W; ++l)
                if ((summed[g] >> l) & 1u)
                    sum = sum + perTap[l];
        }

        if (out != nullptr)
            store (out + i, sum);
    }

    for (int g = 0; g < numGroups; ++g)
        store (lanes.state + g * W, state[g]);

    // The last samples of the block, one at a time.
    for (; i < numSamples; ++i)
    {
        float sum = -0.0f;

        for (int t = 0; t < numTaps; ++t)
        {
            const auto* at = reads[t] + i;
            const float y = interpolate (at[0], at[-1], lanes.alpha[t], lanes.fracIsZero[t] != 0, lanes.state[t]);

            if (lanes.gain[t] != 0.0f)
                sum = sum + y * lanes.gain[t];
        }

        if (out != nullptr)
            out[i] = sum;
    }
}

template <typename V, typename Mask, int W>
MORVANE_INLINE void sumTapsOfWidth (const float* h, int past, int numSamples, float* out, Lanes& lanes, int numTaps,
                                    bool anyFracIsZero) noexcept
{
    if (anyFracIsZero)
        sumTaps<V, Mask, W, true> (h, past, numSamples, out, lanes, numTaps);
    else
        sumTaps<V, Mask, W, false> (h, past, numSamples, out, lanes, numTaps);
}

void sumTapsSse2 (const float* h, int past, int numSamples, float* out, Lanes& lanes, int numTaps,
                  bool anyFracIsZero) noexcept
{
    sumTapsOfWidth<Float4, Int4, 4> (h, past, numSamples, out, lanes, numTaps, anyFracIsZero);
}

#if MORVANE_HAS_AVX2_PATHS
MORVANE_AVX2_FUNCTION void sumTapsAvx2 (const float* h, int past, int numSamples, float* out, Lanes& lanes, int numTaps,
                                        bool anyFracIsZero) noexcept
{
    sumTapsOfWidth<Float8, Int8, 8> (h, past, numSamples, out, lanes, numTaps, anyFracIsZero);
}
#endif
} // namespace

//==============================================================================
ThiranTapSum::ThiranTapSum()
    : instructionSet (detectInstructionSet())
{
}

void ThiranTapSum::setInstructionSet (InstructionSet set) noexcept { instructionSet = lanes::usable (set); }

void ThiranTapSum::prepare (const juce::dsp::ProcessSpec& spec, int maximumDelayInSamples)
{
    numChannels = static_cast<int> (spec.numChannels);
    blockSize = std::max (1, static_cast<int> (spec.maximumBlockSize));
    maximumDelay = std::max (0, maximumDelayInSamples);
    historyLength = updateTaps();
    history.assign (static_cast<size_t> (numChannels * (historyLength + blockSize)), 0.0f);
    states.assign (static_cast<size_t> (numChannels * maxTaps), 0.0f);
}

void ThiranTapSum::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0f);
    std::fill (states.begin(), states.end(), 0.0f);
}

void ThiranTapSum::setTaps (const float* delays, const float* gains, int newNumTaps)
{
    numTaps = std::clamp (newNumTaps, 0, maxTaps);
    std::copy_n (delays, numTaps, requestedDelays.begin());

    for (int t = 0; t < numTaps; ++t)
        taps[static_cast<size_t> (t)].gain = gains[t];

    if (const auto reach = updateTaps(); reach > historyLength)
        resizeHistory (reach);
}

int ThiranTapSum::updateTaps() noexcept
{
    int reach = 1;

    for (size_t t = 0; t < static_cast<size_t> (numTaps); ++t)
    {
        // juce::dsp::DelayLine<float, Thiran>::setDelay.
        auto& tap = taps[t];
        const auto delay = juce::jlimit (0.0f, static_cast<float> (maximumDelay), requestedDelays[t]);
        tap.delayInt = static_cast<int> (std::floor (delay));
        tap.delayFrac = delay - static_cast<float> (tap.delayInt);

        if (tap.delayFrac < 0.618f && tap.delayInt >= 1)
        {
            tap.delayFrac++;
            tap.delayInt--;
        }

        tap.alpha = (1 - tap.delayFrac) / (1 + tap.delayFrac);
        reach = std::max (reach, tap.delayInt + 1);
    }

    return reach;
}

void ThiranTapSum::resizeHistory (int newHistoryLength)
{
    const auto oldStride = static_cast<size_t> (historyLength + blockSize);
    const auto newStride = static_cast<size_t> (newHistoryLength + blockSize);
    std::vector<float> grown (static_cast<size_t> (numChannels) * newStride, 0.0f);

    // The newest samples stay the newest; what lies further back was never kept and reads as silence.
    for (size_t ch = 0; ch < static_cast<size_t> (numChannels); ++ch)
        std::copy_n (history.begin() + static_cast<std::ptrdiff_t> (ch * oldStride), historyLength,
                     grown.begin()
                         + static_cast<std::ptrdiff_t> (ch * newStride
                                                        + static_cast<size_t> (newHistoryLength - historyLength)));

    history.swap (grown);
    historyLength = newHistoryLength;
}

void ThiranTapSum::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) noexcept
{
    const int channels = input.getNumChannels();
    const int numSamples = input.getNumSamples();
    output.setSize (channels, numSamples, false, false, true);

    const bool anyGain =
        std::any_of (taps.begin(), taps.begin() + numTaps, [] (const Tap& t) { return t.gain != 0.0f; });

    if (!anyGain || numChannels == 0)
    {
        // The lines still take the block, so that a later pattern finds them where JUCE's would be.
        output.clear();

        if (numChannels == 0)
            return;
    }

    Lanes lanes {};
    bool anyFracIsZero = false;

    for (int l = 0; l < maxLanes; ++l)
    {
        const auto& tap = taps[static_cast<size_t> (std::min (l, maxTaps - 1))];
        const bool used = l < numTaps;
        lanes.delayInt[l] = used ? tap.delayInt : 0;
        lanes.alpha[l] = used ? tap.alpha : 0.0f;
        lanes.gain[l] = used ? tap.gain : 0.0f;
        lanes.fracIsZero[l] = used && tap.delayFrac == 0.0f ? -1 : 0;
        anyFracIsZero = anyFracIsZero || (used && tap.delayFrac == 0.0f);
    }

    const auto stride = static_cast<size_t> (historyLength + blockSize);

    for (int ch = 0; ch < std::min (channels, numChannels); ++ch)
    {
        auto* h = history.data() + static_cast<size_t> (ch) * stride;
        auto* channelStates = states.data() + static_cast<size_t> (ch * maxTaps);
        std::copy_n (channelStates, numTaps, lanes.state);
        const auto* x = input.getReadPointer (ch);
        auto* out = anyGain ? output.getWritePointer (ch) : nullptr;

        for (int start = 0; start < numSamples; start += blockSize)
        {
            const int length = std::min (blockSize, numSamples - start);
            std::copy_n (x + start, length, h + historyLength);

            // Without any gain no sum is written; the taps' states still move on.
#if MORVANE_HAS_AVX2_PATHS
            if (instructionSet == InstructionSet::avx2)
                sumTapsAvx2 (h, historyLength, length, out != nullptr ? out + start : nullptr, lanes, numTaps,
                             anyFracIsZero);
            else
#endif
                sumTapsSse2 (h, historyLength, length, out != nullptr ? out + start : nullptr, lanes, numTaps,
                             anyFracIsZero);

            std::memmove (h, h + length, sizeof (float) * static_cast<size_t> (historyLength));
        }

        std::copy_n (lanes.state, numTaps, channelStates);
    }

    // Channels the sum was not prepared for are silent.
    for (int ch = numChannels; ch < channels && anyGain; ++ch)
        output.clear (ch, 0, numSamples);
}
} // namespace morvane
