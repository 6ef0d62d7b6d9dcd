// The voice lanes with SSE2, which every x86-64 CPU has: two voices per vector of doubles.
#include <emmintrin.h>
#include <sleef.h>

#include <cmath>

#include "engine/VoiceLaneKernel.h"

namespace
{
struct Sse2Ops
{
    using V = __m128d;
    static constexpr int width = 2;

    static V load (const double* p) noexcept { return _mm_load_pd (p); }
    static void store (double* p, V v) noexcept { _mm_store_pd (p, v); }
    static V set1 (double x) noexcept { return _mm_set1_pd (x); }
    static V zero() noexcept { return _mm_setzero_pd(); }
    static V min (V a, V b) noexcept { return _mm_min_pd (a, b); }
    static V max (V a, V b) noexcept { return _mm_max_pd (a, b); }
    static V add (V a, V b) noexcept { return _mm_add_pd (a, b); }
    static V sub (V a, V b) noexcept { return _mm_sub_pd (a, b); }
    static V mul (V a, V b) noexcept { return _mm_mul_pd (a, b); }
    static V div (V a, V b) noexcept { return _mm_div_pd (a, b); }
    // SSE2's comparisons are ordered: false where either side is NaN, as in C.
    static V cmpge (V a, V b) noexcept { return _mm_cmpge_pd (a, b); }
    static V cmplt (V a, V b) noexcept { return _mm_cmplt_pd (a, b); }
    static V cmpgt (V a, V b) noexcept { return _mm_cmpgt_pd (a, b); }
    static V cmpeq (V a, V b) noexcept { return _mm_cmpeq_pd (a, b); }
    static V orMask (V a, V b) noexcept { return _mm_or_pd (a, b); }
    static V andMask (V mask, V a) noexcept { return _mm_and_pd (mask, a); }
    static V blend (V mask, V a, V b) noexcept { return _mm_or_pd (_mm_and_pd (mask, a), _mm_andnot_pd (mask, b)); }
    static int laneBits (V mask) noexcept { return _mm_movemask_pd (mask); }
    static bool any (V mask) noexcept { return laneBits (mask) != 0; }

    static bool bitsDiffer (V a, V b) noexcept
    {
        const __m128i same = _mm_cmpeq_epi8 (_mm_castpd_si128 (a), _mm_castpd_si128 (b));
        return _mm_movemask_epi8 (same) != 0xffff;
    }

    static V roundToFloat (V v) noexcept { return _mm_cvtps_pd (_mm_cvtpd_ps (v)); }
    static V trunc (V v) noexcept { return _mm_cvtepi32_pd (_mm_cvttpd_epi32 (v)); }

    /** trunc (position) clamped to 0 .. last, as a double; offset gets each lane's entry. */
    static V entryIndex (V position, std::int32_t last, std::int32_t* offset) noexcept
    {
        const V k = _mm_max_pd (_mm_min_pd (trunc (position), _mm_set1_pd (static_cast<double> (last))), _mm_setzero_pd());
        const __m128i entry = _mm_slli_epi32 (_mm_cvttpd_epi32 (k), 2);   // four doubles an entry
        offset[0] = _mm_cvtsi128_si32 (entry);
        offset[1] = _mm_cvtsi128_si32 (_mm_shuffle_epi32 (entry, 1));
        return k;
    }

    /** rows[i][l] becomes rows[l][i]. */
    static void transpose (V (&rows)[2]) noexcept
    {
        const V t = _mm_unpacklo_pd (rows[0], rows[1]);
        rows[1] = _mm_unpackhi_pd (rows[0], rows[1]);
        rows[0] = t;
    }

