// MIDI intake: the envelope lengths a note-on gives, retrigger, note-off, the pedal and the
// modulation wheel's release code, all-notes-off, pressure, the wheel and the controller table.
#include "OrganFixture.h"

namespace
{
    // Checks what the MIDI intake does to the organ's voices and stored values. Events queue in
    // the driver's buffer, intake() hands that buffer to processMidi, and the tests then read the
    // voices, their envelopes and the controller table directly. Where time has to pass, block()
    // moves the voices' ages on. Release times are counted as age plus event offset, so the order
    // of queueing, intake and block decides the expected numbers.
    struct Lengths { int attack, decay, release; };

    // Sustain 0, split 0.25 and not yet released hold for the three envelopes of a new voice, so
    // just the lengths are passed in.
    void expectEnvelope (const DSPModule_ADSR& e, Lengths want, const char* which, const char* why)
    {
        EXPECT_EQ (e.attackSamples, want.attack) << which << ": " << why;
        EXPECT_EQ (e.decaySamples, want.decay) << which << ": " << why;
        EXPECT_EQ (e.sustainLevel, 0.0f) << which << ": " << why;
        EXPECT_EQ (e.releaseSamples, want.release) << which << ": " << why;
        EXPECT_EQ (e.decaySplit, 0.25f) << which << ": " << why;
        EXPECT_FALSE (e.isReleased) << which << ": " << why;
    }
}

TEST (MidiIntake, newVoiceEnvelopeLengthsMatchTheWorkedTable)
{
    // Here attack is the third envelope's set of lengths, not an attack time. The harmonic decay
    // is 0.3 of the main decay, cut to whole samples: 0.3 * 253488 = 76046.4 gives 76046. With the
    // pedal up the releases last 0.1, 0.03 and 0.02 seconds, which at 44100 Hz is 4410, 1323 and
    // 882.
    struct Case { double rate; int note, velocity; bool pedal; Lengths main, harmonic, attack; const char* why; };
    const Case cases[] = {
        { 44100, 60, 100, false, { 314, 253488, 4410 }, { 41, 76046, 1323 }, { 0, 8820, 882 }, "pedal up; 882 needs 0.0002 as 0x3951b718" },
        { 44100, 60, 100, true,  { 314, 367384, 79605 }, { 41, 110215, 45315 }, { 0, 8820, 15921 }, "pedal down: long decay and releases" },
        { 44100, 60, 127, false, { 220, 253488, 4410 }, { 13, 76046, 1323 }, { 0, 8820, 882 }, "full velocity: shortest attacks" },
        { 44100, 0, 64, false,   { 439, 441000, 4410 }, { 78, 132300, 1323 }, { 0, 8820, 882 }, "note 0: the ten-second decay" },
        { 48000, 60, 100, false, { 342, 275905, 4800 }, { 45, 82771, 1440 }, { 0, 9600, 960 }, "48 kHz" },
    };

    for (const auto& c : cases)
    {
        OrganDriver d;
        d.prepare (c.rate, 512);
        // The pedal has to be queued ahead of the note: both events sit at offset 0, and the
        // note-on takes its decay and release lengths from the controller 64 value stored by then.
        if (c.pedal)
            d.controller (64, 127);
        d.noteOn (c.note, c.velocity, 7);
        d.intake();

        ASSERT_EQ (d.numVoices(), 1) << c.why;
        const OrganVoice& v = d.voice (0);
        expectEnvelope (v.mainEnvelope, c.main, "main", c.why);
        expectEnvelope (v.harmonicEnvelope, c.harmonic, "harmonic", c.why);
        expectEnvelope (v.attackEnvelope, c.attack, "attack", c.why);
        EXPECT_EQ (v.sustained, c.pedal) << c.why;
        EXPECT_EQ (v.startOffset, 7) << c.why;
        // 513 is blockSize + 1, beyond the block's last sample at 511, so it stands for a voice
        // with no release due in this block.
        EXPECT_EQ (v.releaseOffset, 513) << c.why;
        EXPECT_EQ (v.age, 0) << c.why;
        EXPECT_EQ (v.noteMessage.getNoteNumber(), c.note) << c.why;
        EXPECT_EQ (v.noteMessage.getVelocity(), c.velocity) << c.why;
        EXPECT_EQ (v.sineOscillator.sampleRate, (int) c.rate) << c.why;
        for (const auto& p : v.partialOscillators)
            EXPECT_EQ (p.sampleRate, (int) c.rate) << c.why;
        EXPECT_EQ (d.midi.getNumEvents(), 0) << "the buffer is emptied";
    }
}

