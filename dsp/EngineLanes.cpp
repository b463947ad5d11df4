/*
 * Runs per-channel audio processing on several channels at once, with the samples of one moment
 * side by side in a row of `lanes` floats. Callers turn separate channel buffers into rows with
 * interleave, pass the rows through the detector, gain, delay and oversampling steps, and return
 * with deinterleave or multiplyByRows. The step functions hold no arithmetic of their own: they
 * pick a Path from the instruction set and lane count and call the matching kernel with it. Filter
 * memory lives in the state structures and in ThiranLanes and PolyphaseLanes, whose prepare must
 * come before process.
 */
#include "dsp/EngineLanes.h"
#include "dsp/Lanes.h"
#include "dsp/exact/ExactExp.h"
#include "dsp/exact/ThiranLanes.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace morvane::engineLanes
{
using lanes::maximum;
using lanes::select;

namespace baseline
{
#define MORVANE_KERNEL
#include "dsp/EngineLaneKernels.inl"
#undef MORVANE_KERNEL
} // namespace baseline

#if MORVANE_HAS_AVX2_PATHS
namespace avx2
{
// The same kernel source is compiled a second time, now with each function that carries the macro
// marked for AVX2. The enclosing namespace keeps the two Kernels types apart, so both can sit in
// one binary and be chosen between at run time.
#define MORVANE_KERNEL MORVANE_AVX2_FUNCTION
#include "dsp/EngineLaneKernels.inl"
#undef MORVANE_KERNEL
} // namespace avx2
#endif

namespace
{
#if MORVANE_LANES_SSE2
using PairLanes = lanes::Sse2Pair;
using WideLanes = lanes::Sse2;
#else
using PairLanes = lanes::Scalar;
using WideLanes = lanes::Scalar;
#endif

/** Which kernels run how many lanes with which lane type. */
template <typename KernelSet, typename LaneType, int numLanes>
struct Path
{
    using Kernels = KernelSet;
    using Lanes = LaneType;
    // Floats per row, not floats per register: a path of 16 lanes with a narrower lane type needs
    // several registers for each row.
    static constexpr int lanes = numLanes;
};

// numLanes is a template argument here because the kernels take the row length as a compile-time
// constant.
template <int numLanes, typename Run>
void runWide (InstructionSet instructionSet, Run&& run) noexcept
{
#if MORVANE_HAS_AVX2_PATHS
    // Being compiled in is not enough: the caller's instruction set decides at run time, since
    // executing AVX2 code on a processor without it would crash.
    if (instructionSet == InstructionSet::avx2)
    {
        // The Path object is empty and passed only for its type; the generic lambdas get the
        // kernel set, lane type and lane count back through decltype.
        run (Path<avx2::Kernels, lanes::Avx2, numLanes> {});
        return;
    }
#else
    juce::ignoreUnused (instructionSet);
#endif
    run (Path<baseline::Kernels, WideLanes, numLanes> {});
}

/** Calls run (path) with the path for this many lanes: one engine's channels alone in one register,
    the band engines' in as many as the instruction set needs. */
template <typename Run>
void runLanes (InstructionSet instructionSet, int numLanes, Run&& run) noexcept
{
#if MORVANE_HAS_AVX2_PATHS
    // One and two lanes keep a narrow lane type even here, as a full AVX2 register would reach
    // past the end of so short a row. They still use the AVX2 build of the kernels.
    if (instructionSet == InstructionSet::avx2 && numLanes == 1)
    {
        run (Path<avx2::Kernels, lanes::Scalar, 1> {});
        return;
    }

    if (instructionSet == InstructionSet::avx2 && numLanes == 2)
    {
        run (Path<avx2::Kernels, lanes::Avx2Pair, 2> {});
        return;
    }
#endif

    // Turns the run-time lane count into a compile-time one. With AVX2 chosen, one and two lanes
    // have already returned above, while 8 and 16 make that choice inside runWide.
    switch (numLanes)
    {
        case 1:
            run (Path<baseline::Kernels, lanes::Scalar, 1> {});
            return;
        case 2:
            run (Path<baseline::Kernels, PairLanes, 2> {});
            return;
        case 8:
            runWide<8> (instructionSet, run);
            return;
        case 16:
            runWide<16> (instructionSet, run);
            return;
        default:
            // Only 1, 2, 8 and 16 lanes have a path. For another count a debug build asserts and a
            // release build runs no kernel, so output arrays keep their old contents.
            jassertfalse;
    }
}

/** For loops over plain arrays, where the lane count does not matter. */
template <typename Run>
void runElements (InstructionSet instructionSet, Run&& run) noexcept
{
    // The lane count of 1 merely fills the template parameter: the callers below read only
    // P::Lanes and pass their own element count to the kernel.
    runWide<1> (instructionSet, run);
}
} // namespace

//==============================================================================
void filterDetector (InstructionSet instructionSet, int lanes, DetectorFilterLanes& state, float* rows,
                     int numSamples) noexcept
{
    runLanes (instructionSet, lanes,
              [&] (auto path)
              {
                  using P = decltype (path);
                  P::Kernels::template filterDetector<typename P::Lanes, P::lanes> (state, rows, numSamples);
              });

    // JUCE clears tiny states after every block of a filter that ran.
    for (int f = 0; f < 2; ++f)
        for (int lane = 0; lane < lanes; ++lane)
            if (state.runs[f][lane] == on)
            {
                // Only filters marked as running are touched, so the memory of a switched-off
                // filter stays bit for bit as it was. Flushing tiny values to zero keeps a
                // decaying filter from lingering in slow denormal arithmetic.
                juce::dsp::util::snapToZero (state.s1[f][lane]);
                juce::dsp::util::snapToZero (state.s2[f][lane]);
            }
}

// Levels are read only; peaks and fastFloors are written. The state carries over from block to
// block and has the same type as the one computeGains takes, which also reads an array of fast
// floors.
void trackFloors (InstructionSet instructionSet, int lanes, GainComputerLanes& state, const float* levels, float* peaks,
                  float* fastFloors, int numSamples) noexcept
{
    runLanes (instructionSet, lanes,
              [&] (auto path)
              {
                  using P = decltype (path);
                  P::Kernels::template trackFloors<typename P::Lanes, P::lanes> (state, levels, peaks, fastFloors,
                                                                                 numSamples);
              });
}

void computeGains (InstructionSet instructionSet, int lanes, GainComputerLanes& state, const float* levels,
                   const float* fastFloors, const float* delayedPeaks, float* gainExponents, int numSamples) noexcept
{
    runLanes (instructionSet, lanes,
              [&] (auto path)
              {
                  using P = decltype (path);
                  P::Kernels::template computeGains<typename P::Lanes, P::lanes> (
                      state, levels, fastFloors, delayedPeaks, gainExponents, numSamples);
              });
}

// Levels are passed on as writable, unlike in trackFloors and computeGains, so a caller that still
// needs the original values must keep a copy.
void trackSaturation (InstructionSet instructionSet, int lanes, SaturationLanes& state, float* levels,
                      int numSamples) noexcept
{
    runLanes (instructionSet, lanes,
              [&] (auto path)
              {
                  using P = decltype (path);
                  P::Kernels::template trackSaturation<typename P::Lanes, P::lanes> (state, levels, numSamples);
              });
}

void mixRows (InstructionSet instructionSet, int lanes, const float* a, const float* b, const float* keep,
              const float* mix, float* out, int numSamples) noexcept
{
    runLanes (instructionSet, lanes,
              [&] (auto path)
              {
                  using P = decltype (path);
                  P::Kernels::template mix<typename P::Lanes, P::lanes> (a, b, keep, mix, out, numSamples);
              });
}

// Count is in array elements, not rows: a buffer of 64 rows with 8 lanes is passed as 512. The
// same holds for the other functions here that take a count.
void computeDetectorLevels (InstructionSet instructionSet, const float* samples, float* levels, int count) noexcept
{
    runElements (instructionSet,
                 [&] (auto path)
                 {
                     using P = decltype (path);
                     P::Kernels::template computeDetectorLevels<typename P::Lanes> (samples, levels, count);
                 });
}

void softClip (InstructionSet instructionSet, float* samples, const float* drives, int count) noexcept
{
    runElements (instructionSet,
                 [&] (auto path)
                 {
                     using P = decltype (path);
                     P::Kernels::template softClip<typename P::Lanes> (samples, drives, count);
                 });
}

void crossfade (InstructionSet instructionSet, float* out, const float* other, float amount, int count) noexcept
{
    runElements (instructionSet,
                 [&] (auto path)
                 {
                     using P = decltype (path);
                     P::Kernels::template crossfade<typename P::Lanes> (out, other, amount, count);
                 });
}

void weightedSum (InstructionSet instructionSet, float* out, float keep, const float* other, float amount,
                  int count) noexcept
{
    runElements (instructionSet,
                 [&] (auto path)
                 {
                     using P = decltype (path);
                     P::Kernels::template weightedSum<typename P::Lanes> (out, keep, other, amount, count);
                 });
}

void ramp (InstructionSet instructionSet, float* samples, float start, float step, int count) noexcept
{
    runElements (instructionSet,
                 [&] (auto path)
                 {
                     using P = decltype (path);
                     P::Kernels::template ramp<typename P::Lanes> (samples, start, step, count);
                 });
}

void exponentiate (InstructionSet instructionSet, float* values, int count) noexcept
{
    // No Path is needed, because exactExpInPlace receives the instruction set itself.
    exactExpInPlace (values, count, instructionSet);
}

//==============================================================================
namespace
{
#if MORVANE_LANES_SSE2
/** Four samples of four channels, one register each, into four rows of four lanes, or back. */
inline void transposeInPlace (__m128 (&r)[4]) noexcept { _MM_TRANSPOSE4_PS (r[0], r[1], r[2], r[3]); }

/** Four samples of two channels into two lanes of four rows. */
inline void storePairRows (float* rows, int lanes, __m128 a, __m128 b) noexcept
{
    // With a = a0 a1 a2 a3 and b = b0 b1 b2 b3, low becomes a0 b0 a1 b1 and high a2 b2 a3 b3, so
    // each half of a register is one row's pair.
    const auto low = _mm_unpacklo_ps (a, b), high = _mm_unpackhi_ps (a, b);
    // The half-register stores write exactly two floats per row, which leaves the neighbouring
    // lanes of the same row alone.
    _mm_storel_pi (reinterpret_cast<__m64*> (rows), low);
    _mm_storeh_pi (reinterpret_cast<__m64*> (rows + lanes), low);
    _mm_storel_pi (reinterpret_cast<__m64*> (rows + 2 * lanes), high);
    _mm_storeh_pi (reinterpret_cast<__m64*> (rows + 3 * lanes), high);
}

/** Two lanes of four rows into four samples of each of two channels. */
inline void loadPairRows (const float* rows, int lanes, __m128& a, __m128& b) noexcept
{
    // The low-half load keeps the upper half of its first operand, so it needs a defined register
    // to start from; the high-half load then replaces those zeros.
    const auto zero = _mm_setzero_ps();
    const auto low = _mm_loadh_pi (_mm_loadl_pi (zero, reinterpret_cast<const __m64*> (rows)),
                                   reinterpret_cast<const __m64*> (rows + lanes));
    const auto high = _mm_loadh_pi (_mm_loadl_pi (zero, reinterpret_cast<const __m64*> (rows + 2 * lanes)),
                                    reinterpret_cast<const __m64*> (rows + 3 * lanes));
    // Low holds a0 b0 a1 b1 and high a2 b2 a3 b3: taking the even places of both gives a0 to a3,
    // the odd places b0 to b3.
    a = _mm_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0));
    b = _mm_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1));
}
#endif