    /** Each lane's whole table entry, turned into one vector per field. */
    static void readBody (const double* table, const std::int32_t* offset, V& sineHere, V& sineDifference,
                          V& harmonicHere, V& harmonicDifference) noexcept
    {
        const V sine0 = _mm_loadu_pd (table + offset[0]), sine1 = _mm_loadu_pd (table + offset[1]);
        const V harmonic0 = _mm_loadu_pd (table + offset[0] + 2), harmonic1 = _mm_loadu_pd (table + offset[1] + 2);
        sineHere = _mm_unpacklo_pd (sine0, sine1);
        sineDifference = _mm_unpackhi_pd (sine0, sine1);
        harmonicHere = _mm_unpacklo_pd (harmonic0, harmonic1);
        harmonicDifference = _mm_unpackhi_pd (harmonic0, harmonic1);
    }

    /** The sine's half of each lane's entry. */
    static void readSine (const double* table, const std::int32_t* offset, V& here, V& difference) noexcept
    {
        const V sine0 = _mm_loadu_pd (table + offset[0]), sine1 = _mm_loadu_pd (table + offset[1]);
        here = _mm_unpacklo_pd (sine0, sine1);
        difference = _mm_unpackhi_pd (sine0, sine1);
    }

    /** ShapeOscillator::advancePhase in every lane. */
    static V advancePhase (V phase, V increment) noexcept
    {
        const V p = _mm_add_pd (phase, increment);
        const V wrap = orMask (cmpge (p, set1 (1.0)), cmplt (p, zero()));
        return any (wrap) ? wrapPhase (p, wrap) : p;
    }

    static V loadFloats (const float* p) noexcept { return loadLanes (p); }

    /** Two noise generators, in the low 32 bits of each 64-bit half (SSE2 multiplies those). */
    using S = __m128i;
    static S loadStates (const std::uint32_t* p) noexcept
    {
        return _mm_set_epi32 (0, static_cast<int> (p[1]), 0, static_cast<int> (p[0]));
    }

    /** Steps the generators of the lanes in open, and gives every lane's draw from its next
        state (0 .. 32767, as a double). */
    static V drawNoise (S& state, V open) noexcept
    {
        const __m128i next = _mm_add_epi32 (_mm_mul_epu32 (state, _mm_set1_epi32 (static_cast<int> (voiceNoiseMultiplier))),
                                            _mm_set1_epi32 (static_cast<int> (voiceNoiseIncrement)));
        const __m128i mask = _mm_castpd_si128 (open);
        state = _mm_or_si128 (_mm_and_si128 (mask, next), _mm_andnot_si128 (mask, state));
        const __m128i draw = _mm_and_si128 (_mm_srli_epi32 (next, 16), _mm_set1_epi32 (0x7fff));
        return _mm_cvtepi32_pd (_mm_shuffle_epi32 (draw, _MM_SHUFFLE (3, 1, 2, 0)));
    }

    static void storeFloats (float* p, V v) noexcept { _mm_storel_pi (reinterpret_cast<__m64*> (p), _mm_cvtpd_ps (v)); }

    static V loadLanes (const float* p) noexcept
    {
        return _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p))));
    }

    /** The lanes of wrap: phase - floor (phase), and 0 where that rounds up to 1 (SSE2 has no
        vector floor; a wrap comes once a cycle). */
    static V wrapPhase (V p, V wrap) noexcept
    {
        alignas (16) double v[2];
        _mm_store_pd (v, p);
        const int which = _mm_movemask_pd (wrap);
        for (int l = 0; l < 2; ++l)
            if ((which >> l) & 1)
            {
                v[l] = v[l] - std::floor (v[l]);
                if (v[l] >= 1.0)
                    v[l] = 0.0;
            }
        return _mm_load_pd (v);
    }

    static void sincos (V x, V& sine, V& cosine) noexcept
    {
        const Sleef___m128d_2 r = Sleef_cinz_sincosd2_u10sse2 (x);
        sine = r.x;
        cosine = r.y;
    }
};
} // namespace

void renderVoiceLanesSse2 (VoiceLaneGroup& group) noexcept
{
    renderVoiceLanes<Sse2Ops> (group);
}
