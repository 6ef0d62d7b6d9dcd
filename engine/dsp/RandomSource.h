#pragma once

// The engine's one source of random numbers: the sine shape's frozen jitter and the voices' noise.

/** Nearest float to 1/32767 (bits 0x38000100, exactly 2^-15 + 2^-30): a draw of 32767 gives 1.0. */
constexpr float randomUnitScale = 3.0518509447574615478515625e-5f;

/** A float in [0, 1], both ends included, in 32768 steps: an integer draw 0..32767 times
    randomUnitScale. Each thread has its own generator, starting from the same fixed state (never
    seeded), so the preparing thread and the audio thread never share state. No lock, no allocation:
    safe on the audio thread. */
float randomUnit();
