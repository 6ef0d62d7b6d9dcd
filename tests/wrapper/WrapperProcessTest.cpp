// Resume and suspend, MIDI intake and blocks.
#include "AllocationCounter.h"
#include "FakeHost.h"

#include <algorithm>
#include <cmath>

namespace
{
// Not zero, so that adding to the host's samples, replacing them and leaving them alone give
// different results.
constexpr float hostFill = 1.0f;
constexpr float guardSample = -99.0f;
constexpr int guardSamples = 8;

/** The host's channel arrays: numChannels of frames samples each, guard samples behind. */
struct HostBuffers
{
    // Two channels of 32 frames become two vectors of 40 floats: 32 at hostFill and 8 guards
    // behind them. With 0 frames only the guards remain, and the channel pointers are still not
    // null.
    HostBuffers (int numChannels, int frames)
        : length (frames), storage (static_cast<size_t> (numChannels), std::vector<float> (static_cast<size_t> (frames + guardSamples), guardSample))
    {
        for (auto& channel : storage)
        {
            std::fill (channel.begin(), channel.begin() + frames, hostFill);
            pointers.push_back (channel.data());
        }
    }

    float** get() { return pointers.data(); }
    bool guardsIntact() const
    {
        for (const auto& channel : storage)
            for (size_t i = static_cast<size_t> (length); i < channel.size(); ++i)
                if (channel[i] != guardSample)
                    return false;
        return true;
    }

    int length;
    std::vector<std::vector<float>> storage;
    // These point into storage, so the struct must not be copied and its channels must not be
    // resized. A test may null an entry to play a host that leaves out a channel.
    std::vector<float*> pointers;
};

// Starts from a zeroed record, so fields not set here are 0. The bytes come in unsigned because
// status bytes such as 0x90 don't fit a signed char.
vst::VstMidiEvent midiEvent (int delta, unsigned char status, unsigned char data1, unsigned char data2)
{
    vst::VstMidiEvent e {};
    e.type = vst::kVstMidiType;
    e.byteSize = sizeof (vst::VstMidiEvent);
    e.deltaFrames = delta;
    e.midiData[0] = static_cast<char> (status);
    e.midiData[1] = static_cast<char> (data1);
    e.midiData[2] = static_cast<char> (data2);
    return e;
}

/** A VstEvents record for any number of events. */
struct EventList
{
    // Takes the events over first and points at its own copies after that. The pointers hold only
    // while this object lives and events keeps its size, so a copied EventList would still point
    // into the original.
    explicit EventList (std::vector<vst::VstMidiEvent> e) : events (std::move (e))
    {
        // The record ends in an array of pointers that the type declares with a fixed size. Adding
        // one pointer per event behind the whole record leaves room for any number. list is set
        // after the resize because it points into this storage.
        storage.resize (sizeof (vst::VstEvents) + events.size() * sizeof (vst::VstEvent*));
        list = reinterpret_cast<vst::VstEvents*> (storage.data());
        list->numEvents = static_cast<int32_t> (events.size());
        for (size_t i = 0; i < events.size(); ++i)
            list->events[i] = reinterpret_cast<vst::VstEvent*> (&events[i]);
    }

    std::vector<vst::VstMidiEvent> events;
    std::vector<unsigned char> storage;
    vst::VstEvents* list;
};

std::vector<std::string> prepareAndStopEntries()
{
    std::vector<std::string> result;
    // Keeps the order of the log but drops entries such as the counts read at construction. rfind
    // with position 0 tests for a prefix, so "prepare failed" is kept as well.
    for (const auto& e : callLog().entries())
        if (e.rfind ("prepare", 0) == 0 || e == "stop" || e == "block")
            result.push_back (e);
    return result;
}
} // namespace

class WrapperProcess : public WrapperFixture
{
protected:
    // Rate and size go first because switching on prepares the processor with the values stored by
    // then. The rate travels in the float argument, the size in the value argument.
    void resumeAt (float rate, intptr_t size)
    {
        dispatch (vst::effSetSampleRate, 0, 0, nullptr, rate);
        dispatch (vst::effSetBlockSize, 0, size);
        dispatch (vst::effMainsChanged, 0, 1);
    }

    void sendEvents (std::vector<vst::VstMidiEvent> events)
    {
        // The list is gone when this returns, while the events are expected in a later block. The
        // wrapper must therefore take them in during the call.
        EventList list (std::move (events));
        dispatch (vst::effProcessEvents, 0, 0, list.list);
    }

