#pragma once

// The voice loop over SIMD lanes, written once for any lane width. Included only by the kernel
// translation units (VoiceLanesSse2.cpp, VoiceLanesAvx.cpp), each of which defines its Ops in an
// anonymous namespace: load/store, set1, zero, add/sub/mul/div, the ordered comparisons, and,
// or, blend (mask ? a : b), any (some lane set), bitsDiffer, roundToFloat (to float and back),
// trunc (toward zero, as a double), toInts, lanes (one float from each lane's array, widened),
// gather (one table entry per lane, widened), wrapPhase and sincos.
//
// Every lane does what the scalar voice loop does, operation for operation and in the same
// order; values are rounded to float exactly where the scalar code stores a float.

#include "engine/VoiceLanes.h"

namespace
{
constexpr double laneTwoPiFromFloat = 6.2831854820251465;   // 2 pi as a float, widened

template <typename Ops>
struct VoiceLaneKernel
{
    using V = typename Ops::V;
    static constexpr int width = Ops::width;

    VoiceLaneGroup& g;
    const int base;   // first lane of this pass

    V ld (const double* a) const noexcept { return Ops::load (a + base); }
    void st (double* a, V v) const noexcept { Ops::store (a + base, v); }

    /** ShapeOscillator::readTable in every lane: linear interpolation at the float phase. */
    static V readTable (const float* table, V size, V last, V phase) noexcept
    {
        const V one = Ops::set1 (1.0);
        const V position = Ops::mul (size, Ops::roundToFloat (phase));
        const V k = Ops::blend (Ops::cmpge (position, one),
                                Ops::blend (Ops::cmplt (position, size), Ops::trunc (position), last),
                                Ops::zero());
        std::int32_t index[width];
        Ops::toInts (k, index);
        const V here = Ops::gather (table, index);
        const V next = Ops::gather (table + 1, index);
        return Ops::roundToFloat (Ops::add (here, Ops::mul (Ops::sub (next, here), Ops::sub (position, k))));
    }

    /** ShapeOscillator::advancePhase in every lane. */
    static V advance (V phase, V increment) noexcept
    {
        const V p = Ops::add (phase, increment);
        const V wrap = Ops::orMask (Ops::cmpge (p, Ops::set1 (1.0)), Ops::cmplt (p, Ops::zero()));
        return Ops::any (wrap) ? Ops::wrapPhase (p, wrap) : p;
    }

    /** One direct form I step of f on the lanes of mask; the others keep their history. */
    V biquad (LaneBiquad& f, V in, V mask) const noexcept
    {
        const V x1 = ld (f.x1), x0 = ld (f.x0), y1 = ld (f.y1), y0 = ld (f.y0);
        const V y = Ops::div (Ops::sub (Ops::sub (Ops::add (Ops::add (Ops::mul (ld (f.b2), x1), Ops::mul (ld (f.b0), in)),
                                                            Ops::mul (ld (f.b1), x0)),
                                                   Ops::mul (ld (f.a1), y0)),
                                          Ops::mul (ld (f.a2), y1)),
                              ld (f.a0));
        st (f.x2, Ops::blend (mask, x1, ld (f.x2)));
        st (f.x1, Ops::blend (mask, x0, x1));
        st (f.x0, Ops::blend (mask, in, x0));
        st (f.y2, Ops::blend (mask, y1, ld (f.y2)));
        st (f.y1, Ops::blend (mask, y0, y1));
        st (f.y0, Ops::blend (mask, y, y0));
        return Ops::roundToFloat (y);
    }

