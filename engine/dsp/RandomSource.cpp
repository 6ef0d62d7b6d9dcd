#include "engine/dsp/RandomSource.h"

#include <cstdint>

namespace
{
// The C standard's portable rand(): a 32-bit linear congruential generator whose bits 16..30 form
// the draw, 0..32767. One state per thread, constant-initialised (no TLS constructor, no lock);
// every thread starts at 1, as an unseeded rand() would.
thread_local std::uint32_t generatorState = 1u;

} // namespace

std::uint32_t& randomGeneratorState() noexcept
{
    return generatorState;
}

float randomUnit()
{
    return randomUnitFrom (generatorState);
}

std::uint32_t randomStateAfter (std::uint32_t state, std::uint64_t draws) noexcept
{
    std::uint32_t multiplier = 1u, increment = 0u;                        // n steps so far
    std::uint32_t stepMultiplier = randomMultiplier, stepIncrement = randomIncrement;   // 2^k steps
    for (; draws > 0; draws >>= 1)
    {
        if ((draws & 1u) != 0)
        {
            multiplier *= stepMultiplier;
            increment = increment * stepMultiplier + stepIncrement;
        }
        stepIncrement = (stepMultiplier + 1u) * stepIncrement;
        stepMultiplier *= stepMultiplier;
    }
    return multiplier * state + increment;
}
