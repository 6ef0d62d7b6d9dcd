// The built instrument under a host that announces what no host should, and under a memory
// limit. Each case runs in a child process (a death test that re-runs this program), so that a
// limit on its address space, or gigabytes it might allocate, leave this process alone.
#include "HostTestSupport.h"
#include "host/VstPluginHost.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#if defined (__SANITIZE_ADDRESS__)
 #define VORLANE_ADDRESS_SANITIZER 1   // reserves terabytes of address space for its shadow
#else
 #define VORLANE_ADDRESS_SANITIZER 0
#endif

namespace
{
    constexpr int blockFrames = 512;

    /** A field of /proc/self/status in kB ("VmRSS", "VmSize"), or -1. */
    long statusKilobytes (const std::string& field)
    {
        std::ifstream status ("/proc/self/status");
        for (std::string line; std::getline (status, line);)
            if (line.rfind (field + ":", 0) == 0)
                return std::strtol (line.c_str() + field.size() + 1, nullptr, 10);
        return -1;
    }

    /** Lets the process map at most headroomBytes more than it has mapped now. */
    void limitAddressSpace (long headroomBytes)
    {
        const rlim_t limit = static_cast<rlim_t> (statusKilobytes ("VmSize")) * 1024 + static_cast<rlim_t> (headroomBytes);
        const rlimit r { limit, RLIM_INFINITY };
        setrlimit (RLIMIT_AS, &r);
    }

    void liftAddressSpaceLimit()
    {
        const rlimit r { RLIM_INFINITY, RLIM_INFINITY };
        setrlimit (RLIMIT_AS, &r);
    }

    [[noreturn]] void childFails (const std::string& why)
    {
        std::fprintf (stderr, "child: %s\n", why.c_str());
        std::fflush (stderr);
        std::_Exit (1);
    }

    std::unique_ptr<VstPluginHost> loadInstrument()
    {
        VstPluginHost::Settings settings;
        settings.sampleRate = 44100.0;
        settings.maxBlockSize = blockFrames;
        std::string error;
        auto host = VstPluginHost::load (VORLANE_PLUGIN_PATH, settings, error);
        if (host == nullptr)
            childFails (error);
        return host;
    }

    struct Outputs
    {
        std::vector<float> left = std::vector<float> (blockFrames), right = std::vector<float> (blockFrames);
        float* pointers[2] = { left.data(), right.data() };

        void fill (float v) { std::fill (left.begin(), left.end(), v); std::fill (right.begin(), right.end(), v); }
        bool allEqual (float v) const
        {
            return std::all_of (left.begin(), left.end(), [v] (float s) { return s == v; })
                && std::all_of (right.begin(), right.end(), [v] (float s) { return s == v; });
        }
        float peak() const { return hosttest::peak (left.data(), blockFrames); }
    };

    /** One block as a C host makes it: an exception that reaches us fails the child. */
    void block (VstPluginHost& host, Outputs& out, VstPluginHost::ProcessMode mode, const TimedMidiEvent* note = nullptr)
    {
        try
        {
            host.processBlock (out.pointers, blockFrames, note, note != nullptr ? 1 : 0, mode);
        }
        catch (...)
        {
            childFails ("an exception left the plug-in's process call");
        }
    }

    /** The child: a held note, a switch-off and a new rate, so that the next resume must allocate
        a larger delay buffer, then blocks with almost no address space left. */
    [[noreturn]] void resumeWithoutMemory()
    {
        auto host = loadInstrument();
        Outputs out;
        const auto note = TimedMidiEvent::message (0, 0x90, 60, 100);
        block (*host, out, VstPluginHost::ProcessMode::replacing, &note);
        host->dispatch (vst::effMainsChanged, 0, 0);
        host->dispatch (vst::effSetSampleRate, 0, 0, nullptr, 96000.0f);

        limitAddressSpace (64 * 1024);
        struct Case { VstPluginHost::ProcessMode mode; float expected; const char* why; };
        for (const auto& c : { Case { VstPluginHost::ProcessMode::replacing, 0.0f, "processReplacing gives silence" },
                               Case { VstPluginHost::ProcessMode::accumulating, 0.5f, "process leaves the outputs" },
                               Case { VstPluginHost::ProcessMode::replacing, 0.0f, "the next block tries again, quietly" } })
        {
            out.fill (0.5f);
            block (*host, out, c.mode);
            if (! out.allEqual (c.expected))
                childFails (std::string ("without memory for the resume: ") + c.why);
        }
        liftAddressSpaceLimit();

        block (*host, out, VstPluginHost::ProcessMode::replacing);
        if (! (out.peak() > 1.0e-3f))
            childFails ("the held note does not sound once memory is back");
        std::exit (0);
    }
}

TEST (PluginUnderMemoryLimit, aResumeThatRunsOutOfMemoryGivesSilenceAndIsRetried)
{
    if (VORLANE_ADDRESS_SANITIZER)
        GTEST_SKIP() << "AddressSanitizer cannot run under a limit on the address space";
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (resumeWithoutMemory(), ::testing::ExitedWithCode (0), "");
}
