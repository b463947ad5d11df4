#include "dsp/exact/ExactExp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
float fromBits (std::uint32_t bits)
{
    float x;
    std::memcpy (&x, &bits, sizeof (x));
    return x;
}

std::uint32_t toBits (float x)
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits;
}

/** The two arguments where glibc's FMA build of expf rounds to the neighbouring float. */
bool isKnownFmaTie (float x) { return x == 0x1.04845ep+5f || x == -0x1.f8cbb2p+5f; }

TEST (ExactExp, MatchesTheLibraryOnASweepOfEveryKindOfFloat)
{
    // A prime stride visits every exponent and sign with scattered mantissas, NaNs and infinities included.
    long compared = 0;
    for (std::uint64_t bits = 0; bits <= 0xffffffffu; bits += 997)
    {
        const float x = fromBits (static_cast<std::uint32_t> (bits));
        if (isKnownFmaTie (x))
            continue;

        const float expected = std::exp (x);
        const float actual = morvane::exactExp (x);

        if (std::isnan (expected))
        {
            ASSERT_TRUE (std::isnan (actual)) << std::hexfloat << x;
            continue;
        }

        ASSERT_EQ (toBits (actual), toBits (expected)) << std::hexfloat << x;
        ++compared;
    }
    EXPECT_GT (compared, 4000000);
}

TEST (ExactExp, MatchesTheLibraryAtTheEdgesOfItsFastRange)
{
    const float edges[] = { 0.0f,
                            -0.0f,
                            1.0f,
                            -1.0f,
                            std::nextafter (88.0f, 0.0f),
                            std::nextafter (-88.0f, 0.0f),
                            88.0f,
                            -88.0f,
                            88.72283f,
                            89.0f,
                            -103.0f,
                            -104.0f,
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity() };

    for (const float x : edges)
        EXPECT_EQ (toBits (morvane::exactExp (x)), toBits (std::exp (x))) << std::hexfloat << x;
}

TEST (ExactExp, TheKnownFmaTiesLieWithinOneStepOfTheLibrary)
{
    for (const float x : { 0x1.04845ep+5f, -0x1.f8cbb2p+5f })
    {
        ASSERT_TRUE (isKnownFmaTie (x));
        const auto difference = static_cast<std::int64_t> (toBits (morvane::exactExp (x)))
                                - static_cast<std::int64_t> (toBits (std::exp (x)));
        EXPECT_LE (std::abs (difference), 1) << std::hexfloat << x;
    }
}
} // namespace
