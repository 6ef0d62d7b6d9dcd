#pragma once

// The voice loop over SIMD lanes, written once for any lane width. Included only by the kernel
// translation units (VoiceLanesSse2.cpp, VoiceLanesAvx.cpp), each of which defines its Ops in an
// anonymous namespace: load/store, set1, zero, add/sub/mul/div, the ordered comparisons (cmpge,
// cmpgt, cmpeq), andMask, blend (mask ? a : b), laneBits (a mask's sign bits), bitsDiffer,
// roundToFloat (to float and back), entryIndex (the clamped table entry of a position), readBody
// and readSine (table entries per lane), advancePhase, transpose (a square of vectors),
// loadFloats/storeFloats (width floats of the mix), the noise generators' S with loadStates and
// drawNoise, and sincos.
//
// Every lane does what the scalar voice loop does, operation for operation and in the same
// order; values are rounded to float exactly where the scalar code stores a float. The samples
// go in chunks: first the envelope levels and the tone low-pass's cutoff of the whole chunk,
// then its per-sample coefficients (the one call out, to the vector sincos, sits alone in that
// short loop), then the gate's partials and thump where some gate opens, then the voices, then
// their sum into the mix.
//
// The functions are static and take the group and the first lane as arguments: vector stores may
// alias anything, so values read through an object would be read again after every store.

#include "engine/VoiceLanes.h"

namespace
{
constexpr double laneTwoPiFromFloat = 6.2831854820251465;   // 2 pi as a float, widened

// Ops::entryIndex gives offsets in doubles for entries of four.
static_assert (VoiceLaneGroup::tableEntry == 4, "an entry is four doubles");

template <typename Ops>
struct VoiceLaneKernel
{
    using V = typename Ops::V;
    static constexpr int width = Ops::width;
    using ChunkValues = VoiceLaneGroup::ChunkValues;

    static V ld (const double* a, int base) noexcept { return Ops::load (a + base); }
    static void st (double* a, int base, V v) noexcept { Ops::store (a + base, v); }

    /** The table place of ShapeOscillator::readTable at the float phase: position - k, and each
        lane's entry (k times the entry's length), k = trunc (position) at most size - 1 and 0
        below 1. The phase lies in [0, 1), whose float can round up to 1, so position lies in
        [0, size]; a NaN phase (which truncates to INT_MIN) reads entry 0 as well. */
    struct TablePlace { V fraction; alignas (16) std::int32_t offset[width]; };

    static TablePlace place (V size, std::int32_t last, V phase) noexcept
    {
        TablePlace t;
        const V position = Ops::mul (size, Ops::roundToFloat (phase));
        t.fraction = Ops::sub (position, Ops::entryIndex (position, last, t.offset));
        return t;
    }

    /** here + (next - here) * (position - k), the difference read from the table. */
    static V interpolate (V here, V difference, V fraction) noexcept
    {
        return Ops::roundToFloat (Ops::add (here, Ops::mul (difference, fraction)));
    }

    /** mask ? a : b, or a when every lane is known to be in the mask. */
    template <bool All>
    static V pick (V mask, V a, V b) noexcept { return All ? a : Ops::blend (mask, a, b); }

    /** A filter's history, held in registers over a chunk. */
    struct History { V x0, x1, x2, y0, y1, y2; };

    static History loadHistory (const LaneBiquad& f, int base) noexcept
    {
        return { ld (f.x0, base), ld (f.x1, base), ld (f.x2, base), ld (f.y0, base), ld (f.y1, base), ld (f.y2, base) };
    }

    static void storeHistory (LaneBiquad& f, int base, const History& h) noexcept
    {
        st (f.x0, base, h.x0); st (f.x1, base, h.x1); st (f.x2, base, h.x2);
        st (f.y0, base, h.y0); st (f.y1, base, h.y1); st (f.y2, base, h.y2);
    }

