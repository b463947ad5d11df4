#include "dsp/exact/FallbackFFT.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

TEST (FallbackFFT, RealTransformsAreBitIdenticalToJucesFallbackEngine)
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

        fast.performRealOnlyForwardTransform (ours.data());
        juces.performRealOnlyForwardTransform (theirs.data());
        ASSERT_EQ (std::memcmp (ours.data(), theirs.data(), sizeof (float) * ours.size()), 0) << "forward";

        // The inverse of a spectrum with some of its mirror half (above the Nyquist bin) altered: the
        // transform rebuilds that half from the lower one.
        for (size_t i = (size_t) size + 2; i < ours.size(); i += 3)
            ours[i] = theirs[i] = 0.25f;

        fast.performRealOnlyInverseTransform (ours.data());
        juces.performRealOnlyInverseTransform (theirs.data());
        ASSERT_EQ (std::memcmp (ours.data(), theirs.data(), sizeof (float) * ours.size()), 0) << "inverse";

        // And a round trip gives the input back, as a transform should.
        for (int i = 0; i < size && order > 0; i += std::max (1, size / 16))
        {
            ASSERT_NEAR (ours[(size_t) i], noise.getSample (0, i), 1e-5f) << i;
        }
    }
}
