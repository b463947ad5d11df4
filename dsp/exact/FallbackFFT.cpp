#include "dsp/exact/FallbackFFT.h"

#include <cmath>
#include <functional>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define MORVANE_FFT_SSE2 1
#include <emmintrin.h>
#else
#define MORVANE_FFT_SSE2 0
#endif

namespace morvane
{
namespace
{
#if MORVANE_FFT_SSE2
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
}

FallbackFFT::FallbackFFT (int order)
    : size (1 << order)
    , forward (std::make_unique<Config> (1 << order, false))
    , inverse (std::make_unique<Config> (1 << order, true))
    , scratch ((size_t) (1 << order))
{
}

void FallbackFFT::perform (const Complex* input, Complex* output, bool isInverse) const noexcept
{
    if (size == 1)
    {
        *output = *input;
        return;
    }

    perform (isInverse ? *inverse : *forward, input, output);
}

void FallbackFFT::performRealOnlyForwardTransform (float* d) const noexcept
{
    if (size == 1)
        return;

    for (int i = 0; i < size; ++i)
        scratch[(size_t) i] = { d[i], 0 };

    perform (*forward, scratch.data(), reinterpret_cast<Complex*> (d));
}

void FallbackFFT::performRealOnlyInverseTransform (float* d) const noexcept
{
    if (size == 1)
        return;

    auto* input = reinterpret_cast<Complex*> (d);

    for (int i = size >> 1; i < size; ++i)
        input[i] = std::conj (input[size - i]);

    perform (*inverse, input, scratch.data());

    const float scaleFactor = 1.0f / (float) size;

    for (int i = 0; i < size; ++i)
    {
        d[i] = scratch[(size_t) i].real() * scaleFactor;
        d[i + size] = scratch[(size_t) i].imag() * scaleFactor;
    }
}

void FallbackFFT::perform (const Config& config, const Complex* input, Complex* output) const noexcept
{
    const auto* permutation = config.permutation.data();

    for (int i = 0; i < config.fftSize; ++i)
        output[i] = input[permutation[i]];

    for (const auto& level : config.levels)
    {
        const int span = level.radix * level.length;

        // The innermost butterflies all use the first twiddle and run across butterflies instead.
        if (level.length == 1)
        {
            if (level.radix == 4)
                singleButterflies4 (output, config.fftSize, config.twiddles[0], config.inverse);
            else if (level.radix == 2)
                singleButterflies2 (output, config.fftSize, config.twiddles[0]);
            continue;
        }

        for (int start = 0; start < config.fftSize; start += span)
        {
            if (level.radix == 4)
                butterfly4 (level, config.inverse, output + start);
            else if (level.radix == 2)
                butterfly2 (level, output + start);
        }
    }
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
                    std::complex<float> w1, std::complex<float> w2, std::complex<float> w3, bool inverse) noexcept
{
    const auto s0 = multiply (d1, w1);
    const auto s1 = multiply (d2, w2);
    const auto s2 = multiply (d3, w3);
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

#if MORVANE_FFT_SSE2
/** The same butterfly on two sets of four values, one per half of each register. */
inline void radix4 (__m128& d0, __m128& d1, __m128& d2, __m128& d3, __m128 w1, __m128 w2, __m128 w3,
                    bool inverse) noexcept
{
    const auto s0 = multiply (d1, w1);
    const auto s1 = multiply (d2, w2);
    const auto s2 = multiply (d3, w3);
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

#if MORVANE_FFT_SSE2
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

#if MORVANE_FFT_SSE2
    for (; i + 2 <= length; i += 2)
    {
        auto a = load (data + i), b = load (d1 + i), c = load (d2 + i), d = load (d3 + i);
        radix4 (a, b, c, d, load (w1 + i), load (w2 + i), load (w3 + i), isInverse);
        store (data + i, a);
        store (d1 + i, b);
        store (d2 + i, c);
        store (d3 + i, d);
    }
#endif

    for (; i < length; ++i)
        radix4 (data[i], d1[i], d2[i], d3[i], w1[i], w2[i], w3[i], isInverse);
}

void FallbackFFT::singleButterflies2 (Complex* data, int fftSize, Complex twiddle) noexcept
{
    int start = 0;

#if MORVANE_FFT_SSE2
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

#if MORVANE_FFT_SSE2
    const auto w = loadTwo (&twiddle, &twiddle);
    for (; start + 8 <= fftSize; start += 8)
    {
        auto* g = data + start; // butterflies g[0..3] and g[4..7]
        auto a = loadTwo (g, g + 4), b = loadTwo (g + 1, g + 5), c = loadTwo (g + 2, g + 6), d = loadTwo (g + 3, g + 7);
        radix4 (a, b, c, d, w, w, w, isInverse);
        storeTwo (g, g + 4, a);
        storeTwo (g + 1, g + 5, b);
        storeTwo (g + 2, g + 6, c);
        storeTwo (g + 3, g + 7, d);
    }
#endif

    for (; start < fftSize; start += 4)
    {
        auto* g = data + start;
        radix4 (g[0], g[1], g[2], g[3], twiddle, twiddle, twiddle, isInverse);
    }
}
} // namespace morvane