    /** The output of DSPModule_BiQuadFilterBase::processSample for input in, x0 and y0 the last
        input and output, x1 and y1 the ones before: b2 x1 first, the division by a0 last. */
    static V directFormOne (V b0, V b1, V b2, V a0, V a1, V a2, V in, V x0, V x1, V y0, V y1) noexcept
    {
        return Ops::div (Ops::sub (Ops::sub (Ops::add (Ops::add (Ops::mul (b2, x1), Ops::mul (b0, in)), Ops::mul (b1, x0)),
                                             Ops::mul (a1, y0)),
                                   Ops::mul (a2, y1)),
                         a0);
    }

    /** One direct form I step of a filter of the record, on the lanes of mask only (every lane
        when All). */
    template <bool All>
    static V biquad (const LaneBiquad& f, int base, History& s, V in, V mask) noexcept
    {
        const V y = directFormOne (ld (f.b0, base), ld (f.b1, base), ld (f.b2, base), ld (f.a0, base), ld (f.a1, base), ld (f.a2, base),
                                   in, s.x0, s.x1, s.y0, s.y1);
        s.x2 = pick<All> (mask, s.x1, s.x2);
        s.x1 = pick<All> (mask, s.x0, s.x1);
        s.x0 = pick<All> (mask, in, s.x0);
        s.y2 = pick<All> (mask, s.y1, s.y2);
        s.y1 = pick<All> (mask, s.y0, s.y1);
        s.y0 = pick<All> (mask, y, s.y0);
        return Ops::roundToFloat (y);
    }

    /** The gate's part of samples 0 .. n - 1 of the chunk, ahead of the voices' loop: for the
        lanes whose attack level opens the gate, the partials (their filtered sum goes to
        c.partials, 0 in closed lanes) and the thump (its band-pass output goes to c.thump). All:
        every lane's gate is open on every sample of the chunk, so nothing needs keeping as it
        was. Two passes, the second with the filters' histories in registers: each pass has a
        short chain from one sample to the next, so the samples overlap. */
    template <bool All>
    static void gateChunk (VoiceLaneGroup& g, int base, int n, typename Ops::S& noiseState) noexcept
    {
        ChunkValues* const chunk = g.chunkValues;
        const double* const table = g.table;
        const V size = Ops::set1 (static_cast<double> (g.tableSize));
        const std::int32_t last = g.tableSize - 1;
        const V gate = Ops::set1 (static_cast<double> (voiceGateLevel));
        const V noiseScale = Ops::set1 (static_cast<double> (voiceNoiseScale));
        const V thumpLevel = Ops::set1 (static_cast<double> (voiceThumpLevel));
        const bool partial2Silent = ! Ops::bitsDiffer (ld (g.partialAmplitude[2], base), Ops::zero());
        V phase[4];
        for (int p = 0; p < 4; ++p)
            phase[p] = ld (g.partialPhase[p], base);

        for (int k = 0; k < n; ++k)
        {
            ChunkValues& c = chunk[k];
            const V e3 = Ops::load (c.attack);
            const V open = Ops::cmpgt (e3, gate);
            if (! All && Ops::laneBits (open) == 0)
            {
                Ops::store (c.partials, Ops::zero());
                continue;
            }

            // From the highest partial down; each running sum is rounded to float. Where partial
            // 2's amplitude is +0.0 in every lane, its zero product leaves a non-zero sum as it
            // is: while no open lane's sum is zero its sample is not read (its phase still moves),
            // as the scalar loop skips it.
            V sum = Ops::zero();
            for (int p = 3; p >= 0; --p)
            {
                if (p == 2 && partial2Silent && Ops::laneBits (Ops::andMask (open, Ops::cmpeq (sum, Ops::zero()))) == 0)
                {
                    phase[p] = pick<All> (open, Ops::advancePhase (phase[p], ld (g.partialIncrement[p], base)), phase[p]);
                    continue;
                }
                const TablePlace t = place (size, last, phase[p]);
                V here, difference;
                Ops::readSine (table, t.offset, here, difference);
                const V sample = interpolate (here, difference, t.fraction);
                const V a = ld (g.partialAmplitude[p], base);
                if (p == 3)
                    sum = Ops::roundToFloat (Ops::mul (sample, a));
                else if (p > 0)
                    sum = Ops::roundToFloat (Ops::add (Ops::mul (sample, a), sum));
                else
                    sum = Ops::add (Ops::mul (sample, a), sum);   // into the envelope's product unrounded
                phase[p] = pick<All> (open, Ops::advancePhase (phase[p], ld (g.partialIncrement[p], base)), phase[p]);
            }
            Ops::store (c.partials, Ops::roundToFloat (Ops::mul (sum, e3)));
        }
        for (int p = 0; p < 4; ++p)
            st (g.partialPhase[p], base, phase[p]);

        // The partials through the low-pass and the high-pass; the noise through the band-pass.
        History low = loadHistory (g.partialLow, base), high = loadHistory (g.partialHigh, base);
        for (int k = 0; k < n; ++k)
        {
            ChunkValues& c = chunk[k];
            const V open = Ops::cmpgt (Ops::load (c.attack), gate);
            const V h = biquad<All> (g.partialHigh, base, high, biquad<All> (g.partialLow, base, low, Ops::load (c.partials), open), open);
            Ops::store (c.partials, All ? h : Ops::andMask (open, h));
        }
        storeHistory (g.partialLow, base, low);
        storeHistory (g.partialHigh, base, high);

        // The noise (its generators step only where the gate is open) through the band-pass.
        History thump = loadHistory (g.thump, base);
        for (int k = 0; k < n; ++k)
        {
            ChunkValues& c = chunk[k];
            const V e3 = Ops::load (c.attack);
            const V open = Ops::cmpgt (e3, gate);
            // The draw is exact in double and rounded once, to float, as randomUnitFrom gives it.
            const V draw = Ops::roundToFloat (Ops::mul (Ops::drawNoise (noiseState, open), noiseScale));
            const V noise = Ops::roundToFloat (Ops::mul (Ops::mul (draw, e3), thumpLevel));
            Ops::store (c.thump, biquad<All> (g.thump, base, thump, noise, open));
        }
        storeHistory (g.thump, base, thump);
    }

