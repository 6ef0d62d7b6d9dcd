// The processor's frame: identity, parameters, and what each prepare and stop makes anew or keeps
// (work buffer, voice shapes' tables, vibrato buffer, pressure glide).
#include "OrganFixture.h"

TEST (VorlaneOrganFrame, identityAndParameters)
{
    std::unique_ptr<AudioFilterBase> filter (createFilterInstance());
    ASSERT_NE (dynamic_cast<VorlaneOrgan*> (filter.get()), nullptr);

    FilterProperties p;
    // Both flags are preset so the checks can tell a written field from an untouched one:
    // hasNoTail must be turned to false, while keysRequired must keep its value.
    p.keysRequired = false;
    p.hasNoTail = true;
    filter->getFilterProperties (p);
    EXPECT_EQ (p.uniqueId, 0x524E5132);
    EXPECT_EQ (p.uniqueId, ('R' << 24) | ('N' << 16) | ('Q' << 8) | '2');
    EXPECT_EQ (p.numInputChannels, 2);
    EXPECT_EQ (p.numOutputChannels, 2);
    EXPECT_EQ (p.latencySamples, 0);
    EXPECT_TRUE (p.isSynth);
    EXPECT_TRUE (p.wantsMidi);
    EXPECT_FALSE (p.producesMidi);
    EXPECT_FALSE (p.hasNoTail) << "the instrument has a tail";
    EXPECT_FALSE (p.keysRequired) << "keysRequired is left as the record holds it";

    EXPECT_EQ (filter->getNumParameters(), 27);
    EXPECT_EQ (filter->getNumPrograms(), 0);
    EXPECT_EQ (filter->getCurrentProgram(), -1);
}

TEST (VorlaneOrganFrame, workBufferIsKeptOrMadeAnewAsTheRateAndSizeSay)
{
    enum Outcome { made, kept, none };
    struct Step { double rate; int block; bool stop; Outcome outcome; int size; const char* why; };
    // The rows run in order on one driver, and each outcome depends on the state the previous row
    // left. The last three show the comparison: 44100.5 is remembered as 44100, so asking for
    // 44100.5 again differs and remakes the buffer, while 44100 matches and keeps it.
    const Step steps[] = {
        { 44100, 512, false, made, 512, "first prepare makes a cleared buffer" },
        { 44100, 256, false, kept, 512, "a smaller block keeps the buffer, uncleared" },
        { 44100, 512, false, kept, 512, "the same size keeps it" },
        { 44100, 1024, false, made, 1024, "a larger block remakes it" },
        { 48000, 512, false, made, 512, "another rate remakes it, smaller too" },
        { 0, 0, true, none, 0, "stop frees it" },
        { 0, 0, true, none, 0, "a second stop changes nothing" },
        { 48000, 512, false, made, 512, "prepare after stop makes a new one" },
        { 44100.5, 512, false, made, 512, "a fractional rate counts as a change" },
        { 44100.5, 512, false, made, 512, "... at every prepare" },
        { 44100, 512, false, kept, 512, "44100 after 44100.5: the last rate's whole number matches" },
    };

    OrganDriver d;
    for (const auto& s : steps)
    {
        if (s.stop)
            d.organ->stopProcessing();
        else
            d.prepare (s.rate, s.block);

        SampleBuffer* buffer = d.organ->workBuffer.get();
        // A stopped row ends here, before the pointer is used.
        if (s.outcome == none)
        {
            EXPECT_EQ (buffer, nullptr) << s.why;
            continue;
        }
        ASSERT_NE (buffer, nullptr) << s.why;
        EXPECT_EQ (buffer->getNumChannels(), 1) << s.why;
        EXPECT_EQ (buffer->getNumSamples(), s.size) << s.why;
        // Sample 3 reads 1 only if the mark written at the end of an earlier row survived; a new
        // buffer is cleared and reads 0.
        EXPECT_EQ (buffer->getSample (0, 3), s.outcome == kept ? 1.0f : 0.0f) << s.why << " (" << s.rate << ")";
        // The stored rate keeps its fraction, unlike the whole number that decides about the
        // buffer. A float holds 44100.5 exactly, so plain equality works.
        EXPECT_EQ (d.organ->currentSampleRate, (float) s.rate) << s.why;
        buffer->setSample (0, 3, 1.0f);   // a stale mark: survives only if the buffer is kept
    }
}

TEST (VorlaneOrganFrame, shapeTablesFollowTheWholeNumberRate)
{
    OrganDriver d;
    d.prepare (44100, 512);
    // The expected sizes equal rate / 50 - 1: 44100 gives 881 and 48000 gives 959.
    EXPECT_EQ (d.organ->sineShape.tableSize, 881);
    EXPECT_EQ (d.organ->oddHarmonicsShape.tableSize, 881);
    // The values are copied, not the pointer, so a table refilled in place would be noticed as
    // well. 882 values are read, one more than tableSize.
    const std::vector<float> jitter (d.organ->sineShape.table, d.organ->sineShape.table + 882);

    d.prepare (44100.5, 512);
    EXPECT_EQ (d.organ->sineShape.sampleRate, 44100);
    EXPECT_EQ (std::vector<float> (d.organ->sineShape.table, d.organ->sineShape.table + 882), jitter)
        << "44100.5 cuts to 44100: the table and its jitter stay";

    d.prepare (48000, 512);
    EXPECT_EQ (d.organ->sineShape.tableSize, 959);
    EXPECT_EQ (d.organ->oddHarmonicsShape.tableSize, 959);
    EXPECT_EQ (d.organ->oddHarmonicsShape.sampleRate, 48000);
}

