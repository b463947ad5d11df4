#include "tests/support/AllocationCounter.h"

#include <cerrno>
#include <cstddef>

// Every heap allocation of the process goes through malloc and its relatives (operator new and
// JUCE's HeapBlock included), so the test binary interposes them and counts the calls made by a
// thread that asked to be watched. Sanitizer builds bring their own allocator and count through
// its hooks instead.

namespace
{
__thread bool counting = false;
__thread std::size_t allocations = 0;

inline void noteAllocation()
{
    if (counting)
        ++allocations;
}
} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(MORVANE_SANITIZER_BUILD)

#include <sanitizer/allocator_interface.h>

namespace
{
void onMalloc (const volatile void*, std::size_t) { noteAllocation(); }
void onFree (const volatile void*) {}

const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree);
} // namespace

#else

extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);

    void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* memory, std::size_t size)
    {
        noteAllocation();
        return __libc_realloc (memory, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment % sizeof (void*) != 0)
            return EINVAL;

        noteAllocation();
        auto* memory = __libc_memalign (alignment, size);
        if (memory == nullptr)
            return ENOMEM;

        *result = memory;
        return 0;
    }

    void free (void* memory) { __libc_free (memory); }
}

#endif

namespace morvane::testing
{
ScopedAllocationCounter::ScopedAllocationCounter()
    : startCount (allocations)
    , wasCounting (counting)
{
    counting = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter() { counting = wasCounting; }

std::size_t ScopedAllocationCounter::count() const { return allocations - startCount; }
} // namespace morvane::testing
