#pragma once

#include <cstdint>

// The engine's one source of random numbers: the sine shape's frozen jitter and the voices' noise.

/** Nearest float to 1/32767 (bits 0x38000100, exactly 2^-15 + 2^-30): a draw of 32767 gives 1.0. */
constexpr float randomUnitScale = 3.0518509447574615478515625e-5f;

/** A float in [0, 1], both ends included, in 32768 steps: an integer draw 0..32767 times
    randomUnitScale. Each thread has its own generator, starting from the same fixed state (never
    seeded), so the preparing thread and the audio thread never share state. No lock, no allocation:
    safe on the audio thread. */
float randomUnit();

/** The calling thread's generator state, for a loop that draws many numbers: randomUnitFrom on it
    gives exactly the draws randomUnit would, without a thread-local look-up per draw. */
std::uint32_t& randomGeneratorState() noexcept;

// The C standard's portable rand(): bits 16..30 of a 32-bit linear congruential state.
constexpr std::uint32_t randomMultiplier = 1103515245u;
constexpr std::uint32_t randomIncrement = 12345u;

/** One draw from state, as randomUnit does it. */
inline float randomUnitFrom (std::uint32_t& state) noexcept
{
    state = state * randomMultiplier + randomIncrement;
    const int draw = static_cast<int> ((state / 65536u) % 32768u);
    // The product is exact in double precision; it is rounded once, to float.
    return static_cast<float> (static_cast<double> (draw) * static_cast<double> (randomUnitScale));
}

/** The state draws draws after state, without making them: each step is s -> m s + c modulo 2^32,
    so n steps are s -> M s + C, built from the steps for the powers of two in n. */
std::uint32_t randomStateAfter (std::uint32_t state, std::uint64_t draws) noexcept;
