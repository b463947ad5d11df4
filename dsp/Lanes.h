#pragma once

#include "dsp/InstructionSet.h"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#if MORVANE_HAS_SSE2
#include <emmintrin.h>
#endif

#if MORVANE_HAS_AVX2_PATHS
#include <immintrin.h>
#endif

/** The DSP's vectors and how its loops run on them.

    Values are vectors of the compilers' own extension (Float4, Float8, Float2): the arithmetic and
    comparison operators act on each lane as on a float (IEEE single precision; the build forbids
    fused multiply-adds), comparisons give masks of all bits set or clear, and the same source
    compiles to SSE2 in a baseline function and to AVX2 where it is inlined into a function marked
    MORVANE_AVX2_FUNCTION. Every function here is inlined into the loop that uses it, so vectors
    never cross a call.

    A kernel that runs a fixed number of lanes side by side is written once against a lane set
    (Scalar, Sse2, Sse2Pair, Avx2, Avx2Pair), which gives `Value`, `width`, `load`/`store` of width
    consecutive floats, `broadcast`, `abs`, `gather` (lane j from base[offsets[j]]), `select (mask,
    a, b)` (a where the mask is set) and `maximum (a, b)`, which is select (a > b, a, b) as the
    vector maximum gives it: for a NaN or two zeros, b. The lane sets use nothing but the vector
    operators and SSE2 (the baseline), so a kernel inlined into an AVX2 function becomes AVX2 code.
    runWidest, runOnLanesOf and runLanes instantiate a kernel for the active instruction set: the
    AVX2 instantiation is compiled inside runAvx2, the baseline one inside runSse2. Their vectors
    pass between inlined functions only (the build turns off GCC's note that passing AVX vectors by
    value changes the ABI, which concerns calls).
*/
namespace morvane::lanes
{
#define MORVANE_LANES_INLINE inline __attribute__ ((always_inline))

typedef float Float2 __attribute__ ((vector_size (8)));
typedef float Float4 __attribute__ ((vector_size (16)));
typedef float Float8 __attribute__ ((vector_size (32)));
typedef int Int4 __attribute__ ((vector_size (16)));
typedef int Int8 __attribute__ ((vector_size (32)));
// The same vectors at any float's address.
typedef float UnalignedFloat4 __attribute__ ((vector_size (16), aligned (4), may_alias));
typedef float UnalignedFloat8 __attribute__ ((vector_size (32), aligned (4), may_alias));

template <typename V>
struct Traits;

template <>
struct Traits<Float4>
{
    using Unaligned = UnalignedFloat4;
    using Mask = Int4;
    static constexpr int width = 4;
};

template <>
struct Traits<Float8>
{
    using Unaligned = UnalignedFloat8;
    using Mask = Int8;
    static constexpr int width = 8;
};

template <typename V>
MORVANE_LANES_INLINE void load (V& v, const float* p) noexcept
{
    v = *reinterpret_cast<const typename Traits<V>::Unaligned*> (p);
}

template <typename V>
MORVANE_LANES_INLINE void store (float* p, const V& v) noexcept
{
    *reinterpret_cast<typename Traits<V>::Unaligned*> (p) = v;
}

/** Each lane of `whereSet` (all bits set) or of `otherwise`. */
template <typename V, typename M>
MORVANE_LANES_INLINE void select (V& result, const M& mask, const V& whereSet, const V& otherwise) noexcept
{
    result = (V) ((mask & (M) whereSet) | (~mask & (M) otherwise));
}

template <typename V, typename T>
MORVANE_LANES_INLINE void splat (V& v, T value) noexcept
{
    for (int i = 0; i < (int) (sizeof (V) / sizeof (value)); ++i)
        v[i] = value;
}

/** out[k][l] = in[l][k]: lanes across samples become samples across lanes, and back. */
MORVANE_LANES_INLINE void transpose (const Float4 (&in)[4], Float4 (&out)[4]) noexcept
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

MORVANE_LANES_INLINE void transpose (const Float8 (&in)[8], Float8 (&out)[8]) noexcept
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

/** The lanes of a and b alternately: low = a0 b0 a1 b1 ..., high the same from the middle on. */
MORVANE_LANES_INLINE void zip (Float4 a, Float4 b, Float4& low, Float4& high) noexcept
{
    low = __builtin_shufflevector (a, b, 0, 4, 1, 5);
    high = __builtin_shufflevector (a, b, 2, 6, 3, 7);
}

MORVANE_LANES_INLINE void zip (Float8 a, Float8 b, Float8& low, Float8& high) noexcept
{
    low = __builtin_shufflevector (a, b, 0, 8, 1, 9, 2, 10, 3, 11);
    high = __builtin_shufflevector (a, b, 4, 12, 5, 13, 6, 14, 7, 15);
}

/** Lanes 0 and 1 from `low`, 2 and 3 from `high`. */
MORVANE_LANES_INLINE Float4 loadHalves (const float* low, const float* high) noexcept
{
#if MORVANE_HAS_SSE2
    return _mm_loadh_pi (_mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (low)),
                         reinterpret_cast<const __m64*> (high));
#else
    Float4 v;
    std::memcpy (&v, low, 2 * sizeof (float));
    std::memcpy (reinterpret_cast<char*> (&v) + 2 * sizeof (float), high, 2 * sizeof (float));
    return v;
#endif
}

