#include "dsp/exact/IirCascade.h"

#include "dsp/Lanes.h"

#include <algorithm>
#include <type_traits>

namespace morvane
{
namespace
{
using namespace lanes;
using Filter = IirCascade::Filter;

/** juce::dsp::util::snapToZero. */
MORVANE_LANES_INLINE void snapToZero (float& x) noexcept
{
    if (!(x < -1.0e-8f || x > 1.0e-8f))
        x = 0;
}

/** JUCE's loop of one filter over one channel (IIR::Filter::processInternal, orders 1 and 2). */
void runFilter (const Filter& f, std::array<float, 2>& state, float* samples, int numSamples) noexcept
{
    auto lv1 = state[0];
    auto lv2 = state[1];

    for (int i = 0; i < numSamples; ++i)
    {
        const auto input = samples[i];

        if (f.order == 1)
        {
            const auto output = input * f.b0 + lv1;
            samples[i] = output;
            lv1 = (input * f.b1) - (output * f.a1);
        }
        else
        {
            const auto output = (input * f.b0) + lv1;
            samples[i] = output;
            lv1 = (input * f.b1) - (output * f.a1) + lv2;
            lv2 = (input * f.b2) - (output * f.a2);
        }
    }

    snapToZero (lv1);
    state[0] = lv1;

    if (f.order == 2)
    {
        snapToZero (lv2);
        state[1] = lv2;
    }
}

/** Lanes a..W-1 of `a`, then lanes of `b`: the lanes move on by C, the first C taken from `a`'s last. */
template <int C>
MORVANE_LANES_INLINE void shiftIn (Float4& out, const Float4& a, const Float4& b) noexcept
{
    if constexpr (C == 1)
        out = __builtin_shufflevector (a, b, 3, 4, 5, 6);
    else
        out = __builtin_shufflevector (a, b, 2, 3, 4, 5);
}

template <int C>
MORVANE_LANES_INLINE void shiftIn (Float8& out, const Float8& a, const Float8& b) noexcept
{
    if constexpr (C == 1)
        out = __builtin_shufflevector (a, b, 7, 8, 9, 10, 11, 12, 13, 14);
    else
        out = __builtin_shufflevector (a, b, 6, 7, 8, 9, 10, 11, 12, 13);
}

constexpr int maxLanes = 2 * IirCascade::maxFilters;

/** The chain's coefficients and states in lane order: lane f * C + c is filter f on channel c. */
struct LaneData
{
    alignas (32) float b0[maxLanes], b1[maxLanes], b2[maxLanes], a1[maxLanes], a2[maxLanes];
    alignas (32) float lv1[maxLanes], lv2[maxLanes];
    alignas (32) int secondOrder[maxLanes], filterIndex[maxLanes];
};

/** F filters on C channels in lanes of width W. At step s filter f works on sample s - f, which
    filter f - 1 finished at step s - 1, so only the first F - 1 and last F - 1 steps have lanes
    outside the block; there they compute, but keep their states. */
template <typename V, int F, int C, bool AnyFirstOrder>
MORVANE_LANES_INLINE void runFilters (const float* const* in, float* const* out, int numSamples, LaneData& d) noexcept
{
    using M = typename Traits<V>::Mask;
    constexpr int W = Traits<V>::width;
    constexpr int L = F * C;
    constexpr int G = (L + W - 1) / W;
    V b0[G], b1[G], b2[G], a1[G], a2[G], lv1[G], lv2[G], y[G];
    M secondOrder[G], filterIndex[G];

    for (int g = 0; g < G; ++g)
    {
        load (b0[g], d.b0 + g * W);
        load (b1[g], d.b1 + g * W);
        load (b2[g], d.b2 + g * W);
        load (a1[g], d.a1 + g * W);
        load (a2[g], d.a2 + g * W);
        load (lv1[g], d.lv1 + g * W);
        load (lv2[g], d.lv2 + g * W);
        std::memcpy (&secondOrder[g], d.secondOrder + g * W, sizeof (M));
        std::memcpy (&filterIndex[g], d.filterIndex + g * W, sizeof (M));
        y[g] = V {};
    }

    const int steps = numSamples + F - 1;

    for (int s = 0; s < steps; ++s)
    {
        // The block's next samples enter the first filter's lanes from the last lanes of `x`.
        V x {};

        if (s < numSamples)
            for (int c = 0; c < C; ++c)
                x[W - C + c] = in[c][s];

        V input[G];
        shiftIn<C> (input[0], x, y[0]);

        for (int g = 1; g < G; ++g)
            shiftIn<C> (input[g], y[g - 1], y[g]);

        const bool edge = s < F - 1 || s >= numSamples;
        M first {}, last {};

        if (edge)
        {
            splat (first, s);
            splat (last, s - numSamples);
        }

        for (int g = 0; g < G; ++g)
        {
            const V in = input[g];
            const V output = (in * b0[g]) + lv1[g];
            const V feedback = (in * b1[g]) - (output * a1[g]);
            V next1 = feedback + lv2[g];
            V next2 = (in * b2[g]) - (output * a2[g]);

            if constexpr (AnyFirstOrder)
                select (next1, secondOrder[g], next1, feedback);

            if (edge)
            {
                // Filter f runs on sample s - f only if that lies in the block.
                const M active = (filterIndex[g] <= first) & (filterIndex[g] > last);
                select (next1, active, next1, lv1[g]);
                select (next2, active, next2, lv2[g]);
            }

            lv1[g] = next1;
            lv2[g] = next2;
            y[g] = output;
        }

        if (s >= F - 1)
            for (int c = 0; c < C; ++c)
                out[c][s - F + 1] = y[(L - C + c) / W][(L - C + c) % W];
    }

    for (int g = 0; g < G; ++g)
    {
        store (d.lv1 + g * W, lv1[g]);
        store (d.lv2 + g * W, lv2[g]);
    }
}

template <typename V, int F, int C>
MORVANE_LANES_INLINE void runChain (const float* const* in, float* const* out, int numSamples, LaneData& d,
                                    bool anyFirstOrder) noexcept
{
    if (anyFirstOrder)
        runFilters<V, F, C, true> (in, out, numSamples, d);
    else
        runFilters<V, F, C, false> (in, out, numSamples, d);
}

/** One channel or a channel pair through the whole chain, which runs in lanes for 1, 2 or 8 filters;
    a chain of 8 takes the widest lanes. `ran` tells whether the chain's length was one of those. */
struct RunChain
{
    struct Block
    {
        const float* const* in;
        float* const* out;
        int count, numFilters, numSamples;
        bool anyFirstOrder;
    };

