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
    static V min (V a, V b) noexcept { return _mm256_min_pd (a, b); }
    static V max (V a, V b) noexcept { return _mm256_max_pd (a, b); }
    static V add (V a, V b) noexcept { return _mm256_add_pd (a, b); }
    static V sub (V a, V b) noexcept { return _mm256_sub_pd (a, b); }
    static V mul (V a, V b) noexcept { return _mm256_mul_pd (a, b); }
    static V div (V a, V b) noexcept { return _mm256_div_pd (a, b); }
    // Ordered comparisons: false where either side is NaN, as in C.
    static V cmpge (V a, V b) noexcept { return _mm256_cmp_pd (a, b, _CMP_GE_OQ); }
    static V cmplt (V a, V b) noexcept { return _mm256_cmp_pd (a, b, _CMP_LT_OQ); }
    static V cmpgt (V a, V b) noexcept { return _mm256_cmp_pd (a, b, _CMP_GT_OQ); }
    static V orMask (V a, V b) noexcept { return _mm256_or_pd (a, b); }
    static V andMask (V mask, V a) noexcept { return _mm256_and_pd (mask, a); }
    // vblendvpd as written: GCC folds the intrinsic into a select on the mask's sign, which
    // AVX (without AVX2's 64-bit integer compare) then carries out one lane at a time.
    static V blend (V mask, V a, V b) noexcept
    {
        V r;
        __asm__ ("vblendvpd %3, %2, %1, %0" : "=x" (r) : "x" (b), "x" (a), "x" (mask));
        return r;
    }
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

    /** table[k] and table[k + 1] of each lane: one 8-byte load per lane, then two shuffles. */
    static void gatherPair (const float* table, const std::int32_t* index, V& here, V& next) noexcept
    {
        const auto pair = [table] (std::int32_t k) { return _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (table + k)); };
        const __m128 low = _mm_castsi128_ps (_mm_unpacklo_epi64 (pair (index[0]), pair (index[1])));
        const __m128 high = _mm_castsi128_ps (_mm_unpacklo_epi64 (pair (index[2]), pair (index[3])));
        here = _mm256_cvtps_pd (_mm_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0)));
        next = _mm256_cvtps_pd (_mm_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1)));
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