    void replacing (HostBuffers& in, HostBuffers& out, int frames)
    {
        effect->processReplacing (effect, in.get(), out.get(), frames);
    }
};

TEST_F (WrapperProcess, resumeStoresRatePreparesThenAsksForMidi)
{
    open();
    // Forgets the calls made during construction, which already include one audioMasterWantMidi.
    // The count below is then that of the resume alone.
    FakeHost::get().reset();
    resumeAt (48000.0f, 256);

    // The entry carries rate and size twice, and the pair after "stored" must already be the new
    // one when the processor is prepared.
    EXPECT_EQ (prepareAndStopEntries(), (std::vector<std::string> { "prepare 48000 256 stored 48000 256" }));
    EXPECT_EQ (FakeHost::get().callsOf (vst::audioMasterWantMidi).size(), 1u);

    dispatch (vst::effMainsChanged, 0, 1);   // a second switch-on without a switch-off
    dispatch (vst::effMainsChanged, 0, 0);
    // The repeated switch-on prepares again and asks for MIDI again, with no stop in between. Only
    // the switch-off adds "stop".
    EXPECT_EQ (prepareAndStopEntries(), (std::vector<std::string> {
        "prepare 48000 256 stored 48000 256", "prepare 48000 256 stored 48000 256", "stop" }));
    EXPECT_EQ (FakeHost::get().callsOf (vst::audioMasterWantMidi).size(), 2u);
}

TEST_F (WrapperProcess, noWantMidiAtResumeForAProcessorWithoutMidi)
{
    testConfig().properties.wantsMidi = false;
    open();
    resumeAt (44100.0f, 64);
    // The host's calls were not reset after open(), so this covers construction as well as the
    // resume.
    EXPECT_TRUE (FakeHost::get().callsOf (vst::audioMasterWantMidi).empty());
}

TEST_F (WrapperProcess, unusableRatesAndSizesKeepTheLastGoodOnes)
{
    open();
    // Rate and size are judged separately. The next two calls are refused in both and leave 96000
    // and 128; the last has a rate that is not a number but a good size, so it ends at 96000 and
    // 64. NaN needs its own case because every ordered comparison with it is false, so a plain
    // test for "zero or less" would let it in.
    resumeAt (96000.0f, 128);
    resumeAt (0.0f, 0);
    resumeAt (-44100.0f, -5);
    resumeAt (std::numeric_limits<float>::quiet_NaN(), 64);
    EXPECT_EQ (processor().preparedRate, 96000.0);
    EXPECT_EQ (processor().preparedBlockSize, 64);

    // Above the highest rate an audio interface runs at: refused the same way.
    for (const float rate : { std::nextafter (static_cast<float> (AudioFilterBase::maxSampleRate), 1.0e9f), 2.0e7f, 1.0e9f,
                              std::numeric_limits<float>::max() })
    {
        resumeAt (rate, 64);
        EXPECT_EQ (processor().preparedRate, 96000.0) << rate << " Hz";
    }
    // The loop began with the next float above this value, so the two together pin the limit to
    // one step. The exact comparison needs the ceiling to survive the conversion to float
    // unchanged.
    resumeAt (static_cast<float> (AudioFilterBase::maxSampleRate), 64);
    EXPECT_EQ (processor().preparedRate, AudioFilterBase::maxSampleRate) << "the ceiling itself is a rate";
}

TEST_F (WrapperProcess, blockSizesAboveTheBufferCeilingReachTheProcessorAsTheCeiling)
{
    open();
    constexpr int ceiling = AudioFilterBase::maxBufferFrames;
    struct Case { intptr_t announced; int prepared; const char* why; };
    // The 700 comes last on purpose: after four cut sizes it shows that the ceiling is applied to
    // each announcement and does not stick.
    const Case cases[] = {
        { ceiling, ceiling, "the ceiling itself" },
        { ceiling + 1, ceiling, "one frame more" },
        { 1 << 28, ceiling, "2^28" },
        { std::numeric_limits<int32_t>::max(), ceiling, "the largest the interface can say" },
        { 700, 700, "a size below it passes unchanged" },
    };
    for (const auto& c : cases)
    {
        resumeAt (44100.0f, c.announced);
        // Looks at the last entry only, so nothing may be logged after the preparation. The last
        // case reads "prepare 44100 700 stored 44100 700".
        EXPECT_EQ (callLog().entries().back(), "prepare 44100 " + std::to_string (c.prepared) + " stored 44100 "
                                                   + std::to_string (c.prepared)) << c.why;
    }
}

