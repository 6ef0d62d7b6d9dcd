// Long random performances through the processor, compared by digest with the output and final
// state of the straightforward per-sample rendering (the digests were taken from that rendering,
// before any shortcut for quiet blocks or unchanged filter settings existed, and taken again once
// when the sound's sine and cosine moved to SLEEF's deterministic functions). What the golden
// hashes of the demo phrase and busy.mid do not reach: long silences after notes and after
// channel pressure (the quiet-chain path), the pressure glide converging, the modulation wheel,
// the pitch wheel, the pedal, blocks of 1 and 7 samples, blocks longer than the prepared size,
// and 96 kHz.
//
// Set VORLANE_PRINT_DIGESTS=1 to print each case's digests instead of comparing them.
#include "OrganFixture.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
struct Digest
{
    std::uint64_t h = 14695981039346656037ull;   // FNV-1a, 64 bits

    void bytes (const void* p, size_t n)
    {
        const auto* b = static_cast<const unsigned char*> (p);
        for (size_t i = 0; i < n; ++i)
            h = (h ^ b[i]) * 1099511628211ull;
    }
    template <typename T> void value (const T& v) { bytes (&v, sizeof (v)); }
};

void addFilter (Digest& d, const DSPModule_BiQuadFilterBase& f)
{
    const double fields[] = { f.a0, f.a1, f.a2, f.b0, f.b1, f.b2, f.x0, f.x1, f.x2, f.y0, f.y1, f.y2,
                              f.omega, f.cosOmega, f.sinOmega, f.alpha, f.q };
    d.bytes (fields, sizeof (fields));
}

/** Everything the output chain keeps, and each voice's filters and oscillators. */
std::uint64_t stateDigest (const VorlaneOrgan& o)
{
    Digest d;
    addFilter (d, o.outputOverdrive.inputFilter);
    addFilter (d, o.outputOverdrive.toneFilter);
    addFilter (d, o.outputHighPass);
    const auto& c = o.outputCompressor;
    d.value (c.state); d.value (c.envelope); d.value (c.attackStep); d.value (c.releaseStep);
    d.value (c.attackSamples); d.value (c.releaseSamples);
    const auto& v = o.vibrato;
    d.value (v.writeIndex); d.value (v.modPhase); d.value (v.delaySamples); d.value (v.wetGain);
    d.value (v.dryGain); d.value (v.modPhaseStep); d.value (v.modCentre); d.value (v.modDepth);
    d.bytes (v.buffer.get(), sizeof (float) * static_cast<size_t> (v.length));
    d.value (o.pressureSmoothed); d.value (o.pressureTarget);
    for (const OrganVoice* voice : o.voices)
    {
        d.value (static_cast<std::int32_t> (voice->age));   // digests were taken with a 32-bit age
        addFilter (d, voice->toneLowPass);
        addFilter (d, voice->partialLowPass);
        addFilter (d, voice->partialHighPass);
        addFilter (d, voice->thumpBandPass);
        d.value (voice->sineOscillator.phase);
        d.value (voice->harmonicOscillator.phase);
        for (const auto& p : voice->partialOscillators)
            d.value (p.phase);
    }
    return d.h;
}

struct Performance
{
    const char* name;
    double rate;
    int preparedBlock;   // the size announced to prepareToProcess
    int block;           // the size of every block delivered (may exceed preparedBlock)
    unsigned seed;
    double seconds;
    bool pressureInRests;    // a channel-pressure message at the start of some rests
    bool wheels;             // modulation and pitch wheel moves
    std::uint64_t outputDigest, stateDigest;
};

/** Phrases of random notes (with pedal, wheels, pressure) separated by rests of 1.5..4 s in which
    every note is released; rests long enough for every voice to finish and the chain to settle. */
struct Rendered { std::uint64_t output, state; double voicelessSeconds; };

