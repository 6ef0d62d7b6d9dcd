// Block rendering: voices into the work buffer, the output chain over it (in
// VorlaneOrganOutputChain.cpp), the outputs, then the removal of finished voices. Audio thread,
// inside processLock; allocates only where a voice starts or ends.
#include "engine/VorlaneOrgan.h"

#include "engine/VoiceLanes.h"
#include "engine/dsp/RandomSource.h"

#include <cstdint>
#include <cstring>

namespace
{
    constexpr float silenceLevel = 0.001f;        // bits 0x3a83126f: a released voice below it is finished
    constexpr float gateLevel = voiceGateLevel;
    constexpr float thumpLevel = voiceThumpLevel;
}

void VorlaneOrgan::processAudioBlock (const SampleBuffer&, SampleBuffer& output,
                                      bool accumulateOutput, MidiEventBuffer& midiMessages)
{
    const int numSamples = output.getNumSamples();

    if (workBuffer == nullptr)   // never prepared, or stopped
    {
        if (! accumulateOutput)
            output.clear();
        return;
    }

    if (! editorHooked && activeEditor != nullptr)
    {
        hookUpEditor();
        editorHooked = true;
    }

    // Slices never exceed the host's announced block size either, so that a note-on's offset
    // stays below a held voice's release offset (that size + 1). (The buffer can be longer after
    // a resume with a smaller block size at the same rate.)
    int sliceSize = workBuffer->getNumSamples();
    if (blockSize > 0 && blockSize < sliceSize)
        sliceSize = blockSize;

    if (numSamples <= sliceSize)
    {
        processSlice (output, 0, numSamples, accumulateOutput, midiMessages);
        return;
    }

    // A longer block: slices of sliceSize, each with its own events
    // at offsets relative to the slice; events past the block's end go to the last slice.
    auto event = midiMessages.cbegin();
    const auto lastEvent = midiMessages.cend();

    for (int start = 0; start < numSamples; start += sliceSize)
    {
        const int length = juce::jmin (sliceSize, numSamples - start);
        const bool isLastSlice = start + length >= numSamples;

        sliceMidi.clear();
        for (; event != lastEvent; ++event)
        {
            const auto e = *event;
            if (! isLastSlice && e.samplePosition >= start + length)
                break;
            sliceMidi.addEvent (e.data, e.numBytes, e.samplePosition - start);
        }

        processSlice (output, start, length, accumulateOutput, sliceMidi);
    }

    midiMessages.clear();
}

void VorlaneOrgan::processSlice (SampleBuffer& output, int startSample, int numSamples,
                                 bool accumulateOutput, MidiEventBuffer& midi)
{
    processMidi (midi);

    float* work = workBuffer->getSampleData (0);
    const int count = voices.size();   // includes the voices this MIDI started
    renderVoices (work, numSamples);

    runOutputChain (work, numSamples, count == 0);

    const int numOutputs = juce::jmin (2, output.getNumChannels());
    float* out0 = numOutputs > 0 ? output.getSampleData (0, startSample) : nullptr;
    float* out1 = numOutputs > 1 ? output.getSampleData (1, startSample) : nullptr;

    // Channel 1 before channel 0, as one loop per channel (the same sums, element by element).
    for (float* out : { out1, out0 })
    {
        if (out == nullptr)
            continue;
        if (accumulateOutput)
            for (int i = 0; i < numSamples; ++i)
                out[i] = out[i] + work[i];
        else
            std::memcpy (out, work, sizeof (float) * static_cast<size_t> (numSamples));
    }
    std::memset (work, 0, sizeof (float) * static_cast<size_t> (numSamples));   // all +0.0f

    // Released voices whose main and attack envelopes have fallen silent at the start of the
    // next block. Every release (note-off, retrigger) starts the main envelope's, so that is the
    // test of a release, not releaseOffset < numSamples: a held voice's releaseOffset is the
    // block size + 1 of its note-on, which a block after a resume with a larger size exceeds;
    // and a release at an offset this block does not reach still counts.
    int i = 0;
    while (i < voices.size())
    {
        OrganVoice& v = *voices[i];
        if (v.mainEnvelope.isReleased
            && v.mainEnvelope.getLevelAt (v.age) < silenceLevel
            && v.attackEnvelope.getLevelAt (v.age) < silenceLevel)
            voices.removeAndDelete (i);
        else
            ++i;
    }
}

