/*
 * Replaces floats with their exponentials in place, eight per step, each group split into two
 * halves that are widened to double, evaluated and narrowed again. Groups with an out-of-range
 * argument, and the last n % 8 values, go through scalar exactExp. Both routes keep one operation
 * order, so a result does not depend on its position.
 */
#include "dsp/exact/ExactExp.h"

#if MORVANE_HAS_AVX2_PATHS
#include <immintrin.h>

namespace morvane::exactExpDetail
{
namespace
{
/** exactExp's steps on four arguments widened to double; their floats come back in order. */
MORVANE_AVX2_FUNCTION inline __m128 fourLanesAvx2 (__m256d xd) noexcept
{
    const __m256d z = _mm256_mul_pd (_mm256_set1_pd (invLn2Scaled), xd);
    const __m256d shifted = _mm256_add_pd (z, _mm256_set1_pd (shift));
    // The low bits hold the rounded integer k in two's complement, so negatives work: k = -1 picks
    // entry 31, and adding -1 << 47 gives 2^(-1/32).
    const __m256i ki = _mm256_castpd_si256 (shifted);
    const __m256d r = _mm256_sub_pd (z, _mm256_sub_pd (shifted, _mm256_set1_pd (shift)));

    const __m256i entries = _mm256_i64gather_epi64 (reinterpret_cast<const long long*> (table),
                                                    _mm256_and_si256 (ki, _mm256_set1_epi64x (31)), 8);
    const __m256d s = _mm256_castsi256_pd (_mm256_add_epi64 (entries, _mm256_slli_epi64 (ki, 47)));

    // Products and sums stay separate, since a fused multiply-add would round differently from
    // exactExp.
    const __m256d p = _mm256_add_pd (_mm256_mul_pd (_mm256_set1_pd (c0), r), _mm256_set1_pd (c1));
    const __m256d r2 = _mm256_mul_pd (r, r);
    const __m256d q = _mm256_add_pd (_mm256_mul_pd (_mm256_set1_pd (c2), r), _mm256_set1_pd (1.0));
    return _mm256_cvtpd_ps (_mm256_mul_pd (_mm256_add_pd (_mm256_mul_pd (p, r2), q), s));
}
} // namespace

MORVANE_AVX2_FUNCTION void exactExpInPlaceAvx2 (float* values, int n) noexcept
{
    int i = 0;

    for (; i + 8 <= n; i += 8)
    {
        const __m256 x = _mm256_loadu_ps (values + i);
        // Dropping the sign bit lets one compare cover both signs: 88.0f gives 0x42b and fails.
        const __m256i top =
            _mm256_and_si256 (_mm256_srli_epi32 (_mm256_castps_si256 (x), 20), _mm256_set1_epi32 (0x7ff));

        // Any argument outside the table's range sends these eight through the scalar function.
        if (_mm256_movemask_epi8 (_mm256_cmpgt_epi32 (top, _mm256_set1_epi32 (0x42a))) != 0)
        {
            for (int j = i; j < i + 8; ++j)
                values[j] = exactExp (values[j]);
            continue;
        }

        const __m128 low = fourLanesAvx2 (_mm256_cvtps_pd (_mm256_castps256_ps128 (x)));
        const __m128 high = fourLanesAvx2 (_mm256_cvtps_pd (_mm256_extractf128_ps (x, 1)));
        _mm256_storeu_ps (values + i, _mm256_insertf128_ps (_mm256_castps128_ps256 (low), high, 1));
    }

    // For n = 19, this handles the last three.
    for (; i < n; ++i)
        values[i] = exactExp (values[i]);
}
} // namespace morvane::exactExpDetail
#endif
