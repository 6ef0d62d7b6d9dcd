// The voices of a block, rendered four at a time in SIMD lanes where the CPU allows (the kernels
// are in VoiceLanesAvx.cpp and VoiceLanesSse2.cpp), one at a time otherwise; the same bits either
// way. Audio thread, inside processLock; allocates nothing (the lanes' record and table are made
// in prepareToProcess).
#include "engine/VorlaneOrgan.h"

#include "engine/dsp/RandomSource.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

static_assert (voiceNoiseMultiplier == randomMultiplier && voiceNoiseIncrement == randomIncrement
               && voiceNoiseScale == randomUnitScale, "the lanes draw the thump's noise as the random source does");

namespace
{
    /** An envelope over samples start .. numSamples - 1 of the block, whose time at start is
        age, as the stretches the lanes take: t = age + j - start at sample j. */
    void describeEnvelope (const DSPModule_ADSR& envelope, std::int64_t age, int start, int numSamples,
                           LaneEnvelopeRun* runs) noexcept
    {
        const DSPModule_ADSRLevels levels (envelope);
        int count = 0;
        for (int j = start; j < numSamples && count < VoiceLaneGroup::maxRuns; ++count)
        {
            const std::int64_t t = age + (j - start);
            const auto s = levels.stretchAt (t);
            // s.end lies past t, so the sample it falls on lies past j; INT64_MAX means never.
            const std::int64_t left = s.end == INT64_MAX ? INT64_MAX : s.end - t;
            LaneEnvelopeRun& r = runs[count];
            r.end = left >= numSamples - j ? numSamples : j + static_cast<int> (left);
            if (count == VoiceLaneGroup::maxRuns - 1)
                r.end = numSamples;   // never reached: five times at most change the formula
            r.release = s.release;
            r.level = s.level;
            r.drop = s.drop;
            r.divisor = s.divisor;
            r.uOffset = static_cast<double> (age - start - s.origin);
            j = r.end;
        }
        for (int k = count; k < VoiceLaneGroup::maxRuns; ++k)
            runs[k] = runs[count - 1];
    }

    template <typename T>
    bool sameBits (const T& a, const T& b) noexcept
    {
        return std::memcmp (&a, &b, sizeof (T)) == 0;
    }

    void copyFilterIn (LaneBiquad& f, int l, const DSPModule_BiQuadFilterBase& from) noexcept
    {
        f.a0[l] = from.a0; f.a1[l] = from.a1; f.a2[l] = from.a2;
        f.b0[l] = from.b0; f.b1[l] = from.b1; f.b2[l] = from.b2;
        f.x0[l] = from.x0; f.x1[l] = from.x1; f.x2[l] = from.x2;
        f.y0[l] = from.y0; f.y1[l] = from.y1; f.y2[l] = from.y2;
    }

    void copyHistoryOut (const LaneBiquad& f, int l, DSPModule_BiQuadFilterBase& to) noexcept
    {
        to.x0 = f.x0[l]; to.x1 = f.x1[l]; to.x2 = f.x2[l];
        to.y0 = f.y0[l]; to.y1 = f.y1[l]; to.y2 = f.y2[l];
    }

    void copyFilterOut (const LaneBiquad& f, int l, DSPModule_BiQuadFilterBase& to) noexcept
    {
        to.a0 = f.a0[l]; to.a1 = f.a1[l]; to.a2 = f.a2[l];
        to.b0 = f.b0[l]; to.b1 = f.b1[l]; to.b2 = f.b2[l];
        copyHistoryOut (f, l, to);
    }

    void copyLane (LaneBiquad& f, int from, int to) noexcept
    {
        for (double* field : { f.a0, f.a1, f.a2, f.b0, f.b1, f.b2, f.x0, f.x1, f.x2, f.y0, f.y1, f.y2 })
            field[to] = field[from];
    }

    /** Fills the lanes past the group's voices with lane 0, so that every lane computes on
        defined, finite values; they are neither added nor written back. */
    void padLanes (VoiceLaneGroup& g) noexcept
    {
        for (int l = g.lanes; l < VoiceLaneGroup::maxLanes; ++l)
        {
            for (auto& envelopeRuns : g.runs)
                std::copy (envelopeRuns[0], envelopeRuns[0] + VoiceLaneGroup::maxRuns, envelopeRuns[l]);
            g.gateMayOpen[l] = false;
            g.noiseState[l] = g.noiseState[0];
            for (double* field : { g.start, g.bodyGain, g.outGain, g.bodyDivisor, g.relativeCutoff, g.phase,
                                   g.phaseIncrement, g.toneOmega, g.toneTunedOmega, g.toneCos, g.toneSin,
                                   g.toneAlpha, g.toneQ })
                field[l] = field[0];
            for (int p = 0; p < 4; ++p)
            {
                g.partialAmplitude[p][l] = g.partialAmplitude[p][0];
                g.partialPhase[p][l] = g.partialPhase[p][0];
                g.partialIncrement[p][l] = g.partialIncrement[p][0];
            }
            for (LaneBiquad* f : { &g.tone, &g.partialLow, &g.partialHigh, &g.thump })
                copyLane (*f, 0, l);
        }
    }
}

