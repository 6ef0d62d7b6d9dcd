// The output chain over the work buffer: overdrive, gain, compressor, high-pass, pressure glide and
// vibrato, with the shortcut for silent blocks. Audio thread, inside processLock; allocates nothing.
#include "engine/VorlaneOrgan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
    constexpr float oneOver127 = 1.0f / 127.0f;   // bits 0x3c010204
    constexpr float oneThird = 1.0f / 3.0f;       // bits 0x3eaaaaab
    constexpr float glideStep = 0.02f;            // bits 0x3ca3d70a: share of the distance per sample
    constexpr float vibratoDepthSeconds = 0.0005f;   // bits 0x3a03126f: 0.5 ms peak to peak
    constexpr float vibratoCentreSeconds = 0.04f;    // bits 0x3d23d70a: 40 ms
    constexpr float compressorAttackSeconds = 0.005f;  // bits 0x3ba3d70a: 220 samples at 44100, 239 at 48000
    constexpr float compressorReleaseSeconds = 0.05f;  // bits 0x3d4ccccd
    constexpr float modWheelMix = 0.66f;          // bits 0x3f28f5c3

    /** Cut towards zero; 0 outside int's range (or NaN), where a plain cast would be undefined. */
    int truncateToInt (double x) noexcept
    {
        if (! (x > -2147483649.0 && x < 2147483648.0))
            return 0;
        return static_cast<int> (x);
    }

    /** The histories and compressor state that a quiet stretch must leave exactly as they were. */
    struct ChainStageState
    {
        double h[18];
        float envelope;
        int32_t state;

        explicit ChainStageState (const VorlaneOrgan& o) noexcept
        {
            const DSPModule_BiQuadFilterBase* filters[] = { &o.outputOverdrive.inputFilter, &o.outputOverdrive.toneFilter, &o.outputHighPass };
            for (int f = 0; f < 3; ++f)
            {
                const double v[] = { filters[f]->x0, filters[f]->x1, filters[f]->x2, filters[f]->y0, filters[f]->y1, filters[f]->y2 };
                std::memcpy (h + 6 * f, v, sizeof (v));
            }
            envelope = o.outputCompressor.envelope;
            state = o.outputCompressor.state;
        }

        bool sameBits (const ChainStageState& other) const noexcept
        {
            return std::memcmp (h, other.h, sizeof (h)) == 0
                && std::memcmp (&envelope, &other.envelope, sizeof (envelope)) == 0
                && state == other.state;
        }
    };

    constexpr int maxQuietPeriod = 16;   // longest cycle of the stages' rest state looked for

    bool isFinite (float x) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        return (bits & 0x7f800000u) != 0x7f800000u;
    }

    /** Replaces every infinity and NaN in the block by +0.0. The test is one pass without
        branches on the data, so the common case costs a compare per sample. */
    void zeroNonFinite (float* data, int n) noexcept
    {
        bool allFinite = true;
        for (int i = 0; i < n; ++i)
            allFinite &= isFinite (data[i]);
        if (allFinite)
            return;
        for (int i = 0; i < n; ++i)
            if (! isFinite (data[i]))
                data[i] = 0.0f;
    }

    bool hasFiniteState (const DSPModule_BiQuadFilterBase& f) noexcept
    {
        return std::isfinite (f.x0) && std::isfinite (f.x1) && std::isfinite (f.x2)
            && std::isfinite (f.y0) && std::isfinite (f.y1) && std::isfinite (f.y2);
    }

    void clearHistory (DSPModule_BiQuadFilterBase& f) noexcept
    {
        f.x0 = f.x1 = f.x2 = f.y0 = f.y1 = f.y2 = 0.0;
    }

    void fillWith (float* data, int n, float value) noexcept
    {
        uint32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        if (bits == 0)
        {
            std::memset (data, 0, sizeof (float) * static_cast<size_t> (n));
            return;
        }
        std::fill_n (data, n, value);
    }
}

float VorlaneOrgan::runChainStages (float x)
{
    // The overdrive's settings were applied at the pass's start and stay as they are in it.
    float s = static_cast<float> (static_cast<double> (outputOverdrive.processSampleAsSet (x)) * 1.5);
    s = outputCompressor.processSample (s);
    return outputHighPass.processSample (s);
}

void VorlaneOrgan::runPressureGlide (float modWheel, double rate)
{
    // Exact comparison: once the target has moved, the rounded glide never quite arrives, so
    // it runs on every sample until the next prepareToProcess.
    if (pressureSmoothed != pressureTarget)
    {
        pressureSmoothed = static_cast<float> (static_cast<double> (pressureSmoothed)
                                               + (static_cast<double> (pressureTarget) - static_cast<double> (pressureSmoothed))
                                                     * static_cast<double> (glideStep));
        const double smoothed = static_cast<double> (pressureSmoothed);
        vibrato.setModulationRate (static_cast<float> ((smoothed * 0.25 + 1.0) * 5.0 / rate));
        vibrato.setMix (static_cast<float> (smoothed * static_cast<double> (oneThird)
                                            + static_cast<double> (modWheel) * static_cast<double> (modWheelMix)));
    }
}

