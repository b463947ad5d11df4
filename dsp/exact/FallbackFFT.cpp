#include "dsp/exact/FallbackFFT.h"

#include "dsp/Lanes.h"

#include <cmath>
#include <cstring>
#include <functional>

namespace morvane
{
namespace
{
/** The three twiddles of a radix-4 butterfly, values or rows of them. */
template <typename T>
struct Twiddles
{
    T w1, w2, w3;
};

using TwiddleRows = Twiddles<const std::complex<float>*>;

/** The values a level of butterflies runs over, and the transform's direction. */
struct Pass
{
    std::complex<float>* data;
    int fftSize;
    bool inverse;
};

#if MORVANE_HAS_SSE2
// Two complex numbers per register, real and imaginary parts interleaved as in memory. Each lane
// gets exactly the operations of JUCE's scalar code: a product (ac - bd, ad + bc), sums and
// differences; x - y is computed as x + (-y), which IEEE arithmetic defines to be the same.
inline __m128 load (const std::complex<float>* p) noexcept { return _mm_loadu_ps (reinterpret_cast<const float*> (p)); }

inline void store (std::complex<float>* p, __m128 v) noexcept { _mm_storeu_ps (reinterpret_cast<float*> (p), v); }

inline __m128 loadTwo (const std::complex<float>* a, const std::complex<float>* b) noexcept
{
    const auto low = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (a)));
    return _mm_castpd_ps (_mm_loadh_pd (_mm_castps_pd (low), reinterpret_cast<const double*> (b)));
}

inline __m128 negateReal() noexcept
{
    return _mm_castsi128_ps (_mm_set_epi32 (0, (int) 0x80000000, 0, (int) 0x80000000));
}

inline __m128 negateImag() noexcept
{
    return _mm_castsi128_ps (_mm_set_epi32 ((int) 0x80000000, 0, (int) 0x80000000, 0));
}

inline __m128 swapParts (__m128 v) noexcept { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 3, 0, 1)); }

/** (a.re b.re - a.im b.im, a.re b.im + a.im b.re) in each half. */
inline __m128 multiply (__m128 a, __m128 b) noexcept
{
    const auto bReal = _mm_shuffle_ps (b, b, _MM_SHUFFLE (2, 2, 0, 0));
    const auto bImag = _mm_shuffle_ps (b, b, _MM_SHUFFLE (3, 3, 1, 1));
    const auto realTerms = _mm_mul_ps (a, bReal);             // a.re b.re, a.im b.re
    const auto imagTerms = _mm_mul_ps (swapParts (a), bImag); // a.im b.im, a.re b.im
    return _mm_add_ps (realTerms, _mm_xor_ps (imagTerms, negateReal()));
}
#endif

/** The same products as std::complex<float> for finite values, without its checks for infinities. */
inline std::complex<float> multiply (std::complex<float> a, std::complex<float> b) noexcept
{
    return { a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real() };
}

#if MORVANE_HAS_AVX2_PATHS
// Four complex numbers per register, with the lanes of each doing what the SSE2 code does: the
// product's real part a.re b.re - a.im b.im, its imaginary part a.im b.re + a.re b.im (the same sum
// as JUCE's a.re b.im + a.im b.re, addition being commutative), and addsub's x - y where SSE2 adds
// the negated value.
MORVANE_AVX2_FUNCTION inline __m256 loadAvx2 (const std::complex<float>* p) noexcept
{
    return _mm256_loadu_ps (reinterpret_cast<const float*> (p));
}

MORVANE_AVX2_FUNCTION inline void storeAvx2 (std::complex<float>* p, __m256 v) noexcept
{
    _mm256_storeu_ps (reinterpret_cast<float*> (p), v);
}

/** Two complex numbers from each address: the low half of the register from `low`. */
MORVANE_AVX2_FUNCTION inline __m256 loadHalvesAvx2 (const std::complex<float>* low,
                                                    const std::complex<float>* high) noexcept
{
    return _mm256_loadu2_m128 (reinterpret_cast<const float*> (high), reinterpret_cast<const float*> (low));
}

