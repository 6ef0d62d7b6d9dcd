/*
 * Checks the parameter store, which maps a bound variable's raw range to 0..1, formats raw values
 * as text, and moves the values as raw floats to and from memory. The fixture has three records,
 * two bound to its own floats and one left unbound, so the mapping and the fallbacks are tested
 * side by side. A set on the store writes the variable and queues a broadcast that arrives when
 * the message loop runs; setValuesFrom also passes the values through the owning processor, which
 * tells the host. The remaining tests use a store without an owner, and listeners added from
 * another thread or removed during a callback.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "base/OrvFilterBase.h"
#include "base/StubProcessor.h"
#include "support/MessagePump.h"

namespace
{
    // Stands in for the wrapper: records what the host would be told.
    struct HostRecorder : AudioFilterBase::FilterNativeCallbacks
    {
        // Has no equality operator, so tests compare the index and the value separately.
        struct Change { int index; float normalised; };
        std::vector<Change> changes;

        void informHostOfParameterChange (int index, float newValue) override { changes.push_back ({ index, newValue }); }
    };

    struct BroadcastCounter : juce::ChangeListener
    {
        int callbacks = 0;
        // The sender handed to the listener; it tells a broadcast made in the store's own name
        // from one made by some helper object.
        juce::ChangeBroadcaster* lastSource = nullptr;

        void changeListenerCallback (juce::ChangeBroadcaster* source) override
        {
            ++callbacks;
            lastSource = source;
        }
    };

    // Records: 0 frequency 20..20000 Hz, 1 level 0..1, 2 unbound.
    class ParameterStoreTest : public ::testing::Test
    {
    protected:
        ParameterStoreTest()
        {
            runMessageLoopUntilIdle();
            processor.setNativeCallbacks (&host);
            store().addChangeListener (&counter);
            // The counter is already attached here, so binding must not broadcast: the test of the
            // fallbacks expects zero callbacks without draining the loop first.
            EXPECT_TRUE (store().bindParameter (0, &frequency, "Freq", 20.0f, 20000.0f));
            EXPECT_TRUE (store().bindParameter (1, &level, "Level", 0.0f, 1.0f));
        }

        ~ParameterStoreTest() override
        {
            // The processor is declared first and so destroyed last; counter and host must be
            // detached while they still exist.
            store().removeChangeListener (&counter);
            processor.setNativeCallbacks (nullptr);
        }

        PluginParameterManager& store() { return *processor.parameterManager; }

        // Change callbacks delivered since the last call; the framework merges broadcasts that
        // are still pending into one callback, so this tells "none" from "at least one".
        int deliveredBroadcasts()
        {
            runMessageLoopUntilIdle();
            const int delivered = counter.callbacks;
            counter.callbacks = 0;
            return delivered;
        }

        StubProcessor processor { 3 };
        HostRecorder host;
        BroadcastCounter counter;
        float frequency = 440.0f;
        float level = 0.75f;
    };
}

// The raw value is minimum + normalised * (maximum - minimum): 0.5 gives 20 + 0.5 * 19980 = 10010,
// and 1.5 gives 29990. Reading back divides by 19980. The chosen inputs survive both steps exactly
// in float, which is why plain equality works here.
TEST_F (ParameterStoreTest, BoundRecordMapsBetweenRawAndNormalisedWithoutClamping)
{
    struct Case { float normalised; float raw; const char* text; const char* why; };
    const Case cases[] = {
        { 0.5f, 10010.0f, "10010", "the middle of 20..20000" },
        { 1.5f, 29990.0f, "29990", "above 1 is not clamped" },
        { 0.0f, 20.0f, "20", "0 is the minimum" },
        { 1.0f, 20000.0f, "20000", "1 is the maximum" },
    };

    for (const auto& c : cases)
    {
        store().setParameter (0, c.normalised);
        EXPECT_EQ (frequency, c.raw) << c.why;
        EXPECT_EQ (store().getParameter (0), c.normalised) << c.why;
        EXPECT_EQ (store().getParameterValueText (0), c.text) << c.why;
        EXPECT_EQ (processor.getParameter (0), c.normalised) << c.why << " (through the processor)";
        EXPECT_GE (deliveredBroadcasts(), 1) << c.why;
        EXPECT_EQ (counter.lastSource, &store()) << "the store is the changed object";
    }

    EXPECT_EQ (store().getParameterName (0), "Freq");
    // The host already knows the value it has just set; telling it again would echo its own
    // change.
    EXPECT_TRUE (host.changes.empty()) << "a host set is not reported back to the host";
}

TEST_F (ParameterStoreTest, ValueTextFormatsTheRawValueAsNineSignificantDigits)
{
    struct Case { float raw; const char* text; };
    const Case cases[] = {
        { 0.5f, "0.5" }, { 440.0f, "440" }, { -3.25f, "-3.25" },
        { 0.1f, "0.100000001" }, { 1.0f / 3.0f, "0.333333343" },
    };

    for (const auto& c : cases)
    {
        // Assigned directly, because the text is made from whatever the variable holds at the
        // call. The range plays no part: -3.25 is below the minimum of 20 and is shown as it is.
        frequency = c.raw;
        EXPECT_EQ (store().getParameterValueText (0), c.text) << "raw " << c.raw;
    }

    // Exponent form and the limits, against the C library's own "%.9g".
    const float more[] = { 1.0e-5f, 1.0e-4f, 123456789.0f, 1.0e9f, 3.0e10f, -0.0f, 0.0f,
                           std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };
    // "%.9g" changes to exponent form below 1e-4 and from 1e9 on. So 123456789.0f, held as
    // 123456792, prints in full, while 1.0e9f becomes 1e+09 and -0.0f keeps its sign.
    for (float raw : more)
    {
        char expected[64];
        std::snprintf (expected, sizeof (expected), "%.9g", static_cast<double> (raw));
        frequency = raw;
        EXPECT_EQ (store().getParameterValueText (0), expected) << "raw " << expected;
    }
}

// Index 2 exists without a variable, 3 is one past the end and -1 is below the start. Value and
// text fall back alike for these three; the name alone tells an existing record from a missing
// one.
TEST_F (ParameterStoreTest, UnboundAndOutOfRangeRecordsGetTheFallbacks)
{
    for (int index : { 2, 3, -1 })
    {
        EXPECT_EQ (store().getParameter (index), 0.0f) << "index " << index;
        EXPECT_EQ (store().getParameterValueText (index), "Unknown Parameter") << "index " << index;
        store().setParameter (index, 0.5f);
        EXPECT_EQ (deliveredBroadcasts(), 0) << "a set of index " << index << " is ignored whole";
    }

    EXPECT_EQ (store().getParameterName (2), "") << "an unbound record keeps its empty name";
    EXPECT_EQ (store().getParameterName (3), "Unknown Parameter");
    EXPECT_EQ (store().getParameterName (-1), "Unknown Parameter");
    EXPECT_EQ (frequency, 440.0f);
    EXPECT_EQ (level, 0.75f);
}

// A refused binding returns false and leaves the record as it was. The refused range and the null
// variable are tried on record 2, the one still unbound, so a half-made binding would show
// afterwards.
TEST_F (ParameterStoreTest, BindingIsRefusedWhereTheMappingCannotWork)
{
    float other = 1.0f;
    struct Case { int index; float* value; float minimum; float maximum; const char* why; };
    const Case cases[] = {
        { 2, &other, 5.0f, 5.0f, "maximum equal to minimum would divide by zero" },
        { 2, nullptr, 0.0f, 1.0f, "no variable to point at" },
        { 3, &other, 0.0f, 1.0f, "index past the last record" },
        { -1, &other, 0.0f, 1.0f, "negative index" },
    };

    for (const auto& c : cases)
        EXPECT_FALSE (store().bindParameter (c.index, c.value, "x", c.minimum, c.maximum)) << c.why;

    EXPECT_FALSE (store().records[2]->isBound());
    EXPECT_EQ (store().getParameterValueText (2), "Unknown Parameter");
}

TEST_F (ParameterStoreTest, AppendValuesWritesRawValuesAndZeroForUnbound)
{
    // Two bytes go in first, so a writer that cleared or overwrote the block would be noticed. The
    // three records then take 12 bytes from offset 2.
    juce::MemoryBlock block ("ab", 2);
    store().appendValuesTo (block);
    ASSERT_EQ (block.getSize(), 2u + 12u) << "4 bytes per parameter, appended";

    std::vector<float> values (3);
    // The floats start at offset 2, which is not aligned for a float, so they are copied out
    // instead of being read through a float pointer.
    std::memcpy (values.data(), static_cast<const char*> (block.getData()) + 2, 12);
    EXPECT_EQ (values, (std::vector<float> { 440.0f, 0.75f, 0.0f }));
}

// The size in bytes decides how many values are read: whole floats, and no more than there are
// records. An unbound record uses up its value without storing it, so later values keep their
// positions. The host gets the normalised form, so 29990 is reported as 29970 / 19980 = 1.5.
TEST_F (ParameterStoreTest, SetValuesFromAppliesWholeValuesAndTellsTheHost)
{
    using Change = HostRecorder::Change;
    struct Case
    {
        // The size stands apart from the values, so a case can give a negative one or one that
        // cuts a float in two.
        std::vector<float> values; int sizeInBytes;
        float frequency; float level; std::vector<Change> told; const char* why;
    };
    const Case cases[] = {
        { { 10010.0f, 0.25f }, 6, 10010.0f, 0.75f, { { 0, 0.5f } },
          "6 bytes hold one whole value" },
        { { 10010.0f, 0.25f }, 0, 440.0f, 0.75f, {}, "0 bytes set nothing" },
        { { 10010.0f, 0.25f }, -8, 440.0f, 0.75f, {}, "a negative size sets nothing" },
        { { 10010.0f, 0.25f, 7.0f }, 12, 10010.0f, 0.25f, { { 0, 0.5f }, { 1, 0.25f } },
          "the unbound record's value is skipped" },
        { { 20.0f, 1.0f, 7.0f, 9.0f }, 16, 20.0f, 1.0f, { { 0, 0.0f }, { 1, 1.0f } },
          "values beyond the records are ignored" },
        { { 29990.0f }, 4, 29990.0f, 0.75f, { { 0, 1.5f } }, "the normalised value is not clamped" },
    };

    for (const auto& c : cases)
    {
        // Resets the variables, the host's record and the pending broadcasts, so that what follows
        // comes from this case alone.
        frequency = 440.0f;
        level = 0.75f;
        host.changes.clear();
        deliveredBroadcasts();

        store().setValuesFrom (c.values.data(), c.sizeInBytes);

        EXPECT_EQ (frequency, c.frequency) << c.why;
        EXPECT_EQ (level, c.level) << c.why;
        // Must stop the test on a mismatch, because the loop below indexes host.changes by the
        // length of the expected list.
        ASSERT_EQ (host.changes.size(), c.told.size()) << c.why;
        for (size_t i = 0; i < c.told.size(); ++i)
        {
            EXPECT_EQ (host.changes[i].index, c.told[i].index) << c.why;
            EXPECT_EQ (host.changes[i].normalised, c.told[i].normalised) << c.why;
        }
        // Even a call that sets nothing broadcasts, so a listener cannot take a broadcast as proof
        // that a value changed.
        EXPECT_GE (deliveredBroadcasts(), 1) << c.why << ": the closing broadcast comes always";
    }
}

// The raw value is turned into its 0..1 form for the processor, whose setParameter maps it back
// into the variable. Rounding the normalised value to float can shift the result slightly, and the
// shifted value is the one that stays.
TEST_F (ParameterStoreTest, SetValuesFromKeepsTheValueComputedBackFromTheNormalisedOne)
{
    // Find a raw value whose trip through 0..1 and back does not return it exactly.
    float x = 0.0f;
    float expected = 0.0f;
    // Both values start at 0, so the loop is entered; it ends at the first x that comes back
    // different.
    for (int k = 1; k < 20000 && x == expected; ++k)
    {
        x = 20.0f + static_cast<float> (k) * 0.37f;
        // Computed in double and rounded to float once in each direction. Rounding at other points
        // could give another last digit and fail the exact comparison below.
        const float normalised = static_cast<float> ((static_cast<double> (x) - 20.0) / 19980.0);
        expected = static_cast<float> (19980.0 * static_cast<double> (normalised) + 20.0);
    }
    ASSERT_NE (x, expected) << "no value found whose round trip differs";

    store().setValuesFrom (&x, 4);
    EXPECT_EQ (frequency, expected) << "the processor's setParameter stores last";

    processor.setNativeCallbacks (nullptr);
    // Puts the variable back, so the second call has to produce the value again.
    frequency = 440.0f;
    store().setValuesFrom (&x, 4);
    EXPECT_EQ (frequency, expected) << "without a wrapper the processor still sets it";
}

TEST (ParameterStoreRecords, SetNumParametersMakesFreshUnboundRecords)
{
    float value = 3.0f;
    PluginParameterManager store (nullptr);
    store.setNumParameters (4);
    ASSERT_TRUE (store.bindParameter (1, &value, "V", 0.0f, 10.0f));
    EXPECT_EQ (store.getNumParameters(), 4);

    // The records are replaced even though record 1 lies within both counts; it loses its variable
    // and its name.
    store.setNumParameters (2);
    EXPECT_EQ (store.getNumParameters(), 2);
    EXPECT_EQ (store.getParameterValueText (1), "Unknown Parameter") << "old bindings are gone";
    EXPECT_EQ (store.getParameterName (1), "");

    store.setNumParameters (-3);
    EXPECT_EQ (store.getNumParameters(), 0) << "a negative count leaves none";

    store.setNumParameters (2);
    ASSERT_TRUE (store.bindParameter (0, &value, "V", 0.0f, 10.0f));
    store.setValuesFrom (&value, 4);   // no owner: stored, nobody else told
    EXPECT_EQ (value, 3.0f);
    store.clear (true);
    EXPECT_EQ (store.getNumParameters(), 0);
}

// The editor is registered with the store from the audio or resume thread and removed on the
// message thread, so the store keeps its listeners under a lock of its own.
TEST (ParameterStoreListeners, registeredFromAnyThreadOnceAndSilentAfterRemoval)
{
    StubProcessor processor (3);
    PluginParameterManager& store = *processor.parameterManager;
    float value = 0.0f;
    ASSERT_TRUE (store.bindParameter (0, &value, "Value", 0.0f, 1.0f));
    runMessageLoopUntilIdle();

    BroadcastCounter counter;
    // The thread is joined before the store is used again, so this covers adding from another
    // thread, not adding while a broadcast is being delivered.
    std::thread registrar ([&] { store.addChangeListener (&counter); store.addChangeListener (&counter); });
    registrar.join();

    store.setParameter (0, 0.5f);
    runMessageLoopUntilIdle();
    EXPECT_EQ (counter.callbacks, 1) << "added twice, called once";
    EXPECT_EQ (counter.lastSource, &store) << "the store is the changed object";

    // The set just queues a callback. Removal has to stop that one too, or a listener destroyed
    // after removing itself could still be called.
    store.setParameter (0, 0.25f);
    store.removeChangeListener (&counter);   // a broadcast is still pending
    runMessageLoopUntilIdle();
    EXPECT_EQ (counter.callbacks, 1) << "nothing reaches a removed listener";
}

// The first callback removes an entry from the listeners while they are being called. If the
// second simply moved into the freed place, the walk would pass over it.
TEST (ParameterStoreListeners, aListenerMayRemoveItselfFromItsCallback)
{
    StubProcessor processor (1);
    PluginParameterManager& store = *processor.parameterManager;
    float value = 0.0f;
    ASSERT_TRUE (store.bindParameter (0, &value, "Value", 0.0f, 1.0f));

    struct SelfRemover : juce::ChangeListener
    {
        PluginParameterManager* from = nullptr;
        int callbacks = 0;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++callbacks; from->removeChangeListener (this); }
    };
    SelfRemover first, second;
    // Set before registration, because the callback uses the pointer without checking it.
    first.from = second.from = &store;
    store.addChangeListener (&first);
    store.addChangeListener (&second);

    store.setParameter (0, 1.0f);
    runMessageLoopUntilIdle();
    EXPECT_EQ (first.callbacks, 1);
    EXPECT_EQ (second.callbacks, 1) << "the removal of the first does not skip the second";

    // With both listeners removed, the total stays at the 2 callbacks of the first round.
    store.setParameter (0, 0.0f);
    runMessageLoopUntilIdle();
    EXPECT_EQ (first.callbacks + second.callbacks, 2) << "both are gone";
}