/** Lanes 0 and 1 to `low`, 2 and 3 to `high`. */
MORVANE_LANES_INLINE void storeHalves (float* low, float* high, Float4 v) noexcept
{
#if MORVANE_HAS_SSE2
    _mm_storel_pi (reinterpret_cast<__m64*> (low), v);
    _mm_storeh_pi (reinterpret_cast<__m64*> (high), v);
#else
    std::memcpy (low, &v, 2 * sizeof (float));
    std::memcpy (high, reinterpret_cast<const char*> (&v) + 2 * sizeof (float), 2 * sizeof (float));
#endif
}

/** The pairs of lanes (complex numbers, say) in reverse order, each pair kept as it is. */
MORVANE_LANES_INLINE Float4 reversePairs (Float4 v) noexcept { return __builtin_shufflevector (v, v, 2, 3, 0, 1); }

MORVANE_LANES_INLINE Float8 reversePairs (Float8 v) noexcept
{
    return __builtin_shufflevector (v, v, 6, 7, 4, 5, 2, 3, 0, 1);
}

//==============================================================================
/** One lane: plain floats. */
struct Scalar
{
    using Value = float;
    using Indices = const int*;
    static constexpr int width = 1;

    static float load (const float* p) noexcept { return *p; }
    static void store (float* p, float v) noexcept { *p = v; }
    static float broadcast (float x) noexcept { return x; }
    static float abs (float x) noexcept { return std::fabs (x); }
    static Indices loadIndices (const int* offsets) noexcept { return offsets; }
    static float gather (const float* base, Indices offsets) noexcept { return base[offsets[0]]; }
    /** i, i + 1, ... as floats (exact below 2^24). */
    static float countFrom (int i) noexcept { return static_cast<float> (i); }
    static float select (bool mask, float a, float b) noexcept { return mask ? a : b; }
    static float maximum (float a, float b) noexcept { return a > b ? a : b; }
};

/** A vector held in a register: GCC then sees a constant operand of maximum as the same value in the
    comparison and in the choice, and gives the vector maximum (clang does so anyway). */
template <typename V>
MORVANE_LANES_INLINE V inRegister (V v) noexcept
{
#if defined(__GNUC__) && !defined(__clang__) && MORVANE_HAS_SSE2
    asm("" : "+x"(v));
#endif
    return v;
}

/** Whole registers of lanes: Vectors<Float4> (SSE2) or Vectors<Float8> (AVX2). */
template <typename V>
struct Vectors
{
    using Value = V;
    using Mask = typename Traits<V>::Mask;
    using Indices = const int*;
    static constexpr int width = Traits<V>::width;

