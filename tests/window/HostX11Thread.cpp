/*
 * Runs an X11 thread that owns a display connection and a window, and carries out requests for the
 * plug-in's editor on it. Public methods wrap their work in a job and pass it to call, which
 * blocks until the loop in run has executed it. Between jobs the loop drains X events and idles
 * the open editor. One mutex and one condition variable serve both directions, so each wait checks
 * its own condition.
 */
#include "window/HostX11Thread.h"

#include <X11/Xlib.h>

#include <chrono>

namespace
{
// The test's connections and the plug-in's own are used from several threads; this has to
// come before any other Xlib call of the process.
const bool xlibThreadsReady = XInitThreads() != 0;

// Hosts install an X error handler; without one Xlib ends the process on any error. JUCE asks
// for window-manager atoms that a bare Xvfb lacks (BadAtom): harmless, but fatal otherwise.
int ignoreXError (Display*, XErrorEvent*)
{
    // The return value is ignored by Xlib; returning at all is what keeps the process alive.
    // Failed requests then show only in the results of the calls that made them.
    return 0;
}

Display* asDisplay (void* d)
{
    return static_cast<Display*> (d);
}
} // namespace

HostX11Thread::HostX11Thread (int width, int height)
{
    (void) xlibThreadsReady;
    thread = std::thread ([this, width, height] { run (width, height); });
    std::unique_lock<std::mutex> lock (mutex);
    // Waits even when no display can be opened, so that isReady and getWindow have their final
    // values once the constructor returns.
    changed.wait (lock, [this] { return started; });
}

HostX11Thread::~HostX11Thread()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        quit = true;
    }
    changed.notify_all();
    // The loop sees quit only after finishing the job or idle call it is in, so this can take a
    // moment.
    thread.join();
}

void HostX11Thread::run (int width, int height)
{
    XSetErrorHandler (ignoreXError);
    Display* d = XOpenDisplay (nullptr);
    if (d != nullptr)
    {
        const unsigned long black = BlackPixel (d, DefaultScreen (d));
        // Stays 0 when the display could not be opened, which is what isReady tests.
        window = XCreateSimpleWindow (d, DefaultRootWindow (d), 0, 0, static_cast<unsigned> (width),
                                      static_cast<unsigned> (height), 0, black, black);
        XStoreName (d, window, "Vorlane Piano window test");
        XSelectInput (d, window, StructureNotifyMask | ExposureMask);
        XMapWindow (d, window);
        // Makes the server process the requests before the constructor is released, since xdotool
        // and the screenshots reach this window over other connections.
        XSync (d, False);
        display = d;
    }

    {
        const std::lock_guard<std::mutex> lock (mutex);
        started = true;
    }
    changed.notify_all();

    auto nextIdle = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock (mutex);
    while (! quit)
    {
        // Wakes for a job, for quitting or when the next idle is due. With no editor open it still
        // wakes every 40 ms, which keeps the events drained.
        changed.wait_until (lock, nextIdle, [this] { return quit || pendingJob != nullptr; });

        if (pendingJob != nullptr)
        {
            // The slot is emptied explicitly because a moved-from std::function may still hold
            // something, and the job would run again. The lock is let go during the job, which can
            // be long: opening an editor sleeps for 100 ms.
            auto job = std::move (pendingJob);
            pendingJob = nullptr;
            lock.unlock();
            job();
            lock.lock();
            jobDone = true;
            changed.notify_all();
        }

        if (d != nullptr)
        {
            // The host's own window events (map, configure, expose) are not needed, but the
            // connection must not fill up with them.
            while (XPending (d) > 0)
            {
                XEvent event;
                XNextEvent (d, &event);
            }
        }

        const auto now = std::chrono::steady_clock::now();
        if (now >= nextIdle)
        {
            if (idlingHost != nullptr)
            {
                lock.unlock();
                idlingHost->editorIdle();
                ++idleCalls;
                lock.lock();
            }
            // Counted from this pass and not from the missed time, so a job of 100 ms is followed
            // by one idle call and not by a burst to catch up.
            nextIdle = now + std::chrono::milliseconds (idleIntervalMs);
        }
    }
    lock.unlock();

    if (d != nullptr)
    {
        XDestroyWindow (d, window);
        XCloseDisplay (d);
    }
}

// Calling this from the X11 thread itself would wait for ever, as that thread would be the one to
// run the job.
void HostX11Thread::call (const std::function<void()>& job)
{
    std::unique_lock<std::mutex> lock (mutex);
    changed.wait (lock, [this] { return pendingJob == nullptr; });
    pendingJob = job;
    jobDone = false;
    changed.notify_all();
    changed.wait (lock, [this] { return jobDone; });
}

bool HostX11Thread::openEditor (VstPluginHost& host, vst::ERect& rect)
{
    bool opened = false;
    call ([&]
    {
        // Opening, the pause and the sizing form a single job, so no idle call can fall between
        // them; idling starts only if the editor opened.
        opened = host.editorOpen (window, display);
        std::this_thread::sleep_for (std::chrono::milliseconds (rectDelayMs));
        rect = {};
        if (host.editorGetRect (rect) && rect.right > rect.left && rect.bottom > rect.top)
        {
            XResizeWindow (asDisplay (display), window, static_cast<unsigned> (rect.right - rect.left),
                           static_cast<unsigned> (rect.bottom - rect.top));
            XSync (asDisplay (display), False);
        }
        if (opened)
            idlingHost = &host;
    });
    return opened;
}

void HostX11Thread::closeEditor()
{
    call ([this]
    {
        // Null when no editor was opened or it was already closed or forgotten, and then nothing
        // is done.
        if (auto* host = idlingHost)
        {
            idlingHost = nullptr;
            host->editorClose();
        }
    });
}

void HostX11Thread::forgetEditor()
{
    // Goes through the thread so that no idle call is under way when the pointer is cleared; once
    // this returns, the host is no longer idled.
    call ([this] { idlingHost = nullptr; });
}

std::vector<unsigned long> HostX11Thread::childWindows()
{
    std::vector<unsigned long> result;
    call ([&]
    {
        if (display == nullptr)
            return;
        XSync (asDisplay (display), False);
        Window root = 0, parent = 0, *list = nullptr;
        unsigned count = 0;
        if (XQueryTree (asDisplay (display), window, &root, &parent, &list, &count) != 0)
            result.assign (list, list + count);
        // Xlib allocates the list, so it is freed here after the ids have been copied.
        if (list != nullptr)
            XFree (list);
    });
    return result;
}

void HostX11Thread::getSize (unsigned long someWindow, int& width, int& height)
{
    // Both stay 0 when there is no display or the server does not know the window.
    width = height = 0;
    call ([&]
    {
        if (display == nullptr)
            return;
        Window root = 0;
        int x = 0, y = 0;
        unsigned w = 0, h = 0, border = 0, depth = 0;
        if (XGetGeometry (asDisplay (display), someWindow, &root, &x, &y, &w, &h, &border, &depth) != 0)
        {
            width = static_cast<int> (w);
            height = static_cast<int> (h);
        }
    });
}
