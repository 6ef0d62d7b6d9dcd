#pragma once
// Circular-buffer delay lines. Delay times are fractional sample counts held as floats, the LFO
// phase is in cycles and its rate in cycles per sample. Plain structures without virtual
// operations. setLength runs while no block is in progress (it allocates); every other operation
// runs on the audio thread and allocates nothing.

#include <cstdint>
#include <memory>

/** Buffer, delay time, write position and wet/dry mix; the base of the modulated line. The line
    owns its buffer, so it can be neither copied nor moved. */
struct DSPModule_DelayLine
{
    /** The two construction forms: standard (wet 0.2, dry 0.8) and fully wet (wet 1, dry 0). */
    enum class Form { standard, fullyWet };

    explicit DSPModule_DelayLine (Form form = Form::standard);

    DSPModule_DelayLine (const DSPModule_DelayLine&) = delete;
    DSPModule_DelayLine& operator= (const DSPModule_DelayLine&) = delete;

    /** Replaces the buffer with n zeros and rewinds the write position; keeps the delay, the gains
        and the LFO. Allocates: call it only while no block runs. A failed allocation propagates
        and leaves the line without a buffer. */
    void setLength (int n);

    /** Delay in samples; a value above `length` stores `length`. No lower limit (reads as 0). */
    void setDelay (float d);

    /** wetGain = w, dryGain = 1 - w. No range check. */
    void setMix (float w);

    float wetGain = 0.2f;
    float dryGain = 0.8f;
    float delaySamples = 50.0f;
    int32_t writeIndex = 0;           // next position written, 0 <= writeIndex < length
    std::unique_ptr<float[]> buffer;  // `length` samples, none before the first setLength
    int32_t length = 0;
    // The latest unbroken run of one bit pattern in the buffer: runLength samples ending just
    // before writeIndex all hold runBits (setLength: the whole buffer, +0.0f). Whoever writes
    // buffer directly must set runLength to 0 (repeatSample relies on it).
    uint32_t runBits = 0;
    int32_t runLength = 0;
};

/** A fully wet delay line whose delay a sine LFO sweeps: the engine's vibrato. */
struct DSPModule_ModulatedDelayLine : DSPModule_DelayLine
{
    DSPModule_ModulatedDelayLine();

    /** LFO rate in cycles per sample. */
    void setModulationRate (float r);
    /** Centre of the sweep in samples (the read adds one more sample). */
    void setModulationCentre (float c);
    /** Sweep width peak to peak in samples; a centre of exactly 0 becomes d / 2, so the delay
        sweeps from 1 to d + 1 samples. */
    void setModulationDepth (float d);

    /** One sample through the line [audio thread]. Needs a buffer of at least one sample. The
        LFO sets the delay only at write positions that are multiples of 10; the read comes
        before the write, so a delay of exactly 1 gives the previous input. */
    float processSample (float x);

    /** True when n samples of the constant x may go through repeatSample: x is finite and every
        read the sweep can make (any delay between modCentre + 1 -+ modDepth / 2, and the current
        one) falls inside the unbroken run of x most recently written. */
    bool canRepeatSample (float x) const;

    /** The same as n calls of processSample (x) while canRepeatSample (x) holds and the mix stays
        unchanged, without the reads: every one of them returns the value returned here. The
        buffer, writeIndex, modPhase and delaySamples end exactly as those calls leave them. */
    float repeatSample (float x, int n);

    float modDepth = 0.0f;
    float modCentre = 0.0f;
    float modPhaseOffset = 0.0f;  // cycles; nothing changes it
    float modPhase = 0.0f;        // cycles, kept below 1
    float modPhaseStep = 0.0f;    // cycles per sample


private:
    /** The LFO's delay at a phase, held at length. */
    float delayAtPhase (float phase) const;
    /** modPhase one sample on. */
    float nextPhase (float phase) const;
    /** How many steps from phase all add the same exact amount (0 or 1: take single steps). */
    int phaseStepsWithin (float phase) const;
    /** That amount. */
    double phaseGridStep (float phase) const;
};