#if MORVANE_HAS_AVX2_PATHS
/** Eight samples of eight channels, one register each, into eight rows of eight lanes, or back. */
MORVANE_AVX2_INLINE void transposeInPlaceAvx2 (__m256 (&r)[8]) noexcept
{
    // AVX unpacks and shuffles work inside each 128-bit half, so two steps build the columns in
    // halves and a third joins the halves. The temporaries are needed because later steps still
    // read registers that an in-place step would have overwritten.
    __m256 t[8], u[8];
    for (int k = 0; k < 8; k += 2)
    {
        // For the first pair, t[0] holds items 0 and 1 of r[0] and r[1] in its lower half and
        // items 4 and 5 in its upper half; t[1] holds items 2, 3, 6 and 7.
        t[k] = _mm256_unpacklo_ps (r[k], r[k + 1]);
        t[k + 1] = _mm256_unpackhi_ps (r[k], r[k + 1]);
    }
    for (int k = 0; k < 8; k += 4)
    {
        // Pairs become fours: u[0] now has item 0 of r[0] to r[3] below and item 4 of them above.
        // In the same way u[1], u[2] and u[3] hold items 1 and 5, 2 and 6, 3 and 7.
        u[k] = _mm256_shuffle_ps (t[k], t[k + 2], _MM_SHUFFLE (1, 0, 1, 0));
        u[k + 1] = _mm256_shuffle_ps (t[k], t[k + 2], _MM_SHUFFLE (3, 2, 3, 2));
        u[k + 2] = _mm256_shuffle_ps (t[k + 1], t[k + 3], _MM_SHUFFLE (1, 0, 1, 0));
        u[k + 3] = _mm256_shuffle_ps (t[k + 1], t[k + 3], _MM_SHUFFLE (3, 2, 3, 2));
    }
    for (int k = 0; k < 4; ++k)
    {
        // 0x20 joins the two lower halves and 0x31 the two upper ones. From u[0] and u[4] this
        // yields item 0 of all eight inputs in r[0] and item 4 in r[4].
        r[k] = _mm256_permute2f128_ps (u[k], u[k + 4], 0x20);
        r[k + 4] = _mm256_permute2f128_ps (u[k], u[k + 4], 0x31);
    }
}
#endif

