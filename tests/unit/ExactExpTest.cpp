/*
 * Compares the project's single-precision exponential with the standard library's, bit for bit,
 * over a coarse sweep of all float patterns and at chosen edge values. Two arguments are left out
 * of the sweep and held to a looser bound in their own test. The in-place array version is then
 * compared with the scalar function on each instruction set, which ties it to the library
 * indirectly.
 */
#include "dsp/exact/ExactExp.h"
#include "tests/support/InstructionSets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// Copying the bytes is the defined way to reinterpret a value; reading it through a cast pointer
// would break the aliasing rules.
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
    // The counter has 64 bits because a 32-bit one would wrap around and never pass the end value.
    // Each exponent covers 2^23 patterns and so gets about 8400 visits.
    for (std::uint64_t bits = 0; bits <= 0xffffffffu; bits += 997)
    {
        const float x = fromBits (static_cast<std::uint32_t> (bits));
        if (isKnownFmaTie (x))
            continue;

        const float expected = std::exp (x);
        const float actual = morvane::exactExp (x);

        // For a NaN only the kind of result is compared, as its payload bits may differ from the
        // library's.
        if (std::isnan (expected))
        {
            ASSERT_TRUE (std::isnan (actual)) << std::hexfloat << x;
            continue;
        }

        ASSERT_EQ (toBits (actual), toBits (expected)) << std::hexfloat << x;
        ++compared;
    }
    // Guards against a sweep that skips too much: it visits about 4.31 million patterns, of which
    // some 17000 are NaNs.
    EXPECT_GT (compared, 4000000);
}

TEST (ExactExp, MatchesTheLibraryAtTheEdgesOfItsFastRange)
{
    // Near the ends the result changes kind: 89 overflows to infinity, -103 gives a subnormal and
    // -104 rounds to zero.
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
        // Neighbouring positive floats have consecutive bit patterns, so the difference counts
        // steps. It is signed because an unsigned one would wrap when the first value is smaller.
        const auto difference = static_cast<std::int64_t> (toBits (morvane::exactExp (x)))
                                - static_cast<std::int64_t> (toBits (std::exp (x)));
        EXPECT_LE (std::abs (difference), 1) << std::hexfloat << x;
    }
}

class ExactExpInPlace : public morvane::testing::OnEachInstructionSet
{
};

// The reference here is the scalar function, so the two ties need no exception, and NaN results
// must match in their bits as well.
TEST_P (ExactExpInPlace, GivesTheScalarFunctionsBitsForEveryKindOfFloat)
{
    // The sweep of every exponent and sign, then every lane of a group holding one argument outside
    // the fast range (which sends the group to the scalar function); lengths leave a tail.
    std::vector<float> arguments;
    for (std::uint64_t bits = 0; bits <= 0xffffffffu; bits += 997)
        arguments.push_back (fromBits (static_cast<std::uint32_t> (bits)));
    // Adds 3 * 8 * 8 = 192 arguments. The ordinary ones run from -0.75 to 1.0 in steps of 0.25.
    for (const float outside : { 100.0f, -std::numeric_limits<float>::infinity(), std::nanf ("") })
        for (int lane = 0; lane < 8; ++lane)
            for (int j = 0; j < 8; ++j)
                arguments.push_back (j == lane ? outside : 0.25f * static_cast<float> (j - 3));

    // Since 1001 = 125 * 8 + 1, a full piece leaves one value over after groups of eight.
    for (size_t start = 0; start < arguments.size(); start += 1001)
    {
        const auto n = static_cast<int> (std::min<size_t> (1001, arguments.size() - start));
        // A copy, because the call overwrites it while `arguments` is still needed for the
        // comparison.
        std::vector<float> values (arguments.begin() + static_cast<std::ptrdiff_t> (start),
                                   arguments.begin() + static_cast<std::ptrdiff_t> (start) + n);
        morvane::exactExpInPlace (values.data(), n);

        for (int i = 0; i < n; ++i)
        {
            const float x = arguments[start + static_cast<size_t> (i)];
            ASSERT_EQ (toBits (values[static_cast<size_t> (i)]), toBits (morvane::exactExp (x))) << std::hexfloat << x;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Paths, ExactExpInPlace, morvane::testing::everyInstructionSet(),
                          morvane::testing::instructionSetName);
} // namespace