VoiceBlockSetup VorlaneOrgan::setUpVoice (OrganVoice& voice)
{
    const int n = voice.noteMessage.getNoteNumber();
    const int vel = voice.noteMessage.getVelocity();
    const double rate = static_cast<double> (currentSampleRate);

    const OrganVoiceBlockSettings s = computeVoiceBlockSettings (n, vel, pitchBend);

    voice.sineOscillator.shape = &sineShape;
    voice.harmonicOscillator.shape = &oddHarmonicsShape;
    for (auto& partial : voice.partialOscillators)
        partial.shape = &sineShape;

    voice.sineOscillator.setFrequency (static_cast<double> (s.frequency));
    voice.harmonicOscillator.setFrequency (static_cast<double> (s.frequency));
    for (int k = 0; k < 4; ++k)
        voice.partialOscillators[k].setFrequency (static_cast<double> (s.partialFrequency[k]));

    VoiceBlockSetup setup;
    setup.relativeCutoff = belowHalfTheRate (static_cast<double> (s.cutoff) / rate);
    voice.toneLowPass.setFrequencyUnclamped (static_cast<float> (setup.relativeCutoff));
    voice.toneLowPass.setQ (toneLowPassQ);
    voice.partialHighPass.setFrequencyUnclamped (static_cast<float> (belowHalfTheRate (3500.0 / rate)));
    voice.partialHighPass.setQ (0.5f);
    voice.partialLowPass.setFrequencyUnclamped (static_cast<float> (belowHalfTheRate ((static_cast<double> (s.cutoff) + 6000.0) / rate)));
    voice.partialLowPass.setQ (0.7f);
    voice.thumpBandPass.setFrequency (static_cast<float> (belowHalfTheRate (70.0 / rate)));
    voice.thumpBandPass.setQ (0.2f);   // bandwidth in octaves

    setup.bodyGain = static_cast<double> (s.bodyGain);
    setup.outGain = static_cast<double> (s.outGain);
    for (int k = 0; k < 4; ++k)
        setup.partialAmplitude[k] = static_cast<double> (s.partialAmplitude[k]);
    setup.bodyDivisor = s.bodyDivisor;
    std::uint32_t a2Bits;
    std::memcpy (&a2Bits, &s.partialAmplitude[2], sizeof (a2Bits));
    setup.partial2Silent = a2Bits == 0;   // +0.0f; every table sample is finite
    voice.lastSetup = { true, n, vel, pitchBend, rate, setup };
    return setup;
}

void VorlaneOrgan::renderVoice (OrganVoice& voice, float* work, int numSamples)
{
    renderVoiceScalar (voice, setUpVoice (voice), work, numSamples);
}

