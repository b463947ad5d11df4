#include "dsp/exact/ExactMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
using morvane::exactMathDetail::bitCast;

float fromBits (std::uint32_t bits) { return bitCast<float> (bits); }
std::uint32_t toBits (float x) { return bitCast<std::uint32_t> (x); }

/** x, hidden from the optimiser: the compiler would work out the library call on a constant itself,
    correctly rounded, where the library may round the other way. */
float atRunTime (float x)
{
    volatile float hidden = x;
    return hidden;
}

/** True where glibc runs the build of sinf and cosf that the copies follow: its FMA build, chosen
    on CPUs with FMA and AVX2. */
bool libraryIsTheFmaBuild()
{
#if defined(__x86_64__)
    return __builtin_cpu_supports ("fma") && __builtin_cpu_supports ("avx2");
#else
    return false;
#endif
}

struct MathFunction
{
    const char* name;
    float (*exact) (float);
    float (*library) (float);
    /** Magnitudes where glibc's build for CPUs without FMA rounds x - n pi/2 twice and so gives
        another float than its FMA build (found by a sweep of every float on this machine with
        GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA). */
    std::vector<float> whereTheBuildsDiffer;
};

const MathFunction mathFunctions[] = {
    { "Sin",
      morvane::exactSin,
      [] (float x) { return std::sin (x); },
      { 0x1.ab6152p+5f, 0x1.d0f4aap+6f, 0x1.46ba88p+6f, 0x1.52e6cp+6f, 0x1.9eb0a8p+6f, 0x1.46b80ep+6f } },
    { "Cos",
      morvane::exactCos,
      [] (float x) { return std::cos (x); },
      { 0x1.1475b6p+4f, 0x1.1475b8p+4f, 0x1.1475bap+4f, 0x1.1475bcp+4f, 0x1.05d696p+5f, 0x1.8abf54p+6f, 0x1.b1a47cp+6f,
        0x1.019c5p+6f, 0x1.0e1c8p+6f, 0x1.78edb2p+4f, 0x1.d0f4aap+5f } },
    { "Exp2", morvane::exactExp2, [] (float x) { return std::exp2 (x); }, {} },
    { "Log10", morvane::exactLog10, [] (float x) { return std::log10 (x); }, {} },
};

bool buildsDifferAt (const MathFunction& function, float x)
{
    const auto& list = function.whereTheBuildsDiffer;
    return std::find (list.begin(), list.end(), std::abs (x)) != list.end();
}

constexpr int sliceCount = 16;

// The sanitizer builds look for undefined behaviour, which every 31st pattern finds as well;
// the normal build compares every one.
#ifdef MORVANE_SANITIZER_BUILD
constexpr std::uint64_t sweepStride = 31;
#else
constexpr std::uint64_t sweepStride = 1;
#endif

/** One function over one sixteenth of all 2^32 bit patterns (the slices share a top nibble:
    sign and the high exponent bits), so that the sweep spreads over the test runner's jobs. */
class ExactMathSweep : public ::testing::TestWithParam<std::tuple<int, int>>
{
};

TEST_P (ExactMathSweep, MatchesTheLibraryBitForBitOnEveryFloat)
{
    const auto& function = mathFunctions[std::get<0> (GetParam())];
    const auto first = static_cast<std::uint64_t> (std::get<1> (GetParam())) << 28;
    const auto last = first + (1ull << 28);

    const bool fmaBuild = libraryIsTheFmaBuild();
    long mismatches = 0;
    for (std::uint64_t bits = first; bits < last; bits += sweepStride)
    {
        const float x = fromBits (static_cast<std::uint32_t> (bits));
        const std::uint32_t expected = toBits (function.library (x));
        const std::uint32_t actual = toBits (function.exact (x));

        if (actual == expected || (!fmaBuild && buildsDifferAt (function, x)))
            continue;

        if (++mismatches <= 10)
            ADD_FAILURE() << function.name << std::hexfloat << " of " << x << ": " << fromBits (actual)
                          << ", the library " << fromBits (expected);
    }
    EXPECT_EQ (mismatches, 0) << function.name;
}

INSTANTIATE_TEST_SUITE_P (AllBitPatterns, ExactMathSweep,
                          ::testing::Combine (::testing::Range (0, static_cast<int> (std::size (mathFunctions))),
                                              ::testing::Range (0, sliceCount)),
                          [] (const auto& info)
                          {
                              return std::string (mathFunctions[std::get<0> (info.param)].name) + "_Bits"
                                     + std::to_string (std::get<1> (info.param)) + "x";
                          });

TEST (ExactMath, ReducesByPiOverTwoWithOneRoundingAsTheFmaBuildDoes)
{
    if (!libraryIsTheFmaBuild())
        GTEST_SKIP() << "glibc runs its build for CPUs without FMA here, which rounds these the other way";

    for (const auto& function : mathFunctions)
        for (const float x : function.whereTheBuildsDiffer)
            for (const float signedX : { atRunTime (x), atRunTime (-x) })
                EXPECT_EQ (toBits (function.exact (signedX)), toBits (function.library (signedX)))
                    << function.name << std::hexfloat << " of " << signedX;
}
} // namespace
