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
    static V orMask (V a, V b) noexcept { return _mm_or_pd (a, b); }
    static V andMask (V mask, V a) noexcept { return _mm_and_pd (mask, a); }
    static V blend (V mask, V a, V b) noexcept { return _mm_or_pd (_mm_and_pd (mask, a), _mm_andnot_pd (mask, b)); }
    static bool any (V mask) noexcept { return _mm_movemask_pd (mask) != 0; }

    static bool bitsDiffer (V a, V b) noexcept
    {
        const __m128i same = _mm_cmpeq_epi8 (_mm_castpd_si128 (a), _mm_castpd_si128 (b));
        return _mm_movemask_epi8 (same) != 0xffff;
    }

    static V roundToFloat (V v) noexcept { return _mm_cvtps_pd (_mm_cvtpd_ps (v)); }
    static V trunc (V v) noexcept { return _mm_cvtepi32_pd (_mm_cvttpd_epi32 (v)); }

    static void toInts (V whole, std::int32_t* out) noexcept
    {
        const __m128i k = _mm_cvttpd_epi32 (whole);
        out[0] = _mm_cvtsi128_si32 (k);
        out[1] = _mm_cvtsi128_si32 (_mm_shuffle_epi32 (k, 1));
    }

    static V lanes (const float* const* arrays, int j) noexcept
    {
        return _mm_setr_pd (static_cast<double> (arrays[0][j]), static_cast<double> (arrays[1][j]));
    }

    /** table[k] and table[k + 1] of each lane: one 8-byte load per lane, then two shuffles. */
    static void gatherPair (const float* table, const std::int32_t* index, V& here, V& next) noexcept
    {
        const auto pair = [table] (std::int32_t k) { return _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (table + k)); };
        const __m128 both = _mm_castsi128_ps (_mm_unpacklo_epi64 (pair (index[0]), pair (index[1])));
        here = _mm_cvtps_pd (_mm_shuffle_ps (both, both, _MM_SHUFFLE (2, 0, 2, 0)));
        next = _mm_cvtps_pd (_mm_shuffle_ps (both, both, _MM_SHUFFLE (3, 1, 3, 1)));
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