/** Channels to rows: `one` moves sample i of channel c; `two` and `four` move that many channels
    from c and four samples from i, `eight` (AVX2) eight of each. The vector stores may alias
    anything, so each takes its members into locals first. */
struct Interleaving
{
    // The structure only borrows its pointers. Field order matters twice: the callers initialise
    // it by position, and the structured bindings below unpack it by position.
    const float* const* channels;
    float* rows;
    // Distance in floats from one row to the next, which may be larger than the number of channels
    // moved.
    int lanes;

    void one (int c, int i) const noexcept { rows[i * lanes + c] = channels[c][i]; }

#if MORVANE_LANES_SSE2
    void two (int c, int i) const noexcept
    {
        const auto [in, out, stride] = *this;
        storePairRows (out + i * stride + c, stride, _mm_loadu_ps (in[c] + i), _mm_loadu_ps (in[c + 1] + i));
    }

    void four (int c, int i) const noexcept
    {
        // Binding to a copy of *this gives locals whose values the compiler can keep in registers
        // across the stores.
        const auto [in, out, stride] = *this;
        __m128 r[4];
        for (int k = 0; k < 4; ++k)
            r[k] = _mm_loadu_ps (in[c + k] + i);
        // Before this, r[k] is four samples of channel c + k; afterwards it is the four channels
        // at sample i + k. With 8 lanes, c = 4 and i = 8, r[1] is then stored at float 9 * 8 + 4 =
        // 76.
        transposeInPlace (r);
        for (int k = 0; k < 4; ++k)
            _mm_storeu_ps (out + (i + k) * stride + c, r[k]);
    }
#endif

#if MORVANE_HAS_AVX2_PATHS
    // Writes eight floats from lane c in each of eight rows, so c + 8 must not exceed the lane
    // count, or the store would spill into the next row.
    MORVANE_AVX2_INLINE void eight (int c, int i) const noexcept
    {
        const auto [in, out, stride] = *this;
        __m256 r[8];
        for (int k = 0; k < 8; ++k)
            r[k] = _mm256_loadu_ps (in[c + k] + i);
        transposeInPlaceAvx2 (r);
        for (int k = 0; k < 8; ++k)
            _mm256_storeu_ps (out + (i + k) * stride + c, r[k]);
    }
#endif
};

