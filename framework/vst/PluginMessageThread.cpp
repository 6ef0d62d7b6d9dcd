#include "framework/vst/PluginMessageThread.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>

// JUCE's Linux run loop: dispatches whatever is pending on its file descriptors (the message
// queue's socket, the X11 connection); with false it sleeps until something arrives.
namespace juce { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

namespace
{
struct ThreadState
{
    std::mutex lifecycle;              // serialises starting and stopping
    std::mutex mutex;                  // guards everything below
    std::condition_variable changed;
    std::thread thread;                // touched only with lifecycle held
    std::thread::id threadId;          // the loop's thread until it has shut JUCE down
    int users = 0;
    bool running = false;              // JUCE initialised on the thread and its loop not left
    bool stopRequested = false;
    bool finished = true;
    uint64_t idleRequested = 0;        // markers handed out by runUntilIdle
    uint64_t idleMarkerDelivered = 0;  // largest marker the loop has delivered
    uint64_t idleReached = 0;          // largest marker delivered before the queue ran dry
};

// Never destroyed: the thread is stopped before static destruction (stopBeforeStaticDestruction),
// and a host may still close an instance from an exit handler of its own after that.
ThreadState& state()
{
    alignas (ThreadState) static unsigned char storage[sizeof (ThreadState)];
    static ThreadState* const s = new (storage) ThreadState();
    return *s;
}

void stopBeforeStaticDestruction();

/** Statics go in the reverse order of their making. JUCE's shut-down works through its list of
    objects deleted at shut-down, a static made with the first such object (often only when an
    editor is first made): this one makes the list first, so the loop is stopped before the list
    goes when the process exits with instances still open. (At an unload the module's destructor
    function stops it before any static goes.) */
struct StopAtExit
{
    StopAtExit()
    {
        struct ListMaker final : juce::DeletedAtShutdown {};
        delete new ListMaker();
    }

    ~StopAtExit() { stopBeforeStaticDestruction(); }
};

struct WakeMessage final : juce::CallbackMessage
{
    void messageCallback() override {}
};

struct IdleMarker final : juce::CallbackMessage
{
    explicit IdleMarker (uint64_t n) : number (n) {}

    void messageCallback() override
    {
        auto& s = state();
        const std::lock_guard<std::mutex> lock (s.mutex);
        if (number > s.idleMarkerDelivered)
            s.idleMarkerDelivered = number;
    }

    const uint64_t number;
};

/** Runs a caller's job; signals the caller when it goes, delivered or dropped at shut-down. */
struct JobMessage final : juce::CallbackMessage
{
    JobMessage (const std::function<void()>& j, std::mutex& m, std::condition_variable& c, bool& d, bool& r)
        : job (j), mutex (m), cv (c), done (d), ran (r) {}

    ~JobMessage() override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        done = true;
        cv.notify_all();   // the caller's state may go as soon as the lock is released
    }

    void messageCallback() override
    {
        try { job(); } catch (...) {}
        ran = true;
    }

