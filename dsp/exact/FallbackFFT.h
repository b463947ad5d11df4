#pragma once

#include "dsp/CacheAligned.h"
#include "dsp/InstructionSet.h"

#include <juce_dsp/juce_dsp.h>

#include <complex>
#include <memory>
#include <vector>

namespace morvane
{
/** The FFT that juce::dsp::FFT runs where JUCE has no platform engine (no FFTW, IPP or vDSP): the same
    twiddle table, factorisation, recursion and butterflies, so every output has the same bits.

    JUCE's version recurses down to single elements and multiplies through std::complex, whose checks
    for infinities keep each butterfly scalar. Here the copies of the recursion are one permutation,
    the butterflies of each level run in a loop over the level (each butterfly still sees exactly the
    values it sees in JUCE's order, as butterflies of one level touch separate data), and the radix-4
    and radix-2 butterflies do the same multiplications and additions two at a time in SSE2
    registers where the compiler offers them, and plainly otherwise.

    Only the calls the convolution needs are provided: the real-only transforms in JUCE's layout.
    One object keeps its own scratch space, so it is not for concurrent calls.
*/
class FallbackFFT
{
public:
    using Complex = std::complex<float>;

    explicit FallbackFFT (int order);

    int getSize() const noexcept { return size; }

    /** As juce::dsp::FFT::performRealOnlyForwardTransform with all frequencies: `data` holds 2 x size
        floats, the real input in the first half. */
    void performRealOnlyForwardTransform (float* data) const noexcept;

    /** The same transform of the size floats at `input` into the 2 x size floats at `output`, which
        must not overlap them; saves the copy of the input. */
    void performRealOnlyForwardTransform (const float* input, float* output) const noexcept;

    /** As juce::dsp::FFT::performRealOnlyInverseTransform. */
    void performRealOnlyInverseTransform (float* data) const noexcept;

    /** The same transform of a spectrum whose upper half is already what the in-place call makes of
        it (bin i >= size / 2 the conjugate of bin size - i, so bin size / 2 conjugated itself), into
        the 2 x size floats at `output` (which may be the spectrum's own memory). */
    void performRealOnlyInverseTransform (const Complex* spectrum, float* output) const noexcept;

    /** The complex transform, unscaled either way (juce::dsp::FFT scales the inverse by 1 / size). */
    void perform (const Complex* input, Complex* output, bool inverse) const noexcept;

private:
    struct Factor
    {
        int radix, length;
    };

    /** The butterflies of one level of JUCE's recursion, with their twiddles laid out in a row. */
    struct Level
    {
        int radix, length, stride;
        CacheAlignedVector<Complex> twiddle1, twiddle2, twiddle3;
    };

    struct Config
    {
        Config (int fftSize, bool isInverse);

        int fftSize;
        bool inverse;
        Factor factors[32];
        CacheAlignedVector<Complex> twiddles;
        /** Where JUCE's recursion copies each input to before the first butterflies. */
        CacheAlignedVector<int> permutation;
        /** From the innermost level of the recursion out. */
        std::vector<Level> levels;
        /** Where the innermost radix-4 level and the one above it can run in one pass from the input
            (levels of length 1 and 4), the input of each lane of that pass, 16 per 16 values. */
        CacheAlignedVector<int> firstLevelsGather;
    };

    /** The permutation, then the butterflies level by level; the input is complex or real. */
    template <typename Input>
    void transform (const Config& config, const Input* input, Complex* output) const noexcept;
    void runLevels (const Config& config, Complex* data, size_t firstLevel) const noexcept;
    static bool usesAvx2() noexcept;
    static void butterfly2 (const Level& level, Complex* data) noexcept;
    static void butterfly4 (const Level& level, bool inverse, Complex* data) noexcept;
    static void singleButterflies2 (Complex* data, int size, Complex twiddle) noexcept;
    static void singleButterflies4 (Complex* data, int size, Complex twiddle, bool inverse) noexcept;

    int size = 1;
    std::unique_ptr<Config> forward, inverse;
    /** Room for one complex transform: the real-only calls need it. */
    mutable CacheAlignedVector<Complex> scratch;
};

/** The FFT the convolution uses: FallbackFFT where juce::dsp::FFT would run its fallback engine, so
    that the results match juce::dsp::Convolution's on the same platform, juce::dsp::FFT elsewhere. */
#if JUCE_MAC || JUCE_DSP_USE_INTEL_MKL || JUCE_DSP_USE_SHARED_FFTW || JUCE_DSP_USE_STATIC_FFTW
#define MORVANE_CONVOLUTION_USES_FALLBACK_FFT 0
using ConvolutionFFT = juce::dsp::FFT;
#else
#define MORVANE_CONVOLUTION_USES_FALLBACK_FFT 1
using ConvolutionFFT = FallbackFFT;
#endif
} // namespace morvane
