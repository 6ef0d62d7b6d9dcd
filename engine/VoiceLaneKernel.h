#pragma once

// The voice loop over SIMD lanes, written once for any lane width. Included only by the kernel
// translation units (VoiceLanesSse2.cpp, VoiceLanesAvx.cpp), each of which defines its Ops in an
// anonymous namespace: load/store, set1, zero, add/sub/mul/div, min/max, the ordered comparisons, and,
// or, blend (mask ? a : b), any (some lane set), bitsDiffer, roundToFloat (to float and back),
// trunc (toward zero, as a double), toInts, lanes (one float from each lane's array, widened),
// gatherPair (table[k] and table[k + 1] per lane, widened), wrapPhase and sincos.
//
// Every lane does what the scalar voice loop does, operation for operation and in the same
// order; values are rounded to float exactly where the scalar code stores a float. The samples
// go in chunks: first the envelope levels and the tone low-pass's per-sample coefficients of the
// whole chunk (the one call out, to the vector sincos, sits in that short loop), then the voices.

#include "engine/VoiceLanes.h"

namespace
{
constexpr double laneTwoPiFromFloat = 6.2831854820251465;   // 2 pi as a float, widened

template <typename Ops>
struct VoiceLaneKernel
{
    using V = typename Ops::V;
    static constexpr int width = Ops::width;
    using ChunkValues = VoiceLaneGroup::ChunkValues;

    VoiceLaneGroup& g;
    const int base;   // first lane of this pass

    V ld (const double* a) const noexcept { return Ops::load (a + base); }
    void st (double* a, V v) const noexcept { Ops::store (a + base, v); }

    /** The table position and entry of ShapeOscillator::readTable at the float phase. */
    struct TablePlace { V position, k; std::int32_t index[width]; };

    static TablePlace place (V size, V last, V phase) noexcept
    {
        TablePlace t;
        t.position = Ops::mul (size, Ops::roundToFloat (phase));
        // k = trunc (position), at most size - 1, and 0 below 1. The phase lies in [0, 1), whose
        // float can round up to 1, so position lies in [0, size]: min and max give the same k,
        // and a NaN phase (which truncates to INT_MIN) reads entry 0 as well.
        t.k = Ops::max (Ops::min (Ops::trunc (t.position), last), Ops::zero());
        Ops::toInts (t.k, t.index);
        return t;
    }

    static V interpolate (const float* table, const TablePlace& t) noexcept
    {
        V here, next;
        Ops::gatherPair (table, t.index, here, next);
        return Ops::roundToFloat (Ops::add (here, Ops::mul (Ops::sub (next, here), Ops::sub (t.position, t.k))));
    }

    /** ShapeOscillator::advancePhase in every lane. */
    static V advance (V phase, V increment) noexcept
    {
        const V p = Ops::add (phase, increment);
        const V wrap = Ops::orMask (Ops::cmpge (p, Ops::set1 (1.0)), Ops::cmplt (p, Ops::zero()));
        return Ops::any (wrap) ? Ops::wrapPhase (p, wrap) : p;
    }

    /** One direct form I step of a filter held in the record, on the lanes of mask only. */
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
            const V sample = interpolate (g.sineTable, place (size, last, ph));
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
        return Ops::andMask (open, h);
    }

    /** One envelope's current stretch in every lane. */
    struct Envelope { V level, drop, divisor, uOffset, release; bool anyRelease, constant; };

    Envelope envelopeAt (int which, const int* runIndex) const noexcept
    {
        alignas (32) double level[width], drop[width], divisor[width], uOffset[width], release[width];
        bool anyRelease = false, constant = true;
        for (int l = 0; l < width; ++l)
        {
            const LaneEnvelopeRun& r = g.runs[which][base + l][runIndex[l]];
            constant = constant && ! r.release && r.drop == 0.0 && r.divisor == 1.0
                    && static_cast<double> (static_cast<float> (r.level)) == r.level && ! __builtin_signbit (r.level);
            level[l] = r.level;
            drop[l] = r.drop;
            divisor[l] = r.divisor;
            uOffset[l] = r.uOffset;
            release[l] = r.release ? 1.0 : 0.0;
            anyRelease = anyRelease || r.release;
        }
        // The mask as a comparison's result, which every lane width blends without branches.
        const V releaseMask = Ops::cmpgt (Ops::load (release), Ops::zero());
        return { Ops::load (level), Ops::load (drop), Ops::load (divisor), Ops::load (uOffset), releaseMask, anyRelease, constant };
    }

    /** The level at sample jd (as a double) of every lane, as DSPModule_ADSRLevels::at gives it. */
    static V levelAt (const Envelope& e, V jd) noexcept
    {
        if (e.constant)
            return e.level;   // level - q * 0 is the level, a float already
        const V q = Ops::div (Ops::add (e.uOffset, jd), e.divisor);
        V v = Ops::sub (e.level, Ops::mul (q, e.drop));
        if (e.anyRelease)
            v = Ops::blend (e.release, Ops::mul (e.level, Ops::sub (Ops::set1 (1.0), q)), v);
        return Ops::roundToFloat (v);
    }

