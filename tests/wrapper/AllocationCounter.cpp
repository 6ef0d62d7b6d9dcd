/*
 * Replaces malloc, calloc and realloc so that calls raise a counter of the calling thread while an
 * AllocationCounter exists there. The instances of one thread share that counter, so they must not
 * be nested: a second one sets it back to 0, and its end stops the counting.
 */
#include "AllocationCounter.h"

#include <cstddef>

#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 #define VORLANE_COUNT_ALLOCATIONS 0
#else
 #define VORLANE_COUNT_ALLOCATIONS 1
#endif

namespace
{
// Null means that this thread is not counting. Being per thread, it needs no lock inside malloc.
thread_local int* allocationCount = nullptr;
thread_local int countedAllocations = 0;

inline void noteAllocation() noexcept
{
    if (allocationCount != nullptr)
        ++*allocationCount;
}
} // namespace

#if VORLANE_COUNT_ALLOCATIONS
// glibc's own allocator under its internal names; these wrappers only count.
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);

void* malloc (size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* p, size_t size)
{
    // Counted before the call, so a request that fails or merely shrinks a block counts too.
    noteAllocation();
    return __libc_realloc (p, size);
}
}
#endif

AllocationCounter::AllocationCounter()
{
    countedAllocations = 0;
    allocationCount = &countedAllocations;
}

AllocationCounter::~AllocationCounter()
{
    allocationCount = nullptr;
}

int AllocationCounter::count() const noexcept
{
    return countedAllocations;
}

bool AllocationCounter::available() noexcept
{
    return VORLANE_COUNT_ALLOCATIONS != 0;
}
