// Fuzz target: the event path alone. Random bytes become MIDI events (any status byte, any data
// bytes, any length 1..4) that go straight into the processor's processAudioBlock, block after
// block. Offsets: with mode bit 1 as the VST wrapper delivers them (clamped into the block),
// otherwise anywhere from -32768 to 32767, before and past the block included.
//
// Input layout: rate choice, block choice, mode byte, then per block an event count and per
// event a signed 16-bit offset, a length and four bytes.
// Checked after every block: every output sample finite, both channels identical, the MIDI
// buffer emptied, the work buffer back to all 0.0. At the end, after pedal and wheel up and a
// note-off for every note number a data byte can hold, every voice dies away and is removed
// within three seconds; an all-sound-off leaves no voice at all.
#include "FuzzSupport.h"

#include "engine/VorlaneOrgan.h"

namespace
{
    constexpr double sampleRates[] = { 44100.0, 48000.0, 96000.0, 22050.0, 11025.0, 8000.0 };

    struct BlockChoice { int announced; int length; };
    constexpr BlockChoice blockChoices[] = { { 1, 1 }, { 7, 7 }, { 64, 64 }, { 512, 512 },
                                             { 512, 2048 },   // four times the announced size
                                             { 64, 13 },      // shorter than announced
                                             { 1 << 28, 20000 } };   // past the work buffer's ceiling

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
            const int raw = static_cast<int16_t> (in.u16());
            const int offset = offsetsAsWrapper ? juce::jlimit (0, block.length - 1, raw) : raw;
            const int length = 1 + in.pick (4);
            uint8_t bytes[4] = { in.byte(), in.byte(), in.byte(), in.byte() };
            midi.addEvent (bytes, length, offset);
        }

        output.clear();
        const juce::ScopedLock sl (organ.processLock);
        organ.processAudioBlock (input, output, accumulate, midi);
        checkBlock (organ, output, midi);
    }

    // Pedal and wheel up, then a note-off for every note number a data byte can hold: every
    // voice is released with its short times, and must be gone once it has died away.
    const uint8_t pedalUp[3] = { 0xb0, 64, 0 }, wheelDown[3] = { 0xb0, 1, 0 };
    midi.addEvent (pedalUp, 3, 0);
    midi.addEvent (wheelDown, 3, 0);
    for (int note = 0; note < 256; ++note)
    {
        const uint8_t noteOff[3] = { 0x80, static_cast<uint8_t> (note), 0 };
        midi.addEvent (noteOff, 3, 0);
    }
    const int tailBlocks = static_cast<int> (3.0 * rate) / block.length + 1;
    for (int b = 0; b < tailBlocks && (b == 0 || organ.voices.size() > 0); ++b)
    {
        output.clear();
        {
            const juce::ScopedLock sl (organ.processLock);
            organ.processAudioBlock (input, output, accumulate, midi);
        }
        checkBlock (organ, output, midi);
    }
    FUZZ_CHECK (organ.voices.size() == 0, "a voice is left three seconds after every note-off");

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
