#pragma once

/** Marks a function whose body may use AVX2 (and only that function: it is compiled for AVX2 while
    the rest of its file, and every inline function it calls out of line, stays baseline x86-64).
    Call it only where detectInstructionSet() gave avx2. */
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define MORVANE_HAS_AVX2_PATHS 1
#define MORVANE_AVX2_FUNCTION __attribute__ ((target ("avx2")))
#else
#define MORVANE_HAS_AVX2_PATHS 0
#define MORVANE_AVX2_FUNCTION
#endif

namespace morvane
{
/** The vector instruction sets the DSP has paths for. Every path does the same operations in the
    same order on each value, so all of them give the same bits; the wider one does more values per
    instruction. */
enum class InstructionSet
{
    sse2,
    avx2
};

/** The widest set that this processor and its operating system run. */
InstructionSet detectInstructionSet() noexcept;

/** The set asked for where this machine runs it, else SSE2: what every setInstructionSet keeps. */
InstructionSet usableInstructionSet (InstructionSet requested) noexcept;
} // namespace morvane
