#include "dsp/exact/FallbackFFT.h"
#include "tests/support/InstructionSets.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

namespace
{
class FallbackFFTPaths : public morvane::testing::OnEachInstructionSet
{
};

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), sizeof (float) * a.size()) == 0;
}
} // namespace

TEST_P (FallbackFFTPaths, RealTransformsAreBitIdenticalToJucesFallbackEngine)
{
    if (!std::is_same_v<morvane::ConvolutionFFT, morvane::FallbackFFT>)
        GTEST_SKIP() << "juce::dsp::FFT runs a platform engine here, which the convolution uses directly";

    // Every size up to the largest the convolution uses, odd and even orders (radix 2 and radix 4 stages).
    for (int order = 0; order <= 13; ++order)
    {
        SCOPED_TRACE (order);
        const int size = 1 << order;
        const auto noise = morvane::testing::makeNoise (1, size, 0.7f, 11u + (std::uint32_t) order);

        std::vector<float> ours ((size_t) (2 * size), 0.0f), theirs ((size_t) (2 * size), 0.0f);
        std::copy_n (noise.getReadPointer (0), size, ours.begin());
        std::copy_n (noise.getReadPointer (0), size, theirs.begin());

        morvane::FallbackFFT fast (order);
        juce::dsp::FFT juces (order);

        // From a separate input (which must stay as it was), then in place.
        std::vector<float> separate ((size_t) (2 * size), -1.0f);
        fast.performRealOnlyForwardTransform (noise.getReadPointer (0), separate.data());
        fast.performRealOnlyForwardTransform (ours.data());
        juces.performRealOnlyForwardTransform (theirs.data());
        ASSERT_TRUE (sameBits (ours, theirs)) << "forward";
        ASSERT_TRUE (sameBits (separate, theirs)) << "forward from a separate input";

        // The inverse of a spectrum with some of its mirror half (above the Nyquist bin) altered: the
        // transform rebuilds that half from the lower one. The separate call gets the rebuilt spectrum.
        for (size_t i = (size_t) size + 2; i < ours.size(); i += 3)
            ours[i] = theirs[i] = 0.25f;

        using Complex = morvane::FallbackFFT::Complex;
        std::vector<Complex> spectrum ((size_t) size);
        const auto bin = [&ours] (int i) { return Complex { ours[(size_t) (2 * i)], ours[(size_t) (2 * i + 1)] }; };
        for (int i = 0; i < size && order > 0; ++i)
            spectrum[(size_t) i] = i < size / 2 ? bin (i) : std::conj (bin (size - i));

        fast.performRealOnlyInverseTransform (ours.data());
        juces.performRealOnlyInverseTransform (theirs.data());
        ASSERT_TRUE (sameBits (ours, theirs)) << "inverse";

        if (order > 0)
        {
            fast.performRealOnlyInverseTransform (spectrum.data(), separate.data());
            ASSERT_TRUE (sameBits (separate, theirs)) << "inverse from the whole spectrum";
        }

        // And a round trip gives the input back, as a transform should.
        for (int i = 0; i < size && order > 0; i += std::max (1, size / 16))
        {
            ASSERT_NEAR (ours[(size_t) i], noise.getSample (0, i), 1e-5f) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Paths, FallbackFFTPaths, morvane::testing::everyInstructionSet(),
                          morvane::testing::instructionSetName);
