#include "dsp/InstructionSet.h"

namespace morvane
{
InstructionSet detectInstructionSet() noexcept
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

InstructionSet usableInstructionSet (InstructionSet requested) noexcept
{
    return requested == InstructionSet::avx2 && detectInstructionSet() == InstructionSet::avx2 ? InstructionSet::avx2
                                                                                               : InstructionSet::sse2;
}
} // namespace morvane
