// The voice lanes with AVX: four voices per vector of doubles. This file alone is compiled with
// -mavx, and it is entered only on a CPU with AVX (VoiceLanes.cpp checks); it includes nothing
// of the engine but the plain lane record, so no AVX code can stand in for shared inline code.
#include <immintrin.h>
#include <sleef.h>

#include "engine/VoiceLaneKernel.h"

namespace
{
struct AvxOps
{
    using V = __m256d;
    static constexpr int width = 4;

    static V load (const double* p) noexcept { return _mm256_load_pd (p); }
    static void store (double* p, V v) noexcept { _mm256_store_pd (p, v); }
    static V set1 (double x) noexcept { return _mm256_set1_pd (x); }
    static V zero() noexcept { return _mm256_setzero_pd(); }
    static V add (V a, V b) noexcept { return _mm256_add_pd (a, b); }
    static V sub (V a, V b) noexcept { return _mm256_sub_pd (a, b); }
    static V mul (V a, V b) noexcept { return _mm256_mul_pd (a, b); }
    static V div (V a, V b) noexcept { return _mm256_div_pd (a, b); }
    // Ordered comparisons: false where either side is NaN, as in C.
    static V cmpge (V a, V b) noexcept { return _mm256_cmp_pd (a, b, _CMP_GE_OQ); }
    static V cmpgt (V a, V b) noexcept { return _mm256_cmp_pd (a, b, _CMP_GT_OQ); }
    static V cmpeq (V a, V b) noexcept { return _mm256_cmp_pd (a, b, _CMP_EQ_OQ); }
    static V andMask (V mask, V a) noexcept { return _mm256_and_pd (mask, a); }
    // vblendvpd as written: GCC folds the intrinsic into a select on the mask's sign, which
    // AVX (without AVX2's 64-bit integer compare) then carries out one lane at a time.
    static V blend (V mask, V a, V b) noexcept
    {
        V r;
        __asm__ ("vblendvpd %3, %2, %1, %0" : "=x" (r) : "x" (b), "x" (a), "x" (mask));
        return r;
    }
    static int laneBits (V mask) noexcept { return _mm256_movemask_pd (mask); }

    static bool bitsDiffer (V a, V b) noexcept
    {
        const __m256i d = _mm256_castpd_si256 (_mm256_xor_pd (a, b));
        return _mm256_testz_si256 (d, d) == 0;
    }

    static V roundToFloat (V v) noexcept { return _mm256_cvtps_pd (_mm256_cvtpd_ps (v)); }

    /** trunc (position) clamped to 0 .. last, as a double; offset gets each lane's entry. The
        clamp on the integers gives what it gives on their doubles (INT_MIN, which a NaN or a
        position out of range truncates to, becomes 0 either way). */
    static V entryIndex (V position, std::int32_t last, std::int32_t* offset) noexcept
    {
        const __m128i k = _mm_max_epi32 (_mm_min_epi32 (_mm256_cvttpd_epi32 (position), _mm_set1_epi32 (last)), _mm_setzero_si128());
        _mm_store_si128 (reinterpret_cast<__m128i*> (offset), _mm_slli_epi32 (k, 2));   // four doubles an entry
        return _mm256_cvtepi32_pd (k);
    }

    /** An entry's offset, never negative: as unsigned it indexes without a sign extension. */
    static std::uint32_t at (std::int32_t offset) noexcept { return static_cast<std::uint32_t> (offset); }

    /** rows[i][l] becomes rows[l][i]. */
    static void transpose (V (&rows)[4]) noexcept
    {
        const V t0 = _mm256_unpacklo_pd (rows[0], rows[1]), t1 = _mm256_unpackhi_pd (rows[0], rows[1]);
        const V t2 = _mm256_unpacklo_pd (rows[2], rows[3]), t3 = _mm256_unpackhi_pd (rows[2], rows[3]);
        rows[0] = _mm256_permute2f128_pd (t0, t2, 0x20);
        rows[1] = _mm256_permute2f128_pd (t1, t3, 0x20);
        rows[2] = _mm256_permute2f128_pd (t0, t2, 0x31);
        rows[3] = _mm256_permute2f128_pd (t1, t3, 0x31);
    }

