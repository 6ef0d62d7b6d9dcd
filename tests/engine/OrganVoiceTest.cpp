// The organ voice: its per-block set-up (pitch, bend, partials, gains), the per-sample loop's
// timing within a block, the gate of the partials and thump, and note 0 staying finite.
#include "OrganFixture.h"

namespace
{
    // Checks a voice from three sides: computeVoiceBlockSettings as a plain calculation,
    // renderVoice writing into a bare work buffer, and the list that owns the voices. The render
    // tests start one note through the MIDI intake and then call renderVoice block by block, past
    // the output chain, so the buffer holds that voice alone. Age, oscillator phases and filter
    // histories carry over between blocks, and the tests read them back. Note frequencies are
    // worked out in double and rounded to float once, which allows exact comparison.
    float noteHz (int note) { return (float) (440.0 * std::pow (2.0, (note - 69) / 12.0)); }
}

TEST (OrganVoiceSettings, note69AtFullVelocity)
{
    const auto s = computeVoiceBlockSettings (69, 127, 0.0f);
    EXPECT_EQ (s.frequency, 440.0f);
    EXPECT_EQ (s.velocityAmount, 1.0f);
    EXPECT_EQ (s.outGain, 1.0f / 3.0f);
    EXPECT_EQ (s.cutoff, 1010.0f);
    EXPECT_NEAR (s.bodyGain, (1.0 - 69.0 / 127.0) * (1.0 - 69.0 / 127.0) * 4.0, 1e-6);
    EXPECT_EQ (s.bodyDivisor, 2.15625);

    const auto soft = computeVoiceBlockSettings (69, 1, 0.0f);
    // 0.3 + 0.7 / 127 = 0.3055118, and the cutoff below is 10 + 1000 / 127 = 17.874016; at
    // velocity 127 the same sums give 1 and 1010.
    EXPECT_NEAR (soft.velocityAmount, 0.3055118, 1e-7);
    EXPECT_NEAR (soft.cutoff, 17.874016, 1e-5);
    EXPECT_GT (soft.partialAmplitude[0], 0.0f);
}

TEST (OrganVoiceSettings, pitchWheelDeadZoneAndSemitoneReach)
{
    struct Case { int wheel; const char* why; int compare; };   // compare: 0 equal 440, 1 above, -1 below
    // 81 / 8192 is 0.00989 and 82 / 8192 is 0.01001, so the edge of the dead zone lies between
    // them, on both sides of centre.
    const Case cases[] = {
        { 8192, "centre", 0 },
        { 8192 + 81, "81 steps up stay inside the dead zone", 0 },
        { 8192 - 81, "81 steps down stay inside the dead zone", 0 },
        { 8192 + 82, "82 steps up bend", 1 },
        { 8192 - 82, "82 steps down bend", -1 },
    };
    for (const auto& c : cases)
    {
        const float bend = (float) ((c.wheel - 8192) * (1.0 / 8192.0));
        const float f = computeVoiceBlockSettings (69, 100, bend).frequency;
        if (c.compare == 0) { EXPECT_EQ (f, 440.0f) << c.why; }
        if (c.compare > 0) { EXPECT_GT (f, 440.0f) << c.why; }
        if (c.compare < 0) { EXPECT_LT (f, 440.0f) << c.why; }
    }

    for (int note : { 1, 40, 69, 100, 126 })
    {
        EXPECT_EQ (computeVoiceBlockSettings (note, 100, -1.0f).frequency, noteHz (note - 1))
            << "wheel fully down gives exactly the semitone below note " << note;
        const float up = computeVoiceBlockSettings (note, 100, 8191.0f / 8192.0f).frequency;
        EXPECT_LT (up, noteHz (note + 1)) << note;
        // For note 69 the window runs from 465.72 to 466.16 Hz; the wheel's top value is
        // 8191/8192, so the full semitone is not reached.
        EXPECT_GT (up, noteHz (note + 1) - 0.001f * noteHz (note)) << "just under a semitone up, note " << note;
    }
}

