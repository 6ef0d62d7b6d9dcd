#include "engine/dsp/RandomSource.h"

#include <cstdint>

namespace
{
// The C standard's portable rand(): a 32-bit linear congruential generator whose bits 16..30 form
// the draw, 0..32767. One state per thread, constant-initialised (no TLS constructor, no lock);
// every thread starts at 1, as an unseeded rand() would.
thread_local std::uint32_t generatorState = 1u;

int nextDraw()
{
    generatorState = generatorState * 1103515245u + 12345u;
    return static_cast<int> ((generatorState / 65536u) % 32768u);
}
} // namespace

float randomUnit()
{
    // The product is exact in double precision; it is rounded once, to float.
    return static_cast<float> (static_cast<double> (nextDraw()) * static_cast<double> (randomUnitScale));
}
