#include "dsp/exact/ExactExp.h"
#include "dsp/InstructionSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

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

TEST (ExactExp, InPlaceVersionsGiveTheScalarBits)
{
    // The sweep in one array, so that the vector loops meet groups with an argument outside the fast
    // range (they take those groups one by one) and a tail of every length.
    std::vector<float> arguments;
    for (std::uint64_t bits = 0; bits <= 0xffffffffu; bits += 4099)
        arguments.push_back (fromBits (static_cast<std::uint32_t> (bits)));

    std::vector<float> expected (arguments);
    for (auto& x : expected)
        x = morvane::exactExp (x);

    const auto check = [&] (const char* name, void (*inPlace) (float*, int))
    {
        for (const int tail : { 0, 1, 3, 7 })
        {
            const auto n = static_cast<int> (arguments.size()) - tail;
            auto values = arguments;
            inPlace (values.data(), n);
            for (int i = 0; i < n; ++i)
            {
                if (!(std::isnan (expected[size_t (i)]) && std::isnan (values[size_t (i)])))
                {
                    ASSERT_EQ (toBits (values[size_t (i)]), toBits (expected[size_t (i)]))
                        << name << ", " << std::hexfloat << arguments[size_t (i)];
                }
            }
            if (tail > 0)
            {
                EXPECT_EQ (toBits (values[size_t (n)]), toBits (arguments[size_t (n)])) << name << ": past the end";
            }
        }
    };

    check ("SSE2", &morvane::exactExpInPlace);
#if MORVANE_HAS_AVX2_PATHS
    if (morvane::detectInstructionSet() == morvane::InstructionSet::avx2)
        check ("AVX2", &morvane::exactExpInPlaceAvx2);
#endif
}
} // namespace
