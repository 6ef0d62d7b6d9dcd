#pragma once

/** Counts heap allocations (malloc, calloc, realloc, operator new) made on the calling thread
    while it exists. Not available under the sanitizers, which own malloc themselves. */
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    int count() const noexcept;
    static bool available() noexcept;
};