/** Rows to channels, as Interleaving the other way; when multiplying, each channel becomes its
    input times its rows. */
template <bool multiplying>
struct Deinterleaving
{
    // As in Interleaving, callers and structured bindings depend on the order of these fields.
    const float* rows;
    int lanes;
    float* const* channels;
    // Stays null for the plain copy. Nothing reads it then, since the multiplying branches are
    // ruled out by the template argument.
    const float* const* inputs = nullptr;

    void one (int c, int i) const noexcept
    {
        const auto value = rows[i * lanes + c];
        if constexpr (multiplying)
            channels[c][i] = inputs[c][i] * value;
        else
            channels[c][i] = value;
    }

#if MORVANE_LANES_SSE2
    void two (int c, int i) const noexcept
    {
        // Here factors is the inputs pointer, which may be null; the conditional below loads from
        // it only when multiplying.
        const auto [in, stride, out, factors] = *this;
        __m128 r[2];
        loadPairRows (in + i * stride + c, stride, r[0], r[1]);
        for (int k = 0; k < 2; ++k)
            _mm_storeu_ps (out[c + k] + i, multiplying ? _mm_mul_ps (_mm_loadu_ps (factors[c + k] + i), r[k]) : r[k]);
    }

    void four (int c, int i) const noexcept
    {
        const auto [in, stride, out, factors] = *this;
        __m128 r[4];
        for (int k = 0; k < 4; ++k)
            r[k] = _mm_loadu_ps (in + (i + k) * stride + c);
        // All rows of the block are read before the first store. Each input is likewise loaded
        // before the output at the same channel and position is written, so a channel may be
        // multiplied in place.
        transposeInPlace (r);
        for (int k = 0; k < 4; ++k)
            _mm_storeu_ps (out[c + k] + i, multiplying ? _mm_mul_ps (_mm_loadu_ps (factors[c + k] + i), r[k]) : r[k]);
    }
#endif

#if MORVANE_HAS_AVX2_PATHS
    MORVANE_AVX2_INLINE void eight (int c, int i) const noexcept
    {
        const auto [in, stride, out, factors] = *this;
        __m256 r[8];
        for (int k = 0; k < 8; ++k)
            r[k] = _mm256_loadu_ps (in + (i + k) * stride + c);
        transposeInPlaceAvx2 (r);
        for (int k = 0; k < 8; ++k)
            _mm256_storeu_ps (out[c + k] + i,
                              multiplying ? _mm256_mul_ps (_mm256_loadu_ps (factors[c + k] + i), r[k]) : r[k]);
    }
#endif
};

