#pragma once

#include "dsp/InstructionSet.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace morvane
{
/** Lets a failing test name its path. */
inline void PrintTo (InstructionSet set, std::ostream* stream)
{
    *stream << (set == InstructionSet::avx2 ? "AVX2" : "SSE2");
}
} // namespace morvane

namespace morvane::testing
{
/** The instruction sets whose paths a bit-identity test runs, one test instance each. */
inline auto everyInstructionSet() { return ::testing::Values (InstructionSet::sse2, InstructionSet::avx2); }

inline std::string instructionSetName (const ::testing::TestParamInfo<InstructionSet>& info)
{
    return info.param == InstructionSet::avx2 ? "AVX2" : "SSE2";
}

/** Fixture of a test run on each instruction set, which is the active one while it runs; the sets
    this machine does not run are skipped. */
class OnEachInstructionSet : public ::testing::TestWithParam<InstructionSet>
{
protected:
    void SetUp() override
    {
        if (GetParam() == InstructionSet::avx2 && detectInstructionSet() != InstructionSet::avx2)
            GTEST_SKIP() << "this machine does not run AVX2";
        path.emplace (GetParam());
    }

    void TearDown() override { path.reset(); }

private:
    std::optional<ScopedInstructionSet> path;
};
} // namespace morvane::testing