    /** One envelope's current stretch in every lane. */
    struct Envelope { V level, drop, divisor, uOffset, release; bool anyRelease, constant; };

    static Envelope envelopeAt (const VoiceLaneGroup& g, int base, int which, const int* runIndex) noexcept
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

    /** The level at sample jd (as a double) of every lane, as DSPModule_ADSRLevels::at gives it.
        Falling: the stretch is known to be neither constant nor a release in any lane. */
    template <bool Falling = false>
    static V levelAt (const Envelope& e, V jd) noexcept
    {
        if (! Falling && e.constant)
            return e.level;   // level - q * 0 is the level, a float already
        const V q = Ops::div (Ops::add (e.uOffset, jd), e.divisor);
        V v = Ops::sub (e.level, Ops::mul (q, e.drop));
        if (! Falling && e.anyRelease)
            v = Ops::blend (e.release, Ops::mul (e.level, Ops::sub (Ops::set1 (1.0), q)), v);
        return Ops::roundToFloat (v);
    }

    /** The tone low-pass of every lane, held in registers across the block. */
    struct Tone { V x0, x1, x2, y0, y1, y2, omega, tunedOmega, cosine, sine, alpha, b0, b1, a0, a1, a2; };

    /** Levels, the tone low-pass's omega and its retuning for samples j0 .. j0 + n - 1. The
        coefficients are a pure function of omega and the block's q: lanes whose omega keeps its
        bits get the same coefficients again when another lane's retuning computes them.
        Falling: the main and harmonic envelopes' stretches are neither constant nor releases.
        Returns, with Gate, which lanes' gate opens on some sample of the chunk (bits 0 .. width
        - 1) and whether every lane's opens on every sample (bit width). */
    template <bool Partly, bool Gate, bool Falling>
    static int prepareChunk (VoiceLaneGroup& g, int base, int j0, int n, const Envelope* envelope, Tone& t) noexcept
    {
        int someOpen = 0, allOpen = (1 << width) - 1;
        const Envelope& mainEnvelope = envelope[0];
        const Envelope& harmonicEnvelope = envelope[1];
        const Envelope& attackEnvelope = envelope[2];
        ChunkValues* const chunk = g.chunkValues;
        {
            const V half = Ops::set1 (0.5), one = Ops::set1 (1.0), twoPi = Ops::set1 (laneTwoPiFromFloat);
            const V gate = Ops::set1 (static_cast<double> (voiceGateLevel));
            const V relativeCutoff = ld (g.relativeCutoff, base);
            const V starts = ld (g.start, base);
            const V restingOmega = t.omega;   // a lane not started keeps its omega
            V jd = Ops::set1 (static_cast<double> (j0));
            for (int k = 0; k < n; ++k, jd = Ops::add (jd, one))
            {
                ChunkValues& c = chunk[k];
                const V e1 = levelAt<Falling> (mainEnvelope, jd);
                Ops::store (c.main, e1);
                Ops::store (c.harmonic, levelAt<Falling> (harmonicEnvelope, jd));
                if (Gate)   // 0 before a lane's start, which keeps its gate shut there
                {
                    const V e3 = Partly ? Ops::andMask (Ops::cmpge (jd, starts), levelAt (attackEnvelope, jd))
                                        : levelAt (attackEnvelope, jd);
                    Ops::store (c.attack, e3);
                    const int open = Ops::laneBits (Ops::cmpgt (e3, gate));
                    someOpen |= open;
                    allOpen &= open;
                }
                V omega = Ops::mul (Ops::roundToFloat (Ops::mul (Ops::add (Ops::mul (e1, half), half), relativeCutoff)), twoPi);
                if (Partly)
                    omega = Ops::blend (Ops::cmpge (jd, starts), omega, restingOmega);
                Ops::store (c.omega, omega);
            }
        }

        const V toneQ = ld (g.toneQ, base);
        retuneChunk (g, n, Ops::add (toneQ, toneQ), t.tunedOmega, t.sine, t.cosine, t.alpha, t.b0, t.b1, t.a0, t.a1, t.a2);
        if (n > 0)
            t.omega = Ops::load (chunk[n - 1].omega);
        if (! Gate)
            return 0;
        return someOpen | (allOpen == (1 << width) - 1 ? 1 << width : 0);
    }

