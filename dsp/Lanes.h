#pragma once

#include "dsp/InstructionSet.h"

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#define MORVANE_LANES_SSE2 1
#include <emmintrin.h>
#else
#define MORVANE_LANES_SSE2 0
#endif

#if MORVANE_HAS_AVX2_PATHS
#include <immintrin.h>
#endif

/** Lane types for the engines' kernels: a value holds one float per lane, and every operation does
    to each lane what the scalar operator does to a float (IEEE single precision, no fused
    multiply-add), so a kernel gives every lane the bits the scalar code gives it.

    Each type has `width` lanes, `load`/`store` of `width` consecutive floats, `broadcast`, and
    `gather`, which loads lane j from base[offsets[j]]; the wide ones (for loops over plain arrays)
    also `countFrom`. Values take + - * / and the comparisons,
    which give masks; masks combine with &, and `select (mask, a, b)` takes a where the mask is set.
    `maximum (a, b)` is select (a > b, a, b) in one instruction, as the vector maximum gives it (so
    for a NaN or two zeros, b).
*/
namespace morvane::lanes
{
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
};

inline float select (bool mask, float a, float b) noexcept { return mask ? a : b; }
inline float maximum (float a, float b) noexcept { return a > b ? a : b; }

#if MORVANE_LANES_SSE2
//==============================================================================
struct Sse2Value
{
    __m128 v;
};

struct Sse2Mask
{
    __m128 m;
};