    template <typename L>
    static MORVANE_LANES_INLINE void run (const Block& b, LaneData& d, bool& ran) noexcept
    {
        using Wider = typename L::Value;
        ran = true;

        if (b.numFilters == 8 && b.count == 2)
            runChain<Wider, 8, 2> (b.in, b.out, b.numSamples, d, b.anyFirstOrder);
        else if (b.numFilters == 8)
            runChain<Wider, 8, 1> (b.in, b.out, b.numSamples, d, b.anyFirstOrder);
        else if (b.numFilters == 2 && b.count == 2)
            runChain<Float4, 2, 2> (b.in, b.out, b.numSamples, d, b.anyFirstOrder);
        else if (b.numFilters == 2)
            runChain<Float4, 2, 1> (b.in, b.out, b.numSamples, d, b.anyFirstOrder);
        else if (b.numFilters == 1 && b.count == 2)
            runChain<Float4, 1, 2> (b.in, b.out, b.numSamples, d, b.anyFirstOrder);
        else if (b.numFilters == 1)
            runChain<Float4, 1, 1> (b.in, b.out, b.numSamples, d, b.anyFirstOrder);
        else
            ran = false;
    }
};
} // namespace

//==============================================================================
void IirCascade::prepare (int newNumChannels)
{
    numChannels = std::max (0, newNumChannels);
    states.assign (static_cast<size_t> (numChannels * maxFilters), { 0.0f, 0.0f });
}

void IirCascade::reset() noexcept { std::fill (states.begin(), states.end(), std::array<float, 2> { 0.0f, 0.0f }); }

void IirCascade::setNumFilters (int newNumFilters) noexcept { numFilters = std::clamp (newNumFilters, 0, maxFilters); }

void IirCascade::setCoefficients (int index, const juce::dsp::IIR::Coefficients<float>& coefficients) noexcept
{
    if (index < 0 || index >= maxFilters)
        return;

    const auto order = static_cast<int> (coefficients.getFilterOrder());
    jassert (order == 1 || order == 2);
    const auto* raw = coefficients.getRawCoefficients();
    auto& f = filters[static_cast<size_t> (index)];

    // JUCE's filter resets its state when it first runs with coefficients of another order.
    if (order != f.order)
        for (int ch = 0; ch < numChannels; ++ch)
            states[static_cast<size_t> (ch * maxFilters + index)] = { 0.0f, 0.0f };

    f = order == 1 ? Filter { 1, raw[0], raw[1], 0.0f, raw[2], 0.0f }
                   : Filter { 2, raw[0], raw[1], raw[2], raw[3], raw[4] };
}

void IirCascade::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto channels = std::min (numChannels, buffer.getNumChannels());
    process (buffer.getArrayOfReadPointers(), buffer.getArrayOfWritePointers(), channels, buffer.getNumSamples());
}