    /** The tone low-pass's coefficients for each of the chunk's omegas. Out of line: every
        vector register is the caller's to save across the call to sincos, and here only this
        loop's values live across it, so the caller's values wait on the stack once a chunk, not
        once a sample. */
    __attribute__ ((noinline)) static void retuneChunk (VoiceLaneGroup& g, int n, V twoQ, V& tunedOmega, V& sine, V& cosine,
                                                       V& alpha, V& b0, V& b1, V& a0, V& a1, V& a2) noexcept
    {
        ChunkValues* const chunk = g.chunkValues;
        V tuned = tunedOmega, s = sine, c = cosine, al = alpha, cb0 = b0, cb1 = b1, ca0 = a0, ca1 = a1, ca2 = a2;
        for (int k = 0; k < n; ++k)
        {
            ChunkValues& values = chunk[k];
            const V omega = Ops::load (values.omega);
            if (Ops::bitsDiffer (omega, tuned))
            {
                const V half = Ops::set1 (0.5), one = Ops::set1 (1.0), minusTwo = Ops::set1 (-2.0);
                Ops::sincos (omega, s, c);
                al = Ops::div (s, twoQ);
                const V oneMinusCos = Ops::sub (one, c);
                cb0 = Ops::mul (oneMinusCos, half);   // b2 is the same product
                cb1 = oneMinusCos;
                ca0 = Ops::add (one, al);
                ca1 = Ops::mul (minusTwo, c);
                ca2 = Ops::sub (one, al);
                tuned = omega;
            }
            Ops::store (values.b0, cb0);
            Ops::store (values.b1, cb1);
            Ops::store (values.a0, ca0);
            Ops::store (values.a1, ca1);
            Ops::store (values.a2, ca2);
        }
        tunedOmega = tuned; sine = s; cosine = c; alpha = al; b0 = cb0; b1 = cb1; a0 = ca0; a1 = ca1; a2 = ca2;
    }