    /** The tone low-pass of every lane, held in registers across the block. */
    struct Tone { V x0, x1, x2, y0, y1, y2, omega, tunedOmega, cosine, sine, alpha, b0, b1, a0, a1, a2; };

    /** Levels and the tone low-pass's retuning for samples j0 .. j0 + n - 1. The coefficients
        are a pure function of omega and the block's q: lanes whose omega keeps its bits get the
        same coefficients again when another lane's retuning computes them. */
    template <bool Partly>
    void prepareChunk (int j0, int n, const Envelope& mainEnvelope, const Envelope& harmonicEnvelope, Tone& t) const noexcept
    {
        const V half = Ops::set1 (0.5), one = Ops::set1 (1.0), minusTwo = Ops::set1 (-2.0), twoPi = Ops::set1 (laneTwoPiFromFloat);
        const V relativeCutoff = ld (g.relativeCutoff), q2 = Ops::add (ld (g.toneQ), ld (g.toneQ));
        const V starts = ld (g.start);
        V jd = Ops::set1 (static_cast<double> (j0));

        for (int k = 0; k < n; ++k, jd = Ops::add (jd, one))
        {
            ChunkValues& c = g.chunkValues[k];
            const V e1 = levelAt (mainEnvelope, jd);
            Ops::store (c.main, e1);
            Ops::store (c.harmonic, levelAt (harmonicEnvelope, jd));

            V omega = Ops::mul (Ops::roundToFloat (Ops::mul (Ops::add (Ops::mul (e1, half), half), relativeCutoff)), twoPi);
            if (Partly)
                omega = Ops::blend (Ops::cmpge (jd, starts), omega, t.omega);   // not started: unchanged
            if (Ops::bitsDiffer (omega, t.tunedOmega))
            {
                Ops::sincos (omega, t.sine, t.cosine);
                t.alpha = Ops::div (t.sine, q2);
                const V oneMinusCos = Ops::sub (one, t.cosine);
                t.b0 = Ops::mul (oneMinusCos, half);   // b2 is the same product
                t.b1 = oneMinusCos;
                t.a0 = Ops::add (one, t.alpha);
                t.a1 = Ops::mul (minusTwo, t.cosine);
                t.a2 = Ops::sub (one, t.alpha);
                t.tunedOmega = omega;
            }
            t.omega = omega;
            Ops::store (c.b0, t.b0);
            Ops::store (c.b1, t.b1);
            Ops::store (c.a0, t.a0);
            Ops::store (c.a1, t.a1);
            Ops::store (c.a2, t.a2);
        }
    }