    /** Partials, their filters and the thump for the lanes whose gate is open; x takes the
        thump, and the partials' filtered sum comes back (0 in closed lanes). */
    V renderGate (int j, V open, V e3, V& x) const noexcept
    {
        const float* const sine = g.sineTable;
        const V size = Ops::set1 (static_cast<double> (g.sineSize));
        const V last = Ops::set1 (static_cast<double> (g.sineSize - 1));

        // From the highest partial down; each running sum is rounded to float. Partial 2's
        // amplitude is +0.0, whose zero product leaves a non-zero sum as it is: computing it
        // always gives the scalar loop's bits, which skips it then.
        V sum = Ops::zero();
        for (int p = 3; p >= 0; --p)
        {
            double* const phase = g.partialPhase[p];
            const V ph = ld (phase);
            const V sample = readTable (sine, size, last, ph);
            const V a = ld (g.partialAmplitude[p]);
            if (p == 3)
                sum = Ops::roundToFloat (Ops::mul (sample, a));
            else if (p > 0)
                sum = Ops::roundToFloat (Ops::add (Ops::mul (sample, a), sum));
            else
                sum = Ops::add (Ops::mul (sample, a), sum);   // into the envelope's product unrounded
            st (phase, Ops::blend (open, advance (ph, ld (g.partialIncrement[p])), ph));
        }
        V h = Ops::roundToFloat (Ops::mul (sum, e3));
        h = biquad (g.partialHigh, biquad (g.partialLow, h, open), open);

        const V noise = Ops::roundToFloat (Ops::mul (Ops::mul (Ops::lanes (g.noise + base, j), e3),
                                                     Ops::set1 (static_cast<double> (voiceThumpLevel))));
        const V thump = biquad (g.thump, noise, open);
        x = Ops::blend (open, Ops::roundToFloat (Ops::add (thump, x)), x);
        return Ops::blend (open, h, Ops::zero());
    }

