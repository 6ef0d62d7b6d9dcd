// Thread stress test through the binary interface: the built plug-in is loaded with the
// project's host (dlopen), and for a fixed time four host threads drive one instance at once,
// as a Linux host does:
//   - audio: blocks of random length (1..512 frames) with random MIDI (notes, pedal, wheel,
//     pitch bend, pressure, all-notes-off) through effProcessEvents and processReplacing;
//     every sample must be finite and both channels identical;
//   - parameters: setParameter, getParameter and value texts with any index;
//   - user interface: chunks saved and loaded (0, 1 and many programs, and the one just
//     saved), program requests;
//   - editor (the host's X11 thread): the editor opened into a window of ours, sized, idled,
//     clicked on its keyboard (button events that the plug-in's message thread delivers to
//     the keyboard, which posts note messages to the processor), then closed; again and again;
//   - mains: the instance switched off, given another sample rate and block size, and switched
//     on again, while the audio thread keeps asking for blocks (some hosts do this from their
//     user-interface thread when the audio settings change).
// Then the instance is closed and the module unloaded. Run under ThreadSanitizer by
// scripts/test (tests/stress/tsan.supp), and briefly in the other trees.
//
// Usage: vorlane_stress [seconds] [plug-in path]. Exit status 0 when every check held.
#include "host/VstPluginHost.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    std::atomic<bool> running { true };
    std::atomic<int> failures { 0 };
    std::atomic<long> xErrors { 0 };

    /** Xlib's default handler ends the process on any protocol error. Linux hosts install one
        that carries on, and so do we: on a server without a window manager (Xvfb) the editor's
        windows are given properties whose atoms do not exist there, which is an error that
        changes nothing. Counted and reported, not fatal. */
    int tolerantXErrorHandler (Display*, XErrorEvent*)
    {
        xErrors++;
        return 0;
    }

    void fail (const char* what)
    {
        if (failures.fetch_add (1) < 10)
            std::fprintf (stderr, "stress: %s\n", what);
    }

    void appendInt32 (std::vector<uint8_t>& out, int32_t v)
    {
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back (static_cast<uint8_t> (static_cast<uint32_t> (v) >> shift));
    }

    /** A chunk of count programs, each a name and 27 raw values. */
    std::vector<uint8_t> makeChunk (int count, std::mt19937& random)
    {
        std::vector<uint8_t> chunk;
        appendInt32 (chunk, count);
        for (int p = 0; p < count; ++p)
        {
            for (int c = 0; c < 1 + p % 32; ++c)
                chunk.push_back (static_cast<uint8_t> (1 + random() % 255));
            chunk.push_back (0);
            appendInt32 (chunk, 27 * 4);
            for (int v = 0; v < 27 * 4; ++v)
                chunk.push_back (static_cast<uint8_t> (random()));
        }
        return chunk;
    }

    struct Counts
    {
        std::atomic<long> blocks { 0 }, events { 0 }, parameterCalls { 0 }, chunkCalls { 0 },
                          editorOpens { 0 }, clicks { 0 }, mainsCycles { 0 };
    };

    void audioThread (VstPluginHost& host, Counts& counts)
    {
        std::mt19937 random (1);
        const int maxBlock = host.getSettings().maxBlockSize;
        std::vector<float> left (static_cast<size_t> (maxBlock)), right (static_cast<size_t> (maxBlock));
        float* outputs[2] = { left.data(), right.data() };
        std::vector<TimedMidiEvent> events;

        while (running.load())
        {
            const int frames = random() % 4 == 0 ? 1 + static_cast<int> (random() % 7) : 1 + static_cast<int> (random() % maxBlock);
            events.clear();
            const int numEvents = static_cast<int> (random() % 6);
            for (int i = 0; i < numEvents; ++i)
            {
                TimedMidiEvent e;
                const auto channel = static_cast<uint8_t> (random() % 16);
                const auto note = static_cast<uint8_t> (24 + random() % 87);
                switch (random() % 12)
                {
                    case 0: case 1: case 2: case 3: e.bytes[0] = static_cast<uint8_t> (0x90 | channel); e.bytes[1] = note; e.bytes[2] = static_cast<uint8_t> (1 + random() % 127); break;
                    case 4: case 5: case 6:         e.bytes[0] = static_cast<uint8_t> (0x80 | channel); e.bytes[1] = note; break;
                    case 7:  e.bytes[0] = static_cast<uint8_t> (0xb0 | channel); e.bytes[1] = 64; e.bytes[2] = static_cast<uint8_t> (random() % 2 * 127); break;
                    case 8:  e.bytes[0] = static_cast<uint8_t> (0xb0 | channel); e.bytes[1] = 1; e.bytes[2] = static_cast<uint8_t> (random() % 128); break;
                    case 9:  e.bytes[0] = static_cast<uint8_t> (0xe0 | channel); e.bytes[1] = static_cast<uint8_t> (random() % 128); e.bytes[2] = static_cast<uint8_t> (random() % 128); break;
                    case 10: e.bytes[0] = static_cast<uint8_t> (0xd0 | channel); e.bytes[1] = static_cast<uint8_t> (random() % 128); break;
                    default: e.bytes[0] = static_cast<uint8_t> (0xb0 | channel); e.bytes[1] = random() % 8 == 0 ? 123 : 7; break;
                }
                e.size = static_cast<uint8_t> (midiChannelMessageSize (e.bytes[0]));
                e.frame = static_cast<int64_t> (random() % static_cast<unsigned> (frames));
                events.push_back (e);
            }
            std::sort (events.begin(), events.end(), [] (const auto& a, const auto& b) { return a.frame < b.frame; });

            if (! host.processBlock (outputs, frames, events.data(), numEvents, VstPluginHost::ProcessMode::replacing))
                fail ("a block was refused");

            for (int i = 0; i < frames; ++i)
            {
                if (! std::isfinite (left[static_cast<size_t> (i)]))
                {
                    fail ("an output sample is not finite");
                    break;
                }
                if (std::memcmp (&left[static_cast<size_t> (i)], &right[static_cast<size_t> (i)], sizeof (float)) != 0)
                {
                    fail ("the two output channels differ");
                    break;
                }
            }
            counts.blocks++;
            counts.events += numEvents;
        }
    }

    void parameterThread (VstPluginHost& host, Counts& counts)
    {
        std::mt19937 random (2);
        vst::AEffect* effect = host.getEffect();
        char text[256];

        while (running.load())
        {
            const auto index = static_cast<int32_t> (random() % 40) - 5;
            switch (random() % 3)
            {
                case 0: effect->setParameter (effect, index, static_cast<float> (random() % 1001) / 1000.0f); break;
                case 1: (void) effect->getParameter (effect, index); break;
                default: host.dispatch (vst::effGetParamDisplay, index, 0, text); break;
            }
            counts.parameterCalls++;
            if (random() % 64 == 0)
                std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    }

    void userInterfaceThread (VstPluginHost& host, Counts& counts)
    {
        std::mt19937 random (3);
        const std::vector<uint8_t> chunks[] = { makeChunk (0, random), makeChunk (1, random), makeChunk (40, random) };
        char text[256];

        while (running.load())
        {
            switch (random() % 6)
            {
                case 0: case 1:
                {
                    void* data = nullptr;
                    const auto size = host.dispatch (vst::effGetChunk, 0, 0, &data);
                    if (size < 4 || data == nullptr)
                    {
                        fail ("the plug-in gave no chunk");
                        break;
                    }
                    const std::vector<uint8_t> saved (static_cast<const uint8_t*> (data), static_cast<const uint8_t*> (data) + size);
                    host.dispatch (vst::effSetChunk, 0, static_cast<intptr_t> (saved.size()), const_cast<uint8_t*> (saved.data()));
                    break;
                }
                case 2: case 3:
                {
                    const auto& chunk = chunks[random() % 3];
                    host.dispatch (vst::effSetChunk, 0, static_cast<intptr_t> (chunk.size()), const_cast<uint8_t*> (chunk.data()));
                    break;
                }
                case 4:
                    host.dispatch (vst::effSetProgram, 0, static_cast<intptr_t> (random() % 3) - 1);
                    host.dispatch (vst::effGetProgramName, 0, 0, text);
                    break;
                default:
                    host.dispatch (vst::effGetProgramNameIndexed, static_cast<int32_t> (random() % 50), 0, text);
                    break;
            }
            counts.chunkCalls++;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    }

    void mainsThread (VstPluginHost& host, Counts& counts)
    {
        std::mt19937 random (5);
        const float rates[] = { 44100.0f, 48000.0f, 22050.0f, 96000.0f };
        const intptr_t blockSizes[] = { 512, 64, 1, 2048 };   // blocks may be longer than announced

        while (running.load())
        {
            host.dispatch (vst::effMainsChanged, 0, 0);
            if (random() % 2 == 0)
                host.dispatch (vst::effSetSampleRate, 0, 0, nullptr, rates[random() % 4]);
            if (random() % 2 == 0)
                host.dispatch (vst::effSetBlockSize, 0, blockSizes[random() % 4]);
            std::this_thread::sleep_for (std::chrono::microseconds (random() % 2000));
            host.dispatch (vst::effMainsChanged, 0, 1);
            counts.mainsCycles++;
            std::this_thread::sleep_for (std::chrono::microseconds (random() % 5000));
        }
        // The host's own close expects the instance switched on, as it left it.
        host.dispatch (vst::effSetSampleRate, 0, 0, nullptr, 44100.0f);
        host.dispatch (vst::effSetBlockSize, 0, 512);
        host.dispatch (vst::effMainsChanged, 0, 1);
    }

    /** The editor's own X11 window: the only child of the parent we gave the plug-in. */
    Window editorWindow (Display* display, Window parent)
    {
        Window root = 0, parentOfParent = 0, found = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, parent, &root, &parentOfParent, &children, &count) != 0 && count > 0)
            found = children[count - 1];
        if (children != nullptr)
            XFree (children);
        return found;
    }

    void sendButton (Display* display, Window window, int type, int x, int y)
    {
        XEvent event {};
        event.xbutton.type = type;
        event.xbutton.display = display;
        event.xbutton.window = window;
        event.xbutton.root = DefaultRootWindow (display);
        event.xbutton.time = CurrentTime;
        event.xbutton.x = x;
        event.xbutton.y = y;
        event.xbutton.x_root = x;
        event.xbutton.y_root = y;
        event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        event.xbutton.button = Button1;
        event.xbutton.same_screen = True;
        XSendEvent (display, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
        XFlush (display);
    }

    /** Before the threads start: a press on the editor's keyboard must sound, so that the
        presses of the stress run are known to reach the processor through the message thread. */
    bool keyboardPressSounds (VstPluginHost& host, Display* display)
    {
        const Window parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 660, 155, 0, 0, 0);
        XMapWindow (display, parent);
        XSync (display, False);

        bool sounded = false;
        if (host.dispatch (vst::effEditOpen, 0, reinterpret_cast<intptr_t> (display),
                           reinterpret_cast<void*> (static_cast<uintptr_t> (parent))) != 0)
        {
            std::vector<float> left (512), right (512);
            float* outputs[2] = { left.data(), right.data() };
            host.processBlock (outputs, 512, nullptr, 0, VstPluginHost::ProcessMode::replacing);   // hooks the editor up

            const Window editor = editorWindow (display, parent);
            if (editor != 0)
            {
                sendButton (display, editor, ButtonPress, 330, 140);
                for (int attempt = 0; attempt < 50 && ! sounded; ++attempt)
                {
                    host.dispatch (vst::effEditIdle);
                    std::this_thread::sleep_for (std::chrono::milliseconds (10));
                    host.processBlock (outputs, 512, nullptr, 0, VstPluginHost::ProcessMode::replacing);
                    for (float x : left)
                        sounded = sounded || std::abs (x) > 1.0e-4f;
                }
                sendButton (display, editor, ButtonRelease, 330, 140);
                host.dispatch (vst::effEditIdle);
            }
            host.dispatch (vst::effEditClose);
        }
        XDestroyWindow (display, parent);
        XSync (display, False);
        return sounded;
    }

    void editorThread (VstPluginHost& host, Display* display, Counts& counts)
    {
        std::mt19937 random (4);
        const Window parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 660, 155, 0, 0, 0);
        XMapWindow (display, parent);
        XSync (display, False);

        while (running.load())
        {
            if (host.dispatch (vst::effEditOpen, 0, reinterpret_cast<intptr_t> (display),
                               reinterpret_cast<void*> (static_cast<uintptr_t> (parent))) == 0)
            {
                fail ("the editor did not open");
                break;
            }
            counts.editorOpens++;
            vst::ERect* rect = nullptr;
            host.dispatch (vst::effEditGetRect, 0, 0, &rect);

            const Window editor = editorWindow (display, parent);
            const int presses = 1 + static_cast<int> (random() % 6);
            for (int i = 0; i < presses && running.load(); ++i)
            {
                const int x = 5 + static_cast<int> (random() % 650);
                const int y = 100 + static_cast<int> (random() % 50);   // the keys' lower half
                if (editor != 0)
                {
                    sendButton (display, editor, ButtonPress, x, y);
                    counts.clicks++;
                }
                host.dispatch (vst::effEditIdle);
                std::this_thread::sleep_for (std::chrono::milliseconds (5 + random() % 30));
                if (editor != 0)
                    sendButton (display, editor, ButtonRelease, x, y);
                host.dispatch (vst::effEditIdle);
            }
            host.dispatch (vst::effEditClose);
            XSync (display, False);
        }

        XDestroyWindow (display, parent);
        XSync (display, False);
    }
}

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof (argv[1]) : 20.0;
    const std::string path = argc > 2 ? argv[2] : VORLANE_PLUGIN_PATH;

    XSetErrorHandler (tolerantXErrorHandler);
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "stress: no X display (run it under xvfb-run)\n");
        return 1;
    }

    Counts counts;
    {
        std::string error;
        VstPluginHost::Settings settings;
        settings.sampleRate = 44100.0;
        settings.maxBlockSize = 512;
        auto host = VstPluginHost::load (path, settings, error);
        if (host == nullptr)
        {
            std::fprintf (stderr, "stress: %s\n", error.c_str());
            return 1;
        }

        if (! keyboardPressSounds (*host, display))
            fail ("a press on the editor's keyboard did not sound");

        std::thread threads[] = {
            std::thread (audioThread, std::ref (*host), std::ref (counts)),
            std::thread (parameterThread, std::ref (*host), std::ref (counts)),
            std::thread (userInterfaceThread, std::ref (*host), std::ref (counts)),
            std::thread (editorThread, std::ref (*host), display, std::ref (counts)),
            std::thread (mainsThread, std::ref (*host), std::ref (counts)),
        };

        const auto end = Clock::now() + std::chrono::duration<double> (seconds);
        while (Clock::now() < end && failures.load() == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        running = false;
        for (auto& t : threads)
            t.join();
        // Leaving the scope closes the instance (end-of-play controllers, mains off, close)
        // and unloads the module.
    }
    XCloseDisplay (display);

    std::printf ("stress: %.0f s: %ld blocks, %ld events, %ld parameter calls, %ld state calls, "
                 "%ld editor opens, %ld key presses, %ld mains off/on, %ld X errors ignored\n",
                 seconds, counts.blocks.load(), counts.events.load(), counts.parameterCalls.load(),
                 counts.chunkCalls.load(), counts.editorOpens.load(), counts.clicks.load(), counts.mainsCycles.load(), xErrors.load());

    if (counts.blocks == 0 || counts.editorOpens == 0 || counts.clicks == 0 || counts.mainsCycles == 0)
        fail ("a thread did no work");
    return failures.load() == 0 ? 0 : 1;
}