    /** The voices' samples j0 .. j0 + n - 1 into work, from the chunk's prepared values. */
    template <bool Partly>
    void renderChunk (int j0, int n, bool gateMayOpen, int lanesHere, V& phase, Tone& t) const noexcept
    {
        const V half = Ops::set1 (0.5);
        const V gate = Ops::set1 (static_cast<double> (voiceGateLevel));
        const V sineSize = Ops::set1 (static_cast<double> (g.sineSize));
        const V sineLast = Ops::set1 (static_cast<double> (g.sineSize - 1));
        const V harmonicSize = Ops::set1 (static_cast<double> (g.harmonicSize));
        const V harmonicLast = Ops::set1 (static_cast<double> (g.harmonicSize - 1));
        const bool sameSize = g.sineSize == g.harmonicSize;
        const V bodyGain = ld (g.bodyGain), outGain = ld (g.outGain), bodyDivisor = ld (g.bodyDivisor);
        const V increment = ld (g.phaseIncrement);
        const V starts = ld (g.start);
        float* const work = g.work;

        for (int k = 0; k < n; ++k)
        {
            const int j = j0 + k;
            const ChunkValues& c = g.chunkValues[k];
            // Before a lane's start (its first block only) nothing of it moves: its attack level
            // is 0 there, which keeps its gate shut, and the rest is held by this mask.
            const V active = Partly ? Ops::cmpge (Ops::set1 (static_cast<double> (j)), starts) : Ops::zero();

            // The harmonic oscillator first; its product is rounded before the sum. Both
            // oscillators read at the one phase, from tables of the same length at one rate.
            const TablePlace harmonicPlace = place (harmonicSize, harmonicLast, phase);
            const V harmonicSample = interpolate (g.harmonicTable, harmonicPlace);
            const V sineSample = sameSize ? interpolate (g.sineTable, harmonicPlace)
                                          : interpolate (g.sineTable, place (sineSize, sineLast, phase));
            phase = Partly ? Ops::blend (active, advance (phase, increment), phase) : advance (phase, increment);

            const V harmonicPart = Ops::roundToFloat (Ops::mul (Ops::mul (harmonicSample, Ops::load (c.harmonic)), bodyGain));
            const V body = Ops::roundToFloat (Ops::add (harmonicPart, Ops::mul (Ops::mul (sineSample, Ops::load (c.main)), half)));
            V x = Ops::roundToFloat (Ops::div (body, bodyDivisor));

            V h = Ops::zero();
            if (gateMayOpen)
            {
                const V e3 = Ops::lanes (g.attackLevel + base, j);
                const V open = Ops::cmpgt (e3, gate);
                if (Ops::any (open))
                    h = renderGate (j, open, e3, x);
            }

            const V b0 = Ops::load (c.b0);
            const V y = Ops::div (Ops::sub (Ops::sub (Ops::add (Ops::add (Ops::mul (b0, t.x1), Ops::mul (b0, x)),
                                                               Ops::mul (Ops::load (c.b1), t.x0)),
                                                      Ops::mul (Ops::load (c.a1), t.y0)),
                                             Ops::mul (Ops::load (c.a2), t.y1)),
                                  Ops::load (c.a0));
            V contribution = Ops::mul (Ops::add (Ops::roundToFloat (y), h), outGain);
            if (Partly)
            {
                t.x2 = Ops::blend (active, t.x1, t.x2);
                t.x1 = Ops::blend (active, t.x0, t.x1);
                t.x0 = Ops::blend (active, x, t.x0);
                t.y2 = Ops::blend (active, t.y1, t.y2);
                t.y1 = Ops::blend (active, t.y0, t.y1);
                t.y0 = Ops::blend (active, y, t.y0);
                contribution = Ops::andMask (active, contribution);
            }
            else
            {
                t.x2 = t.x1; t.x1 = t.x0; t.x0 = x;
                t.y2 = t.y1; t.y1 = t.y0; t.y0 = y;
            }

            Ops::store (g.chunkValues[k].added, contribution);
        }

        // Into the mix in voice-list order, one rounding per voice, as the scalar loop adds them
        // (a lane before its start adds +0.0, which leaves every sum the mix can hold as it is).
        // Apart from the voices' loop, whose long chain of roundings would hold it up.
        for (int k = 0; k < n; ++k)
        {
            const double* const added = g.chunkValues[k].added;
            float w = work[j0 + k];
            if (lanesHere == width)
                for (int l = 0; l < width; ++l)
                    w = static_cast<float> (static_cast<double> (w) + added[l]);
            else
                for (int l = 0; l < lanesHere; ++l)
                    w = static_cast<float> (static_cast<double> (w) + added[l]);
            work[j0 + k] = w;
        }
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

        LaneBiquad& f = g.tone;
        Tone t { ld (f.x0), ld (f.x1), ld (f.x2), ld (f.y0), ld (f.y1), ld (f.y2),
                 ld (g.toneOmega), ld (g.toneTunedOmega), ld (g.toneCos), ld (g.toneSin), ld (g.toneAlpha),
                 ld (f.b0), ld (f.b1), ld (f.a0), ld (f.a1), ld (f.a2) };
        V phase = ld (g.phase);

        int runIndex[2][width] {};
        const int end = g.numSamples;
        const int partlyEnd = static_cast<int> (lastStart);
        for (int j = static_cast<int> (firstStart); j < end;)
        {
            // The next sample where some lane's envelope changes its formula, or where the
            // last lane starts.
            int stop = end;
            for (int e = 0; e < 2; ++e)
                for (int l = 0; l < width; ++l)
                    stop = g.runs[e][base + l][runIndex[e][l]].end < stop ? g.runs[e][base + l][runIndex[e][l]].end : stop;
            if (stop <= j)
                stop = end;   // stretches always end past their start; never loop in place
            const bool partly = j < partlyEnd;
            if (partly && partlyEnd < stop)
                stop = partlyEnd;

            const Envelope mainEnvelope = envelopeAt (0, runIndex[0]);
            const Envelope harmonicEnvelope = envelopeAt (1, runIndex[1]);
            for (int c = j; c < stop; c += VoiceLaneGroup::chunk)
            {
                const int n = stop - c < VoiceLaneGroup::chunk ? stop - c : VoiceLaneGroup::chunk;
                if (partly)
                {
                    prepareChunk<true> (c, n, mainEnvelope, harmonicEnvelope, t);
                    renderChunk<true> (c, n, gateMayOpen, lanesHere, phase, t);
                }
                else
                {
                    prepareChunk<false> (c, n, mainEnvelope, harmonicEnvelope, t);
                    renderChunk<false> (c, n, gateMayOpen, lanesHere, phase, t);
                }
            }
            j = stop;
            for (int e = 0; e < 2; ++e)
                for (int l = 0; l < width; ++l)
                    while (g.runs[e][base + l][runIndex[e][l]].end <= j && runIndex[e][l] < VoiceLaneGroup::maxRuns - 1)
                        ++runIndex[e][l];
        }

        st (g.phase, phase);
        st (f.b0, t.b0); st (f.b1, t.b1); st (f.b2, t.b0); st (f.a0, t.a0); st (f.a1, t.a1); st (f.a2, t.a2);
        st (f.x0, t.x0); st (f.x1, t.x1); st (f.x2, t.x2); st (f.y0, t.y0); st (f.y1, t.y1); st (f.y2, t.y2);
        st (g.toneOmega, t.omega); st (g.toneTunedOmega, t.tunedOmega);
        st (g.toneCos, t.cosine); st (g.toneSin, t.sine); st (g.toneAlpha, t.alpha);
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
