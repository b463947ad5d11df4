#pragma once

#include <cstddef>

namespace morvane::testing
{
/** Counts heap allocations made by the current thread while an instance is alive.

    The test binary replaces the global operator new; nothing else in it is affected.
*/
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

    /** Allocations seen on this thread since construction. */
    std::size_t count() const;

private:
    std::size_t startCount;
    bool wasCounting;
};
} // namespace morvane::testing
