/*
 * Drives a two-parameter stub processor through loading, selecting, saving and renaming programs,
 * and checks what a host would see after each step. Chunks built by chunkOf go into loadState and
 * are compared byte for byte with what saveState gives back. The fixture binds two of its own
 * floats as parameters, so a test edits a parameter by assigning the float and finds an applied
 * program's value there. Host notifications are recorded during the call itself, while change
 * broadcasts arrive when the message loop is pumped, so tests drain the loop before they expect a
 * count of zero.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/OrvFilterBase.h"
#include "base/StubProcessor.h"
#include "support/MessagePump.h"

namespace
{
    struct HostRecorder : AudioFilterBase::FilterNativeCallbacks
    {
        std::vector<std::pair<int, float>> changes;   // (index, normalised value)

        void informHostOfParameterChange (int index, float newValue) override { changes.emplace_back (index, newValue); }
    };

    // Counts callbacks, not broadcasts: the framework merges changes that are still pending, so
    // the tests ask for none or for at least one.
    struct BroadcastCounter : juce::ChangeListener
    {
        int callbacks = 0;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++callbacks; }
    };

    using Bytes = std::vector<uint8_t>;

    void appendInt32 (Bytes& bytes, int32_t value)
    {
        // Shifting the unsigned bits puts the low byte first on a machine of either byte order: 6
        // becomes 06 00 00 00.
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back (static_cast<uint8_t> (static_cast<uint32_t> (value) >> shift));
    }

    void appendBytes (Bytes& bytes, const void* data, size_t size)
    {
        // An empty value list may come with a null pointer and size 0; the range is then empty and
        // nothing is appended.
        const auto* first = static_cast<const uint8_t*> (data);
        bytes.insert (bytes.end(), first, first + size);
    }

    struct Program { std::string name; std::vector<float> values; };

    // Lays out the count, then for each program the name, the size of its values in bytes and the
    // raw floats. The program "Short" with one value takes 6 + 4 + 4 = 14 bytes after the count.
    Bytes chunkOf (const std::vector<Program>& programs)
    {
        Bytes bytes;
        appendInt32 (bytes, static_cast<int32_t> (programs.size()));

        for (const auto& program : programs)
        {
            // The extra byte is the terminator of c_str(), which marks where the name ends.
            appendBytes (bytes, program.name.c_str(), program.name.size() + 1);
            appendInt32 (bytes, static_cast<int32_t> (program.values.size() * sizeof (float)));
            appendBytes (bytes, program.values.data(), program.values.size() * sizeof (float));
        }

        return bytes;
    }

    // A program that does not exist has a null block and reads as no values. The division drops an
    // incomplete float at the end, so 6 bytes give one value.
    std::vector<float> floatsIn (const juce::MemoryBlock* block)
    {
        if (block == nullptr)
            return {};

        std::vector<float> values (block->getSize() / sizeof (float));
        std::memcpy (values.data(), block->getData(), values.size() * sizeof (float));
        return values;
    }

    // Two bound parameters: 0 frequency 20..20000 Hz, 1 level 0..1.
    class ProcessorProgramsTest : public ::testing::Test
    {
    protected:
        ProcessorProgramsTest()
        {
            // Delivers what is already pending before the counter is attached, so that it is not
            // counted as the test's own.
            runMessageLoopUntilIdle();
            processor.setNativeCallbacks (&host);
            processor.parameterManager->addChangeListener (&counter);
            EXPECT_TRUE (processor.parameterManager->bindParameter (0, &frequency, "Freq", 20.0f, 20000.0f));
            EXPECT_TRUE (processor.parameterManager->bindParameter (1, &level, "Level", 0.0f, 1.0f));
        }

        ~ProcessorProgramsTest() override
        {
            // Members are destroyed in reverse order, counter and host before processor. Detaching
            // both here keeps the processor from holding pointers to objects that are gone.
            processor.parameterManager->removeChangeListener (&counter);
            processor.setNativeCallbacks (nullptr);
        }

        void load (const Bytes& chunk) { processor.loadState (chunk.data(), static_cast<int> (chunk.size())); }

        // Not a plain read: saveState first stores the parameter values into the current program,
        // if there is one, so calling this can change the list.
        Bytes saved()
        {
            juce::MemoryBlock block;
            processor.saveState (block);
            const auto* data = static_cast<const uint8_t*> (block.getData());
            return Bytes (data, data + block.getSize());
        }

        std::vector<float> programValues (int index) { return floatsIn (processor.programs.getProgramData (index)); }

        // Returns the count and resets it, so a call whose result is ignored discards the
        // broadcasts of earlier steps.
        int deliveredBroadcasts()
        {
            runMessageLoopUntilIdle();
            const int delivered = counter.callbacks;
            counter.callbacks = 0;
            return delivered;
        }

        StubProcessor processor { 2 };
        HostRecorder host;
        BroadcastCounter counter;
        float frequency = 440.0f;
        float level = 0.5f;

        // 10010 Hz is the middle of the range, 20 + 0.5 * 19980, and "Bright" holds both maxima,
        // so its normalised values are both 1.
        const Bytes twoPrograms = chunkOf ({ { "Soft", { 10010.0f, 0.25f } }, { "Bright", { 20000.0f, 1.0f } } });
    };
}

TEST (ProcessorBase, TheInstrumentsTwentySevenUnboundRecordsAsTheHostSeesThem)
{
    StubProcessor processor (27);
    BroadcastCounter counter;
    runMessageLoopUntilIdle();
    processor.parameterManager->addChangeListener (&counter);

    EXPECT_EQ (processor.getNumParameters(), 27);
    for (int i = 0; i < 27; ++i)
    {
        EXPECT_EQ (processor.getParameterName (i), "") << "record " << i;
        EXPECT_EQ (processor.getParameter (i), 0.0f) << "record " << i;
        EXPECT_EQ (processor.getParameterValueText (i), "Unknown Parameter") << "record " << i;
    }
    EXPECT_EQ (processor.getParameterName (27), "Unknown Parameter");
    EXPECT_EQ (processor.getParameterName (-1), "Unknown Parameter");

    processor.setParameter (3, 0.5f);
    runMessageLoopUntilIdle();
    EXPECT_EQ (counter.callbacks, 0) << "a set of an unbound record broadcasts nothing";

    juce::MemoryBlock block;
    processor.parameterManager->appendValuesTo (block);
    // 27 records of 4 bytes make 108. An unbound record still takes up its place, so a value's
    // offset is its index times 4.
    EXPECT_EQ (block, juce::MemoryBlock (108, true)) << "27 zero floats";

    EXPECT_EQ (processor.currentProgram, -1);
    EXPECT_EQ (processor.getCurrentProgram(), -1);
    EXPECT_EQ (processor.getNumPrograms(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Unknown Program");

    processor.parameterManager->removeChangeListener (&counter);
}

// With no program current, saving has nothing to store first, so even unusual contents must
// survive: an empty name, no values, and a size that is not a multiple of 4.
TEST_F (ProcessorProgramsTest, SaveAfterLoadGivesTheLoadedChunkBackWithNoProgramCurrent)
{
    Bytes chunk = chunkOf ({ { "", {} }, { std::string (32, 'n'), { 1.0f, 2.0f, 3.0f } },
                             { "\xe9t\xe9", { 0.5f } } });
    // A value block need not hold whole floats: make the last one 6 bytes.
    chunk.pop_back(); chunk.pop_back(); chunk.pop_back(); chunk.pop_back();
    // With the four bytes of 0.5f popped, the chunk ends in the size field 04 00 00 00. Its low
    // byte is fourth from the end, and 6 announces the six bytes added next.
    chunk[chunk.size() - 4] = 6;
    chunk.insert (chunk.end(), { 1, 2, 3, 4, 5, 6 });

    load (chunk);
    EXPECT_EQ (processor.getNumPrograms(), 3);
    // A name byte is read as the character with that code, not as UTF-8, in which these bytes
    // would be malformed.
    EXPECT_EQ (processor.getProgramName (2), juce::String::charToString (0xe9) + "t" + juce::String::charToString (0xe9));
    EXPECT_EQ (saved(), chunk) << "byte for byte";
    EXPECT_TRUE (host.changes.empty()) << "loading with no program current applies nothing";
    EXPECT_EQ (frequency, 440.0f);
}

TEST_F (ProcessorProgramsTest, SelectionsThatSelectNothing)
{
    load (twoPrograms);
    // Drains whatever the load caused, so the zeros expected below belong to the selections.
    deliveredBroadcasts();

    // Two indices below the list, the first one past its end, and one far beyond.
    for (int index : { -1, -2, 2, 100 })
    {
        processor.setCurrentProgram (index);
        EXPECT_EQ (processor.getCurrentProgram(), -1) << "index " << index;
        EXPECT_EQ (frequency, 440.0f) << "index " << index;
        EXPECT_TRUE (host.changes.empty()) << "index " << index;
        EXPECT_EQ (deliveredBroadcasts(), 0) << "index " << index;
        EXPECT_EQ (saved(), twoPrograms) << "index " << index << " stores nothing";
    }
}

TEST_F (ProcessorProgramsTest, SelectingStoresTheCurrentValuesBeforeApplyingTheNewProgram)
{
    load (twoPrograms);

    processor.setCurrentProgram (1);
    EXPECT_EQ (processor.getCurrentProgram(), 1);
    EXPECT_EQ (frequency, 20000.0f);
    EXPECT_EQ (level, 1.0f);
    // The host is told normalised values in record order: (20000 - 20) / 19980 = 1 for the
    // frequency, then 1 for the level.
    EXPECT_EQ (host.changes, (std::vector<std::pair<int, float>> { { 0, 1.0f }, { 1, 1.0f } }));
    EXPECT_GE (deliveredBroadcasts(), 1);
    EXPECT_EQ (programValues (0), (std::vector<float> { 10010.0f, 0.25f })) << "nothing was current before";

    // The edit goes straight into the bound variable without setParameter. It is still stored,
    // because the store reads the variable at that moment.
    frequency = 5000.0f;
    processor.setCurrentProgram (0);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (programValues (1), (std::vector<float> { 5000.0f, 1.0f })) << "program 1 kept the edited values";
    EXPECT_EQ (frequency, 10010.0f) << "then program 0 was applied";
    EXPECT_EQ (level, 0.25f);

    host.changes.clear();
    level = 0.125f;
    // The edited 0.125 stays in the variable alone; program 0 keeps 0.25 until a save or a change
    // of program stores the edit.
    processor.setCurrentProgram (0);
    EXPECT_TRUE (host.changes.empty()) << "selecting the current program again does nothing";
    EXPECT_EQ (programValues (0), (std::vector<float> { 10010.0f, 0.25f })) << "and stores nothing";
}

TEST_F (ProcessorProgramsTest, SavingStoresTheCurrentValuesIntoTheCurrentProgramFirst)
{
    load (chunkOf ({ { "Short", { 10010.0f } }, { "Other", {} } }));
    processor.setCurrentProgram (0);   // one value, for the frequency
    level = 0.375f;

    // Storing replaces the whole block, so program 0 grows from 4 to 8 bytes. "Other" is not
    // current and stays empty.
    EXPECT_EQ (saved(), chunkOf ({ { "Short", { 10010.0f, 0.375f } }, { "Other", {} } }))
        << "program 0 holds 4 bytes per parameter after saving";
}

// The current index survives a load without being checked against the new list, so both applying
// and storing must cope with an index past the end.
TEST_F (ProcessorProgramsTest, LoadingKeepsTheCurrentProgramAndAppliesItOnlyIfItExists)
{
    std::vector<Program> six;
    for (int i = 0; i < 6; ++i)
        six.push_back ({ "p" + std::to_string (i), { 100.0f * static_cast<float> (i + 1), 0.0f } });
    load (chunkOf (six));
    processor.setCurrentProgram (5);
    ASSERT_EQ (frequency, 600.0f);

    host.changes.clear();
    // Moves the frequency away from 600 so that a program applied by mistake would show.
    frequency = 440.0f;
    load (twoPrograms);
    EXPECT_EQ (processor.getCurrentProgram(), 5) << "unchanged though the new list is shorter";
    EXPECT_TRUE (host.changes.empty()) << "no program 5 to apply";
    EXPECT_EQ (frequency, 440.0f);
    EXPECT_EQ (saved(), twoPrograms) << "nothing is stored into a program that is not there";

    // Returns to the state with no program current, so the next load applies nothing.
    processor.currentProgram = -1;
    load (twoPrograms);
    processor.setCurrentProgram (1);
    load (chunkOf ({ { "a", { 20.0f, 0.0f } }, { "b", { 10010.0f, 0.5f } } }));
    EXPECT_EQ (processor.getCurrentProgram(), 1);
    EXPECT_EQ (frequency, 10010.0f) << "the new list's program 1 is applied";
    EXPECT_EQ (level, 0.5f);
}

TEST_F (ProcessorProgramsTest, RenamingNotifiesNobody)
{
    load (chunkOf ({ { "Old", { 1.0f } } }));
    deliveredBroadcasts();

    processor.renameProgram (-1, "Nowhere");
    // No program is current, so saved() stores nothing and shows the list just as the rename left
    // it.
    EXPECT_EQ (saved(), chunkOf ({ { "Old", { 1.0f } } })) << "index -1 changes nothing";

    processor.renameProgram (0, "New");
    EXPECT_EQ (processor.getProgramName (0), "New");
    EXPECT_EQ (processor.getProgramName (-1), "Unknown Program");
    EXPECT_EQ (deliveredBroadcasts(), 0);
    EXPECT_TRUE (host.changes.empty());
}