TEST (OrganVoiceSettings, partialsAbove13000HzAreSilencedAndCapped)
{
    // capped[k] is the expected state of partial k. Partial 3 runs at 7.22 times the note: 1864.66
    // * 7.22 = 13462.8 Hz for note 94, which is over 13000, so its frequency is held at 13000 and
    // its amplitude set to 0.
    struct Case { int note; float bend; bool capped[4]; const char* why; };
    const Case cases[] = {
        { 93, 0.0f, { false, false, false, false }, "7.22 x note 93 is below 13 kHz" },
        { 94, 0.0f, { false, false, false, true }, "7.22 x note 94 = 13462.8 Hz" },
        { 116, 0.0f, { false, false, true, true }, "1.9 x note 116 is still below" },
        { 117, 0.0f, { false, true, true, true }, "1.9 x note 117 is above" },
        { 127, 0.0f, { false, true, true, true }, "note 127 centred: partial 0 at 12543.9 Hz sounds" },
        { 127, 8191.0f / 8192.0f, { true, true, true, true }, "note 127 bent fully up: about 13290 Hz" },
    };
    for (const auto& c : cases)
    {
        const auto s = computeVoiceBlockSettings (c.note, 127, c.bend);
        for (int k = 0; k < 4; ++k)
        {
            if (c.capped[k])
            {
                EXPECT_EQ (s.partialFrequency[k], 13000.0f) << c.why << ", partial " << k;
                EXPECT_EQ (s.partialAmplitude[k], 0.0f) << c.why << ", partial " << k;
            }
            else
            {
                EXPECT_LE (s.partialFrequency[k], 13000.0f) << c.why << ", partial " << k;
                // Partial 2 has amplitude 0 even below the cap, so it is left out here and checked
                // after the loop.
                if (k != 2)
                {
                    EXPECT_GT (s.partialAmplitude[k], 0.0f) << c.why << ", partial " << k;
                }
            }
        }
        EXPECT_EQ (s.partialAmplitude[2], 0.0f) << "partial 2 is always silent";
    }

    const auto top = computeVoiceBlockSettings (127, 127, 8191.0f / 8192.0f);
    EXPECT_GT (top.frequency, 13000.0f) << "the sine and harmonic oscillators keep f above the cap";
    EXPECT_NEAR (top.frequency, 13290.0f, 2.0f);
}

namespace
{
    struct VoiceRender : OrganDriver
    {
        std::vector<float> work = std::vector<float> (512, 0.0f);

        VoiceRender (int note, int velocity, int offset)
        {
            prepare (44100, 512);
            noteOn (note, velocity, offset);
            intake();
        }

        // numSamples must not exceed the 512 samples of work. The buffer is zeroed first, so a
        // sample that differs from 0 was written by this call.
        void render (int numSamples = 512)
        {
            std::fill (work.begin(), work.end(), 0.0f);
            organ->renderVoice (voice (0), work.data(), numSamples);
        }
    };
}

TEST (OrganVoiceRender, aVoiceStartedAtOffset100RendersFromThere)
{
    VoiceRender r (60, 100, 100);
    r.render();

    for (int j = 0; j < 100; ++j)
        ASSERT_EQ (r.work[(size_t) j], 0.0f) << "nothing before the note's offset, sample " << j;
    EXPECT_NE (r.work[100], 0.0f) << "the thump sounds at envelope time 0";
    // Rendering began at sample 100, so 412 samples were produced, yet the age becomes 512. Later
    // release times are taken from that age, which is why the note-off at offset 0 below starts at
    // 512.
    EXPECT_EQ (r.voice (0).age, 512) << "the age advances by the whole first block";
    EXPECT_EQ (r.voice (0).startOffset, 0);

    r.noteOff (60, 0);
    r.intake();
    EXPECT_EQ (r.voice (0).mainEnvelope.releaseStart, 512) << "sample 0 of the next block is at time 512";
}