TEST_F (WrapperProcess, aBlockWhileSuspendedResumesFirst)
{
    open();
    // Rate and size are announced, but effMainsChanged is not sent. The block itself has to bring
    // the resume, and has to again after the switch-off below.
    dispatch (vst::effSetSampleRate, 0, 0, nullptr, 22050.0f);
    dispatch (vst::effSetBlockSize, 0, 32);
    HostBuffers in (2, 32), out (2, 32);
    replacing (in, out, 32);
    EXPECT_EQ (prepareAndStopEntries(), (std::vector<std::string> { "prepare 22050 32 stored 22050 32", "block" }));

    dispatch (vst::effMainsChanged, 0, 0);
    replacing (in, out, 32);
    EXPECT_EQ (prepareAndStopEntries(), (std::vector<std::string> {
        "prepare 22050 32 stored 22050 32", "block", "stop", "prepare 22050 32 stored 22050 32", "block" }));
    EXPECT_EQ (FakeHost::get().callsOf (vst::audioMasterWantMidi).size(), 3u) << "construction and two resumes";
}

TEST_F (WrapperProcess, outOfMemoryNothingReachesTheHostAndTheNextBlockResumes)
{
    open();
    dispatch (vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch (vst::effSetBlockSize, 0, 32);
    // From here each attempt to prepare fails, until the flag is cleared below.
    testConfig().outOfMemory = true;

    EXPECT_EQ (dispatch (vst::effMainsChanged, 0, 1), 0) << "a failed switch-on answers 0";
    // Parameter calls must let no exception out to the host, and they don't try to resume: the
    // count of failed preparations at the end leaves no room for them.
    EXPECT_NO_THROW (effect->setParameter (effect, 0, 0.5f));
    EXPECT_EQ (effect->getParameter (effect, 0), 0.0f);
    // Queued for the first block, which can't run. The last check shows that the event is dropped
    // and does not turn up late in the block that succeeds.
    sendEvents ({ midiEvent (0, 0x90, 60, 100) });

    struct Case { bool accumulate; float expected; const char* why; };
    // The output starts at hostFill. Replacing must therefore write zeros over it, while adding
    // must leave it as it is, since silence added changes nothing.
    for (const auto& c : { Case { false, 0.0f, "processReplacing: silence" },
                           Case { true, hostFill, "process: the host's samples stay" },
                           Case { false, 0.0f, "a later block retries, fails again, still silence" } })
    {
        SCOPED_TRACE (c.why);
        HostBuffers in (2, 32), out (2, 32);
        EXPECT_NO_THROW ((c.accumulate ? effect->process : effect->processReplacing) (effect, in.get(), out.get(), 32));
        for (const auto& channel : out.storage)
            EXPECT_TRUE (std::all_of (channel.begin(), channel.begin() + 32, [&] (float s) { return s == c.expected; }));
        EXPECT_TRUE (out.guardsIntact());
    }
    EXPECT_TRUE (processor().blocks.empty());

    testConfig().outOfMemory = false;
    HostBuffers in (2, 32), out (2, 32);
    effect->processReplacing (effect, in.get(), out.get(), 32);
    // Four failures: one from the switch-on and one from each of the three blocks. The fifth
    // attempt succeeds, and its block runs in the same call.
    EXPECT_EQ (prepareAndStopEntries(), (std::vector<std::string> {
        "prepare failed", "prepare failed", "prepare failed", "prepare failed",
        "prepare 48000 32 stored 48000 32", "block" })) << "every block retried the resume until one succeeded";
    ASSERT_EQ (processor().blocks.size(), 1u);
    EXPECT_TRUE (processor().blocks[0].events.empty()) << "the events of a block that could not run went with it";
}

TEST_F (WrapperProcess, processAddsAndProcessReplacingReplaces)
{
    open();
    resumeAt (44100.0f, 64);

    struct Case { bool accumulate; float expected; const char* why; };
    // The output starts at hostFill, so adding gives hostFill + blockOutput and replacing gives
    // blockOutput alone. The samples are compared exactly.
    for (const auto& c : { Case { true, hostFill + TestProcessor::blockOutput, "process adds to the host's samples" },
                           Case { false, TestProcessor::blockOutput, "processReplacing replaces them" } })
    {
        SCOPED_TRACE (c.why);
        // 40 frames where 64 were announced: a shorter block must reach the processor with its own
        // length.
        HostBuffers in (2, 40), out (2, 40);
        (c.accumulate ? effect->process : effect->processReplacing) (effect, in.get(), out.get(), 40);

        const auto& block = processor().blocks.back();
        EXPECT_EQ (block.accumulate, c.accumulate);
        EXPECT_EQ (block.numSamples, 40);
        EXPECT_EQ (block.inputChannels, 2);
        EXPECT_EQ (block.outputChannels, 2);
        EXPECT_TRUE (block.lockHeld) << "blocks run under processLock";
        for (const auto& channel : out.storage)
            EXPECT_TRUE (std::all_of (channel.begin(), channel.begin() + 40, [&] (float s) { return s == c.expected; }));
        EXPECT_TRUE (out.guardsIntact());
        EXPECT_TRUE (in.guardsIntact());
    }
}

TEST_F (WrapperProcess, zeroFrameBlocksDoNothingAndKeepPendingEvents)
{
    open();
    resumeAt (44100.0f, 64);
    sendEvents ({ midiEvent (3, 0x90, 60, 100) });

    // The channel pointers are valid even with no frames, so the frame count is the only reason
    // for these calls to do nothing.
    HostBuffers in (2, 0), out (2, 0);
    replacing (in, out, 0);
    effect->process (effect, in.get(), out.get(), 0);
    EXPECT_TRUE (processor().blocks.empty());

    HostBuffers in2 (2, 16), out2 (2, 16);
    replacing (in2, out2, 16);
    ASSERT_EQ (processor().blocks.size(), 1u);
    EXPECT_EQ (processor().blocks[0].events.size(), 1u) << "the note-on is not lost";
}

TEST_F (WrapperProcess, midiArrivesSortedAtItsOffsetsAndIsClearedAfterTheBlock)
{
    open();
    resumeAt (44100.0f, 64);
    // Sent at 10, 2, 10 and, in the next call, 0; expected at 0, 2, 10, 10. The two at 10 are a
    // note-on and its note-off. If sorting swapped them, the note would end before it began and go
    // on sounding.
    sendEvents ({ midiEvent (10, 0x90, 60, 100), midiEvent (2, 0xb0, 64, 127), midiEvent (10, 0x80, 60, 0) });
    sendEvents ({ midiEvent (0, 0xe0, 0, 64) });   // a second call adds to the same block

    HostBuffers in (2, 64), out (2, 64);
    replacing (in, out, 64);
    // No events were sent for this second block, so whatever it received would be left over from
    // the first.
    replacing (in, out, 64);

    ASSERT_EQ (processor().blocks.size(), 2u);
    const auto& events = processor().blocks[0].events;
    ASSERT_EQ (events.size(), 4u);
    const RecordedEvent expected[] = {
        { 0, { 0xe0, 0, 64 } }, { 2, { 0xb0, 64, 127 } }, { 10, { 0x90, 60, 100 } }, { 10, { 0x80, 60, 0 } },
    };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (events[i].position, expected[i].position) << "event " << i;
        EXPECT_EQ (events[i].bytes, expected[i].bytes) << "event " << i << ": equal offsets keep arrival order";
    }
    EXPECT_TRUE (processor().blocks[1].events.empty()) << "cleared after every block";
}