MORVANE_AVX2_FUNCTION inline void storeHalvesAvx2 (std::complex<float>* low, std::complex<float>* high,
                                                   __m256 v) noexcept
{
    _mm256_storeu2_m128 (reinterpret_cast<float*> (high), reinterpret_cast<float*> (low), v);
}

MORVANE_AVX2_FUNCTION inline __m256 multiplyAvx2 (__m256 a, __m256 b) noexcept
{
    const auto realTerms = _mm256_mul_ps (a, _mm256_moveldup_ps (b)); // a.re b.re, a.im b.re
    const auto imagTerms = _mm256_mul_ps (_mm256_permute_ps (a, _MM_SHUFFLE (2, 3, 0, 1)),
                                          _mm256_movehdup_ps (b)); // a.im b.im, a.re b.im
    return _mm256_addsub_ps (realTerms, imagTerms);
}

/** JUCE's radix-4 butterfly on four sets of four values, one per lane pair. */
MORVANE_AVX2_FUNCTION inline void radix4Avx2 (__m256& d0, __m256& d1, __m256& d2, __m256& d3, Twiddles<lanes::Float8> w,
                                              bool inverse) noexcept
{
    const auto s0 = multiplyAvx2 (d1, w.w1);
    const auto s1 = multiplyAvx2 (d2, w.w2);
    const auto s2 = multiplyAvx2 (d3, w.w3);
    const auto s3 = _mm256_add_ps (s0, s2);
    const auto s4 = _mm256_sub_ps (s0, s2);
    const auto s5 = _mm256_sub_ps (d0, s1);
    const auto first = _mm256_add_ps (d0, s1);

    d2 = _mm256_sub_ps (first, s3);
    d0 = _mm256_add_ps (first, s3);

    // (s5.re + s4.im, s5.im - s4.re) and (s5.re - s4.im, s5.im + s4.re): d1 and d3 forward, swapped
    // for the inverse.
    const auto s4Swapped = _mm256_permute_ps (s4, _MM_SHUFFLE (2, 3, 0, 1));
    const auto negateImag = _mm256_castsi256_ps (_mm256_set1_epi64x (static_cast<long long> (0x8000000000000000ull)));
    const auto plusMinus = _mm256_add_ps (s5, _mm256_xor_ps (s4Swapped, negateImag));
    const auto minusPlus = _mm256_addsub_ps (s5, s4Swapped);
    d1 = inverse ? minusPlus : plusMinus;
    d3 = inverse ? plusMinus : minusPlus;
}

/** Rows of four complex numbers become columns (its own inverse). */
MORVANE_AVX2_FUNCTION inline void transposeAvx2 (__m256& a, __m256& b, __m256& c, __m256& d) noexcept
{
    const auto t0 = _mm256_unpacklo_pd (_mm256_castps_pd (a), _mm256_castps_pd (b));
    const auto t1 = _mm256_unpackhi_pd (_mm256_castps_pd (a), _mm256_castps_pd (b));
    const auto t2 = _mm256_unpacklo_pd (_mm256_castps_pd (c), _mm256_castps_pd (d));
    const auto t3 = _mm256_unpackhi_pd (_mm256_castps_pd (c), _mm256_castps_pd (d));
    a = _mm256_castpd_ps (_mm256_permute2f128_pd (t0, t2, 0x20));
    b = _mm256_castpd_ps (_mm256_permute2f128_pd (t1, t3, 0x20));
    c = _mm256_castpd_ps (_mm256_permute2f128_pd (t0, t2, 0x31));
    d = _mm256_castpd_ps (_mm256_permute2f128_pd (t1, t3, 0x31));
}

/** Every radix-4 butterfly of one level whose length is a multiple of 4, four at a time. */
MORVANE_AVX2_FUNCTION void butterflies4Avx2 (TwiddleRows w, int length, Pass pass) noexcept
{
    for (int start = 0; start < pass.fftSize; start += 4 * length)
    {
        auto* d0 = pass.data + start;
        auto* d1 = d0 + length;
        auto* d2 = d0 + 2 * length;
        auto* d3 = d0 + 3 * length;

        for (int i = 0; i < length; i += 4)
        {
            auto a = loadAvx2 (d0 + i), b = loadAvx2 (d1 + i), c = loadAvx2 (d2 + i), d = loadAvx2 (d3 + i);
            radix4Avx2 (a, b, c, d, { loadAvx2 (w.w1 + i), loadAvx2 (w.w2 + i), loadAvx2 (w.w3 + i) }, pass.inverse);
            storeAvx2 (d0 + i, a);
            storeAvx2 (d1 + i, b);
            storeAvx2 (d2 + i, c);
            storeAvx2 (d3 + i, d);
        }
    }
}

