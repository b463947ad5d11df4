/*
 * Computes complex and real FFTs of power-of-two sizes, writing the result to a different array
 * than the input. Construction builds one Config per direction, with its table of twiddles and its
 * list of radix and length pairs, and every transform then walks that list recursively: samples
 * are copied out in reordered form at the deepest level and combined by butterflies on the way
 * back up. The real-only calls wrap the complex transform and pass their data through the shared
 * scratch buffer, so one object can run only one of them at a time. Only the real-only inverse
 * divides by the size.
 */
#include "dsp/FallbackFFT.h"

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
// MSVC does not define __SSE2__, so x64 and 32-bit builds are recognised by its own macros.
// Without SSE2 the scalar loops do all the work.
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
    // The two values need not be adjacent in memory, as twiddles lie a stride apart. Each complex
    // is moved as one 64-bit unit; nothing is calculated in double.
    const auto low = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (a)));
    return _mm_castpd_ps (_mm_loadh_pd (_mm_castps_pd (low), reinterpret_cast<const double*> (b)));
}

inline __m128 negateReal() noexcept
{
    // _mm_set_epi32 takes the highest lane first, so the sign bits land in lanes 0 and 2, the real
    // parts.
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
        // Only the first quarter is calculated with cos and sin; the rest follows from it by
        // symmetry.
        for (int i = 0; i < fftSize / 4; ++i)
        {
            auto phase = i * inverseFactor;
            twiddles[(size_t) i] = { (float) std::cos (phase), (float) std::sin (phase) };
        }

        // A quarter turn on from a known entry: times -i for the forward table, times i for the
        // inverse.
        for (int i = fftSize / 4; i < fftSize / 2; ++i)
        {
            auto other = twiddles[(size_t) (i - fftSize / 4)];
            twiddles[(size_t) i] = { inverse ? -other.imag() : other.imag(), inverse ? other.real() : -other.real() };
        }

        twiddles[(size_t) fftSize / 2].real (-1.0f);
        twiddles[(size_t) fftSize / 2].imag (0.0f);

        // The second half mirrors the first as conjugates: with size 8, entry 5 is the conjugate
        // of entry 3.
        for (int i = fftSize / 2; i < fftSize; ++i)
        {
            auto index = fftSize / 2 - (i - fftSize / 2);
            twiddles[(size_t) i] = std::conj (twiddles[(size_t) index]);
        }
    }

    auto root = (int) std::sqrt ((double) fftSize);
    int divisor = 4, n = fftSize;

    // Takes out 4s first, then a 2 if one is left: size 8 gives (4, 2), (2, 1), then (1, 1) for
    // every remaining entry. Those trailing entries matter, because at size 4 the recursion reads
    // one past (4, 1) to copy its single samples.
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

            // Past the square root no smaller divisor is left, so n itself is taken. This also
            // ends the search when n is 1, and gives size 2 its radix of 2.
            if (divisor > root)
                divisor = n;
        }

        n /= divisor;
        jassert (divisor == 1 || divisor == 2 || divisor == 4);
        factor.radix = divisor;
        factor.length = n;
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

    const auto& config = isInverse ? *inverse : *forward;
    perform (config, input, output, 1, 1, config.factors);
}

// `d` must hold 2 x size floats: the real samples fill the first half on entry, and all size
// complex bins fill the whole array on return. At size 1 it is left as it is.
void FallbackFFT::performRealOnlyForwardTransform (float* d) const noexcept
{
    if (size == 1)
        return;

    // The output overwrites `d`, so the samples must be moved out before the transform starts.
    for (int i = 0; i < size; ++i)
        scratch[(size_t) i] = { d[i], 0 };

    perform (scratch.data(), reinterpret_cast<Complex*> (d), false);
}

void FallbackFFT::performRealOnlyInverseTransform (float* d) const noexcept
{
    if (size == 1)
        return;

    auto* input = reinterpret_cast<Complex*> (d);

    // Only bins 0 to size / 2 are taken from the caller; the upper ones are rebuilt as conjugates,
    // as a real signal's spectrum requires. With size 8, bins 5, 6 and 7 come from 3, 2 and 1, and
    // bin 4 is conjugated in place.
    for (int i = size >> 1; i < size; ++i)
        input[i] = std::conj (input[size - i]);

    perform (input, scratch.data(), true);

    const float scaleFactor = 1.0f / (float) size;

    // Real parts go to the first half of `d` and imaginary parts to the second, so the signal ends
    // up as size consecutive floats.
    for (int i = 0; i < size; ++i)
    {
        d[i] = scratch[(size_t) i].real() * scaleFactor;
        d[i + size] = scratch[(size_t) i].imag() * scaleFactor;
    }
}

// One level of the recursion: radix sub-transforms of `length` points are written to consecutive
// blocks of the output, then merged in place by the butterfly. At each level stride x radix x
// length equals the FFT size, which keeps the twiddle indices inside the table. Input and output
// must not overlap, since output is written while input is still to be read.
void FallbackFFT::perform (const Config& config, const Complex* input, Complex* output, int stride, int strideIn,
                           const Factor* facs) const noexcept
{
    auto factor = *facs++;
    auto* originalOutput = output;
    auto* outputEnd = output + factor.radix * factor.length;

    // Top level. For size 8, four calls read samples (0, 4), (1, 5), (2, 6) and (3, 7) into blocks
    // of two.
    if (stride == 1 && factor.radix <= 5)
    {
        for (int i = 0; i < factor.radix; ++i)
            perform (config, input + stride * strideIn * i, output + i * factor.length, stride * factor.radix, strideIn,
                     facs);
    }
    else if (factor.length == 1)
    {
        // Deepest level: one-point transforms are the samples themselves, so they are just
        // gathered from their spaced positions.
        do
        {
            *output++ = *input;
            input += stride * strideIn;
        } while (output < outputEnd);
    }
    else
    {
        do
        {
            perform (config, input, output, stride * factor.radix, strideIn, facs);
            input += stride * strideIn;
            output += factor.length;
        } while (output < outputEnd);
    }

    // Sizes are powers of two, so only radix 2 and 4 occur.
    if (factor.radix == 2)
        butterfly2 (config, originalOutput, stride, factor.length);
    else if (factor.radix == 4)
        butterfly4 (config, originalOutput, stride, factor.length);
}