    /** prepareChunk for the chunk's case. */
    static int prepare (VoiceLaneGroup& g, int base, int j0, int n, const Envelope* envelope, Tone& t,
                        bool partly, bool gate, bool falling) noexcept
    {
        if (partly)
            return gate ? (falling ? prepareChunk<true, true, true> (g, base, j0, n, envelope, t) : prepareChunk<true, true, false> (g, base, j0, n, envelope, t))
                        : (falling ? prepareChunk<true, false, true> (g, base, j0, n, envelope, t) : prepareChunk<true, false, false> (g, base, j0, n, envelope, t));
        return gate ? (falling ? prepareChunk<false, true, true> (g, base, j0, n, envelope, t) : prepareChunk<false, true, false> (g, base, j0, n, envelope, t))
                    : (falling ? prepareChunk<false, false, true> (g, base, j0, n, envelope, t) : prepareChunk<false, false, false> (g, base, j0, n, envelope, t));
    }

    /** The voices' samples j0 .. j0 + n - 1, from the chunk's prepared values, into the mix.
        GateOpens: some lane's gate opens in the chunk, and gateChunk has left its part. */
    template <bool Partly, bool GateOpens>
    static void renderChunk (VoiceLaneGroup& g, int base, int j0, int n, int lanesHere, V& phase, Tone& t) noexcept
    {
        const V half = Ops::set1 (0.5);
        const V gate = Ops::set1 (static_cast<double> (voiceGateLevel));
        const V size = Ops::set1 (static_cast<double> (g.tableSize));
        const std::int32_t last = g.tableSize - 1;
        const double* const table = g.table;
        const V bodyGain = ld (g.bodyGain, base), outGain = ld (g.outGain, base), bodyDivisor = ld (g.bodyDivisor, base);
        const V increment = ld (g.phaseIncrement, base);
        const V starts = ld (g.start, base);
        ChunkValues* const chunk = g.chunkValues;

        // Two loops, the tone low-pass's input first: each has a short chain from one sample to
        // the next (the phase; the filter's history), so the samples overlap; in one loop the
        // long chain from the phase to the filter's output within each sample held them up.
        for (int k = 0; k < n; ++k)
        {
            const int j = j0 + k;
            ChunkValues& c = chunk[k];

            // The harmonic oscillator first; its product is rounded before the sum. Both
            // oscillators read at the one phase, from tables of the same length.
            const TablePlace here = place (size, last, phase);
            V sineHere, sineDifference, harmonicHere, harmonicDifference;
            Ops::readBody (table, here.offset, sineHere, sineDifference, harmonicHere, harmonicDifference);
            const V harmonicSample = interpolate (harmonicHere, harmonicDifference, here.fraction);
            const V sineSample = interpolate (sineHere, sineDifference, here.fraction);
            // Before a lane's start (its first block only) nothing of it moves: its attack level
            // is 0 there, which keeps its gate shut, and the rest is held by the mask.
            phase = Partly ? Ops::blend (Ops::cmpge (Ops::set1 (static_cast<double> (j)), starts), Ops::advancePhase (phase, increment), phase)
                           : Ops::advancePhase (phase, increment);

            const V harmonicPart = Ops::roundToFloat (Ops::mul (Ops::mul (harmonicSample, Ops::load (c.harmonic)), bodyGain));
            const V body = Ops::roundToFloat (Ops::add (harmonicPart, Ops::mul (Ops::mul (sineSample, Ops::load (c.main)), half)));
            V x = Ops::roundToFloat (Ops::div (body, bodyDivisor));
            if (GateOpens)   // the thump, from gateChunk
                x = Ops::blend (Ops::cmpgt (Ops::load (c.attack), gate), Ops::roundToFloat (Ops::add (Ops::load (c.thump), x)), x);
            Ops::store (c.added, x);
        }

        // The tone low-pass's step: y from the input x, the two inputs and outputs before it.
        const auto step = [outGain] (ChunkValues& c, V x, V x0, V x1, V y0, V y1) noexcept
        {
            const V h = GateOpens ? Ops::load (c.partials) : Ops::zero();   // the partials, from gateChunk
            const V b0 = Ops::load (c.b0);   // b2 is b0
            const V y = directFormOne (b0, Ops::load (c.b1), b0, Ops::load (c.a0), Ops::load (c.a1), Ops::load (c.a2), x, x0, x1, y0, y1);
            Ops::store (c.added, Ops::mul (Ops::add (Ops::roundToFloat (y), h), outGain));
            return y;
        };

        int k = 0;
        if (! Partly)
        {
            // Three samples a round, so that the history moves along by naming, not by copies.
            for (; k + 3 <= n; k += 3)
            {
                const V xa = Ops::load (chunk[k].added), xb = Ops::load (chunk[k + 1].added), xc = Ops::load (chunk[k + 2].added);
                const V ya = step (chunk[k], xa, t.x0, t.x1, t.y0, t.y1);
                const V yb = step (chunk[k + 1], xb, xa, t.x0, ya, t.y0);
                const V yc = step (chunk[k + 2], xc, xb, xa, yb, ya);
                t.x2 = xa; t.x1 = xb; t.x0 = xc;
                t.y2 = ya; t.y1 = yb; t.y0 = yc;
            }
        }
        for (; k < n; ++k)
        {
            ChunkValues& c = chunk[k];
            const V x = Ops::load (c.added);
            const V y = step (c, x, t.x0, t.x1, t.y0, t.y1);
            if (Partly)
            {
                // Before a lane's start nothing of it moves, and it adds +0.0.
                const V active = Ops::cmpge (Ops::set1 (static_cast<double> (j0 + k)), starts);
                t.x2 = Ops::blend (active, t.x1, t.x2);
                t.x1 = Ops::blend (active, t.x0, t.x1);
                t.x0 = Ops::blend (active, x, t.x0);
                t.y2 = Ops::blend (active, t.y1, t.y2);
                t.y1 = Ops::blend (active, t.y0, t.y1);
                t.y0 = Ops::blend (active, y, t.y0);
                Ops::store (c.added, Ops::andMask (active, Ops::load (c.added)));
            }
            else
            {
                t.x2 = t.x1; t.x1 = t.x0; t.x0 = x;
                t.y2 = t.y1; t.y1 = t.y0; t.y0 = y;
            }
        }

        addToMix (chunk, g.work + j0, n, lanesHere);
    }