/** The radix-4 butterflies of a level of length 2, whose groups of eight values are too short for a
    register: two groups side by side, their halves in each register. */
MORVANE_AVX2_FUNCTION void pairedButterflies4Avx2 (TwiddleRows w, Pass pass) noexcept
{
    const Twiddles<lanes::Float8> t { _mm256_broadcast_ps (reinterpret_cast<const __m128*> (w.w1)),
                                      _mm256_broadcast_ps (reinterpret_cast<const __m128*> (w.w2)),
                                      _mm256_broadcast_ps (reinterpret_cast<const __m128*> (w.w3)) };
    auto* data = pass.data;
    const int fftSize = pass.fftSize;
    int start = 0;

    for (; start + 16 <= fftSize; start += 16)
    {
        auto* g = data + start;
        auto a = loadHalvesAvx2 (g, g + 8), b = loadHalvesAvx2 (g + 2, g + 10), c = loadHalvesAvx2 (g + 4, g + 12),
             d = loadHalvesAvx2 (g + 6, g + 14);
        radix4Avx2 (a, b, c, d, t, pass.inverse);
        storeHalvesAvx2 (g, g + 8, a);
        storeHalvesAvx2 (g + 2, g + 10, b);
        storeHalvesAvx2 (g + 4, g + 12, c);
        storeHalvesAvx2 (g + 6, g + 14, d);
    }

    for (; start < fftSize; start += 8)
    {
        auto* g = data + start;
        auto a = loadHalvesAvx2 (g, g), b = loadHalvesAvx2 (g + 2, g + 2), c = loadHalvesAvx2 (g + 4, g + 4),
             d = loadHalvesAvx2 (g + 6, g + 6);
        radix4Avx2 (a, b, c, d, t, pass.inverse);
        storeHalvesAvx2 (g, g, a);
        storeHalvesAvx2 (g + 2, g + 2, b);
        storeHalvesAvx2 (g + 4, g + 4, c);
        storeHalvesAvx2 (g + 6, g + 6, d);
    }
}

/** Four complex inputs gathered by index, the real-only ones with +0 imaginary parts. */
MORVANE_AVX2_FUNCTION inline __m256 gatherAvx2 (const std::complex<float>* input, const int* indices) noexcept
{
    return _mm256_castsi256_ps (_mm256_i32gather_epi64 (
        reinterpret_cast<const long long*> (input), _mm_loadu_si128 (reinterpret_cast<const __m128i*> (indices)), 8));
}

MORVANE_AVX2_FUNCTION inline __m256 gatherAvx2 (const float* input, const int* indices) noexcept
{
    const auto values = _mm_i32gather_epi32 (reinterpret_cast<const int*> (input),
                                             _mm_loadu_si128 (reinterpret_cast<const __m128i*> (indices)), 4);
    return _mm256_castsi256_ps (_mm256_cvtepu32_epi64 (values));
}

/** output[i] = input[permutation[i]] four at a time; returns how many were done. */
template <typename Input>
MORVANE_AVX2_FUNCTION int permuteAvx2 (const int* permutation, const Input* input, std::complex<float>* output,
                                       int size) noexcept
{
    int i = 0;
    for (; i + 4 <= size; i += 4)
        storeAvx2 (output + i, gatherAvx2 (input, permutation + i));
    return i;
}

/** The permutation, the innermost radix-4 butterflies and the level of length 4 above them in one
    pass, sixteen values at a time: the inputs are gathered straight into the innermost butterflies'
    lanes, and one transpose hands their results to the next level's butterflies. */
