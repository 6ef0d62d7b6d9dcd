// The effect record the entry point hands the host, and when no record is made.
#include "FakeHost.h"

#include <algorithm>

namespace
{
// One configuration and the record expected from it. flags is compared as a whole, so a bit too
// many fails just as a missing one does.
struct RecordCase
{
    const char* why;
    FilterProperties properties;
    int numParameters;
    int numPrograms;
    int32_t flags;
    bool wantMidiSent;
};

// One input and six outputs, so that swapped channel counts would show. Fields not set here keep
// the defaults of FilterProperties.
FilterProperties effectProperties()
{
    FilterProperties p;
    p.uniqueId = 0x41424344;
    p.numInputChannels = 1;
    p.numOutputChannels = 6;
    p.latencySamples = 64;
    p.hasNoTail = true;
    return p;
}

// Both flag values share 0x31, for editor, replacing and program chunks. The instrument adds 0x100
// for the synth, the effect 0x200 for its silence in stop.
const RecordCase recordCases[] = {
    { "the instrument: editor, replacing, program chunks, synth",
      TestConfig::makeSynthProperties(), 27, 0, 0x131, true },
    { "an effect without MIDI, silent in stop, with latency",
      effectProperties(), 2, 3, 0x231, false },
};
} // namespace

using WrapperRecord = WrapperFixture;

TEST_F (WrapperRecord, holdsPropertiesCountsAndFlags)
{
    for (const auto& c : recordCases)
    {
        SCOPED_TRACE (c.why);
        // The framework runs SetUp() once for the whole test, so it is called again here to give
        // each case a fresh start. The configuration must be filled in after it and before open(),
        // which reads it.
        SetUp();
        testConfig().properties = c.properties;
        testConfig().numParameters = c.numParameters;
        testConfig().programNames.assign (static_cast<size_t> (c.numPrograms), "p");
        open();

        EXPECT_EQ (effect->magic, vst::effectMagic);
        EXPECT_EQ (effect->flags, c.flags);
        EXPECT_EQ (effect->uniqueID, c.properties.uniqueId);
        EXPECT_EQ (effect->numParams, c.numParameters);
        EXPECT_EQ (effect->numPrograms, c.numPrograms);
        EXPECT_EQ (effect->numInputs, c.properties.numInputChannels);
        EXPECT_EQ (effect->numOutputs, c.properties.numOutputChannels);
        EXPECT_EQ (effect->initialDelay, c.properties.latencySamples);
        EXPECT_EQ (effect->version, 1);
        EXPECT_NE (effect->processReplacing, nullptr);
        EXPECT_NE (effect->process, nullptr);
        EXPECT_EQ (effect->processDoubleReplacing, nullptr);

        const auto wantMidi = FakeHost::get().callsOf (vst::audioMasterWantMidi);
        // Stops the test on a wrong count, because the value of the first call is read next.
        ASSERT_EQ (wantMidi.size(), c.wantMidiSent ? 1u : 0u);
        if (c.wantMidiSent)
        {
            EXPECT_EQ (wantMidi[0].value, 1);
        }

        // Counts first, each once, then the properties with the wrapper already attached.
        EXPECT_EQ (callLog().entries(), (std::vector<std::string> { "getNumParameters", "getNumPrograms", "getFilterProperties attached" }));
        // Without this the next open() would replace effect while the old instance still lives.
        close();
    }
}

TEST_F (WrapperRecord, asksTheHostVersionBeforeAnythingElse)
{
    open();
    const auto calls = FakeHost::get().calls();
    // Also keeps front() from being called on an empty list.
    ASSERT_FALSE (calls.empty());
    EXPECT_EQ (calls.front().opcode, vst::audioMasterVersion);
}