TEST (OrganVoiceRender, aStartOffsetPastTheBlockRendersNothing)
{
    VoiceRender r (60, 100, 0);
    // Set by hand, because the intake turns an offset beyond blockSize + 1 = 513 into 0. The age
    // then moves to 600, the offset itself, instead of the block end at 512.
    r.voice (0).startOffset = 600;
    r.render();
    EXPECT_EQ (std::count (r.work.begin(), r.work.end(), 0.0f), 512);
    EXPECT_EQ (r.voice (0).age, 600);
    EXPECT_EQ (r.voice (0).startOffset, 0);
    EXPECT_EQ (r.voice (0).sineOscillator.phase, 0.0) << "no oscillator advanced";
}

TEST (OrganVoiceRender, partialsAndThumpStopOnceTheAttackEnvelopeHasFallen)
{
    VoiceRender r (60, 100, 0);
    r.render();
    EXPECT_NE (r.voice (0).partialOscillators[3].phase, 0.0) << "the partials run while the gate is open";

    // The attack envelope decays to 0 over 8820 samples; after 18 blocks (9216) the gate is shut.
    for (int b = 0; b < 17; ++b)
        r.render();
    // The phases are saved so that one more block can show these oscillators being skipped
    // altogether; running them at amplitude 0 would still move their phase.
    double partialPhases[4];
    for (int k = 0; k < 4; ++k)
        partialPhases[k] = r.voice (0).partialOscillators[k].phase;
    const double sinePhase = r.voice (0).sineOscillator.phase;
    const auto lowPassHistory = r.voice (0).partialLowPass.y0;
    const auto thumpHistory = r.voice (0).thumpBandPass.x0;

    r.render();
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (r.voice (0).partialOscillators[k].phase, partialPhases[k]) << "partial " << k << " stands still";
    EXPECT_NE (r.voice (0).sineOscillator.phase, sinePhase) << "the body keeps sounding";
    EXPECT_EQ (r.voice (0).partialLowPass.y0, lowPassHistory);
    EXPECT_EQ (r.voice (0).thumpBandPass.x0, thumpHistory);
    EXPECT_NE (std::count (r.work.begin(), r.work.end(), 0.0f), 512) << "the body alone";
}

TEST (OrganVoiceRender, noteZeroAddsOnlyFiniteSamples)
{
    for (int velocity : { 1, 64, 127 })
    {
        VoiceRender r (0, velocity, 0);
        bool sounded = false;
        // 40 blocks are 20480 samples, well past the 8820 of the attack envelope, so the loop
        // covers the gate both open and shut.
        for (int b = 0; b < 40; ++b)
        {
            r.render();
            ASSERT_TRUE (allFinite (r.work.data(), 512)) << "velocity " << velocity << ", block " << b;
            sounded = sounded || std::count (r.work.begin(), r.work.end(), 0.0f) != 512;
        }
        EXPECT_TRUE (sounded) << velocity;
    }
}

TEST (OrganVoiceList, removalKeepsOrderAndClearEmpties)
{
    OrganVoiceList list;
    std::vector<OrganVoice*> made;
    for (int i = 0; i < 20; ++i)   // past two steps of storage
    {
        made.push_back (new OrganVoice());
        made.back()->age = i;
        // The list takes over a voice it accepts, and removal deletes it, so a pointer in made
        // must not be used once its voice has been removed.
        ASSERT_TRUE (list.add (made.back()));
    }
    list.removeAndDelete (3);
    list.removeAndDelete (3);   // the next one moved into place 3
    list.removeAndDelete (-1);  // out of range: nothing
    // 18 voices are left at places 0 to 17, so place 18 is out of range as well. The two removals
    // took ages 3 and 4, leaving 0 to 2 and 5 to 19.
    list.removeAndDelete (18);

    ASSERT_EQ (list.size(), 18);
    std::vector<int> ages;
    for (OrganVoice* v : list)
        ages.push_back (v->age);
    std::vector<int> want = { 0, 1, 2 };
    for (int i = 5; i < 20; ++i)
        want.push_back (i);
    EXPECT_EQ (ages, want);

    list.clear();
    EXPECT_EQ (list.size(), 0);
    EXPECT_EQ (list.begin(), list.end());
}