template <typename Input>
MORVANE_AVX2_FUNCTION void firstLevelsAvx2 (const int* gather, const Input* input, std::complex<float> twiddle,
                                            TwiddleRows above, Pass output) noexcept
{
    const auto w = _mm256_castpd_ps (_mm256_broadcast_sd (reinterpret_cast<const double*> (&twiddle)));
    const Twiddles<lanes::Float8> t { loadAvx2 (above.w1), loadAvx2 (above.w2), loadAvx2 (above.w3) };
    const bool inverse = output.inverse;

    for (int start = 0; start < output.fftSize; start += 16)
    {
        const auto* lanes = gather + start;
        auto a = gatherAvx2 (input, lanes), b = gatherAvx2 (input, lanes + 4), c = gatherAvx2 (input, lanes + 8),
             d = gatherAvx2 (input, lanes + 12);
        radix4Avx2 (a, b, c, d, { w, w, w }, inverse);
        transposeAvx2 (a, b, c, d);
        radix4Avx2 (a, b, c, d, t, inverse);

        auto* g = output.data + start;
        storeAvx2 (g, a);
        storeAvx2 (g + 4, b);
        storeAvx2 (g + 8, c);
        storeAvx2 (g + 12, d);
    }
}

/** The innermost radix-4 butterflies (data[4k .. 4k + 3], one twiddle), four at a time; returns how
    many values were done. */
MORVANE_AVX2_FUNCTION int singleButterflies4Avx2 (std::complex<float>* data, int fftSize, std::complex<float> twiddle,
                                                  bool inverse) noexcept
{
    const auto w = _mm256_castpd_ps (_mm256_broadcast_sd (reinterpret_cast<const double*> (&twiddle)));
    int start = 0;

    for (; start + 16 <= fftSize; start += 16)
    {
        auto* g = data + start;
        auto a = loadAvx2 (g), b = loadAvx2 (g + 4), c = loadAvx2 (g + 8), d = loadAvx2 (g + 12);
        transposeAvx2 (a, b, c, d);
        radix4Avx2 (a, b, c, d, { w, w, w }, inverse);
        transposeAvx2 (a, b, c, d);
        storeAvx2 (g, a);
        storeAvx2 (g + 4, b);
        storeAvx2 (g + 8, c);
        storeAvx2 (g + 12, d);
    }
    return start;
}

/** The innermost radix-2 butterflies (data[2k], data[2k + 1], one twiddle), four at a time; returns
    how many values were done. */
MORVANE_AVX2_FUNCTION int singleButterflies2Avx2 (std::complex<float>* data, int fftSize,
                                                  std::complex<float> twiddle) noexcept
{
    const auto w = _mm256_castpd_ps (_mm256_broadcast_sd (reinterpret_cast<const double*> (&twiddle)));
    int start = 0;

    for (; start + 8 <= fftSize; start += 8)
    {
        auto* g = data + start;
        const auto p = _mm256_castps_pd (loadAvx2 (g)), q = _mm256_castps_pd (loadAvx2 (g + 4));
        const auto first = _mm256_castpd_ps (_mm256_unpacklo_pd (p, q));               // g0 g4 g2 g6
        const auto s = multiplyAvx2 (_mm256_castpd_ps (_mm256_unpackhi_pd (p, q)), w); // g1 g5 g3 g7
        const auto sums = _mm256_castps_pd (_mm256_add_ps (first, s));
        const auto differences = _mm256_castps_pd (_mm256_sub_ps (first, s));
        storeAvx2 (g, _mm256_castpd_ps (_mm256_unpacklo_pd (sums, differences)));
        storeAvx2 (g + 4, _mm256_castpd_ps (_mm256_unpackhi_pd (sums, differences)));
    }
    return start;
}

/** output[i] = input[i].re x scale and output[i + size] = input[i].im x scale, eight at a time;
    returns how many were done. */
MORVANE_AVX2_FUNCTION int scaleAvx2 (const std::complex<float>* input, float* output, int size, float scale) noexcept
{
    const auto factor = _mm256_set1_ps (scale);
    int i = 0;

    for (; i + 8 <= size; i += 8)
    {
        const auto a = loadAvx2 (input + i), b = loadAvx2 (input + i + 4);
        // Within each half: the real parts of a then of b, and the imaginary parts likewise.
        const auto reals = _mm256_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0));
        const auto imags = _mm256_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1));
        constexpr int inOrder = _MM_SHUFFLE (3, 1, 2, 0);
        _mm256_storeu_ps (
            output + i,
            _mm256_mul_ps (_mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (reals), inOrder)), factor));
        _mm256_storeu_ps (
            output + size + i,
            _mm256_mul_ps (_mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (imags), inOrder)), factor));
    }
    return i;
}
#endif
} // namespace

