// The framework's own message thread: its life with the instances, waiting for it, idling it.
#include "FakeHost.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>

namespace
{
// Capturing the local by reference works because callAndWait returns only after the lambda has
// run. Were it not run, the result would be the default id, which belongs to no thread.
std::thread::id messageThreadId()
{
    std::thread::id id;
    PluginMessageThread::callAndWait ([&id] { id = std::this_thread::get_id(); });
    return id;
}
} // namespace

using WrapperMessageThread = WrapperFixture;

TEST_F (WrapperMessageThread, runsFromTheFirstInstanceToTheLastClose)
{
    EXPECT_FALSE (PluginMessageThread::isRunning());
    open();
    auto* first = effect;
    EXPECT_TRUE (PluginMessageThread::isRunning());

    auto* second = JuceVSTWrapper::createEffect (FakeHost::callback, makeTestProcessor, testIdentity);
    ASSERT_NE (second, nullptr);
    // Taken while both instances are open, so finding the same id after the first close shows that
    // the thread went on and was not stopped and started again.
    const auto id = messageThreadId();

    first->dispatcher (first, vst::effClose, 0, 0, nullptr, 0.0f);
    // The record is closed, so the fixture must not keep a pointer to it.
    effect = nullptr;
    EXPECT_TRUE (PluginMessageThread::isRunning()) << "shared: one instance is still open";
    EXPECT_EQ (messageThreadId(), id);

    // The last close stops the thread. Staying under stopTimeoutMs shows that it ended by itself
    // and that the wait did not run out.
    const auto before = std::chrono::steady_clock::now();
    second->dispatcher (second, vst::effClose, 0, 0, nullptr, 0.0f);
    EXPECT_LT (std::chrono::steady_clock::now() - before, std::chrono::milliseconds (PluginMessageThread::stopTimeoutMs));
    EXPECT_FALSE (PluginMessageThread::isRunning());

    open();   // a new instance starts it again
    EXPECT_TRUE (PluginMessageThread::isRunning());
    // Compared with the test's own thread and not with the earlier id, because an id may be used
    // again once its thread has ended.
    EXPECT_NE (messageThreadId(), std::this_thread::get_id());
}

TEST_F (WrapperMessageThread, callAndWaitFromTheMessageThreadItselfRunsAtOnce)
{
    open();
    bool innerRan = false, outerRan = false;
    EXPECT_TRUE (PluginMessageThread::callAndWait ([&] {
        EXPECT_TRUE (PluginMessageThread::isThisTheMessageThread());
        // If this nested call posted its work and waited, the message thread would wait for itself
        // for ever.
        EXPECT_TRUE (PluginMessageThread::callAndWait ([&] { innerRan = true; }));
        outerRan = innerRan;
    }));
    EXPECT_TRUE (outerRan) << "the nested call ran before the outer one went on";
    EXPECT_FALSE (PluginMessageThread::isThisTheMessageThread());
}

TEST_F (WrapperMessageThread, runUntilIdleDeliversWhatWasPostedAndWhatThatPosts)
{
    open();
    std::atomic<int> delivered { 0 };
    // Each of the 20 messages posts one more while it is delivered, which makes 40. Handling only
    // what was queued at the call could stop at 20. The counter is atomic because the callbacks
    // run on the message thread and the test reads it here.
    for (int i = 0; i < 20; ++i)
        juce::MessageManager::callAsync ([&delivered] {
            ++delivered;
            juce::MessageManager::callAsync ([&delivered] { ++delivered; });
        });

    PluginMessageThread::runUntilIdle();
    EXPECT_EQ (delivered.load(), 40);
}

TEST_F (WrapperMessageThread, theProcessorIsDeletedOnTheMessageThread)
{
    open();
    // Asked for before close(), because the thread ends with its last instance.
    const auto id = messageThreadId();
    close();
    EXPECT_EQ (TestProcessor::lastDestroyedOn, id)
        << "no message can be in delivery to it while it goes";
}

TEST_F (WrapperMessageThread, anInstanceClosedFromAMessageCallbackDoesNotHang)
{
    open();
    auto* e = effect;
    effect = nullptr;
    // The last instance is closed on the very thread that its closing retires, and a thread can't
    // join itself. The close must still return, with the processor already deleted.
    EXPECT_TRUE (PluginMessageThread::callAndWait ([e] { e->dispatcher (e, vst::effClose, 0, 0, nullptr, 0.0f); }));
    EXPECT_EQ (TestProcessor::alive.load(), 0);

    open();   // the retiring thread is joined before a new one starts
    EXPECT_TRUE (PluginMessageThread::isRunning());
    dispatch (vst::effEditIdle);
}