Rendered perform (const Performance& p)
{
    OrganDriver d;
    d.prepare (p.rate, p.preparedBlock);

    std::uint32_t rng = p.seed;
    auto next = [&rng] (int n) { rng = rng * 1664525u + 1013904223u; return static_cast<int> ((rng >> 8) % static_cast<std::uint32_t> (n)); };

    Digest out;
    const auto total = static_cast<long> (p.seconds * p.rate);
    bool held[128] {};
    long phraseEnd = 0, restEnd = 0, voiceless = 0;
    bool inRest = true;

    for (long pos = 0; pos < total; pos += p.block)
    {
        if (inRest && pos >= restEnd)
        {
            inRest = false;
            phraseEnd = pos + static_cast<long> (p.rate * (0.5 + 0.25 * next (8)));
        }
        else if (! inRest && pos >= phraseEnd)
        {
            inRest = true;
            restEnd = pos + static_cast<long> (p.rate * (1.5 + 0.25 * next (11)));
            for (int n = 0; n < 128; ++n)
                if (held[n]) { d.noteOff (n, next (p.block)); held[n] = false; }
            d.controller (64, 0);
            if (p.pressureInRests && next (2) == 0)
                d.pressure (next (128), next (p.block));
        }

        // Events in phrases: about 30 per second, so most blocks of 1 or 7 samples have none.
        const double expected = 30.0 * p.block / p.rate;
        int events = 0;
        if (! inRest)
            events = expected >= 1.0 ? next (static_cast<int> (2.0 * expected) + 1)
                                     : (next (1000000) < static_cast<int> (expected * 1000000.0) ? 1 : 0);
        for (int e = 0; e < events; ++e)
        {
            const int offset = next (p.block);
            const int kind = next (20);
            const int note = 24 + next (80);
            if (kind < 10)      { d.noteOn (note, 1 + next (127), offset); held[note] = true; }
            else if (kind < 16) { d.noteOff (note, offset); held[note] = false; }
            else if (kind == 16) d.controller (64, next (2) * 127, offset);
            else if (kind == 17) d.pressure (next (128), offset);
            else if (p.wheels && kind == 18) d.controller (1, next (128), offset);
            else if (p.wheels && kind == 19) d.wheel (next (16384), offset);
        }

        if (d.numVoices() == 0 && d.midi.getNumEvents() == 0)
            voiceless += p.block;
        d.block (p.block);
        for (int ch = 0; ch < 2; ++ch)
            out.bytes (d.output.getReadPointer (ch), sizeof (float) * static_cast<size_t> (p.block));
    }
    return { out.h, stateDigest (*d.organ), static_cast<double> (voiceless) / p.rate };
}

const Performance performances[] = {
    { "44.1 kHz, 512, pressure in rests", 44100, 512, 512, 1u, 24.0, true, true,
      0x42f5c7c36d1df229ull, 0x31727a9023aaca95ull },
    { "48 kHz, 256, rests without pressure", 48000, 256, 256, 2u, 20.0, false, false,
      0x3b90cd7e430b1c79ull, 0xfa233191247c88d2ull },
    { "96 kHz, 1024, pressure and wheels", 96000, 1024, 1024, 3u, 16.0, true, true,
      0x11adec29a04f5425ull, 0x5ad6649eed6de373ull },
    { "44.1 kHz, blocks of 1", 44100, 1, 1, 4u, 6.0, true, true,
      0xfc6b7ec01ab849f9ull, 0x8244ce1db9b5966bull },
    { "44.1 kHz, blocks of 7", 44100, 7, 7, 5u, 8.0, true, true,
      0x24f84e9011356875ull, 0xfae3bae98871a747ull },
    { "48 kHz, 4096-sample blocks on a 512-sample preparation (slices)", 48000, 512, 4096, 6u, 20.0, true, true,
      0x4a11e020eb60f1b1ull, 0xf912eff322fdff94ull },
    { "44.1 kHz, 8192-sample blocks", 44100, 8192, 8192, 7u, 20.0, true, false,
      0x79f2d1e2721dce55ull, 0x4510f4836c7c95b7ull },
};
} // namespace

/** Forces a voice path for one scope; the default (the widest the CPU has) comes back after. */
struct ForcedVoicePath
{
    explicit ForcedVoicePath (VoiceRenderPath path) { forceVoiceRenderPath (path); }
    ~ForcedVoicePath() { forceVoiceRenderPath (VoiceRenderPath::automatic); }
};

// Every voice path: one voice at a time, and the SSE2 and AVX lanes (where the CPU has AVX).
TEST (RenderEquivalence, longPerformancesMatchThePerSampleRenderingOnEveryPath)
{
    const bool print = std::getenv ("VORLANE_PRINT_DIGESTS") != nullptr;
    const struct { VoiceRenderPath path; const char* name; } paths[] = {
        { VoiceRenderPath::scalar, "scalar" }, { VoiceRenderPath::sse2, "SSE2 lanes" }, { VoiceRenderPath::avx, "AVX lanes" },
    };
    for (const auto& path : paths)
    {
        if (! voiceLanePathSupported (path.path))
        {
            std::printf ("RenderEquivalence: this CPU has no AVX; the %s are not run\n", path.name);
            continue;
        }
        const ForcedVoicePath forced (path.path);
        for (const auto& p : performances)
        {
            Rendered got {};
            onFreshThread ([&] { got = perform (p); });   // each case draws noise from the start
            if (print)
            {
                std::printf ("%s, %s: 0x%016llxull, 0x%016llxull (%.1f s without voices)\n", path.name, p.name,
                             static_cast<unsigned long long> (got.output), static_cast<unsigned long long> (got.state),
                             got.voicelessSeconds);
                continue;
            }
            EXPECT_EQ (got.output, p.outputDigest) << path.name << ", " << p.name << ": output";
            EXPECT_EQ (got.state, p.stateDigest) << path.name << ", " << p.name << ": final state";
            EXPECT_GT (got.voicelessSeconds, 1.0) << p.name << ": the rests must reach blocks without voices";
        }
    }
}
