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
    static V cmplt (V a, V b) noexcept { return _mm256_cmp_pd (a, b, _CMP_LT_OQ); }
    static V cmpgt (V a, V b) noexcept { return _mm256_cmp_pd (a, b, _CMP_GT_OQ); }
    static V cmpeq (V a, V b) noexcept { return _mm256_cmp_pd (a, b, _CMP_EQ_OQ); }
    static V orMask (V a, V b) noexcept { return _mm256_or_pd (a, b); }
    static V blend (V mask, V a, V b) noexcept { return _mm256_blendv_pd (b, a, mask); }
    static bool any (V mask) noexcept { return _mm256_movemask_pd (mask) != 0; }

    static bool bitsDiffer (V a, V b) noexcept
    {
        const __m256i d = _mm256_castpd_si256 (_mm256_xor_pd (a, b));
        return _mm256_testz_si256 (d, d) == 0;
    }

    static V roundToFloat (V v) noexcept { return _mm256_cvtps_pd (_mm256_cvtpd_ps (v)); }
    static V trunc (V v) noexcept { return _mm256_cvtepi32_pd (_mm256_cvttpd_epi32 (v)); }

    static void toInts (V whole, std::int32_t* out) noexcept
    {
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (out), _mm256_cvttpd_epi32 (whole));
    }

    static V lanes (const float* const* arrays, int j) noexcept
    {
        return _mm256_cvtps_pd (_mm_setr_ps (arrays[0][j], arrays[1][j], arrays[2][j], arrays[3][j]));
    }

    static V gather (const float* table, const std::int32_t* index) noexcept
    {
        return _mm256_cvtps_pd (_mm_setr_ps (table[index[0]], table[index[1]], table[index[2]], table[index[3]]));
    }

    /** The lanes of wrap: phase - floor (phase), and 0 where that rounds up to 1. */
    static V wrapPhase (V p, V wrap) noexcept
    {
        V f = _mm256_sub_pd (p, _mm256_floor_pd (p));
        f = blend (cmpge (f, set1 (1.0)), zero(), f);
        return blend (wrap, f, p);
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
