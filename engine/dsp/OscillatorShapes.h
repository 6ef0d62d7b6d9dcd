#pragma once

#include <cstdint>

// Waveform shapes: one cycle of a waveform as a function of phase in cycles, sampled into a table
// of floats once a sample rate is given. Oscillators read the table with linear interpolation.
//
// Threads: a shape's table changes only in setSampleRate, which runs while no block renders (the
// processor's prepare, or static initialisation for sharedPureSine); blocks read it on the audio
// thread. setSampleRate must never run while another thread reads that shape.
// Shapes own their table and cannot be copied. The destructor is not virtual: shapes are
// destroyed as the concrete objects that hold them, never through a pointer to the base.

class OscillatorShape_Base
{
public:
    /** tableSize = trunc (rate * tableStepsPerHz). The float nearest 0.02 (bits 0x3ca3d70a) lies just
        below it, so a multiple of 50 Hz gets one step less than rate / 50 (44100 Hz -> 881). */
    static constexpr float tableStepsPerHz = 0.02f;

    OscillatorShape_Base() = default;
    ~OscillatorShape_Base();
    OscillatorShape_Base (const OscillatorShape_Base&) = delete;
    OscillatorShape_Base& operator= (const OscillatorShape_Base&) = delete;

    /** Builds the table for a rate in Hz; the same rate with a table present changes nothing (any
        random content stays). A rate below 51 Hz gives no whole step: the shape then keeps no
        table, and readers compute the waveform directly. May allocate: never on the audio thread. */
    virtual void setSampleRate (std::int32_t newSampleRate);

    /** The waveform at a phase in cycles. The base gives 0. */
    virtual float getValueAtPhase (float phase);

    /** Samples getValueAtPhase at accumulated single-precision steps of 1 / tableSize; the last
        entry is a fresh evaluation at phase 0. Does nothing without a rate or a table. */
    void fillTable();

    /** Interpolated read at any finite phase (wrapped into [0, 1)); computes the waveform directly
        when there is no table. Reads only; any thread, as long as the table does not change. */
    float lookupValue (float phase);

    std::int32_t sampleRate = 0;   // Hz the table was built for; 0 until the first setSampleRate
    float* table = nullptr;        // tableSize + 1 floats, owned; null without a table
    std::int32_t tableSize = 0;    // steps per cycle; 0 while there is no table
};

/** The exact sine, sin (phase * 6.28318530717958) in double precision. */
class OscillatorShape_PureSine : public OscillatorShape_Base
{
public:
    /** Builds its table at once, for 192000 Hz (3839 steps). */
    OscillatorShape_PureSine();
    float getValueAtPhase (float phase) override;
};

/** The module-wide sine, built during static initialisation and read-only afterwards; every shape
    that needs a sine value reads it here through lookupValue, from any thread. */
extern OscillatorShape_PureSine sharedPureSine;

/** The shared sine with a random amplitude jitter of at most 0.5 %, only ever lowering the level.
    The jitter is drawn per entry when the table is built and then frozen until the next rate. */
class OscillatorShape_Sine : public OscillatorShape_Base
{
public:
    /** Float nearest 0.005 (bits 0x3ba3d70a): the depth of the jitter. */
    static constexpr float jitterDepth = 0.005f;

    float getValueAtPhase (float phase) override;
};

/** A signed mix of harmonics 2 to 15 of the shared sine, weight 1 / (i * i), negative where
    i mod 4 = 3; no fundamental. Peaks near +-0.347. */
class OscillatorShape_OddHarmonics : public OscillatorShape_Base
{
public:
    float getValueAtPhase (float phase) override;
};