    static MORVANE_LANES_INLINE V load (const float* p) noexcept
    {
        return *reinterpret_cast<const typename Traits<V>::Unaligned*> (p);
    }

    static MORVANE_LANES_INLINE void store (float* p, V v) noexcept
    {
        *reinterpret_cast<typename Traits<V>::Unaligned*> (p) = v;
    }

    /** x in every lane, bit for bit (a sum with zeros would turn -0 into +0): a constant for a
        constant, else one broadcast of lane 0. */
    static MORVANE_LANES_INLINE V broadcast (float x) noexcept
    {
        if (__builtin_constant_p (x))
        {
            V v {};
            for (int k = 0; k < width; ++k)
                v[k] = x;
            return v;
        }

        Float4 first;
        first[0] = x;
        return firstLaneEverywhere (first, std::make_integer_sequence<int, width> {});
    }
    static MORVANE_LANES_INLINE V abs (V x) noexcept { return (V) ((Mask) x & 0x7fffffff); }
    static MORVANE_LANES_INLINE Indices loadIndices (const int* offsets) noexcept { return offsets; }

    static MORVANE_LANES_INLINE V gather (const float* base, Indices o) noexcept
    {
        V v;
        for (int k = 0; k < width; ++k)
            v[k] = base[o[k]];
        return v;
    }

    static MORVANE_LANES_INLINE V countFrom (int i) noexcept
    {
        Mask counts;
        for (int k = 0; k < width; ++k)
            counts[k] = k;
        return __builtin_convertvector(counts + i, V);
    }

    static MORVANE_LANES_INLINE V select (Mask mask, V a, V b) noexcept { return mask ? a : b; }

    template <int... lane>
    static MORVANE_LANES_INLINE V firstLaneEverywhere (Float4 v, std::integer_sequence<int, lane...>) noexcept
    {
        return __builtin_shufflevector (v, v, (lane * 0)...);
    }

    static MORVANE_LANES_INLINE V maximum (V a, V b) noexcept
    {
#if MORVANE_HAS_SSE2
        if constexpr (width == 4)
            return _mm_max_ps (a, b);
#endif
        a = inRegister (a);
        b = inRegister (b);
        return a > b ? a : b;
    }
};

/** Four lanes in an SSE2 register. */
using Sse2 = Vectors<Float4>;

/** Eight lanes in an AVX2 register, for code compiled inside runAvx2. */
using Avx2 = Vectors<Float8>;

/** Two lanes in the low half of an SSE2 register; the high half is loaded as zeros and never stored. */
struct Sse2Pair : Vectors<Float4>
{
    static constexpr int width = 2;

    static MORVANE_LANES_INLINE Float4 load (const float* p) noexcept
    {
#if MORVANE_HAS_SSE2
        return _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (p)));
#else
        Float4 v {};
        std::memcpy (&v, p, 2 * sizeof (float));
        return v;
#endif
    }

    static MORVANE_LANES_INLINE void store (float* p, Float4 v) noexcept { std::memcpy (p, &v, 2 * sizeof (float)); }

    static MORVANE_LANES_INLINE Float4 gather (const float* base, Indices o) noexcept
    {
#if MORVANE_HAS_SSE2
        return _mm_unpacklo_ps (_mm_load_ss (base + o[0]), _mm_load_ss (base + o[1]));
#else
        return Float4 { base[o[0]], base[o[1]], 0.0f, 0.0f };
#endif
    }
};

/** Sse2Pair for code compiled inside runAvx2, where the high half repeats the low one: a zeroed one
    would have the compiler copy registers with an encoding that valgrind (callgrind) does not decode. */
struct Avx2Pair : Sse2Pair
{
    static MORVANE_LANES_INLINE Float4 load (const float* p) noexcept
    {
#if MORVANE_HAS_SSE2
        return _mm_castpd_ps (_mm_load1_pd (reinterpret_cast<const double*> (p)));
#else
        Float2 two;
        std::memcpy (&two, p, sizeof (two));
        return __builtin_shufflevector (two, two, 0, 1, 0, 1);
#endif
    }
};