TEST_F (WrapperProcess, offsetsOutsideTheBlockAreClampedIntoIt)
{
    open();
    resumeAt (44100.0f, 64);
    // The block below has 32 frames although 64 were announced, so the last valid offset is 31.
    // The event at 32 moves to 31, which it would not if the announced size were the limit; -5
    // becomes 0 and 5000 becomes 31.
    sendEvents ({ midiEvent (-5, 0x90, 60, 100), midiEvent (31, 0x90, 62, 100),
                  midiEvent (32, 0x90, 64, 100), midiEvent (5000, 0x80, 60, 0) });

    HostBuffers in (2, 32), out (2, 32);
    replacing (in, out, 32);

    std::vector<std::pair<int, int>> positionsAndNotes;
    for (const auto& e : processor().blocks[0].events)
        positionsAndNotes.emplace_back (e.position, e.bytes[1]);
    EXPECT_EQ (positionsAndNotes, (std::vector<std::pair<int, int>> { { 0, 60 }, { 31, 62 }, { 31, 64 }, { 31, 60 } }))
        << "before the block to frame 0, past its end to the last frame, order kept";
}

TEST_F (WrapperProcess, eventsThatAreNotShortMidiOrMalformedAreIgnored)
{
    open();
    resumeAt (44100.0f, 64);

    // 0xf0 opens a system exclusive message, which has no fixed length and so is not a short
    // message, even in a record of the MIDI type.
    auto sysex = midiEvent (0, 0xf0, 1, 2);
    auto running = midiEvent (0, 0x40, 1, 2);   // no status byte
    auto other = midiEvent (0, 0x90, 1, 2);
    // The bytes are those of a good note-on, so only the type can be the reason to leave it out.
    other.type = vst::kVstSysExType;
    auto good = midiEvent (1, 0xc0, 5, 0);

    EventList list ({ sysex, running, other, good });
    list.list->events[1] = nullptr;
    // The answer is 1 although just one event of the list is taken: unusable entries are passed
    // over without failing the call. A negative count and a null list, below, answer 0.
    EXPECT_EQ (dispatch (vst::effProcessEvents, 0, 0, list.list), 1);

    EventList negative ({ good });
    // The count is signed. Converted to an unsigned size, -3 would become a huge number and the
    // loop would run far past the list.
    negative.list->numEvents = -3;
    EXPECT_EQ (dispatch (vst::effProcessEvents, 0, 0, negative.list), 0);
    EXPECT_EQ (dispatch (vst::effProcessEvents, 0, 0, nullptr), 0);

    HostBuffers in (2, 8), out (2, 8);
    replacing (in, out, 8);
    const auto& events = processor().blocks[0].events;
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].bytes, (std::vector<unsigned char> { 0xc0, 5 })) << "program change is two bytes";
}