void FallbackFFT::butterfly2 (const Config& config, Complex* data, int stride, int length) const noexcept
{
    auto* dataEnd = data + length;
    const auto* tw = config.twiddles.data();
    int i = 0;

#if MORVANE_FFT_SSE2
    for (; i + 2 <= length; i += 2)
    {
        const auto s = multiply (load (dataEnd + i), loadTwo (tw, tw + stride));
        tw += 2 * stride;
        const auto d = load (data + i);
        store (dataEnd + i, _mm_sub_ps (d, s));
        store (data + i, _mm_add_ps (d, s));
    }
#endif

    // Takes what the paired loop leaves, such as the single element when length is 1.
    for (; i < length; ++i)
    {
        const auto s = multiply (dataEnd[i], *tw);
        tw += stride;
        dataEnd[i] = { data[i].real() - s.real(), data[i].imag() - s.imag() };
        data[i] = { data[i].real() + s.real(), data[i].imag() + s.imag() };
    }
}

// Merges four blocks of `length` points in place, element i of each with twiddles i, 2i and 3i
// strides into the table. With length 1, forward inputs 1, 2, 3, 4 give s3 = 6, s4 = -2 and s5 =
// -2, hence 10, -2 + 2i, -2, -2 - 2i.
void FallbackFFT::butterfly4 (const Config& config, Complex* data, int stride, int length) const noexcept
{
    const auto lengthX2 = length * 2;
    const auto lengthX3 = length * 3;
    const auto* tw = config.twiddles.data();
    const bool isInverse = config.inverse;
    int i = 0;

#if MORVANE_FFT_SSE2
    // Lanes of data[length] and data[3 length]: forward (s5.re + s4.im, s5.im - s4.re) and
    // (s5.re - s4.im, s5.im + s4.re), the other way round for the inverse.
    const auto firstSign = isInverse ? negateReal() : negateImag();
    const auto thirdSign = isInverse ? negateImag() : negateReal();

    // Elements i and i + 1 of each block go together; the bound keeps the pair within its block,
    // so it never reaches into the next.
    for (; i + 2 <= length; i += 2)
    {
        auto* d = data + i;
        const auto w1 = loadTwo (tw + i * stride, tw + (i + 1) * stride);
        const auto w2 = loadTwo (tw + 2 * i * stride, tw + 2 * (i + 1) * stride);
        const auto w3 = loadTwo (tw + 3 * i * stride, tw + 3 * (i + 1) * stride);

        const auto s0 = multiply (load (d + length), w1);
        const auto s1 = multiply (load (d + lengthX2), w2);
        const auto s2 = multiply (load (d + lengthX3), w3);
        const auto s3 = _mm_add_ps (s0, s2);
        const auto s4 = _mm_sub_ps (s0, s2);
        const auto d0 = load (d);
        const auto s5 = _mm_sub_ps (d0, s1);
        const auto d0PlusS1 = _mm_add_ps (d0, s1);

        store (d + lengthX2, _mm_sub_ps (d0PlusS1, s3));
        store (d, _mm_add_ps (d0PlusS1, s3));

        // Swapping the parts and flipping one sign multiplies s4 by i or -i without a
        // multiplication.
        const auto s4Swapped = swapParts (s4);
        store (d + length, _mm_add_ps (s5, _mm_xor_ps (s4Swapped, firstSign)));
        store (d + lengthX3, _mm_add_ps (s5, _mm_xor_ps (s4Swapped, thirdSign)));
    }
#endif

    for (; i < length; ++i)
    {
        auto* d = data + i;
        const auto s0 = multiply (d[length], tw[i * stride]);
        const auto s1 = multiply (d[lengthX2], tw[2 * i * stride]);
        const auto s2 = multiply (d[lengthX3], tw[3 * i * stride]);
        const Complex s3 { s0.real() + s2.real(), s0.imag() + s2.imag() };
        const Complex s4 { s0.real() - s2.real(), s0.imag() - s2.imag() };
        // s5 and d0 both need the old d[0], so they are formed before it is overwritten below.
        const Complex s5 { d[0].real() - s1.real(), d[0].imag() - s1.imag() };
        const Complex d0 { d[0].real() + s1.real(), d[0].imag() + s1.imag() };

        d[lengthX2] = { d0.real() - s3.real(), d0.imag() - s3.imag() };
        d[0] = { d0.real() + s3.real(), d0.imag() + s3.imag() };

        if (isInverse)
        {
            d[length] = { s5.real() - s4.imag(), s5.imag() + s4.real() };
            d[lengthX3] = { s5.real() + s4.imag(), s5.imag() - s4.real() };
        }
        else
        {
            d[length] = { s5.real() + s4.imag(), s5.imag() - s4.real() };
            d[lengthX3] = { s5.real() - s4.imag(), s5.imag() + s4.real() };
        }
    }
}
} // namespace morvane