inline Sse2Value operator+ (Sse2Value a, Sse2Value b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
inline Sse2Value operator- (Sse2Value a, Sse2Value b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
inline Sse2Value operator* (Sse2Value a, Sse2Value b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
inline Sse2Value operator/ (Sse2Value a, Sse2Value b) noexcept { return { _mm_div_ps (a.v, b.v) }; }
inline Sse2Mask operator<(Sse2Value a, Sse2Value b) noexcept { return { _mm_cmplt_ps (a.v, b.v) }; }
inline Sse2Mask operator<= (Sse2Value a, Sse2Value b) noexcept { return { _mm_cmple_ps (a.v, b.v) }; }
inline Sse2Mask operator> (Sse2Value a, Sse2Value b) noexcept { return { _mm_cmpgt_ps (a.v, b.v) }; }
inline Sse2Mask operator>= (Sse2Value a, Sse2Value b) noexcept { return { _mm_cmpge_ps (a.v, b.v) }; }
inline Sse2Mask operator& (Sse2Mask a, Sse2Mask b) noexcept { return { _mm_and_ps (a.m, b.m) }; }

inline Sse2Value select (Sse2Mask mask, Sse2Value a, Sse2Value b) noexcept
{
    return { _mm_or_ps (_mm_and_ps (mask.m, a.v), _mm_andnot_ps (mask.m, b.v)) };
}

inline Sse2Value maximum (Sse2Value a, Sse2Value b) noexcept { return { _mm_max_ps (a.v, b.v) }; }

/** Four lanes in an SSE2 register. */
struct Sse2
{
    using Value = Sse2Value;
    using Indices = const int*;
    static constexpr int width = 4;

    static Value load (const float* p) noexcept { return { _mm_loadu_ps (p) }; }
    static void store (float* p, Value v) noexcept { _mm_storeu_ps (p, v.v); }
    static Value broadcast (float x) noexcept { return { _mm_set1_ps (x) }; }
    static Value abs (Value x) noexcept { return { _mm_andnot_ps (_mm_set1_ps (-0.0f), x.v) }; }
    static Indices loadIndices (const int* offsets) noexcept { return offsets; }

    static Value gather (const float* base, Indices o) noexcept
    {
        return { _mm_setr_ps (base[o[0]], base[o[1]], base[o[2]], base[o[3]]) };
    }

    static Value countFrom (int i) noexcept
    {
        return { _mm_cvtepi32_ps (_mm_add_epi32 (_mm_set1_epi32 (i), _mm_setr_epi32 (0, 1, 2, 3))) };
    }
};

/** Two lanes in the low half of an SSE2 register; the high half is loaded as zeros and never stored. */
struct Sse2Pair
{
    using Value = Sse2Value;
    using Indices = const int*;
    static constexpr int width = 2;

    static Value load (const float* p) noexcept
    {
        return { _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (p))) };
    }

    static void store (float* p, Value v) noexcept
    {
        _mm_store_sd (reinterpret_cast<double*> (p), _mm_castps_pd (v.v));
    }
    static Value broadcast (float x) noexcept { return { _mm_set1_ps (x) }; }
    static Value abs (Value x) noexcept { return Sse2::abs (x); }
    static Indices loadIndices (const int* offsets) noexcept { return offsets; }

    static Value gather (const float* base, Indices o) noexcept
    {
        return { _mm_unpacklo_ps (_mm_load_ss (base + o[0]), _mm_load_ss (base + o[1])) };
    }
};
#endif

#if MORVANE_HAS_AVX2_PATHS
//==============================================================================
// Every AVX2 operation is compiled for AVX2 and always inlined, into kernels compiled for AVX2 too.
#define MORVANE_AVX2_INLINE MORVANE_AVX2_FUNCTION inline __attribute__ ((always_inline))

struct Avx2Value
{
    __m256 v;
};

struct Avx2Mask
{
    __m256 m;
};

MORVANE_AVX2_INLINE Avx2Value operator+ (Avx2Value a, Avx2Value b) noexcept { return { _mm256_add_ps (a.v, b.v) }; }
MORVANE_AVX2_INLINE Avx2Value operator- (Avx2Value a, Avx2Value b) noexcept { return { _mm256_sub_ps (a.v, b.v) }; }
MORVANE_AVX2_INLINE Avx2Value operator* (Avx2Value a, Avx2Value b) noexcept { return { _mm256_mul_ps (a.v, b.v) }; }
MORVANE_AVX2_INLINE Avx2Value operator/ (Avx2Value a, Avx2Value b) noexcept { return { _mm256_div_ps (a.v, b.v) }; }

// The ordered, quiet predicates: false wherever a lane is NaN, as the scalar comparisons are.
MORVANE_AVX2_INLINE Avx2Mask operator<(Avx2Value a, Avx2Value b) noexcept
{
    return { _mm256_cmp_ps (a.v, b.v, _CMP_LT_OQ) };
}

MORVANE_AVX2_INLINE Avx2Mask operator<= (Avx2Value a, Avx2Value b) noexcept
{
    return { _mm256_cmp_ps (a.v, b.v, _CMP_LE_OQ) };
}

MORVANE_AVX2_INLINE Avx2Mask operator> (Avx2Value a, Avx2Value b) noexcept
{
    return { _mm256_cmp_ps (a.v, b.v, _CMP_GT_OQ) };
}

MORVANE_AVX2_INLINE Avx2Mask operator>= (Avx2Value a, Avx2Value b) noexcept
{
    return { _mm256_cmp_ps (a.v, b.v, _CMP_GE_OQ) };
}

MORVANE_AVX2_INLINE Avx2Mask operator& (Avx2Mask a, Avx2Mask b) noexcept { return { _mm256_and_ps (a.m, b.m) }; }

MORVANE_AVX2_INLINE Avx2Value select (Avx2Mask mask, Avx2Value a, Avx2Value b) noexcept
{
    return { _mm256_blendv_ps (b.v, a.v, mask.m) };
}

MORVANE_AVX2_INLINE Avx2Value maximum (Avx2Value a, Avx2Value b) noexcept { return { _mm256_max_ps (a.v, b.v) }; }

struct Avx2PairValue
{
    __m128 v;
};

struct Avx2PairMask
{
    __m128 m;
};

MORVANE_AVX2_INLINE Avx2PairValue operator+ (Avx2PairValue a, Avx2PairValue b) noexcept
{
    return { _mm_add_ps (a.v, b.v) };
}
MORVANE_AVX2_INLINE Avx2PairValue operator- (Avx2PairValue a, Avx2PairValue b) noexcept
{
    return { _mm_sub_ps (a.v, b.v) };
}
MORVANE_AVX2_INLINE Avx2PairValue operator* (Avx2PairValue a, Avx2PairValue b) noexcept
{
    return { _mm_mul_ps (a.v, b.v) };
}
MORVANE_AVX2_INLINE Avx2PairValue operator/ (Avx2PairValue a, Avx2PairValue b) noexcept
{
    return { _mm_div_ps (a.v, b.v) };
}
MORVANE_AVX2_INLINE Avx2PairMask operator<(Avx2PairValue a, Avx2PairValue b) noexcept
{
    return { _mm_cmplt_ps (a.v, b.v) };
}
MORVANE_AVX2_INLINE Avx2PairMask operator<= (Avx2PairValue a, Avx2PairValue b) noexcept
{
    return { _mm_cmple_ps (a.v, b.v) };
}
MORVANE_AVX2_INLINE Avx2PairMask operator> (Avx2PairValue a, Avx2PairValue b) noexcept
{
    return { _mm_cmpgt_ps (a.v, b.v) };
}
MORVANE_AVX2_INLINE Avx2PairMask operator>= (Avx2PairValue a, Avx2PairValue b) noexcept
{
    return { _mm_cmpge_ps (a.v, b.v) };
}
MORVANE_AVX2_INLINE Avx2PairMask operator& (Avx2PairMask a, Avx2PairMask b) noexcept
{
    return { _mm_and_ps (a.m, b.m) };
}

MORVANE_AVX2_INLINE Avx2PairValue select (Avx2PairMask mask, Avx2PairValue a, Avx2PairValue b) noexcept
{
    return { _mm_blendv_ps (b.v, a.v, mask.m) };
}

MORVANE_AVX2_INLINE Avx2PairValue maximum (Avx2PairValue a, Avx2PairValue b) noexcept
{
    return { _mm_max_ps (a.v, b.v) };
}

/** Sse2Pair for the AVX2 kernels: two lanes in the low half of a register, with AVX's
    three-operand forms and blends; the high half is never stored. */
struct Avx2Pair
{
    using Value = Avx2PairValue;
    using Indices = const int*;
    static constexpr int width = 2;

    // The high half repeats the low one: a zeroed one would have the compiler copy registers with an
    // encoding that valgrind (callgrind) does not decode.
    MORVANE_AVX2_INLINE static Value load (const float* p) noexcept
    {
        return { _mm_castpd_ps (_mm_loaddup_pd (reinterpret_cast<const double*> (p))) };
    }

    MORVANE_AVX2_INLINE static void store (float* p, Value v) noexcept
    {
        _mm_storel_pi (reinterpret_cast<__m64*> (p), v.v);
    }

    MORVANE_AVX2_INLINE static Value broadcast (float x) noexcept { return { _mm_set1_ps (x) }; }
    MORVANE_AVX2_INLINE static Value abs (Value x) noexcept { return { _mm_andnot_ps (_mm_set1_ps (-0.0f), x.v) }; }
    MORVANE_AVX2_INLINE static Indices loadIndices (const int* offsets) noexcept { return offsets; }

    MORVANE_AVX2_INLINE static Value gather (const float* base, Indices o) noexcept
    {
        return { _mm_unpacklo_ps (_mm_load_ss (base + o[0]), _mm_load_ss (base + o[1])) };
    }
};

/** Eight lanes in an AVX2 register. */
struct Avx2
{
    using Value = Avx2Value;
    using Indices = __m256i;
    static constexpr int width = 8;

    MORVANE_AVX2_INLINE static Value load (const float* p) noexcept { return { _mm256_loadu_ps (p) }; }
    MORVANE_AVX2_INLINE static void store (float* p, Value v) noexcept { _mm256_storeu_ps (p, v.v); }
    MORVANE_AVX2_INLINE static Value broadcast (float x) noexcept { return { _mm256_set1_ps (x) }; }

    MORVANE_AVX2_INLINE static Value abs (Value x) noexcept
    {
        return { _mm256_andnot_ps (_mm256_set1_ps (-0.0f), x.v) };
    }

    MORVANE_AVX2_INLINE static Indices loadIndices (const int* offsets) noexcept
    {
        return _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (offsets));
    }

    MORVANE_AVX2_INLINE static Value gather (const float* base, Indices offsets) noexcept
    {
        return { _mm256_i32gather_ps (base, offsets, 4) };
    }

    MORVANE_AVX2_INLINE static Value countFrom (int i) noexcept
    {
        return { _mm256_cvtepi32_ps (
            _mm256_add_epi32 (_mm256_set1_epi32 (i), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7))) };
    }
};
#endif
} // namespace morvane::lanes