    void run() const noexcept
    {
        const int lanesHere = g.lanes - base < width ? g.lanes - base : width;
        if (lanesHere <= 0)
            return;

        double firstStart = g.start[base], lastStart = g.start[base];
        bool gateMayOpen = false;
        for (int l = base; l < base + width; ++l)
        {
            firstStart = g.start[l] < firstStart ? g.start[l] : firstStart;
            lastStart = g.start[l] > lastStart ? g.start[l] : lastStart;
            gateMayOpen = gateMayOpen || g.gateMayOpen[l];
        }

        const V half = Ops::set1 (0.5), one = Ops::set1 (1.0), minusTwo = Ops::set1 (-2.0);
        const V gate = Ops::set1 (static_cast<double> (voiceGateLevel));
        const V twoPi = Ops::set1 (laneTwoPiFromFloat);
        const V sineSize = Ops::set1 (static_cast<double> (g.sineSize));
        const V sineLast = Ops::set1 (static_cast<double> (g.sineSize - 1));
        const V harmonicSize = Ops::set1 (static_cast<double> (g.harmonicSize));
        const V harmonicLast = Ops::set1 (static_cast<double> (g.harmonicSize - 1));
        const V bodyGain = ld (g.bodyGain), outGain = ld (g.outGain), bodyDivisor = ld (g.bodyDivisor);
        const V relativeCutoff = ld (g.relativeCutoff), q2 = Ops::add (ld (g.toneQ), ld (g.toneQ));
        const V starts = ld (g.start);

        V phase = ld (g.phase);
        const V increment = ld (g.phaseIncrement);
        LaneBiquad& tone = g.tone;
        V a0 = ld (tone.a0), a1 = ld (tone.a1), a2 = ld (tone.a2), b0 = ld (tone.b0), b1 = ld (tone.b1), b2 = ld (tone.b2);
        V x0 = ld (tone.x0), x1 = ld (tone.x1), x2 = ld (tone.x2), y0 = ld (tone.y0), y1 = ld (tone.y1), y2 = ld (tone.y2);
        V omega = ld (g.toneOmega), tunedOmega = ld (g.toneTunedOmega);
        V cosine = ld (g.toneCos), sine = ld (g.toneSin), alpha = ld (g.toneAlpha);

        float* const work = g.work;
        const int end = g.numSamples;
        for (int j = static_cast<int> (firstStart); j < end; ++j)
        {
            // Before a lane's start (its first block only) nothing of it moves: its levels are 0
            // there, which keeps its gate shut, and the rest is held by this mask.
            const bool partly = static_cast<double> (j) < lastStart;
            const V active = partly ? Ops::cmpge (Ops::set1 (static_cast<double> (j)), starts) : Ops::cmpeq (one, one);

            const V e1 = Ops::lanes (g.mainLevel + base, j);
            const V e2 = Ops::lanes (g.harmonicLevel + base, j);

            // The harmonic oscillator first; its product is rounded before the sum.
            const V harmonicSample = readTable (g.harmonicTable, harmonicSize, harmonicLast, phase);
            const V sineSample = readTable (g.sineTable, sineSize, sineLast, phase);
            phase = Ops::blend (active, advance (phase, increment), phase);
            const V harmonicPart = Ops::roundToFloat (Ops::mul (Ops::mul (harmonicSample, e2), bodyGain));
            const V body = Ops::roundToFloat (Ops::add (harmonicPart, Ops::mul (Ops::mul (sineSample, e1), half)));
            V x = Ops::roundToFloat (Ops::div (body, bodyDivisor));

            V h = Ops::zero();
            if (gateMayOpen)
            {
                const V e3 = Ops::lanes (g.attackLevel + base, j);
                const V open = Ops::cmpgt (e3, gate);
                if (Ops::any (open))
                    h = renderGate (j, open, e3, x);
            }

            // The cutoff follows the main envelope; the coefficients are a pure function of
            // omega (and the block's q), so lanes whose omega kept its bits get theirs again.
            V newOmega = Ops::mul (Ops::roundToFloat (Ops::mul (Ops::add (Ops::mul (e1, half), half), relativeCutoff)), twoPi);
            newOmega = Ops::blend (active, newOmega, omega);
            if (Ops::bitsDiffer (newOmega, tunedOmega))
            {
                Ops::sincos (newOmega, sine, cosine);
                alpha = Ops::div (sine, q2);
                const V oneMinusCos = Ops::sub (one, cosine);
                b0 = Ops::mul (oneMinusCos, half);
                b1 = oneMinusCos;
                b2 = Ops::mul (oneMinusCos, half);
                a0 = Ops::add (one, alpha);
                a1 = Ops::mul (minusTwo, cosine);
                a2 = Ops::sub (one, alpha);
                tunedOmega = newOmega;
            }
            omega = newOmega;

            const V y = Ops::div (Ops::sub (Ops::sub (Ops::add (Ops::add (Ops::mul (b2, x1), Ops::mul (b0, x)), Ops::mul (b1, x0)),
                                                     Ops::mul (a1, y0)),
                                            Ops::mul (a2, y1)),
                                  a0);
            x2 = Ops::blend (active, x1, x2);
            x1 = Ops::blend (active, x0, x1);
            x0 = Ops::blend (active, x, x0);
            y2 = Ops::blend (active, y1, y2);
            y1 = Ops::blend (active, y0, y1);
            y0 = Ops::blend (active, y, y0);

            const V contribution = Ops::blend (active, Ops::mul (Ops::add (Ops::roundToFloat (y), h), outGain), Ops::zero());
            alignas (32) double c[width];
            Ops::store (c, contribution);
            // Voice-list order, one rounding per voice, as the scalar loop adds them (a lane
            // before its start adds +0.0, which leaves every sum the mix can hold as it is).
            float w = work[j];
            for (int l = 0; l < lanesHere; ++l)
                w = static_cast<float> (static_cast<double> (w) + c[l]);
            work[j] = w;
        }

        st (g.phase, phase);
        st (tone.a0, a0); st (tone.a1, a1); st (tone.a2, a2); st (tone.b0, b0); st (tone.b1, b1); st (tone.b2, b2);
        st (tone.x0, x0); st (tone.x1, x1); st (tone.x2, x2); st (tone.y0, y0); st (tone.y1, y1); st (tone.y2, y2);
        st (g.toneOmega, omega); st (g.toneTunedOmega, tunedOmega);
        st (g.toneCos, cosine); st (g.toneSin, sine); st (g.toneAlpha, alpha);
    }
};

/** Every lane of the group, width lanes at a time (lane order is voice-list order). */
template <typename Ops>
void renderVoiceLanes (VoiceLaneGroup& group) noexcept
{
    for (int base = 0; base < group.lanes; base += Ops::width)
        VoiceLaneKernel<Ops> { group, base }.run();
}
} // namespace
