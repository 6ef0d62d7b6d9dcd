// The instrument's output is fixed to the bit: a 64-bit FNV-1a hash of whole renders, compared
// with tests/e2e/golden/hashes.txt. VORLANE_REGENERATE_GOLDEN=1 rewrites that file instead.
//
// Determinism: the instrument's random source keeps one generator per thread, each starting from
// the same fixed state. Our host prepares the instrument (mains on builds the sine shape's table,
// which draws jitter) and renders its blocks (which draw each voice's noise) on the thread that
// loads it. So every render here runs load, blocks and unload on a thread of its own: the draws
// then do not depend on what ran before in this process.
//
// Denormals: the wrapper flushes them per block, so natively (and in the sanitizer build) the hash
// is stable. Valgrind ignores the flush-to-zero flags and computes other bits, so under valgrind
// the comparison is skipped.
#include "host/DemoPhrase.h"
#include "host/HostTestSupport.h"
#include "host/MidiSequence.h"
#include "host/OfflineRenderer.h"
#include "host/VstPluginHost.h"

#include <gtest/gtest.h>

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif
#endif
#ifndef RUNNING_ON_VALGRIND
#define RUNNING_ON_VALGRIND 0
#endif

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace
{
constexpr uint64_t fnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr uint64_t fnvPrime = 0x100000001b3ull;
constexpr int blockSize = 512;
constexpr double demoTailSeconds = 2.0;   // vorlane-render's default tail

/** 64-bit FNV-1a, fed byte by byte. */
struct Fnv1a
{
    uint64_t value = fnvOffsetBasis;

    void add (const void* data, size_t size) noexcept
    {
        const auto* bytes = static_cast<const unsigned char*> (data);
        for (size_t i = 0; i < size; ++i)
        {
            value ^= bytes[i];
            value *= fnvPrime;
        }
    }
};

struct RenderResult
{
    bool ok = false;
    std::string error;
    uint64_t hash = 0;
    int64_t frames = 0;
    float peak = 0.0f;
    int64_t nonFinite = 0;
};

/** Renders a sequence through a fresh instance on a fresh thread: processReplacing, 512-frame
    blocks; the hash runs over both channels' floats interleaved L R per frame. */
RenderResult renderHashed (const MidiSequence& sequence, int64_t totalFrames, double sampleRate)
{
    RenderResult result;
    std::thread worker ([&]
    {
        VstPluginHost::Settings settings;
        settings.sampleRate = sampleRate;
        settings.maxBlockSize = blockSize;
        auto host = VstPluginHost::load (VORLANE_PLUGIN_PATH, settings, result.error);
        if (host == nullptr)
            return;

        Fnv1a fnv;
        OfflineRenderer renderer (*host);
        result.ok = renderer.render (sequence, totalFrames, VstPluginHost::ProcessMode::replacing,
                                     [&] (const float* const* stereo, int numFrames)
        {
            for (int i = 0; i < numFrames; ++i)
            {
                const float frame[2] = { stereo[0][i], stereo[1][i] };
                fnv.add (frame, sizeof (frame));
                for (float x : frame)
                {
                    if (! std::isfinite (x))
                        ++result.nonFinite;
                    else
                        result.peak = std::max (result.peak, std::fabs (x));
                }
            }
            result.frames += numFrames;
            return true;
        });
        if (! result.ok)
            result.error = "the render stopped early";
        result.hash = fnv.value;
    });
    worker.join();
    return result;
}

struct GoldenCase
{
    const char* piece;   // "busy" (the bench scenario file) or "demo" (the built-in phrase)
    double sampleRate;
    const char* why;
};

const GoldenCase goldenCases[] = {
    { "busy", 44100.0, "30 s of seeded notes with overlapping releases, at the bench's rate" },
    { "busy", 48000.0, "the same notes at 48 kHz: other tables, envelope lengths and filter tunings" },
    { "demo", 44100.0, "chords, melody, pedal, pitch wheel, modulation wheel and channel pressure" },
    { "demo", 48000.0, "the demo phrase at 48 kHz" },
};

std::string caseKey (const GoldenCase& c)
{
    return std::string (c.piece) + " " + std::to_string (static_cast<long> (c.sampleRate));
}

bool makeSequence (const GoldenCase& c, MidiSequence& sequence, int64_t& totalFrames, std::string& error)
{
    if (std::strcmp (c.piece, "demo") == 0)
    {
        sequence = makeDemoPhrase (c.sampleRate);
        totalFrames = OfflineRenderer::renderLength (sequence, demoTailSeconds, c.sampleRate);
        return true;
    }
    const std::string path = std::string (VORLANE_SCENARIO_DIR) + "/" + c.piece + ".mid";
    if (! MidiSequence::readMidiFile (path, c.sampleRate, sequence, error))
        return false;
    // The scenario files end their track at the scenario's last frame: no tail of our own.
    totalFrames = sequence.getEndFrame();
    return true;
}

std::string goldenPath()
{
    std::string here = __FILE__;
    return here.substr (0, here.find_last_of ('/')) + "/golden/hashes.txt";
}

/** "piece rate" -> hash; lines starting with # are comments. */
std::map<std::string, uint64_t> readGolden (const std::string& path)
{
    std::map<std::string, uint64_t> values;
    std::ifstream in (path);
    std::string line;
    while (std::getline (in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields (line);
        std::string piece, rate, hash;
        if (fields >> piece >> rate >> hash)
            values[piece + " " + rate] = std::strtoull (hash.c_str(), nullptr, 16);
    }
    return values;
}

bool regenerating()
{
    const char* flag = std::getenv ("VORLANE_REGENERATE_GOLDEN");
    return flag != nullptr && std::strcmp (flag, "1") == 0;
}

std::string hex (uint64_t value)
{
    char text[24];
    std::snprintf (text, sizeof (text), "0x%016" PRIx64, value);
    return text;
}
} // namespace

TEST (GoldenOutput, rendersMatchTheStoredHashes)
{
    if (RUNNING_ON_VALGRIND && ! regenerating())
        GTEST_SKIP() << "valgrind does not flush denormals, so its bits differ: no hash comparison";

    std::map<std::string, uint64_t> computed;
    for (const auto& c : goldenCases)
    {
        SCOPED_TRACE (caseKey (c) + ": " + c.why);
        MidiSequence sequence;
        int64_t totalFrames = 0;
        std::string error;
        ASSERT_TRUE (makeSequence (c, sequence, totalFrames, error)) << error;

        const RenderResult r = renderHashed (sequence, totalFrames, c.sampleRate);
        ASSERT_TRUE (r.ok) << r.error;
        ASSERT_EQ (r.frames, totalFrames);
        EXPECT_EQ (r.nonFinite, 0) << "samples that are not finite";
        EXPECT_GT (r.peak, 0.01f) << "the render is (nearly) silent: a hash of it guards nothing";
        computed[caseKey (c)] = r.hash;
    }

    const std::string path = goldenPath();
    if (regenerating())
    {
        std::ofstream out (path, std::ios::trunc);
        ASSERT_TRUE (out.good()) << "cannot write " << path;
        out << "# 64-bit FNV-1a over both channels' 32-bit floats, interleaved L R per frame, of the\n"
               "# plug-in's processReplacing output in 512-frame blocks, one fresh thread per render.\n"
               "# Written by GoldenOutputTest with VORLANE_REGENERATE_GOLDEN=1; never edit by hand.\n"
               "# piece rate hash\n";
        for (const auto& c : goldenCases)
            out << c.piece << ' ' << static_cast<long> (c.sampleRate) << ' ' << hex (computed[caseKey (c)]) << '\n';
        out.close();
        ASSERT_TRUE (out.good()) << "cannot write " << path;
        std::cerr << "\n"
                     "************************************************************************\n"
                     "*  VORLANE_REGENERATE_GOLDEN=1: the golden hashes were REWRITTEN, not   *\n"
                     "*  compared. Nothing was checked against stored values in this run.     *\n"
                     "*  File: " << path << "\n"
                     "************************************************************************\n\n";
        RecordProperty ("golden", "regenerated");
        return;
    }

    const auto golden = readGolden (path);
    ASSERT_FALSE (golden.empty()) << "no golden hashes in " << path
                                  << "; run once with VORLANE_REGENERATE_GOLDEN=1 to write them";
    for (const auto& c : goldenCases)
    {
        const auto found = golden.find (caseKey (c));
        if (found == golden.end())
        {
            ADD_FAILURE() << caseKey (c) << ": no stored hash in " << path;
            continue;
        }
        EXPECT_EQ (hex (computed[caseKey (c)]), hex (found->second))
            << caseKey (c) << " (" << c.why << "): the output changed. If the change is intended, "
               "regenerate with VORLANE_REGENERATE_GOLDEN=1 and say why in the commit.";
    }
}

// A hash is only worth storing if it does not depend on what ran before: two renders, each on
// its own thread, after other renders in this process, must agree.
TEST (GoldenOutput, aRenderOnAFreshThreadRepeatsExactly)
{
    MidiSequence sequence;
    int64_t totalFrames = 0;
    std::string error;
    const GoldenCase demo { "demo", 44100.0, "" };
    ASSERT_TRUE (makeSequence (demo, sequence, totalFrames, error)) << error;
    totalFrames = std::min<int64_t> (totalFrames, 4 * 44100);   // chords, pedal and noise are in

    const RenderResult first = renderHashed (sequence, totalFrames, demo.sampleRate);
    const RenderResult second = renderHashed (sequence, totalFrames, demo.sampleRate);
    ASSERT_TRUE (first.ok) << first.error;
    ASSERT_TRUE (second.ok) << second.error;
    EXPECT_EQ (hex (first.hash), hex (second.hash));
}

// The sound's sine, cosine, sinh and pow come from one deterministic source, not from whichever
// variant of the C library's maths the CPU selects: with glibc held to its baseline routines the
// renders keep every bit.
TEST (GoldenOutput, theSameBitsWithTheCLibrarysBaselineMaths)
{
    using hosttest::runCommand;
    if (RUNNING_ON_VALGRIND)
        GTEST_SKIP() << "valgrind does not flush denormals";

    const std::string dir = hosttest::scratchDir ("baseline-maths");
    const std::string baseline = "GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4,-AVX,-AVX512F ";
    const std::string busy = hosttest::quoted (std::string (VORLANE_SCENARIO_DIR) + "/busy.mid");
    for (const std::string input : { busy, std::string() })   // busy.mid, then the demo phrase
    {
        std::string files[2];
        for (int variant = 0; variant < 2; ++variant)
        {
            files[variant] = dir + "/render-" + std::to_string (variant) + ".wav";
            const auto r = runCommand ((variant == 1 ? baseline : std::string()) + hosttest::quoted (VORLANE_RENDER_PATH)
                                       + " --tail 0.5 " + input + " " + hosttest::quoted (files[variant]));
            ASSERT_EQ (r.status, 0) << r.err;
        }
        std::ifstream a (files[0], std::ios::binary), b (files[1], std::ios::binary);
        const std::string bytesA { std::istreambuf_iterator<char> (a), {} }, bytesB { std::istreambuf_iterator<char> (b), {} };
        EXPECT_GT (bytesA.size(), 100000u);
        EXPECT_TRUE (bytesA == bytesB) << (input.empty() ? "demo phrase" : "busy.mid") << ": the renders differ";
    }
}