TEST (VorlaneOrganFrame, vibratoBufferIsTenSecondsAndMadeOnlyOnARateChange)
{
    struct Step { double rate; bool remade; int length; const char* why; };
    // Lengths are ten times the whole-number rate, so 44100.5 gives 441000, not 441005. As with
    // the work buffer, a fractional rate never equals the remembered one and remakes the buffer at
    // each prepare.
    const Step steps[] = {
        { 44100, true, 441000, "first prepare" },
        { 44100, false, 441000, "same rate keeps buffer and contents" },
        { 48000, true, 480000, "new rate" },
        { 44100, true, 441000, "back to 44100" },
        { 44100.5, true, 441000, "a fractional rate is a change" },
        { 44100.5, true, 441000, "... every time" },
    };

    OrganDriver d;
    for (const auto& s : steps)
    {
        d.prepare (s.rate, 512);
        ASSERT_NE (d.organ->vibrato.buffer, nullptr) << s.why;
        EXPECT_EQ (d.organ->vibrato.length, s.length) << s.why;
        // The 0.5 comes from the previous row, so it is found only when prepare neither replaced
        // nor cleared the buffer.
        EXPECT_EQ (d.organ->vibrato.buffer[1000], s.remade ? 0.0f : 0.5f) << s.why;
        d.organ->vibrato.buffer[1000] = 0.5f;
        d.organ->vibrato.runLength = 0;   // the buffer no longer holds one unbroken run
    }
}

TEST (VorlaneOrganFrame, prepareResetsThePressureGlideAndKeepsVoicesAndControllers)
{
    OrganDriver d;
    d.prepare (44100, 512);
    d.noteOn (60, 100);
    d.wheel (0);
    d.controller (7, 64);
    d.pressure (127);
    // The messages above are only queued until this block takes them in; it also ages the voice by
    // 512 samples and starts the glide.
    d.block (512);
    // The glide must have left zero first, or the reset checked below would prove nothing.
    ASSERT_NE (d.organ->pressureSmoothed, 0.0f);

    d.prepare (44100, 512);
    EXPECT_EQ (d.organ->pressureSmoothed, 0.0f);
    EXPECT_EQ (d.organ->pressureTarget, 0.0f);
    EXPECT_EQ (d.numVoices(), 1);
    // An age of 512 shows the same voice carried on; one restarted by prepare would have a lower
    // age. The wheel's lowest position, 0, is likewise still held as -1.
    EXPECT_EQ (d.voice (0).age, 512);
    EXPECT_EQ (d.organ->pitchBend, -1.0f);
    EXPECT_EQ (d.organ->controllerValues[7], 64);
}

TEST (VorlaneOrganFrame, withoutAWorkBufferABlockOnlySilencesOrLeavesTheOutputs)
{
    // There are two ways to have no work buffer: never prepared, and prepared then stopped.
    for (bool stopped : { false, true })
    {
        OrganDriver d;
        if (stopped)
        {
            d.prepare (44100, 512);
            d.organ->stopProcessing();
        }

        SampleBuffer output (2, 256);
        output.clear();
        // A nonzero fill makes both outcomes visible: untouched samples stay 0.25, silenced ones
        // become 0.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                output.setSample (ch, i, 0.25f);

        d.noteOn (60, 100);
        // The accumulating call has to come first, because the replacing call wipes the fill it
        // checks for. Both bypass the driver's own block call, so the test can supply its own
        // output buffer.
        d.organ->processAudioBlock (d.input, output, true, d.midi);
        EXPECT_EQ (output.getSample (1, 100), 0.25f) << "accumulate leaves the outputs";
        d.organ->processAudioBlock (d.input, output, false, d.midi);
        EXPECT_EQ (output.findMinMax (0, 0, 256), juce::Range<float> (0.0f, 0.0f)) << "replace writes silence";
        EXPECT_EQ (output.findMinMax (1, 0, 256), juce::Range<float> (0.0f, 0.0f));
        EXPECT_EQ (d.numVoices(), 0) << "no MIDI intake without a work buffer";
    }
}

TEST (VorlaneOrganFrame, destroyedWithVoicesSoundingOrNeverPrepared)
{
    {
        // Leaving this scope runs the destructor with none of the buffers that prepare would have
        // made.
        VorlaneOrgan neverPrepared;
    }
    OrganDriver d;
    d.prepare (44100, 512);
    // Notes 40 to 69 get no note-off, so all 30 voices still exist when the organ is destroyed;
    // the count below confirms it.
    for (int note = 40; note < 70; ++note)
        d.noteOn (note, 100);
    d.block (512);
    EXPECT_EQ (d.numVoices(), 30);
    d.organ.reset();   // every voice deleted (checked by the sanitizer build)
}