FallbackFFT::Config::Config (int sizeOfFFT, bool isInverse)
    : fftSize (sizeOfFFT)
    , inverse (isInverse)
    , twiddles ((size_t) sizeOfFFT)
{
    // JUCE's table, value for value.
    auto inverseFactor = (inverse ? 2.0 : -2.0) * juce::MathConstants<double>::pi / (double) fftSize;

    if (fftSize <= 4)
    {
        for (int i = 0; i < fftSize; ++i)
        {
            auto phase = i * inverseFactor;
            twiddles[(size_t) i] = { (float) std::cos (phase), (float) std::sin (phase) };
        }
    }
    else
    {
        for (int i = 0; i < fftSize / 4; ++i)
        {
            auto phase = i * inverseFactor;
            twiddles[(size_t) i] = { (float) std::cos (phase), (float) std::sin (phase) };
        }

        for (int i = fftSize / 4; i < fftSize / 2; ++i)
        {
            auto other = twiddles[(size_t) (i - fftSize / 4)];
            twiddles[(size_t) i] = { inverse ? -other.imag() : other.imag(), inverse ? other.real() : -other.real() };
        }

        twiddles[(size_t) fftSize / 2].real (-1.0f);
        twiddles[(size_t) fftSize / 2].imag (0.0f);

        for (int i = fftSize / 2; i < fftSize; ++i)
        {
            auto index = fftSize / 2 - (i - fftSize / 2);
            twiddles[(size_t) i] = std::conj (twiddles[(size_t) index]);
        }
    }

    auto root = (int) std::sqrt ((double) fftSize);
    int divisor = 4, n = fftSize;

    for (auto& factor : factors)
    {
        while ((n % divisor) != 0)
        {
            if (divisor == 2)
                divisor = 3;
            else if (divisor == 4)
                divisor = 2;
            else
                divisor += 2;

            if (divisor > root)
                divisor = n;
        }

        n /= divisor;
        jassert (divisor == 1 || divisor == 2 || divisor == 4);
        factor.radix = divisor;
        factor.length = n;
    }

    // JUCE's recursion: at each level child i starts i x stride further into the input and i x length
    // further into the output; at the innermost level the radix inputs are copied out one by one.
    permutation.assign ((size_t) fftSize, 0);
    const std::function<void (int, int, int, int)> descend = [&] (int in, int out, int stride, int index)
    {
        const auto& factor = factors[index];
        for (int i = 0; i < factor.radix; ++i)
        {
            if (factor.length == 1)
                permutation[(size_t) (out + i)] = in + i * stride;
            else
                descend (in + i * stride, out + i * factor.length, stride * factor.radix, index + 1);
        }
    };

    if (fftSize > 1)
        descend (0, 0, 1, 0);

    for (int index = 0, stride = 1; index < 32 && factors[index].radix > 1; ++index)
    {
        Level level { factors[index].radix, factors[index].length, stride, {}, {}, {} };
        for (int i = 0; i < level.length; ++i)
        {
            level.twiddle1.push_back (twiddles[(size_t) (i * stride)]);
            if (level.radix == 4)
            {
                level.twiddle2.push_back (twiddles[(size_t) (2 * i * stride)]);
                level.twiddle3.push_back (twiddles[(size_t) (3 * i * stride)]);
            }
        }
        stride *= level.radix;
        levels.insert (levels.begin(), std::move (level));
    }

    // Lane l of register r of each 16 values is element r of innermost butterfly l: the input that
    // the permutation puts at 4 l + r.
    if (levels.size() >= 2 && levels[0].radix == 4 && levels[0].length == 1 && levels[1].radix == 4
        && levels[1].length == 4)
    {
        firstLevelsGather.resize ((size_t) fftSize);
        for (int start = 0; start < fftSize; start += 16)
            for (int r = 0; r < 4; ++r)
                for (int l = 0; l < 4; ++l)
                    firstLevelsGather[(size_t) (start + 4 * r + l)] = permutation[(size_t) (start + 4 * l + r)];
    }
}

