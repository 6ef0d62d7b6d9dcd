// Fuzz target: the event path alone. Random bytes become MIDI events (any status byte, any data
// bytes, any length 1..4) that go straight into the processor's processAudioBlock, block after
// block. Offsets: with mode bit 1 as the VST wrapper delivers them (clamped into the block),
// otherwise anywhere from 0 to 32767, past the block's end included.
//
// Input layout: rate choice, block choice, mode byte, then per block an event count and per
// event a 16-bit offset, a length and four bytes.
// Checked after every block: every output sample finite, both channels identical, the MIDI
// buffer emptied, the work buffer back to all 0.0. At the end note-offs for every note leave no
// voice held, and an all-sound-off leaves no voice at all.
//
// Three faults of the processor are known and left out here, so that the fuzzer looks past
// them: negative offsets (the wrapper never passes them on; the voice writes before the work
// buffer), a note-off past the block's end handed over directly (its voice is released but
// never removed), and rates between 8000 and 16000 Hz (the drive stage's 8 kHz low-pass lies
// above half the rate and turns unstable: the output becomes non-finite). Built with
// VORLANE_FUZZ_KNOWN_FAULTS the target takes signed offsets and checks released voices in both
// offset modes; that variant replays the seeds in regressions-midi/, one disabled CTest entry
// each, to be enabled as each fault is mended (then move the seed into corpus-midi/, and put
// 11025 Hz back among the rates below).
#include "FuzzSupport.h"

#include "engine/VorlaneOrgan.h"

#ifndef VORLANE_FUZZ_KNOWN_FAULTS
 #define VORLANE_FUZZ_KNOWN_FAULTS 0
#endif

namespace
{
    constexpr double sampleRates[] = { 44100.0, 48000.0, 96000.0, 22050.0,
                                       VORLANE_FUZZ_KNOWN_FAULTS ? 11025.0 : 16000.0, 8000.0 };

    struct BlockChoice { int announced; int length; };
    constexpr BlockChoice blockChoices[] = { { 1, 1 }, { 7, 7 }, { 64, 64 }, { 512, 512 },
                                             { 512, 2048 },   // four times the announced size
                                             { 64, 13 } };    // shorter than announced

    constexpr int maxBlocks = 24;
    constexpr int maxEventsPerBlock = 32;

    void checkBlock (VorlaneOrgan& organ, SampleBuffer& output, MidiEventBuffer& midi, bool releasedVoicesGo)
    {
        const int n = output.getNumSamples();
        const float* left = output.getReadPointer (0);
        const float* right = output.getReadPointer (1);
        FUZZ_CHECK (allFinite (left, n), "an output sample is not finite");
        FUZZ_CHECK (std::memcmp (left, right, sizeof (float) * static_cast<size_t> (n)) == 0,
                    "the two output channels differ");
        FUZZ_CHECK (midi.getNumEvents() == 0, "the block's MIDI was not emptied");

        if (organ.workBuffer != nullptr)
        {
            const int slice = organ.workBuffer->getNumSamples();
            const float* work = organ.workBuffer->getReadPointer (0);
            for (int i = 0; i < slice; ++i)
                FUZZ_CHECK (work[i] == 0.0f, "the work buffer is not all 0.0 between blocks");

            // A released voice is removed once it has died away, which needs its release offset
            // inside the slice the removal test looks at (the block's last).
            const int lastSlice = n - ((n - 1) / slice) * slice;
            if (releasedVoicesGo)
                for (const OrganVoice* v : organ.voices)
                    FUZZ_CHECK (! v->mainEnvelope.isReleased || v->releaseOffset < lastSlice,
                                "a released voice can never be removed");
        }
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzInput in (data, size);
    const double rate = sampleRates[in.pick (static_cast<int> (std::size (sampleRates)))];
    const BlockChoice block = blockChoices[in.pick (static_cast<int> (std::size (blockChoices)))];
    const uint8_t mode = in.byte();
    const bool accumulate = (mode & 1) != 0;
    const bool offsetsAsWrapper = (mode & 2) != 0;
    const bool releasedVoicesGo = offsetsAsWrapper || VORLANE_FUZZ_KNOWN_FAULTS;

    VorlaneOrgan organ;
    organ.sampleRate = rate;
    organ.blockSize = block.announced;
    organ.prepareToProcess (rate, block.announced);

    SampleBuffer input (2, block.length);
    SampleBuffer output (2, block.length);
    input.clear();
    MidiEventBuffer midi;

    for (int b = 0; b < maxBlocks && ! in.empty(); ++b)
    {
        const int numEvents = in.pick (maxEventsPerBlock + 1);
        for (int e = 0; e < numEvents && ! in.empty(); ++e)
        {
#if VORLANE_FUZZ_KNOWN_FAULTS
            const int raw = static_cast<int16_t> (in.u16());
#else
            const int raw = in.u16() & 0x7fff;
#endif
            const int offset = offsetsAsWrapper ? juce::jmin (raw, block.length - 1) : raw;
            const int length = 1 + in.pick (4);
            uint8_t bytes[4] = { in.byte(), in.byte(), in.byte(), in.byte() };
            midi.addEvent (bytes, length, offset);
        }

        output.clear();
        const juce::ScopedLock sl (organ.processLock);
        organ.processAudioBlock (input, output, accumulate, midi);
        checkBlock (organ, output, midi, releasedVoicesGo);
    }

    // A note-off for every note number a data byte can hold releases every voice, so that each
    // is removed once it has died away.
    if (releasedVoicesGo)
    {
        for (int note = 0; note < 256; ++note)
        {
            const uint8_t noteOff[3] = { 0x80, static_cast<uint8_t> (note), 0 };
            midi.addEvent (noteOff, 3, 0);
        }
        output.clear();
        {
            const juce::ScopedLock sl (organ.processLock);
            organ.processAudioBlock (input, output, accumulate, midi);
        }
        checkBlock (organ, output, midi, releasedVoicesGo);
        for (const OrganVoice* v : organ.voices)
            FUZZ_CHECK (v->mainEnvelope.isReleased && v->releaseOffset < block.length,
                        "a voice is still held, or can never be removed, after every note-off");
    }

    // All sound off ends every voice, whatever the events did.
    const uint8_t allSoundOff[3] = { 0xb0, 120, 0 };
    midi.addEvent (allSoundOff, 3, 0);
    output.clear();
    {
        const juce::ScopedLock sl (organ.processLock);
        organ.processAudioBlock (input, output, accumulate, midi);
    }
    checkBlock (organ, output, midi, releasedVoicesGo);
    FUZZ_CHECK (organ.voices.size() == 0, "voices left after all sound off");

    organ.stopProcessing();
    return 0;
}
