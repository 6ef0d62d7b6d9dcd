// What the audio thread allocates: nothing while voices render, one voice per note-on; and a
// note-on whose voice cannot be allocated is dropped without any other change. glibc's
// allocator is wrapped for the calling thread only, and not under the sanitizers, which own
// malloc themselves.
#include "OrganFixture.h"

#include <cstddef>

#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 #define VORLANE_WATCH_HEAP 0
#else
 #define VORLANE_WATCH_HEAP 1
#endif

namespace
{
    thread_local bool watching = false;
    thread_local int allocations = 0;
    thread_local size_t failingSize = 0;   // allocations of exactly this size fail; 0: none

    /** False when this allocation is to fail. */
    inline bool noteAllocation (size_t size) noexcept
    {
        if (! watching)
            return true;
        ++allocations;
        return failingSize == 0 || size != failingSize;
    }

    struct HeapWatch
    {
        explicit HeapWatch (size_t failSize = 0) { allocations = 0; failingSize = failSize; watching = true; }
        ~HeapWatch() { watching = false; failingSize = 0; }
        int count() const { return allocations; }
    };
}

#if VORLANE_WATCH_HEAP
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);

void* malloc (size_t size) { return noteAllocation (size) ? __libc_malloc (size) : nullptr; }
void* calloc (size_t count, size_t size) { return noteAllocation (count * size) ? __libc_calloc (count, size) : nullptr; }
void* realloc (void* p, size_t size) { return noteAllocation (size) ? __libc_realloc (p, size) : nullptr; }
}
#endif

#define REQUIRE_HEAP_WATCH() \
    if (! VORLANE_WATCH_HEAP) GTEST_SKIP() << "the sanitizers own malloc"

TEST (AudioThreadAllocation, renderingHeldVoicesAllocatesNothing)
{
    REQUIRE_HEAP_WATCH();
    OrganDriver d;
    d.prepare (44100, 512);
    for (int note = 40; note < 56; ++note)
        d.noteOn (note, 100);
    d.block (512);
    d.pressure (90);
    d.wheel (3000);
    d.controller (64, 127);
    d.block (512);

    HeapWatch watch;
    for (int b = 0; b < 30; ++b)   // through the end of the partials' gate
        d.block (512);
    d.controller (1, 64);
    d.controller (64, 0);
    d.pressure (10);
    d.block (512);
    EXPECT_EQ (watch.count(), 0) << "blocks and controller events allocate nothing";
}

TEST (AudioThreadAllocation, aNoteOnAllocatesOneVoice)
{
    REQUIRE_HEAP_WATCH();
    OrganDriver d;
    d.prepare (44100, 512);
    d.noteOn (40, 100);   // the list's first storage
    d.block (512);

    d.noteOn (41, 100);
    HeapWatch watch;
    d.block (512);
    EXPECT_EQ (watch.count(), 1);
    EXPECT_EQ (d.numVoices(), 2);
}

TEST (AudioThreadAllocation, aVoiceThatCannotBeAllocatedDropsOnlyItsNote)
{
    REQUIRE_HEAP_WATCH();
    OrganDriver d;
    d.prepare (44100, 512);
    d.noteOn (60, 100);
    d.block (512);

    d.noteOn (64, 100, 0);   // its voice fails
    d.noteOn (60, 90, 10);   // retriggers voice 0, then its own voice fails too
    d.controller (7, 33, 20);
    {
        HeapWatch watch (sizeof (OrganVoice));   // every voice allocation fails
        d.block (512);   // no exception may leave the block
    }
    ASSERT_EQ (d.numVoices(), 1) << "both notes dropped";
    EXPECT_EQ (d.voice (0).releaseOffset, 10) << "the retrigger before the failed voice still happened";
    EXPECT_EQ (d.organ->controllerValues[7], 33) << "later events are handled";

    d.noteOn (64, 100);
    d.block (512);
    EXPECT_EQ (d.numVoices(), 2) << "the next note-on sounds again";
}