    const std::function<void()>& job;
    std::mutex& mutex;
    std::condition_variable& cv;
    bool& done;
    bool& ran;
};

// Posting only while the loop runs and before it was asked to stop (s.mutex held), so the
// message manager cannot go away underneath the post.
bool postWhileRunning (ThreadState& s, juce::MessageManager::MessageBase* message)
{
    if (! s.running || s.stopRequested)
    {
        juce::MessageManager::MessageBase::Ptr dropped (message);
        return false;
    }
    return message->post();
}

void runMessageLoop (ThreadState& s)
{
    juce::initialiseJuce_GUI();
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

    static const StopAtExit stopAtExit;

    {
        const std::lock_guard<std::mutex> lock (s.mutex);
        s.running = true;
        s.changed.notify_all();
    }

    for (;;)
    {
        while (juce::dispatchNextMessageOnSystemQueue (true)) {}

        {
            const std::lock_guard<std::mutex> lock (s.mutex);
            s.idleReached = s.idleMarkerDelivered;
            s.changed.notify_all();

            if (s.stopRequested)
            {
                s.running = false;
                break;
            }
        }

        juce::dispatchNextMessageOnSystemQueue (false);
    }

    juce::shutdownJuce_GUI();

    const std::lock_guard<std::mutex> lock (s.mutex);
    s.finished = true;
    s.threadId = {};
    s.changed.notify_all();
}

bool calledOnThread (ThreadState& s)
{
    const std::lock_guard<std::mutex> lock (s.mutex);
    return s.threadId == std::this_thread::get_id();
}

// A thread that was asked to stop from its own callback (or did not stop in time) is joined
// here before a new one starts, so two JUCE lifetimes never overlap. lifecycle held.
void joinRetiredThread (ThreadState& s)
{
    if (s.thread.joinable())
        s.thread.join();
}

// lifecycle held.
void startThread (ThreadState& s)
{
    {
        std::unique_lock<std::mutex> lock (s.mutex);

        if (s.threadId == std::this_thread::get_id())
        {
            // A new instance made from a callback on the message thread after the last one
            // closed: the loop has not been left yet, so it simply keeps running.
            s.stopRequested = false;
            return;
        }
    }

    joinRetiredThread (s);

    std::unique_lock<std::mutex> lock (s.mutex);
    s.stopRequested = false;
    s.finished = false;
    s.running = false;
    s.thread = std::thread ([&s] { runMessageLoop (s); });
    s.threadId = s.thread.get_id();
    s.changed.wait (lock, [&s] { return s.running || s.finished; });
}

// lifecycle held.
void stopThread (ThreadState& s)
{
    if (! s.thread.joinable())
        return;

    std::unique_lock<std::mutex> lock (s.mutex);

    if (s.stopRequested)
        return;

    postWhileRunning (s, new WakeMessage());
    s.stopRequested = true;

    if (s.threadId == std::this_thread::get_id())
        return;   // asked from a callback: the loop ends once that returns

    const bool stopped = s.changed.wait_for (lock, std::chrono::milliseconds (PluginMessageThread::stopTimeoutMs),
                                             [&s] { return s.finished; });
    lock.unlock();

    if (stopped)
        s.thread.join();
    else
        s.thread.detach();   // a callback that never returns: leave it rather than hang the host
}

// Module unload or process exit with instances never closed: the loop is stopped and JUCE shut
// down on it while every static it uses still exists. Later instance closes then find no thread
// and run on their own.
void stopBeforeStaticDestruction()
{
    auto& s = state();
    const std::lock_guard<std::mutex> life (s.lifecycle);
    stopThread (s);

    if (! s.thread.joinable())
        return;

    bool onLoopThread;
    {
        const std::lock_guard<std::mutex> lock (s.mutex);
        onLoopThread = s.threadId == std::this_thread::get_id();
    }

    if (onLoopThread)
        s.thread.detach();
    else
        s.thread.join();
}

// Runs at dlclose before the module's static destructors (and at exit after them, when the exit
// handler above has already stopped the loop).
__attribute__ ((destructor)) void stopAtModuleUnload()
{
    stopBeforeStaticDestruction();
}
} // namespace

PluginMessageThread::User::User()
{
    auto& s = state();
    const std::lock_guard<std::mutex> life (s.lifecycle);

    {
        const std::lock_guard<std::mutex> lock (s.mutex);
        if (s.users++ > 0 && s.running && ! s.stopRequested)
            return;
    }

    try
    {
        startThread (s);
    }
    catch (...)
    {
        const std::lock_guard<std::mutex> lock (s.mutex);
        --s.users;
        throw;
    }
}

PluginMessageThread::User::~User()
{
    auto& s = state();
    const std::lock_guard<std::mutex> life (s.lifecycle);

    {
        const std::lock_guard<std::mutex> lock (s.mutex);
        if (--s.users > 0)
            return;
    }

    stopThread (s);
}

bool PluginMessageThread::callAndWait (const std::function<void()>& job)
{
    auto& s = state();

    if (calledOnThread (s))
    {
        try { job(); } catch (...) {}
        return true;
    }

    std::mutex mutex;
    std::condition_variable cv;
    bool done = false, ran = false;

    {
        const std::lock_guard<std::mutex> lock (s.mutex);
        if (! postWhileRunning (s, new JobMessage (job, mutex, cv, done, ran)))
            return false;
    }

    std::unique_lock<std::mutex> lock (mutex);
    cv.wait (lock, [&done] { return done; });
    return ran;
}

void PluginMessageThread::runUntilIdle()
{
    auto& s = state();

    if (calledOnThread (s))
        return;

    std::unique_lock<std::mutex> lock (s.mutex);
    const uint64_t marker = ++s.idleRequested;

    if (! postWhileRunning (s, new IdleMarker (marker)))
        return;

    s.changed.wait (lock, [&s, marker] { return s.idleReached >= marker || ! s.running; });
}

bool PluginMessageThread::isThisTheMessageThread()
{
    return calledOnThread (state());
}

bool PluginMessageThread::isRunning()
{
    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.mutex);
    return s.running && ! s.stopRequested;
}