FallbackFFT::FallbackFFT (int order)
    : size (1 << order)
    , forward (std::make_unique<Config> (1 << order, false))
    , inverse (std::make_unique<Config> (1 << order, true))
    , scratch ((size_t) (1 << order))
{
}

namespace
{
/** JUCE's transform of a real signal is the complex one with every imaginary part +0. */
inline std::complex<float> asComplex (std::complex<float> value) noexcept { return value; }
inline std::complex<float> asComplex (float value) noexcept { return { value, 0.0f }; }
} // namespace

template <typename Input>
void FallbackFFT::transform (const Config& config, const Input* input, Complex* output) const noexcept
{
#if MORVANE_HAS_AVX2_PATHS
    if (usesAvx2() && !config.firstLevelsGather.empty())
    {
        const auto& above = config.levels[1];
        firstLevelsAvx2 (config.firstLevelsGather.data(), input, config.twiddles[0],
                         { above.twiddle1.data(), above.twiddle2.data(), above.twiddle3.data() },
                         { output, config.fftSize, config.inverse });
        runLevels (config, output, 2);
        return;
    }
#endif

    const auto* permutation = config.permutation.data();
    int i = 0;

#if MORVANE_HAS_AVX2_PATHS
    if (usesAvx2())
        i = permuteAvx2 (permutation, input, output, config.fftSize);
#endif

    for (; i < config.fftSize; ++i)
        output[i] = asComplex (input[permutation[i]]);

    runLevels (config, output, 0);
}

bool FallbackFFT::usesAvx2() noexcept
{
    return MORVANE_HAS_AVX2_PATHS && activeInstructionSet() == InstructionSet::avx2;
}

void FallbackFFT::perform (const Complex* input, Complex* output, bool isInverse) const noexcept
{
    if (size == 1)
    {
        *output = *input;
        return;
    }

    transform (isInverse ? *inverse : *forward, input, output);
}

void FallbackFFT::performRealOnlyForwardTransform (float* d) const noexcept
{
    if (size == 1)
        return;

    auto* real = reinterpret_cast<float*> (scratch.data());
    std::memcpy (real, d, sizeof (float) * (size_t) size);
    transform (*forward, real, reinterpret_cast<Complex*> (d));
}

void FallbackFFT::performRealOnlyForwardTransform (const float* input, float* output) const noexcept
{
    if (size == 1)
    {
        output[0] = input[0];
        output[1] = 0.0f;
        return;
    }

    transform (*forward, input, reinterpret_cast<Complex*> (output));
}

void FallbackFFT::performRealOnlyInverseTransform (float* d) const noexcept
{
    if (size == 1)
        return;

    auto* input = reinterpret_cast<Complex*> (d);

    for (int i = size >> 1; i < size; ++i)
        input[i] = std::conj (input[size - i]);

    performRealOnlyInverseTransform (input, d);
}

void FallbackFFT::performRealOnlyInverseTransform (const Complex* spectrum, float* d) const noexcept
{
    if (size == 1)
    {
        d[0] = spectrum->real();
        d[1] = spectrum->imag();
        return;
    }

    transform (*inverse, spectrum, scratch.data());

    const float scaleFactor = 1.0f / (float) size;
    int i = 0;

#if MORVANE_HAS_AVX2_PATHS
    if (usesAvx2())
        i = scaleAvx2 (scratch.data(), d, size, scaleFactor);
#endif

    for (; i < size; ++i)
    {
        d[i] = scratch[(size_t) i].real() * scaleFactor;
        d[i + size] = scratch[(size_t) i].imag() * scaleFactor;
    }
}

