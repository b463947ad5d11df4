/*
 * Runs the dynamics engines' maths on the active instruction set and moves samples between channel
 * buffers and lane rows. Fixed-lane kernels go through runEngineLanes, which turns the run-time
 * lane count into a template argument; loops over plain arrays go through runWidest, which picks
 * the vector width. A block can be interleaved into rows, filtered, levelled and turned into
 * exponents, which exponentiate makes into factors for multiplyByRows to apply. Filter, gain and
 * saturation states belong to the caller and carry over between blocks, so blocks must arrive in
 * order. PolyphaseLanes owns its state and needs prepare first.
 */
#include "dsp/EngineKernels.h"

#include "dsp/exact/ExactExp.h"

#include <juce_dsp/juce_dsp.h>

#include <cstring>

namespace morvane::engineKernels
{
namespace
{
using lanes::Float2;
using lanes::Float4;
using lanes::Float8;

/** A kernel on the lane count a bank runs: one engine's 1 or 2 channels, or the bands' lanes. */
template <typename Kernel, typename... Args>
void runEngineLanes (int lanes, Args&&... args) noexcept
{
    // The lane count has to equal one of the listed template arguments, since the kernels use it
    // as their compile-time row stride. jassert checks this in debug builds only, which is why
    // `ran` may go unused.
    [[maybe_unused]] const bool ran =
        lanes::runLanes<Kernel, 1, 2, paddedLanes (numBands), paddedLanes (2 * numBands)> (lanes, args...);
    jassert (ran);
}

/** Loops over plain arrays in the widest lanes, the rest one value at a time. */
struct DetectorLevels
{
    template <typename L>
    static MORVANE_LANES_INLINE void run (const float* samples, float* levels, int count) noexcept
    {
        int i = 0;
        // With 8 lanes and a count of 19, vectors cover 0 to 15 and the scalar loop the last 3.
        // Each vector is loaded before its own positions are written, so `levels` may be
        // `samples`.
        for (; i + L::width <= count; i += L::width)
            L::store (levels + i, detectorLevel<L> (L::load (samples + i)));
        for (; i < count; ++i)
            levels[i] = detectorLevel<lanes::Scalar> (samples[i]);
    }
};

struct SoftClip
{
    template <typename L>
    static MORVANE_LANES_INLINE void run (float* samples, const float* drives, int count) noexcept
    {
        int i = 0;
        for (; i + L::width <= count; i += L::width)
            L::store (samples + i, softClip<L> (L::load (samples + i), L::load (drives + i)));
        // The tail uses the same template on scalars, so a sample's operations do not depend on
        // whether it falls in a vector or in the rest.
        for (; i < count; ++i)
            samples[i] = softClip<lanes::Scalar> (samples[i], drives[i]);
    }
};

struct Crossfade
{
    template <typename L>
    static MORVANE_LANES_INLINE void run (float* out, const float* other, float amount, int count) noexcept
    {
        const auto a = L::broadcast (amount);
        int i = 0;
        for (; i + L::width <= count; i += L::width)
        {
            const auto x = L::load (out + i);
            // The old value is kept in x because it is used twice: out 1, other 3 and amount 0.25
            // give 1 + 2 x 0.25 = 1.5. The scalar tail has to keep this form, as a x (1 - t) + b x
            // t would round differently.
            L::store (out + i, x + (L::load (other + i) - x) * a);
        }
        for (; i < count; ++i)
            out[i] = out[i] + (other[i] - out[i]) * amount;
    }
};

struct WeightedSum
{
    template <typename L>
    static MORVANE_LANES_INLINE void run (float* out, float keep, const float* other, float amount, int count) noexcept
    {
        const auto k = L::broadcast (keep), a = L::broadcast (amount);
        int i = 0;
        for (; i + L::width <= count; i += L::width)
            L::store (out + i, L::load (out + i) * k + L::load (other + i) * a);
        for (; i < count; ++i)
            out[i] = out[i] * keep + other[i] * amount;
    }
};

struct Ramp
{
    template <typename L>
    static MORVANE_LANES_INLINE void run (float* samples, float start, float step, int count) noexcept
    {
        const auto first = L::broadcast (start), increment = L::broadcast (step);
        int i = 0;
        // The factor comes from the index, not from a running sum, so rounding errors do not build
        // up along the block. Start 1, step -0.25 and count 4 give 1, 0.75, 0.5 and 0.25; the
        // value start + count x step is left for a following block to start from.
        for (; i + L::width <= count; i += L::width)
            L::store (samples + i, L::load (samples + i) * (first + L::countFrom (i) * increment));
        for (; i < count; ++i)
            samples[i] *= start + static_cast<float> (i) * step;
    }
};

/** JUCE clears tiny filter states after every block. */
void snapToZero (CacheAlignedVector<float>& states) noexcept
{
#if JUCE_DSP_ENABLE_SNAP_TO_ZERO
    // Recursive states that decay towards zero would otherwise become denormal numbers, which can
    // be very slow to compute with. Padding lanes are covered too, as they have states of their
    // own.
    for (auto& state : states)
        juce::dsp::util::snapToZero (state);
#else
    juce::ignoreUnused (states);
#endif
}
} // namespace

//==============================================================================
void filterDetector (int lanes, DetectorFilterLanes& state, float* rows, int numSamples) noexcept
{
    runEngineLanes<FilterDetector> (lanes, state, rows, numSamples);

    // JUCE clears tiny states after every block of a filter that ran.
    for (int f = 0; f < 2; ++f)
        for (int lane = 0; lane < lanes; ++lane)
            if (state.runs[f][lane] == on)
            {
                // Both states of a filter are cleared together under its own flag, so a filter
                // that is off keeps exactly the state it had.
                juce::dsp::util::snapToZero (state.s1[f][lane]);
                juce::dsp::util::snapToZero (state.s2[f][lane]);
            }
}

// Run this before computeGains on the same block: its `fastFloors` are what computeGains reads and
// overwrites. The two passes update different running fields of `state`, so each can take a whole
// block at once.
void trackFloors (int lanes, GainComputerLanes& state, const float* levels, float* peaks, float* fastFloors,
                  int numSamples) noexcept
{
    runEngineLanes<TrackFloors> (lanes, state, levels, peaks, fastFloors, numSamples);
}

// Leaves exponents, not gains: a total reduction of 6 dB becomes about -0.69, which exponentiate
// turns into about 0.5.
void computeGains (int lanes, GainComputerLanes& state, const float* levels, float* fastFloorsToGains,
                   const float* delayedPeaks, int numSamples) noexcept
{
    runEngineLanes<ComputeGains> (lanes, state, levels, fastFloorsToGains, delayedPeaks, numSamples);
}

// `first` shifts only the access to `state`, not to the rows: with first 2 and 2 lanes, columns 0
// and 1 of `levels` use state lanes 2 and 3. first + lanes must stay within maxLanes.
void trackSaturation (int lanes, SaturationLanes& state, int first, float* levels, int numSamples) noexcept
{
    runEngineLanes<TrackSaturation> (lanes, state, first, levels, numSamples);
}

void mixRows (int lanes, const MixLanes& weights, const float* a, const float* b, float* out, int numSamples) noexcept
{
    runEngineLanes<MixRows> (lanes, weights, a, b, out, numSamples);
}

// A sample of magnitude 1 gives level 0, as u is then 0 and the numerator vanishes; smaller ones
// give negative levels.
void computeDetectorLevels (const float* samples, float* levels, int count) noexcept
{
    lanes::runWidest<DetectorLevels> (samples, levels, count);
}

void exponentiate (float* values, int count) noexcept { exactExpInPlace (values, count); }

// Drives must not be 0, because the drive is a factor of the divisor. Small samples pass almost
// unchanged, as the drive multiplied in is divided out again.
void softClip (float* samples, const float* drives, int count) noexcept
{
    lanes::runWidest<SoftClip> (samples, drives, count);
}

void crossfade (float* out, const float* other, float amount, int count) noexcept
{
    lanes::runWidest<Crossfade> (out, other, amount, count);
}

void weightedSum (float* out, float keep, const float* other, float amount, int count) noexcept
{
    lanes::runWidest<WeightedSum> (out, keep, other, amount, count);
}

void ramp (float* samples, float start, float step, int count) noexcept
{
    lanes::runWidest<Ramp> (samples, start, step, count);
}

//==============================================================================
namespace
{
// Two channels of four samples and two lanes of four rows are turned into each other by halves of
// registers.

/** Four samples of two channels into two lanes of four rows. */
MORVANE_LANES_INLINE void storePairRows (float* rows, int lanes, Float4 a, Float4 b) noexcept
{
    Float4 low, high;
    // zip gives a0 b0 a1 b1 and a2 b2 a3 b3, so each half register is one row's pair. The int
    // `lanes` does not hide the namespace, because lookup before :: ignores variables.
    lanes::zip (a, b, low, high);
    lanes::storeHalves (rows, rows + lanes, low);
    lanes::storeHalves (rows + 2 * lanes, rows + 3 * lanes, high);
}

/** Two lanes of four rows into four samples of each of two channels. */
MORVANE_LANES_INLINE void loadPairRows (const float* rows, int lanes, Float4& a, Float4& b) noexcept
{
    const auto low = lanes::loadHalves (rows, rows + lanes);
    const auto high = lanes::loadHalves (rows + 2 * lanes, rows + 3 * lanes);
    // `low` holds rows 0 and 1, `high` rows 2 and 3, and indices 4 to 7 select from `high`. Even
    // positions are therefore the first lane of the four rows, odd ones the second.
    a = __builtin_shufflevector (low, high, 0, 2, 4, 6);
    b = __builtin_shufflevector (low, high, 1, 3, 5, 7);
}

/** Channels to rows: `one` moves sample i of channel c; `block<W>` moves W channels from c and
    (W = 2) four or W samples from i. The vector stores may alias anything, so each takes its
    members into locals first. */
struct Interleaving
{
    // The member order matters: interleave initialises by position and block unpacks by position,
    // so a reordering must change all three places.
    const float* const* channels;
    float* rows;
    // The stride of a row, at least the number of channels. Lanes beyond the channels are not
    // written.
    int lanes;