/** Runs `block (c, i)` over channels [c, numChannels) in groups of `width` and their samples in
    groups of `length`, the samples left over one by one; returns the first channel it left. */
template <int width, int length, typename Move, typename Block>
int moveGroups (const Move move, Block&& block, int c, int numChannels, int numSamples) noexcept
{
    // With 7 channels, 10 samples and groups of 4 by 4, channels 0 to 3 move in blocks at samples
    // 0 and 4, samples 8 and 9 go singly, and 4 is returned for a narrower group to continue from.
    for (; c + width <= numChannels; c += width)
    {
        int i = 0;
        for (; i + length <= numSamples; i += length)
            block (c, i);
        for (; i < numSamples; ++i)
            for (int k = 0; k < width; ++k)
                move.one (c + k, i);
    }
    return c;
}

#if MORVANE_HAS_AVX2_PATHS
// The loop has its own AVX2-marked function so that move.eight is called from code built for the
// same instruction set, which moveChannels itself is not.
template <typename Move>
MORVANE_AVX2_FUNCTION int moveEightsAvx2 (const Move move, int numChannels, int numSamples) noexcept
{
    int c = 0;
    for (; c + 8 <= numChannels; c += 8)
    {
        int i = 0;
        for (; i + 8 <= numSamples; i += 8)
            move.eight (c, i);
        for (; i < numSamples; ++i)
            for (int k = 0; k < 8; ++k)
                move.one (c + k, i);
    }
    return c;
}
#endif