void IirCascade::process (const float* const* input, float* const* output, int channelsGiven, int numSamples) noexcept
{
    const int channels = std::min (numChannels, channelsGiven);
    const bool anyFirstOrder =
        std::any_of (filters.begin(), filters.begin() + numFilters, [] (const Filter& f) { return f.order == 1; });

    for (int ch = 0; ch < channels;)
    {
        const int count = std::min (2, channels - ch);
        const float* in[] = { input[ch], count > 1 ? input[ch + 1] : nullptr };
        float* out[] = { output[ch], count > 1 ? output[ch + 1] : nullptr };

        LaneData d {};

        for (int f = 0; f < numFilters; ++f)
            for (int c = 0; c < count; ++c)
            {
                const auto lane = f * count + c;
                const auto& filter = filters[static_cast<size_t> (f)];
                const auto& state = states[static_cast<size_t> ((ch + c) * maxFilters + f)];
                d.b0[lane] = filter.b0;
                d.b1[lane] = filter.b1;
                d.b2[lane] = filter.b2;
                d.a1[lane] = filter.a1;
                d.a2[lane] = filter.a2;
                d.lv1[lane] = state[0];
                d.lv2[lane] = state[1];
                d.secondOrder[lane] = filter.order == 2 ? -1 : 0;
                d.filterIndex[lane] = f;
            }

        // Lanes past the chain belong to no filter: they never run on a sample of the block.
        for (int lane = numFilters * count; lane < maxLanes; ++lane)
            d.filterIndex[lane] = maxFilters + numSamples;

        bool ran = false;
        lanes::runWidest<RunChain> (RunChain::Block { in, out, count, numFilters, numSamples, anyFirstOrder }, d, ran);

        for (int c = 0; c < count; ++c)
        {
            if (!ran && out[c] != in[c])
                std::copy_n (in[c], numSamples, out[c]);

            for (int f = 0; f < numFilters; ++f)
            {
                auto& state = states[static_cast<size_t> ((ch + c) * maxFilters + f)];

                if (!ran)
                {
                    runFilter (filters[static_cast<size_t> (f)], state, out[c], numSamples);
                    continue;
                }

                // JUCE snaps a filter's state to zero after each block; an order-1 filter has one.
                const auto lane = f * count + c;
                state[0] = d.lv1[lane];
                snapToZero (state[0]);

                if (filters[static_cast<size_t> (f)].order == 2)
                {
                    state[1] = d.lv2[lane];
                    snapToZero (state[1]);
                }
            }
        }

        ch += count;
    }
}
} // namespace morvane