void VorlaneOrgan::reserveVoiceLanes()
{
    // Without it blocks render one voice at a time.
    if (laneGroup == nullptr)
        laneGroup.reset (new (std::nothrow) VoiceLaneGroup());
}

void VorlaneOrgan::buildLaneTable()
{
    const std::int32_t size = sineShape.tableSize;
    if (sineShape.table == nullptr || oddHarmonicsShape.table == nullptr || oddHarmonicsShape.tableSize != size || size <= 0)
    {
        laneTable.reset();
        laneTableSize = 0;
        return;
    }
    if (size != laneTableSize)
    {
        laneTable.reset();
        laneTableSize = 0;
        laneTable.reset (new (std::nothrow) double[static_cast<size_t> (size) * VoiceLaneGroup::tableEntry]);
        if (laneTable == nullptr)
            return;
        laneTableSize = size;
    }
    // Each table holds size + 1 floats; an entry reads k and k + 1, as the interpolation does.
    for (std::int32_t k = 0; k < size; ++k)
    {
        double* const entry = laneTable.get() + static_cast<size_t> (k) * VoiceLaneGroup::tableEntry;
        const double sineHere = static_cast<double> (sineShape.table[k]);
        const double harmonicHere = static_cast<double> (oddHarmonicsShape.table[k]);
        entry[0] = sineHere;
        entry[1] = static_cast<double> (sineShape.table[k + 1]) - sineHere;
        entry[2] = harmonicHere;
        entry[3] = static_cast<double> (oddHarmonicsShape.table[k + 1]) - harmonicHere;
    }
}

bool VorlaneOrgan::canRenderInLanes (const OrganVoice& v) const noexcept
{
    // The sine and harmonic oscillators share one phase in the lanes: they start together at 0
    // and step alike, which this checks rather than assumes. The tone low-pass is tuned for its
    // block's omega and q after the set-up, as the per-sample retune expects.
    const auto& tone = v.toneLowPass;
    return sameBits (v.sineOscillator.phase, v.harmonicOscillator.phase)
        && sameBits (v.sineOscillator.phaseIncrement, v.harmonicOscillator.phaseIncrement)
        && tone.tuned && sameBits (tone.tunedOmega, tone.omega) && sameBits (tone.tunedQ, tone.q);
}

bool VorlaneOrgan::reuseSetUp (const OrganVoice& v, VoiceBlockSetup& setup) const noexcept
{
    // The set-up is a pure function of these, and what it writes into the voice stays as it wrote
    // it (oscillator frequencies, the partial and thump filters' tuning), but for the tone
    // low-pass, which every sample retunes. Its retune to the block's cutoff only matters if the
    // first sample's omega is the same, and then the coefficients are the same: they are a pure
    // function of omega and q. So a voice that renders from the block's first sample, in the
    // lanes, can skip it: the lanes' first sample retunes from whatever omega the last one left.
    const VoiceSetupMemo& m = v.lastSetup;
    if (! m.valid || v.startOffset != 0 || m.note != v.noteMessage.getNoteNumber() || m.velocity != v.noteMessage.getVelocity()
        || ! sameBits (m.pitchBend, pitchBend) || ! sameBits (m.rate, static_cast<double> (currentSampleRate))
        || ! sameBits (v.toneLowPass.q, static_cast<double> (toneLowPassQ)))
        return false;
    setup = m.setup;
    return true;
}

bool VorlaneOrgan::beginLaneGroup (float* work, int numSamples) noexcept
{
    if (laneGroup == nullptr || laneTable == nullptr)
        return false;

    VoiceLaneGroup& g = *laneGroup;
    g.lanes = 0;
    g.numSamples = numSamples;
    g.work = work;
    g.table = laneTable.get();
    g.tableSize = laneTableSize;
    return true;
}

void VorlaneOrgan::renderVoices (float* work, int numSamples)
{
    const int count = voices.size();
    const VoiceRenderPath path = currentVoiceRenderPath();
    const bool lanesReady = path != VoiceRenderPath::scalar && beginLaneGroup (work, numSamples);

    for (int i = 0; i < count; ++i)
    {
        OrganVoice& v = *voices[i];
        if (! lanesReady || v.startOffset >= numSamples)
        {
            if (lanesReady)
                renderLaneGroup (path);   // the voices before this one go first
            renderVoice (v, work, numSamples);
            continue;
        }

        VoiceBlockSetup setup;
        if (! reuseSetUp (v, setup) || ! canRenderInLanes (v))
        {
            setup = setUpVoice (v);
            if (! canRenderInLanes (v))
            {
                renderLaneGroup (path);
                renderVoiceScalar (v, setup, work, numSamples);
                continue;
            }
        }

        addToLaneGroup (v, setup, numSamples);
        if (laneGroup->lanes == VoiceLaneGroup::maxLanes)
            renderLaneGroup (path);
    }
    if (lanesReady)
        renderLaneGroup (path);
}