void FallbackFFT::runLevels (const Config& config, Complex* output, size_t firstLevel) const noexcept
{
    const bool avx2 = usesAvx2();

    for (auto index = firstLevel; index < config.levels.size(); ++index)
    {
        const auto& level = config.levels[index];
        const int span = level.radix * level.length;

        // The innermost butterflies all use the first twiddle and run across butterflies instead.
        if (level.length == 1)
        {
            int done = 0;

            if (level.radix == 4)
            {
#if MORVANE_HAS_AVX2_PATHS
                if (avx2)
                    done = singleButterflies4Avx2 (output, config.fftSize, config.twiddles[0], config.inverse);
#endif
                singleButterflies4 (output + done, config.fftSize - done, config.twiddles[0], config.inverse);
            }
            else if (level.radix == 2)
            {
#if MORVANE_HAS_AVX2_PATHS
                if (avx2)
                    done = singleButterflies2Avx2 (output, config.fftSize, config.twiddles[0]);
#endif
                singleButterflies2 (output + done, config.fftSize - done, config.twiddles[0]);
            }
            continue;
        }

#if MORVANE_HAS_AVX2_PATHS
        if (avx2 && level.radix == 4 && (level.length % 4 == 0 || level.length == 2))
        {
            const TwiddleRows w { level.twiddle1.data(), level.twiddle2.data(), level.twiddle3.data() };
            const Pass pass { output, config.fftSize, config.inverse };
            if (level.length == 2)
                pairedButterflies4Avx2 (w, pass);
            else
                butterflies4Avx2 (w, level.length, pass);
            continue;
        }
#endif

        for (int start = 0; start < config.fftSize; start += span)
        {
            if (level.radix == 4)
                butterfly4 (level, config.inverse, output + start);
            else if (level.radix == 2)
                butterfly2 (level, output + start);
        }
    }

    juce::ignoreUnused (avx2);
}

namespace
{
inline std::complex<float> add (std::complex<float> a, std::complex<float> b) noexcept
{
    return { a.real() + b.real(), a.imag() + b.imag() };
}

inline std::complex<float> subtract (std::complex<float> a, std::complex<float> b) noexcept
{
    return { a.real() - b.real(), a.imag() - b.imag() };
}

/** JUCE's radix-4 butterfly on four values, scalar. */
inline void radix4 (std::complex<float>& d0, std::complex<float>& d1, std::complex<float>& d2, std::complex<float>& d3,
                    Twiddles<std::complex<float>> w, bool inverse) noexcept
{
    const auto s0 = multiply (d1, w.w1);
    const auto s1 = multiply (d2, w.w2);
    const auto s2 = multiply (d3, w.w3);
    const auto s3 = add (s0, s2);
    const auto s4 = subtract (s0, s2);
    const auto s5 = subtract (d0, s1);
    const auto first = add (d0, s1);

    d2 = subtract (first, s3);
    d0 = add (first, s3);

    if (inverse)
    {
        d1 = { s5.real() - s4.imag(), s5.imag() + s4.real() };
        d3 = { s5.real() + s4.imag(), s5.imag() - s4.real() };
    }
    else
    {
        d1 = { s5.real() + s4.imag(), s5.imag() - s4.real() };
        d3 = { s5.real() - s4.imag(), s5.imag() + s4.real() };
    }
}

#if MORVANE_HAS_SSE2
/** The same butterfly on two sets of four values, one per half of each register. */
inline void radix4 (__m128& d0, __m128& d1, __m128& d2, __m128& d3, Twiddles<lanes::Float4> w, bool inverse) noexcept
{
    const auto s0 = multiply (d1, w.w1);
    const auto s1 = multiply (d2, w.w2);
    const auto s2 = multiply (d3, w.w3);
    const auto s3 = _mm_add_ps (s0, s2);
    const auto s4 = _mm_sub_ps (s0, s2);
    const auto s5 = _mm_sub_ps (d0, s1);
    const auto first = _mm_add_ps (d0, s1);

    d2 = _mm_sub_ps (first, s3);
    d0 = _mm_add_ps (first, s3);

    // Forward (s5.re + s4.im, s5.im - s4.re) and (s5.re - s4.im, s5.im + s4.re), swapped for the inverse.
    const auto s4Swapped = swapParts (s4);
    d1 = _mm_add_ps (s5, _mm_xor_ps (s4Swapped, inverse ? negateReal() : negateImag()));
    d3 = _mm_add_ps (s5, _mm_xor_ps (s4Swapped, inverse ? negateImag() : negateReal()));
}

inline void storeTwo (std::complex<float>* a, std::complex<float>* b, __m128 v) noexcept
{
    _mm_storel_pi (reinterpret_cast<__m64*> (a), v);
    _mm_storeh_pi (reinterpret_cast<__m64*> (b), v);
}
#endif
} // namespace

