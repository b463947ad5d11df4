#include "dsp/InstructionSet.h"

namespace morvane
{
namespace
{
InstructionSet detect() noexcept
{
#if MORVANE_HAS_AVX2_PATHS
    // The compiler's check reads the processor's flags and whether the system saves the wide
    // registers across task switches.
    __builtin_cpu_init();
    if (__builtin_cpu_supports ("avx2"))
        return InstructionSet::avx2;
#endif
    return InstructionSet::sse2;
}
} // namespace

InstructionSet detectInstructionSet() noexcept
{
    static const InstructionSet detected = detect();
    return detected;
}

namespace instructionSetDetail
{
// Set when the library loads (until then SSE2, which every machine runs), so that no call on an
// audio thread waits for the detection.
std::atomic<InstructionSet> active { detectInstructionSet() };
} // namespace instructionSetDetail

ScopedInstructionSet::ScopedInstructionSet (InstructionSet set) noexcept
{
    const auto usable = set == InstructionSet::avx2 && detectInstructionSet() == InstructionSet::avx2
                            ? InstructionSet::avx2
                            : InstructionSet::sse2;
    previous = instructionSetDetail::active.exchange (usable, std::memory_order_relaxed);
}

ScopedInstructionSet::~ScopedInstructionSet()
{
    instructionSetDetail::active.store (previous, std::memory_order_relaxed);
}
} // namespace morvane
