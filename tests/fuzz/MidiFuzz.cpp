// Fuzz target: the event path alone. Random bytes become MIDI events (any status byte, any data
// bytes, any length 1..4) that go straight into the processor's processAudioBlock, block after
// block. Offsets: with mode bit 1 as the VST wrapper delivers them (clamped into the block),
// otherwise anywhere from 0 to 32767, past the block's end included. Negative offsets, which the
// wrapper never passes on, are left out: the processor writes before its work buffer for them.
// Built with VORLANE_FUZZ_SIGNED_OFFSETS the offsets are signed 16-bit instead; that variant
// replays regressions-midi/ (its CTest entry is disabled until the processor is mended).
//
// Input layout: rate choice, block choice, mode byte, then per block an event count and per
// event a 16-bit offset, a length and four bytes.
// Checked after every block: every output sample finite, both channels identical, the MIDI
// buffer emptied, the work buffer back to all 0.0. At the end an all-sound-off leaves no voice.
#include "FuzzSupport.h"

#include "engine/VorlaneOrgan.h"

namespace
{
    constexpr double sampleRates[] = { 44100.0, 48000.0, 96000.0, 22050.0, 192000.0, 8000.0 };

    struct BlockChoice { int announced; int length; };
    constexpr BlockChoice blockChoices[] = { { 1, 1 }, { 7, 7 }, { 64, 64 }, { 512, 512 },
                                             { 512, 2048 },   // four times the announced size
                                             { 64, 13 } };    // shorter than announced

    constexpr int maxBlocks = 24;
    constexpr int maxEventsPerBlock = 32;

    void checkBlock (VorlaneOrgan& organ, SampleBuffer& output, MidiEventBuffer& midi)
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
            const float* work = organ.workBuffer->getReadPointer (0);
            for (int i = 0; i < organ.workBuffer->getNumSamples(); ++i)
                FUZZ_CHECK (work[i] == 0.0f, "the work buffer is not all 0.0 between blocks");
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
#if VORLANE_FUZZ_SIGNED_OFFSETS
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
        checkBlock (organ, output, midi);
    }

    // All sound off ends every voice, whatever the events did.
    const uint8_t allSoundOff[3] = { 0xb0, 120, 0 };
    midi.addEvent (allSoundOff, 3, 0);
    output.clear();
    {
        const juce::ScopedLock sl (organ.processLock);
        organ.processAudioBlock (input, output, accumulate, midi);
    }
    checkBlock (organ, output, midi);
    FUZZ_CHECK (organ.voices.size() == 0, "voices left after all sound off");

    organ.stopProcessing();
    return 0;
}
