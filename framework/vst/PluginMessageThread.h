#pragma once

#include <functional>

/** The framework's own message thread on Linux, shared by every plug-in instance of the module.

    Linux hosts run no message loop that plug-ins could share, so the module runs JUCE's on a
    thread of its own: JUCE's GUI side is initialised there, the thread becomes JUCE's message
    thread and dispatches messages, timer callbacks and X11 events until the last instance has
    gone (or the module is unloaded), then shuts JUCE's GUI side down again.

    Threads: every function may be called from any thread, the message thread included. Never
    call callAndWait or runUntilIdle while holding a lock that a message callback may take
    (processLock above all): the call waits for the message thread. */
class PluginMessageThread
{
public:
    /** Keeps the thread running while it exists: the first user starts it (and returns once JUCE
        is initialised on it), the last one stops it, waiting at most stopTimeoutMs. */
    class User
    {
    public:
        User();
        ~User();

        User (const User&) = delete;
        User& operator= (const User&) = delete;
    };

    /** Runs job on the message thread and returns once it has run. Called on the message
        thread itself, it runs job at once. Returns false (job not run) when no thread runs. */
    static bool callAndWait (const std::function<void()>& job);

    /** Returns once every message posted before the call has been delivered, and the messages
        those posted in turn, up to a moment when nothing was pending. Returns at once when no
        thread runs or when called on the message thread itself. For tests. */
    static void runUntilIdle();

    static bool isThisTheMessageThread();
    static bool isRunning();

    static constexpr int stopTimeoutMs = 3000;
};