TEST_F (WrapperProcess, aBlockLongerThanAnnouncedReachesTheProcessorWhole)
{
    open();
    resumeAt (44100.0f, 64);
    // Offset 200 lies behind the announced 64 frames but inside the 256 of the block. Cutting it
    // to the announced size on arrival would move it to 63.
    sendEvents ({ midiEvent (200, 0x90, 60, 100) });

    HostBuffers in (2, 256), out (2, 256);
    replacing (in, out, 256);

    ASSERT_EQ (processor().blocks.size(), 1u);
    EXPECT_EQ (processor().blocks[0].numSamples, 256);
    EXPECT_EQ (processor().blocks[0].events[0].position, 200) << "offsets past the announced size stay exact";
    EXPECT_TRUE (out.guardsIntact());
}

TEST_F (WrapperProcess, missingHostBuffersSkipTheBlock)
{
    open();
    resumeAt (44100.0f, 64);
    HostBuffers in (2, 8), out (2, 8);
    // One missing channel is enough to skip the block. The second call leaves out both channel
    // arrays.
    out.pointers[1] = nullptr;
    replacing (in, out, 8);
    effect->processReplacing (effect, nullptr, nullptr, 8);
    EXPECT_TRUE (processor().blocks.empty());
}

TEST_F (WrapperProcess, steadyStateEventsAndBlocksDoNotAllocate)
{
    if (! AllocationCounter::available())
        GTEST_SKIP() << "the sanitizers own malloc";

    {
        // Proves first that the counter notices a growing buffer, since otherwise the zeros below
        // would mean nothing. The buffer is made before the counter, so that only addEvent is
        // counted.
        MidiEventBuffer unreserved;   // the counter sees a buffer that grows
        AllocationCounter counter;
        unreserved.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
        ASSERT_GT (counter.count(), 0);
    }

    // Keeping a record of each block would allocate in the test processor and spoil the count.
    testConfig().recordBlocks = false;
    open();
    resumeAt (44100.0f, 512);

    std::vector<vst::VstMidiEvent> many;
    // i stays below 500, so the offsets are 0 to 499 and all lie within the 512 frames. Only the
    // event added after the loop, at 900, has to be moved, to 511.
    for (int i = 0; i < 500; ++i)
        many.push_back (midiEvent (i % 600, 0x90, static_cast<unsigned char> (i % 128), 1));
    many.push_back (midiEvent (900, 0x80, 1, 0));   // clamped: the spare buffer is used too
    EventList list (many);
    HostBuffers in (2, 512), out (2, 512);

    // The first round counts too: the room for all 501 events must be there after the resume and
    // not grow on first use. Lists and sample buffers are built outside the loop, so their memory
    // is not counted.
    for (int round = 0; round < 3; ++round)
    {
        AllocationCounter counter;
        dispatch (vst::effProcessEvents, 0, 0, list.list);
        replacing (in, out, 512);
        effect->process (effect, in.get(), out.get(), 512);
        EXPECT_EQ (counter.count(), 0) << "round " << round;
    }
}