/** All channels: eight at a time where the instruction set allows, then four, two and one. */
template <typename Move>
void moveChannels (InstructionSet instructionSet, const Move move, int numChannels, int numSamples) noexcept
{
    // The first channel still to be moved, handed from stage to stage. With AVX2 and 15 channels,
    // the eights take 0 to 7, the fours 8 to 11, the twos 12 and 13, and the last stage takes 14.
    int c = 0;
#if MORVANE_HAS_AVX2_PATHS
    if (instructionSet == InstructionSet::avx2)
        c = moveEightsAvx2 (move, numChannels, numSamples);
#else
    juce::ignoreUnused (instructionSet);
#endif
#if MORVANE_LANES_SSE2
    c = moveGroups<4, 4> (
        move, [&move] (int channel, int i) { move.four (channel, i); }, c, numChannels, numSamples);
    c = moveGroups<2, 4> (
        move, [&move] (int channel, int i) { move.two (channel, i); }, c, numChannels, numSamples);
#endif
    // Picks up the one channel that may remain, or all of them where no vector stage was compiled
    // in.
    moveGroups<1, 1> (
        move, [&move] (int channel, int i) { move.one (channel, i); }, c, numChannels, numSamples);
}
} // namespace

// Sample i of channel c lands at rows[i * lanes + c]. numChannels must not exceed lanes; if it is
// smaller, the spare lanes of each row keep their previous values.
void interleave (InstructionSet instructionSet, const float* const* channels, int numChannels, float* rows, int lanes,
                 int numSamples) noexcept
{
    moveChannels (instructionSet, Interleaving { channels, rows, lanes }, numChannels, numSamples);
}

// The inverse of interleave for the same lane count; lanes from numChannels upward are ignored.
void deinterleave (InstructionSet instructionSet, const float* rows, int lanes, float* const* channels, int numChannels,
                   int numSamples) noexcept
{
    moveChannels (instructionSet, Deinterleaving<false> { rows, lanes, channels }, numChannels, numSamples);
}

// Computes outputs[c][i] = inputs[c][i] * gains[i * lanes + c], which applies gains held in rows
// without first unpacking them into channel buffers.
void multiplyByRows (InstructionSet instructionSet, const float* const* inputs, const float* gains, int lanes,
                     float* const* outputs, int numChannels, int numSamples) noexcept
{
    moveChannels (instructionSet, Deinterleaving<true> { gains, lanes, outputs, inputs }, numChannels, numSamples);
}

//==============================================================================
void ThiranLanes::prepare (int numLanes, int maximumDelayInSamples, int maximumBlockSize)
{
    lanes = std::clamp (numLanes, 1, maxLanes);
    // JUCE's line holds at least four samples, so its delay may always reach 3.
    maximumDelay = std::max (3, maximumDelayInSamples);
    // The history begins with this many rows of past input, followed by room for one block. The
    // extra row is for the older neighbour that the interpolation needs at the longest delay.
    pastRows = maximumDelay + 1;
    // For a maximum delay of 3, blocks of 512 and 2 lanes this is (4 + 512) * 2 = 1032 floats.
    // Later blocks must not be longer than maximumBlockSize, as process does not grow the buffer.
    history.assign (static_cast<size_t> ((pastRows + std::max (1, maximumBlockSize)) * lanes), 0.0f);

    // The offsets depend on pastRows and lanes, so this must follow their assignment. It also
    // means that delays set earlier are lost and have to be set again after prepare.
    for (int lane = 0; lane < lanes; ++lane)
        setDelay (lane, 0.0f);
}

void ThiranLanes::setDelay (int lane, float delayInSamples) noexcept
{
    const auto delay = thiran::setDelay (delayInSamples, maximumDelay);
    alpha[lane] = delay.alpha;
    // Marks lanes whose delay has no fractional part, so the kernel can tell them apart without a
    // branch per lane.
    whole[lane] = delay.delayFrac == 0 ? on : off;
    // Index of the row one older than the whole delay, seen from the block's first sample at row
    // pastRows. With pastRows 4, 2 lanes and lane 1, a whole delay of 3 gives 1, in the oldest
    // row, and 0 gives 7, in the newest past row. A whole delay above maximumDelay would make it
    // negative.
    offsets[lane] = (pastRows - delay.delayInt - 1) * lanes + lane;
}

