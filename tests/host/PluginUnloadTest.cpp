// The built plug-in left with instances open when the host unloads it or exits, as crash
// handlers and scanning processes do. Each case runs in a child process (a death test that
// re-runs this program) and must end with status 0: a crash ends it by a signal, and under
// AddressSanitizer a report (a double free, a use after free, a leak) with another status.
#include "framework/vst/VstAbi.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
    intptr_t minimalHost (vst::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float)
    {
        return opcode == vst::audioMasterVersion ? 2400 : 0;
    }

    // Where the host keeps its instances: a plain array, which no static destructor empties
    // before the leak checker looks at exit.
    constexpr int maxInstances = 2;
    vst::AEffect* openInstances[maxInstances] {};
    int numOpenInstances = 0;

    [[noreturn]] void childFails (const char* why)
    {
        std::fprintf (stderr, "child: %s\n", why);
        std::fflush (stderr);
        std::_Exit (1);
    }

    void* loadModule()
    {
        void* module = ::dlopen (VORLANE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr)
            childFails (::dlerror());
        return module;
    }

    /** An instance as a host leaves it mid-song: its editor's size asked (which makes JUCE's
        desktop and look-and-feel, objects that JUCE deletes at its shut-down), switched on, a
        note sounding. */
    void openPlayingInstance (void* module)
    {
        auto entry = reinterpret_cast<vst::EntryProc> (::dlsym (module, "VSTPluginMain"));
        vst::AEffect* effect = entry != nullptr ? entry (minimalHost) : nullptr;
        if (effect == nullptr || numOpenInstances == maxInstances)
            childFails ("no instance");
        openInstances[numOpenInstances++] = effect;

        effect->dispatcher (effect, vst::effOpen, 0, 0, nullptr, 0.0f);
        effect->dispatcher (effect, vst::effSetSampleRate, 0, 0, nullptr, 44100.0f);
        effect->dispatcher (effect, vst::effSetBlockSize, 0, 256, nullptr, 0.0f);
        vst::ERect* rect = nullptr;
        effect->dispatcher (effect, vst::effEditGetRect, 0, 0, &rect, 0.0f);
        effect->dispatcher (effect, vst::effMainsChanged, 0, 1, nullptr, 0.0f);

        vst::VstMidiEvent note {};
        note.type = vst::kVstMidiType;
        note.byteSize = sizeof (note);
        note.midiData[0] = static_cast<char> (0x90);
        note.midiData[1] = 60;
        note.midiData[2] = 100;
        vst::VstEvents events {};
        events.numEvents = 1;
        events.events[0] = reinterpret_cast<vst::VstEvent*> (&note);
        effect->dispatcher (effect, vst::effProcessEvents, 0, 0, &events, 0.0f);

        std::vector<float> left (256), right (256);
        float* outputs[] = { left.data(), right.data() };
        for (int b = 0; b < 4; ++b)
            effect->processReplacing (effect, outputs, outputs, 256);
    }

    void closeOpenInstances()
    {
        for (; numOpenInstances > 0; --numOpenInstances)
        {
            vst::AEffect* effect = openInstances[numOpenInstances - 1];
            effect->dispatcher (effect, vst::effClose, 0, 0, nullptr, 0.0f);
        }
    }

    enum class Ending
    {
        unloadThenExit,              // dlclose with two instances open, then exit
        exitLoaded,                  // exit with the module loaded and two instances open
        closedByAnEarlierExitHandler // exit; an exit handler the host registered before loading
                                     // the module closes them, after the module's own handlers
    };

    [[noreturn]] void leaveInstancesOpen (Ending ending)
    {
        if (ending == Ending::closedByAnEarlierExitHandler)
            std::atexit (closeOpenInstances);

        void* module = loadModule();
        openPlayingInstance (module);
        openPlayingInstance (module);

        if (ending == Ending::unloadThenExit && ::dlclose (module) != 0)
            childFails ("dlclose failed");
        std::exit (0);
    }
}

TEST (PluginUnload, unloadingOrExitingWithInstancesOpenEndsCleanly)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    struct Case { Ending ending; const char* why; };
    const Case cases[] = {
        { Ending::unloadThenExit, "the module unloaded with two instances open" },
        { Ending::exitLoaded, "the process exits with the module loaded and two instances open" },
        { Ending::closedByAnEarlierExitHandler, "the instances closed by an exit handler that runs after the module's" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        EXPECT_EXIT (leaveInstancesOpen (c.ending), ::testing::ExitedWithCode (0), "");
    }
}
