#pragma once

#include "host/VstPluginHost.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/** The X11 side of a Linux host: a thread of its own with its own X connection and a mapped
    top-level window, from which the plug-in's editor is opened, sized, idled and closed, as
    hosts do it (open with the window's id in ptr and the Display* in value, get-rect about
    100 ms later, then idle about every 40 ms while the editor is open).

    Every request below is carried out on that thread and returns once it is done; call them
    from any other thread. The plug-in host given to openEditor must outlive the editor, or
    forgetEditor must be called before it goes. */
class HostX11Thread
{
public:
    static constexpr int idleIntervalMs = 40;
    static constexpr int rectDelayMs = 100;

    /** Opens a connection and maps a window of this size at the screen's top left. */
    HostX11Thread (int width, int height);
    ~HostX11Thread();

    HostX11Thread (const HostX11Thread&) = delete;
    HostX11Thread& operator= (const HostX11Thread&) = delete;

    /** False when there was no X display. */
    bool isReady() const noexcept { return window != 0; }
    unsigned long getWindow() const noexcept { return window; }

    /** Opens the editor in the window; rectDelayMs later asks its rect, sizes the window to it
        and starts idling. False when the plug-in refused to open it. */
    bool openEditor (VstPluginHost& host, vst::ERect& rect);
    /** Stops idling, then closes the editor. */
    void closeEditor();
    /** Stops idling and forgets the host without closing the editor (a host closing the whole
        plug-in with the editor still open). */
    void forgetEditor();

    /** The window's children as the server knows them now. */
    std::vector<unsigned long> childWindows();
    /** The size of a window as the server knows it now. */
    void getSize (unsigned long someWindow, int& width, int& height);
    /** Idle calls made since the thread started. */
    int getIdleCalls() const noexcept { return idleCalls.load(); }

private:
    void run (int width, int height);
    void call (const std::function<void()>& job);

    void* display = nullptr;     // this thread's Display*
    unsigned long window = 0;

    std::mutex mutex;            // guards everything below
    std::condition_variable changed;
    std::function<void()> pendingJob;
    bool jobDone = false;
    bool started = false;
    bool quit = false;
    VstPluginHost* idlingHost = nullptr;   // idled while set; touched on the thread only
    std::atomic<int> idleCalls { 0 };
    std::thread thread;
};