    MORVANE_LANES_INLINE void one (int c, int i) const noexcept { rows[i * lanes + c] = channels[c][i]; }

    template <int W>
    MORVANE_LANES_INLINE void block (int c, int i) const noexcept
    {
        const auto [in, out, stride] = *this;

        if constexpr (W == 2)
        {
            // A pair takes four samples at once. With i = 4, c = 2 and a stride of 8 it writes two
            // floats each at 34, 42, 50 and 58.
            storePairRows (out + i * stride + c, stride, lanes::Sse2::load (in[c] + i),
                           lanes::Sse2::load (in[c + 1] + i));
        }
        else
        {
            using V = std::conditional_t<W == 4, Float4, Float8>;
            V r[W], t[W];
            for (int k = 0; k < W; ++k)
                lanes::load (r[k], in[c + k] + i);
            // Before this r[k] is W samples of channel c + k; afterwards t[k] is W channels of
            // sample i + k, ready to be stored as part of one row.
            lanes::transpose (r, t);
            for (int k = 0; k < W; ++k)
                lanes::store (out + (i + k) * stride + c, t[k]);
        }
    }
};

/** Rows to channels, as Interleaving the other way; when multiplying, each channel becomes its
    input times its rows. */
template <bool multiplying>
struct Deinterleaving
{
    const float* rows;
    int lanes;
    float* const* channels;
    // Read only when multiplying, so plain deinterleaving can leave it null.
    const float* const* inputs = nullptr;