bool VorlaneOrgan::pressureGlideHasSettled() const noexcept
{
    // A step that leaves pressureSmoothed as it is sets the rate and mix it set last.
    if (pressureSmoothed == pressureTarget)
        return true;
    const auto next = static_cast<float> (static_cast<double> (pressureSmoothed)
                                          + (static_cast<double> (pressureTarget) - static_cast<double> (pressureSmoothed))
                                                * static_cast<double> (glideStep));
    return std::memcmp (&next, &pressureSmoothed, sizeof (next)) == 0;
}

void VorlaneOrgan::resetNonFiniteChainStages() noexcept
{
    // A filter or compressor that once holds an infinity or NaN gives NaN (and, through the
    // clipper, silence) for ever after; such a stage starts again from rest.
    for (DSPModule_BiQuadFilterBase* f : { static_cast<DSPModule_BiQuadFilterBase*> (&outputOverdrive.inputFilter),
                                           static_cast<DSPModule_BiQuadFilterBase*> (&outputOverdrive.toneFilter),
                                           static_cast<DSPModule_BiQuadFilterBase*> (&outputHighPass) })
        if (! hasFiniteState (*f))
            clearHistory (*f);

    if (! isFinite (outputCompressor.envelope))
    {
        outputCompressor.envelope = 0.0f;
        outputCompressor.state = DSPModule_Compressor::idle;
    }
}

void VorlaneOrgan::runOutputChain (float* work, int numSamples, bool inputIsSilent)
{
    // An infinity or NaN from a voice would stay in the stages' histories; it goes in as silence.
    if (! inputIsSilent)
        zeroNonFinite (work, numSamples);
    runChainPass (work, numSamples, inputIsSilent);
    resetNonFiniteChainStages();
}

void VorlaneOrgan::runChainPass (float* work, int numSamples, bool inputIsSilent)
{
    const double rate = static_cast<double> (currentSampleRate);
    const float modWheel = static_cast<float> (static_cast<double> (controllerValues[1]) * static_cast<double> (oneOver127));

    outputHighPass.setQ (0.75f);
    outputHighPass.setFrequency (static_cast<float> (belowHalfTheRate (100.0 / rate)));

    vibrato.setModulationDepth (static_cast<float> (rate * static_cast<double> (vibratoDepthSeconds)));
    vibrato.setModulationCentre (static_cast<float> (rate * static_cast<double> (vibratoCentreSeconds)));
    vibrato.setMix (static_cast<float> (static_cast<double> (pressureSmoothed) * static_cast<double> (oneThird)));

    outputCompressor.setAttack (truncateToInt (rate * static_cast<double> (compressorAttackSeconds)));
    outputCompressor.setRelease (truncateToInt (rate * static_cast<double> (compressorReleaseSeconds)));
    outputCompressor.setRatio (4.0f);
    outputCompressor.setThreshold (0.95f);

    const double oneOverRate = 1.0 / rate;
    outputOverdrive.drive = 1.0f;
    outputOverdrive.outputGain = 3.0f;
    outputOverdrive.bandFrequency = static_cast<float> (belowHalfTheRate (1500.0 * oneOverRate));
    outputOverdrive.lowPassFrequency = static_cast<float> (belowHalfTheRate (8000.0 * oneOverRate));
    if (numSamples > 0)
        outputOverdrive.applySettings();   // what each sample's processSample would apply first

    int i = 0;
    if (inputIsSilent && numSamples > maxQuietPeriod + 1)
    {
        // A silent input (work is all +0.0 between blocks, and no voice has added to it). The
        // first samples go through as always. When, after p <= maxQuietPeriod of them, the
        // stages' histories and the compressor are back at exactly the state before (a decayed
        // filter ends at rest or in a cycle of a few denormal values) and every one of those p
        // samples gave the vibrato the same value z, then every later sample does the same.
        // Once the glide has settled and the vibrato reads only the run of z it has written, the
        // rest of the block is one repeated value; the stages are then run only as far as their
        // cycle needs to end where it would.
        const ChainStageState before (*this);
        const float z = runChainStages (work[0]);
        runPressureGlide (modWheel, rate);
        work[0] = vibrato.processSample (z);
        i = 1;

        int period = ChainStageState (*this).sameBits (before) ? 1 : 0;
        for (; period == 0 && i <= maxQuietPeriod; ++i)
        {
            const float s = runChainStages (work[i]);
            runPressureGlide (modWheel, rate);
            work[i] = vibrato.processSample (s);
            if (std::memcmp (&s, &z, sizeof (s)) != 0)
            {
                ++i;   // sample i is done; no quiet stretch in this block
                break;
            }
            if (ChainStageState (*this).sameBits (before))
                period = i + 1;
        }
        if (period > 0)
            i = period;   // the loop above stopped one sample later

        for (; period > 0 && i < numSamples; ++i)
        {
            if (pressureGlideHasSettled() && vibrato.canRepeatSample (z))
            {
                const int rest = numSamples - i;
                for (int k = 0; k < rest % period; ++k)
                    (void) runChainStages (0.0f);   // gives z again, by the cycle
                fillWith (work + i, rest, vibrato.repeatSample (z, rest));
                return;
            }
            runChainStages (work[i]);
            runPressureGlide (modWheel, rate);
            work[i] = vibrato.processSample (z);
        }
    }

    for (; i < numSamples; ++i)
    {
        const float s = runChainStages (work[i]);
        runPressureGlide (modWheel, rate);
        work[i] = vibrato.processSample (s);
    }
}
