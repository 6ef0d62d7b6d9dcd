// Programs and the state chunk between host and processor.
#include "FakeHost.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
// Matches a whole entry, arguments included, so a call logged with another index or name does not
// count. Both iterators come from the one local copy of the log.
bool logged (const std::string& entry)
{
    const auto log = callLog().entries();
    return std::find (log.begin(), log.end(), entry) != log.end();
}
} // namespace

using WrapperState = WrapperFixture;

TEST_F (WrapperState, programSelectionIsForwardedOnlyBelowTheCountReadAtConstruction)
{
    // Must precede open(), because the program count is read at construction: two names make the
    // range end at 1, whatever is assigned later.
    testConfig().programNames = { "a", "b" };
    open();
    testConfig().programNames = { "a", "b", "c", "d" };   // later programs do not widen the range

    struct Case { intptr_t value; bool forwarded; const char* why; };
    // The last value tests truncation: with a 64-bit intptr_t, -2147483649 cut to int becomes
    // 2147483647. The expected entry is built with that same cast, so the check looks for exactly
    // the index a truncating wrapper would forward.
    const Case cases[] = {
        { 0, true, "first program" },
        { 1, true, "last program" },
        { 2, false, "the count itself" },
        { 3, false, "a program that came later" },
        { -1, true, "negative indices pass the signed comparison" },
        { static_cast<intptr_t> (std::numeric_limits<int32_t>::min()) - 1, false, "beyond int: not cut into another index" },
    };

    for (const auto& c : cases)
    {
        // Without this, an entry from an earlier case could satisfy a later one.
        callLog().clear();
        dispatch (vst::effSetProgram, 0, c.value);
        EXPECT_EQ (logged ("setCurrentProgram " + std::to_string (static_cast<int> (c.value))), c.forwarded)
            << c.value << ": " << c.why;
    }
}

TEST_F (WrapperState, currentProgramAndRename)
{
    open();
    EXPECT_EQ (dispatch (vst::effGetProgram), -1);

    dispatch (vst::effSetProgramName, 0, 0, const_cast<char*> ("Warm"));
    EXPECT_TRUE (logged ("renameProgram -1 Warm")) << "renames the current program";
}

TEST_F (WrapperState, programNamesTravelAsEightBitTextOneBytePerCharacter)
{
    // Names are 8-bit text both ways: byte b is the character U+00bb, never UTF-8.
    open();
    testConfig().programNames = { "caf\xc3\xa9 \xc3\xa0 l'\xc3\xa9t\xc3\xa9" };   // held as U+00E9, U+00E0
    // 24 characters and a terminator fill 25 bytes; the other 8 are guard bytes. The non-zero fill
    // also means the terminator has to come from the call.
    char name[25 + 8];
    std::memset (name, 0x55, sizeof (name));
    EXPECT_EQ (dispatch (vst::effGetProgramNameIndexed, 0, 0, name), 1);
    EXPECT_STREQ (name, "caf\xe9 \xe0 l'\xe9t\xe9");

    // 30 characters take 60 bytes in UTF-8. Cutting that text at 24 bytes before converting would
    // leave only 12 characters, so the expected 24 prove that conversion comes first.
    std::string thirtyAccents;
    for (int i = 0; i < 30; ++i)
        thirtyAccents += "\xc3\xa9";
    testConfig().programNames = { thirtyAccents };
    std::memset (name, 0x55, sizeof (name));
    EXPECT_EQ (dispatch (vst::effGetProgramNameIndexed, 0, 0, name), 1);
    EXPECT_EQ (std::string (name), std::string (24, '\xe9')) << "24 characters in 24 bytes";
    for (size_t i = 25; i < sizeof (name); ++i)
        EXPECT_EQ (name[i], 0x55) << "nothing written past the 25-byte buffer, byte " << i;

    callLog().clear();
    char fromHost[] = "\xe0\x41\xe9";   // not UTF-8: 0xE0 before a byte that continues no sequence
    dispatch (vst::effSetProgramName, 0, 0, fromHost);
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the A
    // would be read as part of \xa0.
    EXPECT_TRUE (logged ("renameProgram -1 \xc3\xa0" "A\xc3\xa9")) << "each byte one character";

    callLog().clear();
    // All 25 bytes are 'x' with no terminator, so reading one byte too many would show up as a
    // 25th x in the log.
    char unterminated[25];
    std::memset (unterminated, 'x', sizeof (unterminated));
    dispatch (vst::effSetProgramName, 0, 0, unterminated);
    EXPECT_TRUE (logged ("renameProgram -1 " + std::string (24, 'x'))) << "read no further than 24 bytes";
}