VoiceLaneGroup* VorlaneOrgan::gatherLaneGroup (int first, int numSamples)
{
    if (workBuffer == nullptr || ! beginLaneGroup (workBuffer->getSampleData (0), numSamples))
        return nullptr;

    VoiceLaneGroup& g = *laneGroup;
    for (int i = first; i < voices.size() && g.lanes < VoiceLaneGroup::maxLanes; ++i)
    {
        OrganVoice& v = *voices[i];
        const VoiceBlockSetup setup = setUpVoice (v);
        if (v.startOffset >= numSamples || ! canRenderInLanes (v))
            return nullptr;
        addToLaneGroup (v, setup, numSamples);
    }
    padLanes (g);
    return &g;
}

void VorlaneOrgan::addToLaneGroup (OrganVoice& v, const VoiceBlockSetup& setup, int numSamples)
{
    VoiceLaneGroup& g = *laneGroup;
    const int l = g.lanes++;
    laneVoices[l] = &v;

    const int start = v.startOffset;
    const int length = numSamples - start;

    describeEnvelope (v.mainEnvelope, v.age, start, numSamples, g.runs[0][l]);
    describeEnvelope (v.harmonicEnvelope, v.age, start, numSamples, g.runs[1][l]);

    // The attack envelope where the gate may open (nothing sounds before the start), and the
    // noise generator's state for this voice's draws: the voices take their draws in list order,
    // each the whole block, as one at a time they would; the lanes draw them as they render.
    const DSPModule_ADSRLevels attackLevels (v.attackEnvelope);
    const auto first = attackLevels.stretchAt (v.age);
    const bool shutAllBlock = first.end - v.age >= length && ! first.release && first.drop == 0.0
                              && ! (static_cast<float> (first.level) > voiceGateLevel);
    g.gateMayOpen[l] = ! shutAllBlock;
    std::uint32_t& generator = randomGeneratorState();
    g.noiseState[l] = generator;
    if (g.gateMayOpen[l])
    {
        describeEnvelope (v.attackEnvelope, v.age, start, numSamples, g.runs[2][l]);
        generator = randomStateAfter (generator, static_cast<std::uint64_t> (attackLevels.countAbove (v.age, length, voiceGateLevel)));
    }
    else
    {
        std::fill (g.runs[2][l], g.runs[2][l] + VoiceLaneGroup::maxRuns, LaneEnvelopeRun { numSamples, false, 0.0, 0.0, 1.0, 0.0 });
    }

    g.start[l] = static_cast<double> (start);

    g.bodyGain[l] = setup.bodyGain;
    g.outGain[l] = setup.outGain;
    g.bodyDivisor[l] = setup.bodyDivisor;
    g.relativeCutoff[l] = setup.relativeCutoff;
    for (int p = 0; p < 4; ++p)
    {
        g.partialAmplitude[p][l] = setup.partialAmplitude[p];
        g.partialPhase[p][l] = v.partialOscillators[p].phase;
        g.partialIncrement[p][l] = v.partialOscillators[p].phaseIncrement;
    }
    g.phase[l] = v.sineOscillator.phase;
    g.phaseIncrement[l] = v.sineOscillator.phaseIncrement;

    const auto& tone = v.toneLowPass;
    copyFilterIn (g.tone, l, tone);
    copyFilterIn (g.partialLow, l, v.partialLowPass);
    copyFilterIn (g.partialHigh, l, v.partialHighPass);
    copyFilterIn (g.thump, l, v.thumpBandPass);
    g.toneOmega[l] = tone.omega;
    g.toneTunedOmega[l] = tone.tunedOmega;
    g.toneCos[l] = tone.cosOmega;
    g.toneSin[l] = tone.sinOmega;
    g.toneAlpha[l] = tone.alpha;
    g.toneQ[l] = tone.q;
}

void VorlaneOrgan::renderLaneGroup (VoiceRenderPath path)
{
    VoiceLaneGroup& g = *laneGroup;
    if (g.lanes == 0)
        return;

    padLanes (g);
    if (path == VoiceRenderPath::avx)
        renderVoiceLanesAvx (g);
    else
        renderVoiceLanesSse2 (g);

    for (int l = 0; l < g.lanes; ++l)
    {
        OrganVoice& v = *laneVoices[l];
        v.sineOscillator.phase = g.phase[l];
        v.harmonicOscillator.phase = g.phase[l];
        for (int p = 0; p < 4; ++p)
            v.partialOscillators[p].phase = g.partialPhase[p][l];

        auto& tone = v.toneLowPass;
        copyFilterOut (g.tone, l, tone);   // retuned on every sample
        tone.omega = g.toneOmega[l];
        tone.tunedOmega = g.toneTunedOmega[l];
        tone.cosOmega = g.toneCos[l];
        tone.sinOmega = g.toneSin[l];
        tone.alpha = g.toneAlpha[l];
        copyHistoryOut (g.partialLow, l, v.partialLowPass);
        copyHistoryOut (g.partialHigh, l, v.partialHighPass);
        copyHistoryOut (g.thump, l, v.thumpBandPass);

        v.age += g.numSamples;   // the loop ran: the start was inside the block
        v.startOffset = 0;
    }
    g.lanes = 0;
}