TEST_F (WrapperRecord, countsStayAsReadAtConstruction)
{
    testConfig().programNames = {};
    open();
    // Changed after open(), so the record was filled while there were no programs. Neither this
    // nor the chunk may alter the 0, since the record's counts are read just once.
    testConfig().programNames = { "a", "b", "c" };   // as a loaded chunk would bring them
    const char chunk[] = "three programs";
    // sizeof counts the terminating NUL, so 15 bytes are passed. The cast only fits the argument's
    // type: the text must not be written to.
    dispatch (vst::effSetChunk, 0, sizeof (chunk), const_cast<char*> (chunk));

    EXPECT_EQ (effect->numPrograms, 0);
    EXPECT_EQ (effect->numParams, 3);
}

TEST_F (WrapperRecord, noRecordWhenTheHostOrFactoryFails)
{
    // Each case breaks one thing and leaves the others good, with 2400 as a version that is
    // accepted. Whatever breaks, the answer is null and no processor is left alive.
    struct Case { const char* why; vst::HostCallback host; intptr_t version; JuceVSTWrapper::FilterFactory factory; };
    const Case cases[] = {
        { "a host that answers version 0 gets no plug-in", FakeHost::callback, 0, makeTestProcessor },
        { "a null host callback", nullptr, 2400, makeTestProcessor },
        { "a factory that throws (allocation failure)", FakeHost::callback, 2400, throwBadAlloc },
        { "a factory that returns null", FakeHost::callback, 2400, makeNoProcessor },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        FakeHost::get().reset();
        FakeHost::get().versionAnswer = c.version;
        EXPECT_EQ (JuceVSTWrapper::createEffect (c.host, c.factory, testIdentity), nullptr);
        EXPECT_EQ (TestProcessor::alive.load(), 0);
    }

    FakeHost::get().reset();
    FakeHost::get().versionAnswer = 0;
    JuceVSTWrapper::createEffect (FakeHost::callback, makeTestProcessor, testIdentity);
    // A processor being set up logs "getNumParameters" first, so an empty log shows that none got
    // that far.
    EXPECT_TRUE (callLog().entries().empty()) << "version 0: the factory is never called";
}

TEST_F (WrapperRecord, aProcessorThatThrowsDuringSetUpIsDeleted)
{
    // The properties are read after both counts, so the processor already exists when this throws.
    // createEffect must delete it and answer null without letting the exception out.
    testConfig().throwInGetFilterProperties = true;
    EXPECT_EQ (JuceVSTWrapper::createEffect (FakeHost::callback, makeTestProcessor, testIdentity), nullptr);
    EXPECT_EQ (TestProcessor::alive.load(), 0);
}

TEST_F (WrapperRecord, forwardsParameterEntriesAndTellsTheHostOfChanges)
{
    open();
    // From the host to the processor, through the record's function pointers. 0.75 and 0.5 are
    // exact in binary, so plain equality holds.
    effect->setParameter (effect, 1, 0.75f);
    EXPECT_EQ (processor().parameterValues[1], 0.75f);
    EXPECT_EQ (effect->getParameter (effect, 1), 0.75f);
    EXPECT_EQ (effect->getParameter (effect, 7), 0.0f) << "out of range: the processor's fallback";

    processor().setParameterAndNotifyHost (2, 0.5f);
    const auto automate = FakeHost::get().callsOf (vst::audioMasterAutomate);
    // The other direction: the processor's own change reaches the host, with the parameter in
    // index and the value in opt. A count of one also shows that the setParameter call above was
    // not echoed back.
    ASSERT_EQ (automate.size(), 1u);
    EXPECT_EQ (automate[0].index, 2);
    EXPECT_EQ (automate[0].opt, 0.5f);
}

TEST_F (WrapperRecord, anyOtherOpcodeAnswersZero)
{
    open();
    // Mixes named opcodes with bare numbers, among them a negative one, which would fall outside a
    // table looked up by opcode. The arguments are not zero, so an answer that merely passed one
    // back would fail.
    const int32_t others[] = { vst::effOpen, vst::effCanBeAutomated, vst::effGetTailSize, vst::effIdle,
                               vst::effStartProcess, vst::effStopProcess, 9, 77, 1000, -1 };
    for (auto opcode : others)
        EXPECT_EQ (dispatch (opcode, 1, 1, nullptr, 1.0f), 0) << "opcode " << opcode;
}