    /** Into the mix in voice-list order, one rounding per voice, as the scalar loop adds them (a
        lane before its start adds +0.0, which leaves every sum the mix can hold as it is). Apart
        from the voices' loop, whose long chain of roundings would hold it up, and width samples
        at a time: the chunk's rows turned into one vector per lane. */
    static void addToMix (const ChunkValues* chunk, float* work, int n, int lanesHere) noexcept
    {
        int k = 0;
        for (; k + width <= n; k += width)
        {
            V added[width];
            for (int i = 0; i < width; ++i)
                added[i] = Ops::load (chunk[k + i].added);
            Ops::transpose (added);   // added[l]: lane l's values for samples k .. k + width - 1
            V w = Ops::loadFloats (work + k);
            if (lanesHere == width)
                for (int l = 0; l < width; ++l)
                    w = Ops::roundToFloat (Ops::add (w, added[l]));
            else
                for (int l = 0; l < lanesHere; ++l)
                    w = Ops::roundToFloat (Ops::add (w, added[l]));
            Ops::storeFloats (work + k, w);
        }
        for (; k < n; ++k)
        {
            float w = work[k];
            for (int l = 0; l < lanesHere; ++l)
                w = static_cast<float> (static_cast<double> (w) + chunk[k].added[l]);
            work[k] = w;
        }
    }