void FallbackFFT::butterfly2 (const Level& level, Complex* data) noexcept
{
    const int length = level.length;
    auto* dataEnd = data + length;
    const auto* tw = level.twiddle1.data();
    int i = 0;

#if MORVANE_HAS_SSE2
    for (; i + 2 <= length; i += 2)
    {
        const auto s = multiply (load (dataEnd + i), load (tw + i));
        const auto d = load (data + i);
        store (dataEnd + i, _mm_sub_ps (d, s));
        store (data + i, _mm_add_ps (d, s));
    }
#endif

    for (; i < length; ++i)
    {
        const auto s = multiply (dataEnd[i], tw[i]);
        dataEnd[i] = subtract (data[i], s);
        data[i] = add (data[i], s);
    }
}

void FallbackFFT::butterfly4 (const Level& level, bool isInverse, Complex* data) noexcept
{
    const int length = level.length;
    const auto* w1 = level.twiddle1.data();
    const auto* w2 = level.twiddle2.data();
    const auto* w3 = level.twiddle3.data();
    auto* d1 = data + length;
    auto* d2 = data + 2 * length;
    auto* d3 = data + 3 * length;
    int i = 0;

#if MORVANE_HAS_SSE2
    for (; i + 2 <= length; i += 2)
    {
        auto a = load (data + i), b = load (d1 + i), c = load (d2 + i), d = load (d3 + i);
        radix4 (a, b, c, d, { load (w1 + i), load (w2 + i), load (w3 + i) }, isInverse);
        store (data + i, a);
        store (d1 + i, b);
        store (d2 + i, c);
        store (d3 + i, d);
    }
#endif

    for (; i < length; ++i)
        radix4 (data[i], d1[i], d2[i], d3[i], { w1[i], w2[i], w3[i] }, isInverse);
}

void FallbackFFT::singleButterflies2 (Complex* data, int fftSize, Complex twiddle) noexcept
{
    int start = 0;

#if MORVANE_HAS_SSE2
    const auto w = loadTwo (&twiddle, &twiddle);
    for (; start + 4 <= fftSize; start += 4)
    {
        auto* g = data + start; // butterflies (g[0], g[1]) and (g[2], g[3])
        const auto s = multiply (loadTwo (g + 1, g + 3), w);
        const auto d = loadTwo (g, g + 2);
        storeTwo (g + 1, g + 3, _mm_sub_ps (d, s));
        storeTwo (g, g + 2, _mm_add_ps (d, s));
    }
#endif

    for (; start < fftSize; start += 2)
    {
        const auto s = multiply (data[start + 1], twiddle);
        data[start + 1] = subtract (data[start], s);
        data[start] = add (data[start], s);
    }
}

void FallbackFFT::singleButterflies4 (Complex* data, int fftSize, Complex twiddle, bool isInverse) noexcept
{
    int start = 0;

#if MORVANE_HAS_SSE2
    const auto w = loadTwo (&twiddle, &twiddle);
    for (; start + 8 <= fftSize; start += 8)
    {
        auto* g = data + start; // butterflies g[0..3] and g[4..7]
        auto a = loadTwo (g, g + 4), b = loadTwo (g + 1, g + 5), c = loadTwo (g + 2, g + 6), d = loadTwo (g + 3, g + 7);
        radix4 (a, b, c, d, { w, w, w }, isInverse);
        storeTwo (g, g + 4, a);
        storeTwo (g + 1, g + 5, b);
        storeTwo (g + 2, g + 6, c);
        storeTwo (g + 3, g + 7, d);
    }
#endif

    for (; start < fftSize; start += 4)
    {
        auto* g = data + start;
        radix4 (g[0], g[1], g[2], g[3], { twiddle, twiddle, twiddle }, isInverse);
    }
}
} // namespace morvane