// Overwrites the entire history, including the room for the next block, so it has to be called
// before that block's rows are put in place.
void ThiranLanes::fill (float value) noexcept
{
    std::fill (history.begin(), history.end(), value);
    std::fill (std::begin (state), std::end (state), value);
}

// Expects the block's input in the history from row pastRows onward, and numSamples of at most the
// prepared block size.
void ThiranLanes::process (InstructionSet instructionSet, float* outputRows, int numSamples) noexcept
{
    runLanes (instructionSet, lanes,
              [&] (auto path)
              {
                  using P = decltype (path);
                  P::Kernels::template readThiran<typename P::Lanes, P::lanes> (history.data(), offsets, alpha, whole,
                                                                                state, outputRows, numSamples);
              });

    // Slides the newest pastRows rows to the front as the past of the next block, which must wait
    // until the kernel has read them. The ranges overlap when the block is shorter than pastRows,
    // hence memmove: with 4 past rows, 2 lanes and one sample, floats 2 to 9 move to 0 to 7.
    std::memmove (history.data(), history.data() + numSamples * lanes,
                  sizeof (float) * static_cast<size_t> (pastRows * lanes));
}

//==============================================================================
void PolyphaseLanes::prepare (int numLanes, const std::vector<float>& up, const std::vector<float>& down)
{
    lanes = std::clamp (numLanes, 1, maxLanes);
    coefficientsUp = up;
    coefficientsDown = down;
    // One row of state per coefficient, so 3 coefficients and 2 lanes take 6 floats. Up and down
    // have separate states and can be run alternately without disturbing each other.
    stateUp.assign (up.size() * static_cast<size_t> (lanes), 0.0f);
    stateDown.assign (down.size() * static_cast<size_t> (lanes), 0.0f);
    delayDown.assign (static_cast<size_t> (lanes), 0.0f);
}

void PolyphaseLanes::reset() noexcept
{
    // Clears only the signal memory; coefficients and sizes stay, so processing can go on without
    // another prepare and without allocating.
    for (auto* values : { &stateUp, &stateDown, &delayDown })
        std::fill (values->begin(), values->end(), 0.0f);
}

namespace
{
/** JUCE clears tiny filter states after every block. */
void snapToZero (std::vector<float>& states) noexcept
{
#if JUCE_DSP_ENABLE_SNAP_TO_ZERO
    // Sweeps the state of all coefficients and lanes, with no check for running filters as in
    // filterDetector.
    for (auto& state : states)
        juce::dsp::util::snapToZero (state);
#else
    juce::ignoreUnused (states);
#endif
}
} // namespace

void PolyphaseLanes::processUp (InstructionSet instructionSet, const float* inputRows, float* outputRows,
                                int numSamples) noexcept
{
    runLanes (instructionSet, lanes,
              [&] (auto path)
              {
                  using P = decltype (path);
                  // The leading flag selects the direction. Upsampling has no use for the extra
                  // per-lane delay, so a null pointer takes its place.
                  P::Kernels::template polyphase<typename P::Lanes, P::lanes> (
                      true, coefficientsUp.data(), static_cast<int> (coefficientsUp.size()), stateUp.data(), nullptr,
                      inputRows, outputRows, numSamples);
              });
    snapToZero (stateUp);
}

void PolyphaseLanes::processDown (InstructionSet instructionSet, const float* inputRows, float* outputRows,
                                  int numSamples) noexcept
{
    runLanes (instructionSet, lanes,
              [&] (auto path)
              {
                  using P = decltype (path);
                  // Unlike processUp, this also passes delayDown, one value per lane that has to
                  // survive from one block to the next.
                  P::Kernels::template polyphase<typename P::Lanes, P::lanes> (
                      false, coefficientsDown.data(), static_cast<int> (coefficientsDown.size()), stateDown.data(),
                      delayDown.data(), inputRows, outputRows, numSamples);
              });
    snapToZero (stateDown);
}
} // namespace morvane::engineLanes