TEST (MidiIntake, releaseLengthsSetOnSoundingVoices)
{
    // Lengths is reused with another meaning: its fields hold the release lengths of the main,
    // harmonic and attack envelopes, in that order. A float just below its decimal loses a sample
    // when the product is cut: 44100 * 0.02f is about 881.99998, so lifting the pedal gives 881
    // where a new note has 882.
    struct Case { double rate; Lengths retrigger, lifted, pressed; };
    const Case cases[] = {
        { 44100, { 2205, 2205, 440 }, { 4410, 1322, 881 }, { 79605, 23881, 15921 } },
        { 48000, { 2400, 2400, 479 }, { 4800, 1439, 959 }, { 86645, 25993, 17329 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        {
            // Retrigger: 0.01 as 0x3c23d70a gives 440 (not 441) at 44100 Hz.
            OrganDriver d;
            d.prepare (c.rate, 512);
            d.noteOn (60, 100);
            d.noteOn (60, 100, 20);
            d.intake();
            ASSERT_EQ (d.numVoices(), 2);
            const OrganVoice& first = d.voice (0);
            EXPECT_EQ (first.mainEnvelope.releaseSamples, c.retrigger.attack);
            EXPECT_EQ (first.harmonicEnvelope.releaseSamples, c.retrigger.decay);
            EXPECT_EQ (first.attackEnvelope.releaseSamples, c.retrigger.release);
            EXPECT_TRUE (first.mainEnvelope.isReleased && first.harmonicEnvelope.isReleased && first.attackEnvelope.isReleased);
            EXPECT_EQ (first.mainEnvelope.releaseStart, 20);
            EXPECT_EQ (first.releaseOffset, 20);
            EXPECT_FALSE (d.voice (1).mainEnvelope.isReleased) << "the new voice sounds";
        }
        {
            // Pedal pressed over a sounding note, then lifted: 0.03 gives 1322, not 1323.
            OrganDriver d;
            d.prepare (c.rate, 512);
            d.noteOn (60, 100);
            d.controller (64, 1, 5);   // any value above 0 is down
            d.intake();
            const OrganVoice& v = d.voice (0);
            EXPECT_TRUE (v.sustained);
            EXPECT_EQ (v.mainEnvelope.releaseSamples, c.pressed.attack);
            // Pressing the pedal over a sounding note gives the harmonic envelope 23881 at 44100
            // Hz, not the 45315 that a note started with the pedal down gets.
            EXPECT_EQ (v.harmonicEnvelope.releaseSamples, c.pressed.decay);
            EXPECT_EQ (v.attackEnvelope.releaseSamples, c.pressed.release);
            EXPECT_FALSE (v.mainEnvelope.isReleased) << "a held voice is not released by the pedal";

            d.controller (64, 0, 9);
            d.intake();
            EXPECT_FALSE (v.sustained);
            EXPECT_EQ (v.mainEnvelope.releaseSamples, c.lifted.attack);
            EXPECT_EQ (v.harmonicEnvelope.releaseSamples, c.lifted.decay);
            EXPECT_EQ (v.attackEnvelope.releaseSamples, c.lifted.release);
        }
    }
}

// Voices stay in the order of their note-ons, so voices 0, 2 and 3 play note 60 and voice 1 plays
// note 62. A retrigger goes to the first matching voice even when that one is already releasing.
TEST (MidiIntake, retriggerReleasesOnlyTheOldestVoiceAndNoteOffReleasesAll)
{
    OrganDriver d;
    d.prepare (44100, 512);
    d.noteOn (60, 100);
    d.noteOn (62, 90);
    d.noteOn (60, 100, 10);
    d.noteOn (60, 100, 30);   // releases the first voice again, not the second
    d.intake();

    ASSERT_EQ (d.numVoices(), 4);
    EXPECT_EQ (d.voice (0).mainEnvelope.releaseStart, 30) << "the oldest voice of the note, restarted";
    EXPECT_TRUE (d.voice (0).mainEnvelope.wasReleasedBefore);
    EXPECT_FALSE (d.voice (1).mainEnvelope.isReleased) << "another note is untouched";
    EXPECT_FALSE (d.voice (2).mainEnvelope.isReleased) << "younger voices of the note keep sounding";
    EXPECT_FALSE (d.voice (3).mainEnvelope.isReleased);

    // Voice 0 outlives this block: its retrigger release of 2205 samples from time 30 runs well
    // past 512.
    d.block (512);   // ages become 512
    d.noteOff (60, 100);
    d.noteOff (61, 100);   // matches nothing
    d.intake();
    for (int i : { 0, 2, 3 })
    {
        EXPECT_EQ (d.voice (i).releaseOffset, 100) << "voice " << i;
        EXPECT_EQ (d.voice (i).mainEnvelope.releaseStart, 612) << "release at age + offset, voice " << i;
        EXPECT_EQ (d.voice (i).attackEnvelope.releaseStart, 612);
    }
    EXPECT_EQ (d.voice (2).mainEnvelope.releaseSamples, 4410) << "note-off keeps the lengths the voice carries";
    EXPECT_FALSE (d.voice (1).mainEnvelope.isReleased);
}

TEST (MidiIntake, velocityZeroIsANoteOffAndALateOffsetStartsAtZero)
{
    OrganDriver d;
    d.prepare (44100, 512);
    d.noteOn (64, 80, 10);
    // Status 0x93 is a note-on for channel 4 with velocity 0. It still releases the note started
    // on channel 1, so notes are matched by number and not by channel.
    d.midi.addEvent (juce::MidiMessage (0x93, 64, 0, 0.0), 100);   // any channel
    d.noteOn (67, 80, 600);                                          // beyond blockSize + 1
    d.intake();

    ASSERT_EQ (d.numVoices(), 2);
    EXPECT_EQ (d.voice (0).startOffset, 10);
    EXPECT_EQ (d.voice (0).releaseOffset, 100);
    EXPECT_EQ (d.voice (0).mainEnvelope.releaseStart, 100);
    EXPECT_EQ (d.voice (1).startOffset, 0) << "an offset past blockSize + 1 starts the voice at 0";
}

// On voices already sounding, both controllers rewrite the release lengths and, for a voice in
// release, restart the fade from its current level. They differ for new notes.
TEST (MidiIntake, pedalAndModWheelShareTheReleaseCode)
{
    struct Case { int number; int down; const char* why; };
    const Case cases[] = { { 64, 127, "the pedal" }, { 1, 10, "the modulation wheel acts as the pedal" } };

    for (const auto& c : cases)
    {
        OrganDriver d;
        d.prepare (44100, 512);
        d.noteOn (60, 100);
        d.block (512);
        d.noteOff (60, 0);   // released at 512 with 4410 samples
        d.block (512);
        const OrganVoice& v = d.voice (0);
        // Read before the press, because the level depends on the release length that the press
        // replaces. At 1124 the voice is 1124 - 512 = 612 samples into its 4410-sample release.
        const float before = v.mainEnvelope.getLevelAt (1124);

        // Pressing while the release runs continues from the level reached at 1024 + 100.
        d.controller (c.number, c.down, 100);
        d.intake();
        EXPECT_TRUE (v.sustained) << c.why;
        EXPECT_EQ (v.mainEnvelope.releaseStart, 1124) << c.why;
        EXPECT_EQ (v.mainEnvelope.releaseLevel, before) << c.why << ": the level under the old length";
        EXPECT_EQ (v.mainEnvelope.releaseSamples, 79605) << c.why;
        EXPECT_EQ (d.organ->controllerValues[c.number], c.down) << c.why;

        // A note started now takes its times from controller 64 alone.
        d.noteOn (72, 100);
        d.intake();
        // With the wheel at 10 the stored value of controller 64 is still 0, so the new voice is
        // not sustained.
        EXPECT_EQ (d.voice (1).sustained, c.number == 64) << c.why;
    }
}

// These two messages remove voices outright instead of releasing them, so the count is 0 straight
// after the intake, even with the event at offset 300.
TEST (MidiIntake, allNotesOffAndAllSoundOffDeleteEveryVoice)
{
    for (int number : { 123, 120 })
    {
        OrganDriver d;
        d.prepare (44100, 512);
        // The seed of 5 differs from the value 0 sent below, so a write to the table would show.
        d.organ->controllerValues[number] = 5;
        d.noteOn (60, 100);
        d.noteOn (64, 100);
        d.controller (number, 0, 300);
        d.intake();
        EXPECT_EQ (d.numVoices(), 0) << number;
        EXPECT_EQ (d.organ->controllerValues[number], 5) << "the table is not written, " << number;
    }
}

TEST (MidiIntake, pressureWheelAndControllerValues)
{
    // The 14-bit wheel value maps to (wheel - 8192) / 8192, so 0 reaches exactly -1 but the top
    // value stops one step short of 1.
    struct Case { int wheel; float bend; const char* why; };
    const Case wheels[] = {
        { 8192, 0.0f, "centre" },
        { 0, -1.0f, "fully down" },
        { 16383, 0.99987793f, "fully up: 8191/8192" },
    };

    OrganDriver d;
    d.prepare (44100, 512);
    for (const auto& c : wheels)
    {
        d.wheel (c.wheel);
        d.intake();
        EXPECT_EQ (d.organ->pitchBend, c.bend) << c.why;
    }

    d.pressure (127);
    d.intake();
    EXPECT_EQ (d.organ->pressureTarget, 1.0f);
    d.pressure (64);
    d.intake();
    EXPECT_EQ (d.organ->pressureTarget, 0.503937f);

    d.controller (7, 99);
    d.intake();
    EXPECT_EQ (d.organ->controllerValues[7], 99);

    // Not MIDI: a controller number byte of 128 or more writes nothing.
    const std::vector<int> before (std::begin (d.organ->controllerValues), std::end (d.organ->controllerValues));
    const juce::uint8 bad[] = { 0xb0, 200, 55 };
    d.midi.addEvent (bad, 3, 0);
    d.intake();
    // The whole table is compared, so a write folded back into range, such as 200 & 127 = 72,
    // would show too.
    EXPECT_EQ (std::vector<int> (std::begin (d.organ->controllerValues), std::end (d.organ->controllerValues)), before);
    EXPECT_EQ (d.midi.getNumEvents(), 0);
}
