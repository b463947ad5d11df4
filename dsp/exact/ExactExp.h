#pragma once

#include "dsp/InstructionSet.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if MORVANE_HAS_SSE2
#include <emmintrin.h>
#endif

namespace morvane
{
namespace exactExpDetail
{
// 2^(i/32) as bit patterns, less i << 47 so that adding k << 47 scales by 2^(k/32).
inline constexpr std::uint64_t table[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51, 0x3fef72b83c7d517b,
    0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1, 0x3fef06fe0a31b715, 0x3feef1a7373aa9cb,
    0x3feedea64c123422, 0x3feece086061892d, 0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429,
    0x3feea47eb03a5585, 0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d, 0x3feee89f995ad3ad,
    0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069, 0x3fef5818dcfba487, 0x3fef7c97337b9b5f,
    0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};
inline constexpr double invLn2Scaled = 0x1.71547652b82fep+5; // 32 / ln 2
inline constexpr double shift = 0x1.8p+52;                   // adding it rounds to an integer
inline constexpr double c0 = 0x1.c6af84b912394p-20;
inline constexpr double c1 = 0x1.ebfce50fac4f3p-13;
inline constexpr double c2 = 0x1.62e42ff0c52d6p-6;

/** True when the float with these bits lies outside the table's range: |x| >= 88, inf or NaN. */
inline bool outsideFastRange (std::uint32_t bits) noexcept { return ((bits >> 20) & 0x7ffu) >= 0x42bu; }
} // namespace exactExpDetail

/** Single-precision e^x computed the way glibc's expf computes it (x scaled by 32 / ln 2 and
    rounded, a table of 32 powers of two and a cubic, all in double), inline so that a loop of
    them is not a chain of library calls. It returns std::exp's value for every |x| < 88, bar two
    arguments where glibc's FMA build rounds its double result the other way; larger, infinite
    and NaN arguments go to std::exp itself.

    The arithmetic must stay unfused: build it without floating-point contraction into FMA. */
inline float exactExp (float x) noexcept
{
    using namespace exactExpDetail;

    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));

    if (outsideFastRange (bits))
        return std::exp (x);

    const double z = invLn2Scaled * static_cast<double> (x);
    double kd = z + shift;
    std::uint64_t ki;
    std::memcpy (&ki, &kd, sizeof (ki));
    kd -= shift;

    const double r = z - kd;
    const std::uint64_t t = table[ki % 32] + (ki << 47);
    double s;
    std::memcpy (&s, &t, sizeof (s));

    const double p = c0 * r + c1;
    const double r2 = r * r;
    const double y = (p * r2 + (c2 * r + 1.0)) * s;
    return static_cast<float> (y);
}

namespace exactExpDetail
{
/** The loop of exactExpInPlace eight values at a time in AVX2 registers (in ExactExp.cpp). */
void exactExpInPlaceAvx2 (float* values, int n) noexcept;
} // namespace exactExpDetail

/** values[i] = exactExp (values[i]) for n values, the same operations in the same order on every
    path, so the results are the same bits: on x86-64 two lanes at a time with SSE2, or four with
    AVX2 where activeInstructionSet() says so. */
inline void exactExpInPlace (float* values, int n) noexcept
{
    int i = 0;

#if MORVANE_HAS_AVX2_PATHS
    if (activeInstructionSet() == InstructionSet::avx2)
    {
        exactExpDetail::exactExpInPlaceAvx2 (values, n);
        return;
    }
#endif

#if MORVANE_HAS_SSE2
    using namespace exactExpDetail;

    // Two arguments, widened to double, through the scalar steps; their floats come back in the low half.
    const auto twoLanes = [] (__m128d xd) noexcept
    {
        const __m128d z = _mm_mul_pd (_mm_set1_pd (invLn2Scaled), xd);
        const __m128d shifted = _mm_add_pd (z, _mm_set1_pd (shift));
        const __m128i ki = _mm_castpd_si128 (shifted);
        const __m128d r = _mm_sub_pd (z, _mm_sub_pd (shifted, _mm_set1_pd (shift)));

        const auto low = static_cast<std::uint64_t> (_mm_cvtsi128_si64 (ki));
        const auto high = static_cast<std::uint64_t> (_mm_cvtsi128_si64 (_mm_unpackhi_epi64 (ki, ki)));
        const __m128i entries =
            _mm_set_epi64x (static_cast<long long> (table[high % 32]), static_cast<long long> (table[low % 32]));
        const __m128d s = _mm_castsi128_pd (_mm_add_epi64 (entries, _mm_slli_epi64 (ki, 47)));

        const __m128d p = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (c0), r), _mm_set1_pd (c1));
        const __m128d r2 = _mm_mul_pd (r, r);
        const __m128d q = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (c2), r), _mm_set1_pd (1.0));
        return _mm_cvtpd_ps (_mm_mul_pd (_mm_add_pd (_mm_mul_pd (p, r2), q), s));
    };

    for (; i + 4 <= n; i += 4)
    {
        const __m128 x = _mm_loadu_ps (values + i);
        const __m128i top = _mm_and_si128 (_mm_srli_epi32 (_mm_castps_si128 (x), 20), _mm_set1_epi32 (0x7ff));

        if (_mm_movemask_epi8 (_mm_cmpgt_epi32 (top, _mm_set1_epi32 (0x42a))) != 0)
        {
            for (int j = i; j < i + 4; ++j)
                values[j] = exactExp (values[j]);
            continue;
        }

        const __m128 low = twoLanes (_mm_cvtps_pd (x));
        const __m128 high = twoLanes (_mm_cvtps_pd (_mm_movehl_ps (x, x)));
        _mm_storeu_ps (values + i, _mm_movelh_ps (low, high));
    }
#endif

    for (; i < n; ++i)
        values[i] = exactExp (values[i]);
}
} // namespace morvane
