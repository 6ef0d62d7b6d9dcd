/*
 * Holds one process-wide path request, stored unchecked and resolved against the CPU at each
 * query.
 */
#include "engine/VoiceLanes.h"

#include <atomic>

namespace
{
    std::atomic<VoiceRenderPath> forcedPath { VoiceRenderPath::automatic };

    bool cpuHasAvx() noexcept
    {
        // True only where the OS also saves the AVX registers (libgcc checks XCR0).
        static const bool hasAvx = __builtin_cpu_supports ("avx");
        return hasAvx;
    }
}

void forceVoiceRenderPath (VoiceRenderPath path) noexcept
{
    // Relaxed order is enough, as the value stands alone and publishes no other data.
    forcedPath.store (path, std::memory_order_relaxed);
}

bool voiceLanePathSupported (VoiceRenderPath path) noexcept
{
    // Only avx depends on the CPU; automatic also returns true.
    return path != VoiceRenderPath::avx || cpuHasAvx();
}

VoiceRenderPath currentVoiceRenderPath() noexcept
{
    const VoiceRenderPath path = forcedPath.load (std::memory_order_relaxed);
    if (path == VoiceRenderPath::automatic || (path == VoiceRenderPath::avx && ! cpuHasAvx()))
        return cpuHasAvx() ? VoiceRenderPath::avx : VoiceRenderPath::sse2;
    // Reached only by scalar, sse2, or avx with CPU support.
    return path;
}
