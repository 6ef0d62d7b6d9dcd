#pragma once

#include <sleef.h>

// The sine, cosine, hyperbolic sine and power of the sound path, from one deterministic source.
// The C library picks an FMA or an SSE2 variant of these per CPU, and the two differ in the last
// bit on some arguments; SLEEF's cinz functions give the same bits in their scalar, SSE2 and AVX
// versions on every x86-64 CPU, so the output does not depend on the machine and the voice lanes
// (which take the vector versions) match the scalar code bit for bit.

/** sin and cos of one argument, from one evaluation (every biquad tuning takes both). */
struct SineCosine
{
    double sine, cosine;
};

inline SineCosine soundSineCosine (double x) noexcept
{
    const Sleef_double_2 r = Sleef_cinz_sincosd1_u10purec (x);
    return { r.x, r.y };
}

inline double soundSine (double x) noexcept   { return Sleef_cinz_sind1_u10purec (x); }
inline double soundSinh (double x) noexcept   { return Sleef_cinz_sinhd1_u10purec (x); }
inline double soundPow (double x, double y) noexcept { return Sleef_cinz_powd1_u10purec (x, y); }
