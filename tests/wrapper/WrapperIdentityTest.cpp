// Identity answers and every host text buffer written within its length.
#include "FakeHost.h"

#include <cstring>

namespace
{
// Not zero on purpose: a NUL written one byte too far changes a guard byte and is seen, where a
// guard of zero would hide it.
constexpr unsigned char guardByte = 0xA5;
constexpr int guardLength = 32;

/** A host buffer of exactly length + 1 bytes followed by guard bytes. */
struct GuardedBuffer
{
    // Everything starts as guardByte, including the part the wrapper may write, so no text is
    // there before the call. A length of 8 gives a size of 9 and 41 bytes in all: 8 letters, their
    // NUL and 32 guards.
    explicit GuardedBuffer (int length) : size (length + 1), bytes (static_cast<size_t> (size + guardLength), guardByte) {}

    char* data() { return reinterpret_cast<char*> (bytes.data()); }
    // Reads up to the first NUL. A new buffer holds none, so this may be called only after the
    // dispatched opcode has written its terminator.
    std::string text() const { return std::string (reinterpret_cast<const char*> (bytes.data())); }
    // The check starts behind the terminator's place: for a length of 8, index 8 may hold the NUL
    // and indices 9 to 40 must be untouched.
    bool guardsIntact() const
    {
        for (size_t i = static_cast<size_t> (size); i < bytes.size(); ++i)
            if (bytes[i] != guardByte)
                return false;
        return true;
    }

    // Declared before bytes because members are initialised in declaration order and the
    // initialiser of bytes reads it.
    int size;
    std::vector<unsigned char> bytes;
};
} // namespace

using WrapperIdentity = WrapperFixture;

TEST_F (WrapperIdentity, numberAnswers)
{
    open();
    EXPECT_EQ (dispatch (vst::effGetVendorVersion), 1000);
    EXPECT_EQ (dispatch (vst::effGetVstVersion), 2300);
    EXPECT_EQ (dispatch (vst::effGetPlugCategory), vst::kPlugCategSynth);
    EXPECT_EQ (dispatch (vst::effKeysRequired), 0) << "keysRequired true answers 0";
    close();

    // The properties change while no instance is open, so the second open() builds its effect from
    // the new values. keysRequired answers inverted: true gave 0 above, false gives 1 here.
    testConfig().properties.isSynth = false;
    testConfig().properties.keysRequired = false;
    open();
    EXPECT_EQ (dispatch (vst::effGetPlugCategory), vst::kPlugCategEffect);
    EXPECT_EQ (dispatch (vst::effKeysRequired), 1);
}