    /** Each lane's whole table entry, one load a lane, turned into one vector per field. */
    static void readBody (const double* table, const std::int32_t* offset, V& sineHere, V& sineDifference,
                          V& harmonicHere, V& harmonicDifference) noexcept
    {
        V entries[4] = { _mm256_loadu_pd (table + at (offset[0])), _mm256_loadu_pd (table + at (offset[1])),
                         _mm256_loadu_pd (table + at (offset[2])), _mm256_loadu_pd (table + at (offset[3])) };
        transpose (entries);
        sineHere = entries[0];
        sineDifference = entries[1];
        harmonicHere = entries[2];
        harmonicDifference = entries[3];
    }

    /** The sine's half of each lane's entry. */
    static void readSine (const double* table, const std::int32_t* offset, V& here, V& difference) noexcept
    {
        const V even = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (table + at (offset[0]))), _mm_loadu_pd (table + at (offset[2])), 1);
        const V odd = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (table + at (offset[1]))), _mm_loadu_pd (table + at (offset[3])), 1);
        here = _mm256_unpacklo_pd (even, odd);
        difference = _mm256_unpackhi_pd (even, odd);
    }

    /** ShapeOscillator::advancePhase without its branch: p - floor (p) is p itself for every p in
        [0, 1) but -0.0, and no phase is ever -0.0 (it starts at +0.0; a sum of a phase and an
        increment is -0.0 only if both are, and a wrap gives +0.0 at the least). NaN stays NaN. */
    static V advancePhase (V phase, V increment) noexcept
    {
        const V p = _mm256_add_pd (phase, increment);
        const V f = _mm256_sub_pd (p, _mm256_floor_pd (p));
        return _mm256_andnot_pd (cmpge (f, set1 (1.0)), f);
    }

    static V loadFloats (const float* p) noexcept { return _mm256_cvtps_pd (_mm_loadu_ps (p)); }
    static void storeFloats (float* p, V v) noexcept { _mm_storeu_ps (p, _mm256_cvtpd_ps (v)); }

    /** Four noise generators, one per 32-bit lane. */
    using S = __m128i;
    static S loadStates (const std::uint32_t* p) noexcept { return _mm_load_si128 (reinterpret_cast<const __m128i*> (p)); }

    /** Steps the generators of the lanes in open, and gives every lane's draw from its next
        state (0 .. 32767, as a double). */
    static V drawNoise (S& state, V open) noexcept
    {
        const __m128i next = _mm_add_epi32 (_mm_mullo_epi32 (state, _mm_set1_epi32 (static_cast<int> (voiceNoiseMultiplier))),
                                            _mm_set1_epi32 (static_cast<int> (voiceNoiseIncrement)));
        // The mask's low halves: one 32-bit mask per lane.
        const __m128 wide = _mm_castpd_ps (_mm256_castpd256_pd128 (open));
        const __m128 mask = _mm_shuffle_ps (wide, _mm_castpd_ps (_mm256_extractf128_pd (open, 1)), _MM_SHUFFLE (2, 0, 2, 0));
        state = _mm_castps_si128 (_mm_blendv_ps (_mm_castsi128_ps (state), _mm_castsi128_ps (next), mask));
        return _mm256_cvtepi32_pd (_mm_and_si128 (_mm_srli_epi32 (next, 16), _mm_set1_epi32 (0x7fff)));
    }

    static void sincos (V x, V& sine, V& cosine) noexcept
    {
        const Sleef___m256d_2 r = Sleef_cinz_sincosd4_u10avx (x);
        sine = r.x;
        cosine = r.y;
    }
};
} // namespace

void renderVoiceLanesAvx (VoiceLaneGroup& group) noexcept
{
    renderVoiceLanes<AvxOps> (group);
}