//==============================================================================
/** The two instantiations of a kernel's body: `Kernel::template run<Lanes, Extra...>`, which must be
    MORVANE_LANES_INLINE, is compiled inside one of these, as baseline x86-64 code or for AVX2; they
    give back what it gives. */
template <typename Kernel, typename Lanes, int... Extra, typename... Args>
__attribute__ ((noinline)) decltype (auto) runSse2 (Args&&... args) noexcept
{
    return Kernel::template run<Lanes, Extra...> (std::forward<Args> (args)...);
}

#if MORVANE_HAS_AVX2_PATHS
template <typename Kernel, typename Lanes, int... Extra, typename... Args>
MORVANE_AVX2_FUNCTION __attribute__ ((noinline)) decltype (auto) runAvx2 (Args&&... args) noexcept
{
    return Kernel::template run<Lanes, Extra...> (std::forward<Args> (args)...);
}
#endif

/** Kernel::run<L> with the widest lanes of the active instruction set, for loops over plain arrays;
    gives back what it gives. */
template <typename Kernel, typename... Args>
MORVANE_LANES_INLINE decltype (auto) runWidest (Args&&... args) noexcept
{
#if MORVANE_HAS_AVX2_PATHS
    if (activeInstructionSet() == InstructionSet::avx2)
        return runAvx2<Kernel, Avx2> (std::forward<Args> (args)...);
#endif
    return runSse2<Kernel, Sse2> (std::forward<Args> (args)...);
}

/** The lane set for S lanes side by side: plain floats for one, the low half of a register for
    two, whole registers for more (S a multiple of 8). */
template <int S>
using BaselineLanes = std::conditional_t<S == 1, Scalar, std::conditional_t<S == 2, Sse2Pair, Sse2>>;
#if MORVANE_HAS_AVX2_PATHS
template <int S>
using Avx2Lanes = std::conditional_t<S == 1, Scalar, std::conditional_t<S == 2, Avx2Pair, Avx2>>;
#endif

/** Kernel::run<L> with the lane set for numLanes lanes side by side: 1, 2 or a multiple of 8. */
template <typename Kernel, typename... Args>
MORVANE_LANES_INLINE void runOnLanesOf (int numLanes, Args&&... args) noexcept
{
#if MORVANE_HAS_AVX2_PATHS
    if (activeInstructionSet() == InstructionSet::avx2)
    {
        if (numLanes == 1)
            runAvx2<Kernel, Scalar> (std::forward<Args> (args)...);
        else if (numLanes == 2)
            runAvx2<Kernel, Avx2Pair> (std::forward<Args> (args)...);
        else
            runAvx2<Kernel, Avx2> (std::forward<Args> (args)...);
        return;
    }
#endif
    if (numLanes == 1)
        runSse2<Kernel, Scalar> (std::forward<Args> (args)...);
    else if (numLanes == 2)
        runSse2<Kernel, Sse2Pair> (std::forward<Args> (args)...);
    else
        runSse2<Kernel, Sse2> (std::forward<Args> (args)...);
}

/** Runs Kernel::run<L, S> for S = numLanes, which must be one of Counts; false if it is none. */
template <typename Kernel, int... Counts, typename... Args>
MORVANE_LANES_INLINE bool runLanes (int numLanes, Args&&... args) noexcept
{
#if MORVANE_HAS_AVX2_PATHS
    if (activeInstructionSet() == InstructionSet::avx2)
        return ((numLanes == Counts && (runAvx2<Kernel, Avx2Lanes<Counts>, Counts> (args...), true)) || ...);
#endif
    return ((numLanes == Counts && (runSse2<Kernel, BaselineLanes<Counts>, Counts> (args...), true)) || ...);
}
} // namespace morvane::lanes
