/*
 * Fixes the byte format of a program chunk by reading hand-built chunks into a ProgramList and
 * comparing its contents, and what it writes back, with expected bytes. A chunk is a little-endian
 * 32-bit count, then for each program a name closed by a 0 byte, a 32-bit size and that many value
 * bytes. Reading replaces the previous list, and chunks that are cut short or state wrong sizes
 * show which programs are kept. Prefixes of a valid chunk and random bytes widen these cases, and
 * the last tests cover bad indices and storing parameter values into a program.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/PluginParameterManager.h"
#include "base/ProgramList.h"

namespace
{
    using Bytes = std::vector<uint8_t>;

    // Builds chunks field by field, little-endian.
    struct ChunkBuilder
    {
        Bytes bytes;

        // Converting to uint32_t first makes the shifts bring in zeros and not copies of the sign
        // bit; -4 gives FC FF FF FF. Returning the builder lets calls be chained.
        ChunkBuilder& int32 (int32_t value)
        {
            const auto bits = static_cast<uint32_t> (value);
            for (int shift = 0; shift < 32; shift += 8)
                bytes.push_back (static_cast<uint8_t> (bits >> shift));
            return *this;
        }

        // Adds bytes without a size field, for the unfinished or surplus data that program()
        // cannot express.
        ChunkBuilder& raw (const Bytes& more)
        {
            bytes.insert (bytes.end(), more.begin(), more.end());
            return *this;
        }

        ChunkBuilder& name (const std::string& text)   // the bytes and the 0 byte
        {
            bytes.insert (bytes.end(), text.begin(), text.end());
            bytes.push_back (0);
            return *this;
        }

        // The size field is taken from the values, so it is right by construction. Chunks with a
        // wrong size are put together from name(), int32() and raw().
        ChunkBuilder& program (const std::string& text, const Bytes& values)
        {
            return name (text).int32 (static_cast<int32_t> (values.size())).raw (values);
        }
    };

    Bytes toBytes (const juce::MemoryBlock& block)
    {
        // For an empty block both ends of the range are the same pointer, so the result is empty
        // whatever getData() returns.
        const auto* data = static_cast<const uint8_t*> (block.getData());
        return Bytes (data, data + block.getSize());
    }

    Bytes written (const ProgramList& list)
    {
        // A fresh block for each call, because writeTo appends to what the block already holds.
        juce::MemoryBlock block;
        list.writeTo (block);
        return toBytes (block);
    }

    // Reads from a heap copy of exactly the given size, so a sanitizer build sees any over-read.
    void readExactly (ProgramList& list, const Bytes& chunk)
    {
        std::vector<uint8_t> copy (chunk);
        // data() of an empty vector may or may not be null; passing null makes the case without
        // bytes the same with any standard library.
        list.readFrom (copy.empty() ? nullptr : copy.data(), static_cast<int> (copy.size()));
    }

    struct ExpectedProgram { juce::String name; Bytes values; };

    // A failed ASSERT leaves this helper but not the test that called it, so the caller goes on
    // with its next case.
    void expectPrograms (ProgramList& list, const std::vector<ExpectedProgram>& expected, const char* why)
    {
        ASSERT_EQ (list.getNumPrograms(), static_cast<int> (expected.size())) << why;

        for (size_t i = 0; i < expected.size(); ++i)
        {
            const int index = static_cast<int> (i);
            EXPECT_EQ (list.getProgramName (index), expected[i].name) << why << ", program " << i;
            // Must come before the dereference below: getProgramData returns null for an index
            // outside the list.
            ASSERT_NE (list.getProgramData (index), nullptr) << why << ", program " << i;
            EXPECT_EQ (toBytes (*list.getProgramData (index)), expected[i].values) << why << ", program " << i;
        }
    }

    // A list with two programs, so each read shows that the previous programs go first.
    void loadTwoOldPrograms (ProgramList& list)
    {
        readExactly (list, ChunkBuilder().int32 (2).program ("old1", { 1, 2, 3, 4 }).program ("old2", {}).bytes);
        ASSERT_EQ (list.getNumPrograms(), 2);
    }

    const Bytes halfAndOne { 0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x80, 0x3f };   // 0.5f, 1.0f
}

// The count is written even when it is 0, so a written list is at least 4 bytes long, the least
// from which the reader takes a count.
TEST (ProgramListChunk, EmptyListIsFourZeroBytes)
{
    ProgramList list;
    EXPECT_EQ (written (list), (Bytes { 0, 0, 0, 0 }));
    EXPECT_EQ (list.getNumPrograms(), 0);
}

TEST (ProgramListChunk, OneProgramNamedAWithTwoValuesIsEighteenBytes)
{
    // The count takes 4 bytes, "A" and its 0 byte 2, the size 4 and the two floats 8, which makes
    // 18. The size field counts bytes, 8, and not values, 2.
    const Bytes expected { 0x01, 0x00, 0x00, 0x00, 0x41, 0x00, 0x08, 0x00, 0x00, 0x00,
                           0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x80, 0x3f };
    ProgramList list;
    readExactly (list, expected);

    expectPrograms (list, { { "A", halfAndOne } }, "18-byte chunk");
    EXPECT_EQ (written (list), expected) << "writing it again gives the same bytes";
}

TEST (ProgramListChunk, WriterAppendsWithoutEmptyingTheBlock)
{
    ProgramList list;
    // The two bytes already in the block would be lost if the writer cleared it or started at its
    // beginning.
    juce::MemoryBlock block ("xy", 2);
    list.writeTo (block);
    EXPECT_EQ (toBytes (block), (Bytes { 'x', 'y', 0, 0, 0, 0 }));
}

// The limit of 32 characters shows in what is written after a rename. Reading sets no such limit:
// the next test gets a name of 255 characters back whole.
TEST (ProgramListChunk, NamesAreCutTo32CharactersOneBytePerCharacter)
{
    const std::string name32 (32, 'q');
    const std::string name40 = name32 + "ABCDEFGH";

    struct Case { juce::String name; Bytes nameField; juce::String readBack; const char* why; };
    const Case cases[] = {
        { "", { 0 }, "", "an empty name is a single 0 byte" },
        { name32, ChunkBuilder().name (name32).bytes, name32, "32 characters are kept whole" },
        { name40, ChunkBuilder().name (name32).bytes, name32, "40 characters are cut to the first 32" },
        { juce::String::charToString (0xe9), { 0xe9, 0 }, juce::String::charToString (0xe9),
          "U+00E9 is the byte 0xE9" },
    };

    for (const auto& c : cases)
    {
        ProgramList list;
        // Starts with another name and one value byte, so the comparison also shows that renaming
        // leaves the values alone.
        readExactly (list, ChunkBuilder().int32 (1).program ("x", { 9 }).bytes);
        list.renameProgram (0, c.name);

        const Bytes expected = ChunkBuilder().int32 (1).raw (c.nameField).int32 (1).raw ({ 9 }).bytes;
        EXPECT_EQ (written (list), expected) << c.why;

        // Reading the expected bytes checks the reader against the same layout, not merely against
        // whatever the writer produced.
        ProgramList reread;
        readExactly (reread, expected);
        expectPrograms (reread, { { c.readBack, { 9 } } }, c.why);
    }
}

TEST (ProgramListChunk, EveryByteReadsAsTheCharacterWithThatCode)
{
    // 0 is left out because it ends a name. That leaves 255 byte values, with code i + 1 at index
    // i.
    Bytes allNonZero;
    for (int b = 1; b <= 0xff; ++b)
        allNonZero.push_back (static_cast<uint8_t> (b));

    const Bytes chunk = ChunkBuilder().int32 (1).name (std::string (allNonZero.begin(), allNonZero.end()))
                                      .int32 (0).bytes;
    ProgramList list;
    readExactly (list, chunk);

    const juce::String name = list.getProgramName (0);
    ASSERT_EQ (name.length(), 255);
    for (int i = 0; i < 255; ++i)
        EXPECT_EQ (name[i], static_cast<juce::juce_wchar> (i + 1)) << "character " << i;

    // Short enough to escape the cut to 32 characters, and wholly above 0x7F, where UTF-8 would
    // take two bytes for each character.
    list.renameProgram (0, name.substring (0xe0));   // 31 characters, 0xE1..0xFF
    const Bytes expected = ChunkBuilder().int32 (1).raw (Bytes (allNonZero.begin() + 0xe0, allNonZero.end()))
                                         .raw ({ 0 }).int32 (0).bytes;
    EXPECT_EQ (written (list), expected) << "characters above 0x7F go back as single bytes";
}

// The count is an upper limit, and a program is kept once its name has its 0 byte and its value
// size fits into the bytes that are left. One that fails this is dropped, while those before it
// stay. A negative size is the exception: "B" with -4 is kept with an empty block, and the "C"
// behind it is not read.
TEST (ProgramListChunk, ReaderHandlesMalformedAndEdgeChunks)
{
    const Bytes a4 { 1, 2, 3, 4 };
    struct Case { Bytes chunk; std::vector<ExpectedProgram> expected; const char* why; };
    const Case cases[] = {
        { {}, {}, "no bytes at all" },
        { { 1 }, {}, "1 byte is below the count" },
        { { 1, 0 }, {}, "2 bytes are below the count" },
        { { 1, 0, 0 }, {}, "3 bytes are below the count" },
        { ChunkBuilder().int32 (0).program ("A", a4).bytes, {}, "count 0 reads nothing" },
        { ChunkBuilder().int32 (-1).program ("A", a4).bytes, {}, "a negative count reads nothing" },
        { ChunkBuilder().int32 (1).bytes, {}, "count 1 and nothing after it" },
        { ChunkBuilder().int32 (3).program ("A", a4).program ("B", {}).bytes,
          { { "A", a4 }, { "B", {} } }, "count 3 with two complete programs gives two" },
        { ChunkBuilder().int32 (2).program ("A", a4).raw ({ 'B', 'C', 'D' }).bytes,
          { { "A", a4 } }, "a name without its 0 byte drops that program only" },
        { ChunkBuilder().int32 (2).program ("A", a4).name ("B").bytes,
          { { "A", a4 } }, "a name with no value size after it is dropped" },
        { ChunkBuilder().int32 (2).program ("A", a4).name ("B").raw ({ 4, 0, 0 }).bytes,
          { { "A", a4 } }, "a name followed by 3 bytes is dropped" },
        { ChunkBuilder().int32 (3).program ("A", a4).name ("B").int32 (-4).program ("C", a4).bytes,
          { { "A", a4 }, { "B", {} } }, "value size -4 keeps the program empty and ends the reading" },
        { ChunkBuilder().int32 (2).program ("A", a4).name ("B").int32 (5).raw (a4).bytes,
          { { "A", a4 } }, "a value size beyond the chunk drops that program" },
        { ChunkBuilder().int32 (2).program ("A", a4).name ("B").int32 (0x7fffffff).raw (a4).bytes,
          { { "A", a4 } }, "the largest value size drops that program" },
        { ChunkBuilder().int32 (2).program ("A", {}).program ("B", a4).bytes,
          { { "A", {} }, { "B", a4 } }, "value size 0 gives an empty block and reading goes on" },
        { ChunkBuilder().int32 (1).program ("A", { 1, 2, 3, 4, 5, 6 }).bytes,
          { { "A", { 1, 2, 3, 4, 5, 6 } } }, "a value size of 6 is kept as 6 bytes" },
        { ChunkBuilder().int32 (1).program ("A", a4).raw ({ 0xff, 0, 7 }).bytes,
          { { "A", a4 } }, "bytes after the last counted program are ignored" },
        { ChunkBuilder().int32 (0x7fffffff).program ("A", a4).bytes,
          { { "A", a4 } }, "a huge count stops at the end of the chunk" },
    };

    for (const auto& c : cases)
    {
        ProgramList list;
        // With programs already present, the cases that expect none also show that a chunk too
        // short for a count still clears the list.
        loadTwoOldPrograms (list);
        readExactly (list, c.chunk);
        expectPrograms (list, c.expected, c.why);
    }
}

TEST (ProgramListChunk, NullChunkLeavesAnEmptyList)
{
    ProgramList list;
    loadTwoOldPrograms (list);
    // The size claims 16 bytes, yet nothing may be read through a null pointer; the old programs
    // go all the same.
    list.readFrom (nullptr, 16);
    EXPECT_EQ (list.getNumPrograms(), 0);
}

TEST (ProgramListChunk, EveryPrefixOfAValidChunkReadsTheProgramsItHoldsWhole)
{
    ChunkBuilder builder;
    builder.int32 (3);
    // The offset just past each program. "first" ends at 4 + 6 + 4 + 8 = 22, the unnamed one at 22
    // + 1 + 4 = 27 and the last at 27 + 33 + 4 + 3 = 67. A prefix of 26 bytes therefore holds one
    // program and one of 27 bytes holds two.
    std::vector<size_t> programEnds;
    builder.program ("first", halfAndOne);               programEnds.push_back (builder.bytes.size());
    builder.program ("", {});                            programEnds.push_back (builder.bytes.size());
    builder.program (std::string (32, 'z'), { 1, 2, 3 }); programEnds.push_back (builder.bytes.size());
    const Bytes chunk = builder.bytes;

    for (size_t length = 0; length <= chunk.size(); ++length)
    {
        // A new list for each length, so no result depends on the prefix read before it.
        ProgramList list;
        loadTwoOldPrograms (list);
        readExactly (list, Bytes (chunk.begin(), chunk.begin() + static_cast<long> (length)));

        int whole = 0;
        for (size_t end : programEnds)
            whole += (length >= 4 && end <= length) ? 1 : 0;

        ASSERT_EQ (list.getNumPrograms(), whole) << "prefix of " << length << " bytes";
        for (int i = 0; i < whole; ++i)
            EXPECT_NE (list.getProgramData (i), nullptr) << "prefix of " << length << " bytes";
    }
}

TEST (ProgramListChunk, RandomBytesAlwaysGiveAWellFormedStableList)
{
    // The fixed seed gives the same chunks on each run with the same standard library, so the
    // trial number in a failure message is enough to find the chunk again.
    std::mt19937 random (20240517u);
    std::uniform_int_distribution<int> byteValue (0, 255);
    std::uniform_int_distribution<int> length (0, 80);
    // Includes negative counts and 0 besides counts that can really be met within 80 bytes.
    std::uniform_int_distribution<int> smallCount (-2, 6);
    int trialsWithPrograms = 0;

    for (int trial = 0; trial < 4000; ++trial)
    {
        ChunkBuilder builder;
        const int size = length (random);

        // Half the chunks start with a small count, and zeros are common, so reading gets far.
        if (trial % 2 == 0 && size >= 4)
            builder.int32 (smallCount (random));

        while (static_cast<int> (builder.bytes.size()) < size)
        {
            const int b = byteValue (random);
            // Values below 64 become 0, 64..95 become 0..7 and the rest stay, so 70 gives 6 and
            // 200 gives 200. Zeros close names and fill the high bytes of size fields; with a
            // random high byte a size would nearly always exceed the chunk.
            builder.bytes.push_back (static_cast<uint8_t> (b < 64 ? 0 : (b < 96 ? b % 8 : b)));
        }

        ProgramList list;
        loadTwoOldPrograms (list);
        readExactly (list, builder.bytes);

        const int count = list.getNumPrograms();
        trialsWithPrograms += count > 0 ? 1 : 0;
        for (int i = 0; i < count; ++i)
        {
            ASSERT_NE (list.getProgramData (i), nullptr) << "trial " << trial;
            // Walks to the end of the name. A character comes from a single byte and 0 ends the
            // name, so the codes must lie in 1..0xFF.
            for (auto c = list.getProgramName (i).getCharPointer(); ! c.isEmpty();)
            {
                const auto character = c.getAndAdvance();
                ASSERT_TRUE (character >= 1 && character <= 0xff) << "trial " << trial;
            }
        }
        // count is the first index past the end, where there must be no data.
        EXPECT_EQ (list.getProgramData (count), nullptr) << "trial " << trial;

        // The random chunk itself need not come back, since it may hold surplus bytes or too high
        // a count. What the list writes, however, must read back and be written again unchanged.
        const Bytes first = written (list);
        ProgramList reread;
        readExactly (reread, first);
        ASSERT_EQ (reread.getNumPrograms(), count) << "trial " << trial;
        EXPECT_EQ (written (reread), first) << "write, read, write is stable; trial " << trial;
    }

    // Guards the test itself: if nearly all chunks were refused, the loop would pass while looking
    // at empty lists. More than one trial in ten must yield a program.
    EXPECT_GT (trialsWithPrograms, 400) << "the random chunks must reach past the count";
}

TEST (ProgramListIndex, OutOfRangeIndicesGetTheFallbacks)
{
    ProgramList list;
    readExactly (list, ChunkBuilder().int32 (1).program ("only", { 1, 2, 3, 4 }).bytes);
    // Two unbound records are enough: a store wrongly made into the program would replace its 4
    // bytes with 8 zeros and show up in the comparison.
    PluginParameterManager store (nullptr);
    store.setNumParameters (2);
    const Bytes before = written (list);

    // Index 1 is the first past the single program. The last two are the largest and smallest int,
    // where a check that did arithmetic on the index could overflow.
    for (int index : { -1, -2, 1, 0x7fffffff, static_cast<int> (0x80000000u) })
    {
        EXPECT_EQ (list.getProgramName (index), "Unknown Program") << "index " << index;
        EXPECT_EQ (list.getProgramData (index), nullptr) << "index " << index;
        list.storeCurrentValues (index, &store);
        list.renameProgram (index, "renamed");
        EXPECT_EQ (written (list), before) << "index " << index << " changes nothing";
    }
}

TEST (ProgramListIndex, StoreCurrentValuesReplacesTheBlockWithFourBytesPerParameter)
{
    ProgramList list;
    // Begins with 6 bytes, a length that matches neither one nor two floats, so a leftover of the
    // old block would be visible.
    readExactly (list, ChunkBuilder().int32 (1).program ("p", { 1, 2, 3, 4, 5, 6 }).bytes);

    float level = 0.5f;
    PluginParameterManager store (nullptr);
    store.setNumParameters (2);
    // Record 1 is bound and record 0 is not, so 0.5 has to land at offset 4, behind the zero that
    // holds the place of record 0.
    ASSERT_TRUE (store.bindParameter (1, &level, "Level", 0.0f, 1.0f));

    list.storeCurrentValues (0, &store);
    EXPECT_EQ (toBytes (*list.getProgramData (0)), (Bytes { 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x3f }))
        << "an unbound record writes 0.0, the bound one its raw value 0.5";
}