void VorlaneOrgan::renderVoiceScalar (OrganVoice& voice, const VoiceBlockSetup& setup, float* work, int numSamples)
{
    const double relativeCutoff = setup.relativeCutoff;
    const double bodyGain = setup.bodyGain;
    const double outGain = setup.outGain;
    const double a0 = setup.partialAmplitude[0];
    const double a1 = setup.partialAmplitude[1];
    const double a2 = setup.partialAmplitude[2];
    const double a3 = setup.partialAmplitude[3];
    const double bodyDivisor = setup.bodyDivisor;
    const bool partial2Silent = setup.partial2Silent;

    // The loop works on local copies, written back after it: stores into work and into the
    // oscillators' phases could otherwise alias the envelopes' and filters' fields, and every
    // sample would reload and recompute what stays fixed for the block. Same operations, same order.
    const DSPModule_ADSRLevels mainEnvelope (voice.mainEnvelope);
    const DSPModule_ADSRLevels harmonicEnvelope (voice.harmonicEnvelope);
    const DSPModule_ADSRLevels attackEnvelope (voice.attackEnvelope);
    ShapeOscillator sineOscillator = voice.sineOscillator;
    ShapeOscillator harmonicOscillator = voice.harmonicOscillator;
    ShapeOscillator partials[4] = { voice.partialOscillators[0], voice.partialOscillators[1],
                                    voice.partialOscillators[2], voice.partialOscillators[3] };
    DSPModule_LowPassFilter toneLowPass = voice.toneLowPass;
    DSPModule_LowPassFilter partialLowPass = voice.partialLowPass;
    DSPModule_HighPassFilter partialHighPass = voice.partialHighPass;
    DSPModule_BandPassFilter thumpBandPass = voice.thumpBandPass;

    std::uint32_t& noiseState = randomGeneratorState();   // this thread's, looked up once

    // Both shapes have their tables once prepared for any rate from 51 Hz; then the oscillators
    // read them without checking per sample.
    const float* const sineTable = sineShape.table;
    const std::int32_t sineSize = sineShape.tableSize;
    const float* const harmonicTable = oddHarmonicsShape.table;
    const std::int32_t harmonicSize = oddHarmonicsShape.tableSize;
    const bool tablesReady = sineTable != nullptr && harmonicTable != nullptr;
    auto next = [tablesReady] (ShapeOscillator& o, const float* table, std::int32_t size)
    {
        return tablesReady ? o.getNextTableSample (table, size) : o.getNextSample();
    };

    int j = voice.startOffset;
    std::int64_t t = voice.age;
    for (; j < numSamples; ++j, ++t)
    {
        const double e1 = static_cast<double> (mainEnvelope.at (t));
        const double e2 = static_cast<double> (harmonicEnvelope.at (t));

        // The harmonic oscillator advances first; its product is rounded before the sum.
        const float harmonicPart = static_cast<float> (static_cast<double> (next (harmonicOscillator, harmonicTable, harmonicSize)) * e2 * bodyGain);
        const float body = static_cast<float> (static_cast<double> (harmonicPart)
                                               + static_cast<double> (next (sineOscillator, sineTable, sineSize)) * e1 * 0.5);
        float x = static_cast<float> (static_cast<double> (body) / bodyDivisor);

        float h = 0.0f;
        const float e3 = attackEnvelope.at (t);

        if (e3 > gateLevel)
        {
            // Partials advance and sum from the highest down; each running sum is a float, while
            // the last one goes unrounded into the product with the envelope.
            const double p3 = static_cast<double> (next (partials[3], sineTable, sineSize));
            float sum = static_cast<float> (p3 * a3);
            // Partial 2's amplitude is +0.0: its product is a zero, which leaves a non-zero sum
            // exactly as it is, so only then its sample is not read (its phase still moves).
            if (partial2Silent && sum != 0.0f)
            {
                partials[2].advancePhase();
            }
            else
            {
                const double p2 = static_cast<double> (next (partials[2], sineTable, sineSize));
                sum = static_cast<float> (p2 * a2 + static_cast<double> (sum));
            }
            const double p1 = static_cast<double> (next (partials[1], sineTable, sineSize));
            sum = static_cast<float> (p1 * a1 + static_cast<double> (sum));
            const double p0 = static_cast<double> (next (partials[0], sineTable, sineSize));
            h = static_cast<float> ((p0 * a0 + static_cast<double> (sum)) * static_cast<double> (e3));

            h = partialHighPass.processSample (partialLowPass.processSample (h));

            const float noise = static_cast<float> (static_cast<double> (randomUnitFrom (noiseState)) * static_cast<double> (e3)
                                                    * static_cast<double> (thumpLevel));
            x = static_cast<float> (static_cast<double> (thumpBandPass.processSample (noise)) + static_cast<double> (x));
        }

        // The cutoff follows the main envelope between half and all of the block's cutoff.
        toneLowPass.setFrequencyUnclamped (static_cast<float> ((e1 * 0.5 + 0.5) * relativeCutoff));

        work[j] = static_cast<float> (static_cast<double> (work[j])
                                      + (static_cast<double> (toneLowPass.processSample (x)) + static_cast<double> (h)) * outGain);
    }

    voice.sineOscillator = sineOscillator;
    voice.harmonicOscillator = harmonicOscillator;
    for (int k = 0; k < 4; ++k)
        voice.partialOscillators[k] = partials[k];
    voice.toneLowPass = toneLowPass;
    voice.partialLowPass = partialLowPass;
    voice.partialHighPass = partialHighPass;
    voice.thumpBandPass = thumpBandPass;
    voice.age += j;   // j is numSamples when the loop ran, startOffset when it did not
    voice.startOffset = 0;
}
