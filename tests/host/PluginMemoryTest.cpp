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
#include <filesystem>
#include <fstream>
#include <iostream>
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

    /** The child: the resident memory that the instrument adds when the host switches it on with
        rate and size, as grown past that of an instance at the usual settings, after eight
        blocks with a chord, which must sound. Fails beyond limitKilobytes; writes what it
        measured to report. */
    [[noreturn]] void announceAndMeasure (float rate, intptr_t size, long limitKilobytes, const std::string& report)
    {
        // An allocation of gigabytes then fails at once instead of filling the machine's memory.
        if (! VORLANE_ADDRESS_SANITIZER)
            limitAddressSpace (1024L * 1024 * 1024);

        auto host = loadInstrument();
        Outputs out;
        block (*host, out, VstPluginHost::ProcessMode::replacing);
        const long before = statusKilobytes ("VmRSS");

        host->dispatch (vst::effMainsChanged, 0, 0);
        host->dispatch (vst::effSetSampleRate, 0, 0, nullptr, rate);
        host->dispatch (vst::effSetBlockSize, 0, size);
        host->dispatch (vst::effMainsChanged, 0, 1);
        float peak = 0.0f;
        for (int b = 0; b < 8; ++b)
        {
            const auto note = TimedMidiEvent::message (b, 0x90, static_cast<uint8_t> (48 + 4 * b), 100);
            block (*host, out, VstPluginHost::ProcessMode::replacing, &note);
            peak = std::max (peak, out.peak());
        }
        const long grown = statusKilobytes ("VmRSS") - before;
        if (! (peak > 1.0e-3f))
            childFails ("the chord does not sound: the instance did not resume");

        std::ofstream (report) << rate << " Hz, block size " << size << ": +" << grown / 1024 << " MB\n";
        if (grown > limitKilobytes)
            childFails ("the instance grew by " + std::to_string (grown / 1024) + " MB");
        // The measurement is all this child is for. It ends without exit handlers: in some
        // memory layouts this toolchain's LeakSanitizer misreads the plug-in's dynamic
        // thread-local storage in its check at exit ("Tracer caught signal 11"); the checks at
        // exit belong to the tests that are about unloading and exiting.
        std::_Exit (0);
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
        std::_Exit (0);
    }
}

TEST (PluginUnderMemoryLimit, aResumeThatRunsOutOfMemoryGivesSilenceAndIsRetried)
{
    if (VORLANE_ADDRESS_SANITIZER)
        GTEST_SKIP() << "AddressSanitizer cannot run under a limit on the address space";
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (resumeWithoutMemory(), ::testing::ExitedWithCode (0), "");
}

TEST (PluginUnderMemoryLimit, oneInstanceCostsBoundedMemoryWhateverRateAndBlockSizeTheHostAnnounces)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // Each child runs this body again up to its own case: one report file per case, overwritten.
    const std::string reports = std::string (VORLANE_TEST_ARTEFACTS) + "/plugin-memory";
    std::filesystem::create_directories (reports);

    // The highest real rate's ten-second delay takes 30 MB; nothing announced may cost more
    // than twice that.
    constexpr long limitKilobytes = 64 * 1024;
    constexpr intptr_t largestSize = std::numeric_limits<int32_t>::max();
    struct Case { float rate; intptr_t size; const char* why; };
    const Case cases[] = {
        { 48000.0f,  blockFrames,  "a real rate and size, for comparison" },
        { 768000.0f, blockFrames,  "the highest rate taken: its ten-second delay buffer" },
        { 2.0e7f,    blockFrames,  "a rate above it is refused: the last good one stays" },
        { 1.0e9f,    blockFrames,  "a rate far above it" },
        { 44100.0f,  1 << 28,      "a block size of 2^28: the work buffer stops at its ceiling" },
        { 44100.0f,  largestSize,  "the largest block size the interface can announce" },
        { 768000.0f, largestSize,  "both at their worst" },
    };
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.why);
        const std::string report = reports + "/case-" + std::to_string (i) + ".txt";
        EXPECT_EXIT (announceAndMeasure (c.rate, c.size, limitKilobytes, report), ::testing::ExitedWithCode (0), "");
    }
    for (size_t i = 0; i < std::size (cases); ++i)
        std::cout << std::ifstream (reports + "/case-" + std::to_string (i) + ".txt").rdbuf();
}