    MORVANE_LANES_INLINE void one (int c, int i) const noexcept
    {
        const auto value = rows[i * lanes + c];
        if constexpr (multiplying)
            channels[c][i] = inputs[c][i] * value;
        else
            channels[c][i] = value;
    }

    template <int W>
    MORVANE_LANES_INLINE void block (int c, int i) const noexcept
    {
        const auto [in, stride, out, factors] = *this;
        using V = std::conditional_t<W == 8, Float8, Float4>;
        // One vector per channel: t[k] ends up with consecutive samples of channel c + k. For W =
        // 2 these are Float4, since a pair still covers four samples.
        V t[W];

        if constexpr (W == 2)
        {
            loadPairRows (in + i * stride + c, stride, t[0], t[1]);
        }
        else
        {
            V r[W];
            for (int k = 0; k < W; ++k)
                lanes::load (r[k], in + (i + k) * stride + c);
            lanes::transpose (r, t);
        }

        for (int k = 0; k < W; ++k)
        {
            if constexpr (multiplying)
            {
                V x;
                // The input is loaded before the same positions are stored, so an output channel
                // may be its own input channel.
                lanes::load (x, factors[c + k] + i);
                t[k] = x * t[k];
            }
            lanes::store (out[c + k] + i, t[k]);
        }
    }
};

/** Runs move.block<W> over channels [c, numChannels) in groups of W and their samples in whole
    vectors, the samples left over one by one; returns the first channel it left. The move is a copy
    of its own, so that the stores through its pointers cannot change it. */
template <int W, typename Move>
MORVANE_LANES_INLINE int moveGroups (const Move move, int c, int numChannels, int numSamples) noexcept
{
    // The samples one block call consumes, which must match what block<W> moves: four for a pair,
    // otherwise W.
    constexpr int length = W == 2 ? 4 : W;

    for (; c + W <= numChannels; c += W)
    {
        int i = 0;
        // Single channels have no block form; the constexpr test keeps block<1> from being
        // instantiated, and they go wholly through one().
        if constexpr (W > 1)
            for (; i + length <= numSamples; i += length)
                move.template block<W> (c, i);
        for (; i < numSamples; ++i)
            for (int k = 0; k < W; ++k)
                move.one (c + k, i);
    }
    return c;
}

/** All channels: eight at a time in AVX2's lanes, then four, two and one. */
template <typename Move>
struct MoveChannels
{
    template <typename L>
    static MORVANE_LANES_INLINE void run (const Move move, int numChannels, int numSamples) noexcept
    {
        int c = 0;
        // Float8 blocks are compiled in only for the eight-wide lane set. With 11 channels it
        // takes 0 to 7, the pairs 8 and 9, and the last call channel 10; four-wide lanes take 4,
        // 4, 2 and 1.
        if constexpr (L::width == 8)
            c = moveGroups<8> (move, c, numChannels, numSamples);
        c = moveGroups<4> (move, c, numChannels, numSamples);
        c = moveGroups<2> (move, c, numChannels, numSamples);
        moveGroups<1> (move, c, numChannels, numSamples);
    }
};

template <typename Move>
void moveChannels (const Move& move, int numChannels, int numSamples) noexcept
{
    lanes::runWidest<MoveChannels<Move>> (move, numChannels, numSamples);
}
} // namespace

void interleave (const float* const* channels, int numChannels, float* rows, int lanes, int numSamples) noexcept
{
    moveChannels (Interleaving { channels, rows, lanes }, numChannels, numSamples);
}

void deinterleave (const float* rows, int lanes, float* const* channels, int numChannels, int numSamples) noexcept
{
    moveChannels (Deinterleaving<false> { rows, lanes, channels }, numChannels, numSamples);
}

void multiplyByRows (const float* const* inputs, const float* gains, int lanes, float* const* outputs, int numChannels,
                     int numSamples) noexcept
{
    moveChannels (Deinterleaving<true> { gains, lanes, outputs, inputs }, numChannels, numSamples);
}

//==============================================================================
void PolyphaseLanes::prepare (int numLanes, const std::vector<float>& up, const std::vector<float>& down)
{
    // The clamp bounds the count but does not round it, so callers pass a count that
    // runEngineLanes lists.
    lanes = std::clamp (numLanes, 1, maxLanes);
    coefficientsUp.assign (up.begin(), up.end());
    coefficientsDown.assign (down.begin(), down.end());
    // State of section k in lane j lies at k * lanes + j, so 7 sections on 8 lanes take 56 floats.
    // Assigning also zeroes them, so no reset is needed after prepare.
    stateUp.assign (up.size() * static_cast<size_t> (lanes), 0.0f);
    stateDown.assign (down.size() * static_cast<size_t> (lanes), 0.0f);
    delayDown.assign (static_cast<size_t> (lanes), 0.0f);
}

void PolyphaseLanes::reset() noexcept
{
    // Clears the history only; coefficients and sizes stay, so nothing is allocated.
    for (auto* values : { &stateUp, &stateDown, &delayDown })
        std::fill (values->begin(), values->end(), 0.0f);
}

void PolyphaseLanes::processUp (const float* inputRows, float* outputRows, int numSamples) noexcept
{
    // The delays may be null here because the upward pass does not touch them.
    const PolyphaseSections sections { coefficientsUp.data(), static_cast<int> (coefficientsUp.size()), stateUp.data(),
                                       nullptr };
    runEngineLanes<Polyphase::Pass<true>> (lanes, sections, inputRows, outputRows, numSamples);
    snapToZero (stateUp);
}

void PolyphaseLanes::processDown (const float* inputRows, float* outputRows, int numSamples) noexcept
{
    // delayDown carries the delayed path's last output into the next block, where it is averaged
    // with the first direct output.
    const PolyphaseSections sections { coefficientsDown.data(), static_cast<int> (coefficientsDown.size()),
                                       stateDown.data(), delayDown.data() };
    runEngineLanes<Polyphase::Pass<false>> (lanes, sections, inputRows, outputRows, numSamples);
    // delayDown needs no snapping: it is replaced at each output row and not fed back into itself.
    snapToZero (stateDown);
}
} // namespace morvane::engineKernels