TEST_F (WrapperIdentity, textsAreCutToTheirBuffersWithANul)
{
    // 40 letters are more than the 24 a program name may keep, so the lookup by index has to cut
    // it.
    testConfig().programNames = { std::string (40, 'n') };
    open();

    // length counts letters without the NUL, as GuardedBuffer expects. result is the dispatcher's
    // own answer, which differs between opcodes that all write text: 1 for the effect, product,
    // vendor and indexed program names, 0 for the parameter texts and the current program's name.
    struct Case { const char* why; int32_t opcode; int32_t index; int length; std::string expected; intptr_t result; };
    const Case cases[] = {
        { "effect name", vst::effGetEffectName, 0, vst::kVstMaxEffectNameLen, "Vorlane Piano", 1 },
        { "product name is the effect name", vst::effGetProductString, 0, vst::kVstMaxProductStrLen, "Vorlane Piano", 1 },
        { "vendor name", vst::effGetVendorString, 0, vst::kVstMaxVendorStrLen, "Halvorsk Music", 1 },
        { "parameter names keep 8 bytes", vst::effGetParamName, 0, 8, "Paramete", 0 },
        { "out-of-range parameter: the processor's answer, cut", vst::effGetParamName, 99, 8, "Paramete", 0 },
        { "value texts keep 64 bytes", vst::effGetParamDisplay, 1, 64, std::string (64, 'v'), 0 },
        { "labels are empty", vst::effGetParamLabel, 0, 8, "", 0 },
        { "the current program's name keeps 24", vst::effGetProgramName, 0, 24, "Unknown Program", 0 },
        { "a program name by index keeps 24", vst::effGetProgramNameIndexed, 0, 24, std::string (24, 'n'), 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        // Built anew for each case, so text left by the case before can't pass for an answer.
        GuardedBuffer buffer (c.length);
        EXPECT_EQ (dispatch (c.opcode, c.index, 0, buffer.data()), c.result);
        EXPECT_EQ (buffer.text(), c.expected);
        EXPECT_TRUE (buffer.guardsIntact());
    }
}

TEST_F (WrapperIdentity, aNullBufferAnswersZero)
{
    // With one program, index 0 is valid for effGetProgramNameIndexed, which answers 1 when it has
    // a buffer. The null pointer is then the only reason left for its 0.
    testConfig().programNames = { "one" };
    open();
    const int32_t opcodes[] = { vst::effGetEffectName, vst::effGetProductString, vst::effGetVendorString,
                                vst::effGetParamName, vst::effGetParamDisplay, vst::effGetParamLabel,
                                vst::effGetProgramName, vst::effGetProgramNameIndexed, vst::effCanDo,
                                vst::effGetChunk, vst::effSetProgramName, vst::effEditGetRect, vst::effEditOpen };
    for (auto opcode : opcodes)
        EXPECT_EQ (dispatch (opcode, 0, 0, nullptr), 0) << "opcode " << opcode;
}

TEST_F (WrapperIdentity, canDoMatchesWholeTextsExactly)
{
    open();

    // Three answers are told apart: 1 for yes, -1 for a known text whose answer is no, and 0 for a
    // text that isn't known. The known texts aren't uniform: the receiving one ends in
    // "MidiEvents", the sending one in "MidiEvent", so swapping the endings gives 0 for both.
    struct Case { const char* text; intptr_t answer; const char* why; };
    const Case cases[] = {
        { "receiveVstEvents", 1, "wants MIDI" },
        { "receiveVstMidiEvents", 1, "wants MIDI" },
        { "sendVstEvents", -1, "produces no MIDI" },
        { "sendVstMidiEvent", -1, "produces no MIDI" },
        { "receiveVstTimeInfo", 1, "always" },
        { "conformsToWindowRules", 1, "always" },
        { "sendVstMidiEvents", 0, "one letter more is another text" },
        { "receiveVstMidiEvent", 0, "a prefix does not count" },
        { "ReceiveVstEvents", 0, "case matters" },
        { "receiveVstEvents ", 0, "a trailing blank is another text" },
        { "", 0, "empty text" },
        { "offline", 0, "unknown" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (dispatch (vst::effCanDo, 0, 0, const_cast<char*> (c.text)), c.answer) << '"' << c.text << "\": " << c.why;
}

TEST_F (WrapperIdentity, canDoFollowsTheMidiProperties)
{
    // Both flags are the reverse of what the test above runs with, and are set before open(). Each
    // of the four MIDI texts must therefore change its sign.
    testConfig().properties.wantsMidi = false;
    testConfig().properties.producesMidi = true;
    open();
    EXPECT_EQ (dispatch (vst::effCanDo, 0, 0, const_cast<char*> ("receiveVstEvents")), -1);
    EXPECT_EQ (dispatch (vst::effCanDo, 0, 0, const_cast<char*> ("receiveVstMidiEvents")), -1);
    EXPECT_EQ (dispatch (vst::effCanDo, 0, 0, const_cast<char*> ("sendVstEvents")), 1);
    EXPECT_EQ (dispatch (vst::effCanDo, 0, 0, const_cast<char*> ("sendVstMidiEvent")), 1);
}

TEST_F (WrapperIdentity, longIdentityTextsStayInsideTheirBuffers)
{
    // 100 letters exceed all three name limits, so each expected text is exactly as many letters
    // as its limit. The variable must outlive the effect, since the identity below is built from
    // pointers into it.
    const std::string longName (100, 'e');
    const PluginIdentity longIdentity { longName.c_str(), longName.c_str(), 1, 2300 };
    // Stored in the fixture's effect instead of going through open(), which takes no identity.
    // dispatch() and close() then act on this instance.
    effect = JuceVSTWrapper::createEffect (FakeHost::callback, makeTestProcessor, longIdentity);
    ASSERT_NE (effect, nullptr);

    struct Case { int32_t opcode; int length; };
    for (const auto& c : { Case { vst::effGetEffectName, vst::kVstMaxEffectNameLen },
                           Case { vst::effGetProductString, vst::kVstMaxProductStrLen },
                           Case { vst::effGetVendorString, vst::kVstMaxVendorStrLen } })
    {
        GuardedBuffer buffer (c.length);
        dispatch (c.opcode, 0, 0, buffer.data());
        EXPECT_EQ (buffer.text(), std::string (static_cast<size_t> (c.length), 'e')) << "opcode " << c.opcode;
        EXPECT_TRUE (buffer.guardsIntact()) << "opcode " << c.opcode;
    }
    close();   // before longName goes
}