TEST_F (WrapperState, programNameByIndexAsksTheCountAfresh)
{
    open();
    char name[25] = "unchanged";
    EXPECT_EQ (dispatch (vst::effGetProgramNameIndexed, 0, 0, name), 0);
    EXPECT_STREQ (name, "unchanged") << "no programs yet: nothing written";

    // Set after open() and still found, unlike the range for effSetProgram. Index 1 then equals
    // the count and is refused, and so is -1, which effSetProgram lets through.
    testConfig().programNames = { "Loaded" };
    EXPECT_EQ (dispatch (vst::effGetProgramNameIndexed, 0, 0, name), 1);
    EXPECT_STREQ (name, "Loaded");

    std::strcpy (name, "unchanged");
    EXPECT_EQ (dispatch (vst::effGetProgramNameIndexed, 1, 0, name), 0);
    EXPECT_EQ (dispatch (vst::effGetProgramNameIndexed, -1, 0, name), 0);
    EXPECT_STREQ (name, "unchanged");
}

TEST_F (WrapperState, getChunkHandsOverWhatSaveStateWrote)
{
    open();
    for (intptr_t index : { 0, 1 })   // bank and single program alike
    {
        SCOPED_TRACE (index == 0 ? "bank" : "program");
        callLog().clear();
        void* data = nullptr;
        const auto size = dispatch (vst::effGetChunk, static_cast<int32_t> (index), 0, &data);
        // ASSERT rather than EXPECT, since the string below reads 5 bytes through data.
        ASSERT_EQ (size, 5);
        ASSERT_NE (data, nullptr);
        EXPECT_EQ (std::string (static_cast<const char*> (data), 5), "STATE");
        // The second pass gives this its force: the block still holds 5 bytes from the first
        // request, so a wrapper that did not empty it would log 5.
        EXPECT_TRUE (logged ("saveState into 0 bytes")) << "the wrapper's block is emptied first";
    }
}

TEST_F (WrapperState, theChunkStaysValidUntilTheNextRequest)
{
    open();
    void* first = nullptr;
    dispatch (vst::effGetChunk, 0, 0, &first);
    const std::string firstCopy (static_cast<const char*> (first), 5);

    dispatch (vst::effSetChunk, 0, 3, const_cast<char*> ("abc"));   // other requests leave it alone
    dispatch (vst::effGetProgram);
    EXPECT_EQ (std::string (static_cast<const char*> (first), 5), firstCopy);

    // Growing from 5 to 1000 bytes may move the block, so first is not read again after the next
    // request.
    testConfig().savedState.assign (1000, 'x');
    void* second = nullptr;
    EXPECT_EQ (dispatch (vst::effGetChunk, 0, 0, &second), 1000);
    EXPECT_EQ (std::string (static_cast<const char*> (second), 1000), std::string (1000, 'x'));
}

TEST_F (WrapperState, setChunkPassesTheBytesThrough)
{
    open();
    // Zeros at both ends catch any handling as a C string, which would stop at length 0.
    const unsigned char bytes[] = { 0, 1, 2, 0xff, 0x80, 0 };
    dispatch (vst::effSetChunk, 0, sizeof (bytes), const_cast<unsigned char*> (bytes));
    ASSERT_EQ (processor().loadedState.size(), sizeof (bytes));
    EXPECT_EQ (std::memcmp (processor().loadedState.data(), bytes, sizeof (bytes)), 0);
}

TEST_F (WrapperState, emptyOrMissingChunksAreIgnored)
{
    open();
    const char bytes[] = "x";
    struct Case { const void* data; intptr_t size; const char* why; };
    // Each row breaks one condition only. The last size far exceeds the 2-byte array, so it has to
    // be rejected before any byte is read.
    const Case cases[] = {
        { bytes, 0, "0 bytes" },
        { bytes, -4, "a negative size" },
        { nullptr, 100, "null data" },
        { bytes, static_cast<intptr_t> (std::numeric_limits<int>::max()) + 1, "more than int can count" },
    };
    for (const auto& c : cases)
    {
        callLog().clear();
        dispatch (vst::effSetChunk, 0, c.size, const_cast<void*> (c.data));
        EXPECT_TRUE (callLog().entries().empty()) << c.why;
    }
}
