#pragma once

/** MORVANE_HAS_SSE2: an x86-64 build, whose baseline includes SSE2; the baseline paths then use its
    registers and intrinsics.

    MORVANE_AVX2_FUNCTION marks a function whose body may use AVX2 (and only that function: it is
    compiled for AVX2 while the rest of its file, and every inline function it calls out of line,
    stays baseline x86-64). Such a function has Avx2 in its name and runs only where
    activeInstructionSet() gives avx2.
*/
#if defined(__x86_64__) || defined(_M_X64)
#define MORVANE_HAS_SSE2 1
#else
#define MORVANE_HAS_SSE2 0
#endif

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define MORVANE_HAS_AVX2_PATHS 1
#define MORVANE_AVX2_FUNCTION __attribute__ ((target ("avx2")))
#else
#define MORVANE_HAS_AVX2_PATHS 0
#define MORVANE_AVX2_FUNCTION
#endif

#include <atomic>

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

namespace instructionSetDetail
{
/** The set in use: the detected one from the library's loading on, or a ScopedInstructionSet's. */
extern std::atomic<InstructionSet> active;
} // namespace instructionSetDetail

/** The set every loop of the DSP runs: the detected one, unless a ScopedInstructionSet says
    otherwise. Any thread may ask, at any time; it takes no lock. */
inline InstructionSet activeInstructionSet() noexcept
{
    return instructionSetDetail::active.load (std::memory_order_relaxed);
}

/** While it lives, activeInstructionSet() gives `set` (SSE2 where the machine lacks AVX2), so that
    the tests and the benchmark can hold each path to the others. Create it before the audio
    threads that should see it start; scopes nest. */
class ScopedInstructionSet
{
public:
    explicit ScopedInstructionSet (InstructionSet set) noexcept;
    ~ScopedInstructionSet();

    ScopedInstructionSet (const ScopedInstructionSet&) = delete;
    ScopedInstructionSet& operator= (const ScopedInstructionSet&) = delete;

private:
    InstructionSet previous;
};
} // namespace morvane