    static void run (VoiceLaneGroup& g, int base) noexcept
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
        Tone t { ld (f.x0, base), ld (f.x1, base), ld (f.x2, base), ld (f.y0, base), ld (f.y1, base), ld (f.y2, base),
                 ld (g.toneOmega, base), ld (g.toneTunedOmega, base), ld (g.toneCos, base), ld (g.toneSin, base),
                 ld (g.toneAlpha, base), ld (f.b0, base), ld (f.b1, base), ld (f.a0, base), ld (f.a1, base), ld (f.a2, base) };
        V phase = ld (g.phase, base);
        typename Ops::S noiseState = Ops::loadStates (g.noiseState + base);

        // The attack envelope matters only where some gate may open.
        const int envelopes = gateMayOpen ? VoiceLaneGroup::envelopes : 2;
        int runIndex[VoiceLaneGroup::envelopes][width] {};
        const int end = g.numSamples;
        const int partlyEnd = static_cast<int> (lastStart);
        for (int j = static_cast<int> (firstStart); j < end;)
        {
            // The next sample where some lane's envelope changes its formula, or where the
            // last lane starts.
            int stop = end;
            for (int e = 0; e < envelopes; ++e)
                for (int l = 0; l < width; ++l)
                    stop = g.runs[e][base + l][runIndex[e][l]].end < stop ? g.runs[e][base + l][runIndex[e][l]].end : stop;
            if (stop <= j)
                stop = end;   // stretches always end past their start; never loop in place
            const bool partly = j < partlyEnd;
            if (partly && partlyEnd < stop)
                stop = partlyEnd;

            Envelope envelope[VoiceLaneGroup::envelopes];
            for (int e = 0; e < envelopes; ++e)
                envelope[e] = envelopeAt (g, base, e, runIndex[e]);
            const bool falling = ! envelope[0].constant && ! envelope[0].anyRelease && ! envelope[1].constant && ! envelope[1].anyRelease;
            for (int c = j; c < stop; c += VoiceLaneGroup::chunk)
            {
                const int n = stop - c < VoiceLaneGroup::chunk ? stop - c : VoiceLaneGroup::chunk;
                const int open = prepare (g, base, c, n, envelope, t, partly, gateMayOpen, falling);
                if ((open >> width) != 0)
                    gateChunk<true> (g, base, n, noiseState);
                else if (open != 0)
                    gateChunk<false> (g, base, n, noiseState);
                if (partly)
                    open != 0 ? renderChunk<true, true> (g, base, c, n, lanesHere, phase, t)
                              : renderChunk<true, false> (g, base, c, n, lanesHere, phase, t);
                else
                    open != 0 ? renderChunk<false, true> (g, base, c, n, lanesHere, phase, t)
                              : renderChunk<false, false> (g, base, c, n, lanesHere, phase, t);
            }
            j = stop;
            for (int e = 0; e < envelopes; ++e)
                for (int l = 0; l < width; ++l)
                    while (g.runs[e][base + l][runIndex[e][l]].end <= j && runIndex[e][l] < VoiceLaneGroup::maxRuns - 1)
                        ++runIndex[e][l];
        }

        st (g.phase, base, phase);
        st (f.b0, base, t.b0); st (f.b1, base, t.b1); st (f.b2, base, t.b0); st (f.a0, base, t.a0); st (f.a1, base, t.a1); st (f.a2, base, t.a2);
        st (f.x0, base, t.x0); st (f.x1, base, t.x1); st (f.x2, base, t.x2); st (f.y0, base, t.y0); st (f.y1, base, t.y1); st (f.y2, base, t.y2);
        st (g.toneOmega, base, t.omega); st (g.toneTunedOmega, base, t.tunedOmega);
        st (g.toneCos, base, t.cosine); st (g.toneSin, base, t.sine); st (g.toneAlpha, base, t.alpha);
    }
};

/** Every lane of the group, width lanes at a time (lane order is voice-list order). */
template <typename Ops>
void renderVoiceLanes (VoiceLaneGroup& group) noexcept
{
    for (int base = 0; base < group.lanes; base += Ops::width)
        VoiceLaneKernel<Ops>::run (group, base);
}
} // namespace
