// vorlane-plugin-bench: the whole plug-in through our host, offline, one scenario at a time.
//
// Only the plug-in's own work per block is measured: its effProcessEvents and processReplacing
// calls. Our host loads, prepares, stops and unloads the instance as always; the blocks are
// driven here, through the host's dispatcher call and the record's processReplacing entry, so
// that nothing of the host's own per-block work sits inside the measured window. Time is the
// calling thread's CPU time (CLOCK_THREAD_CPUTIME_ID), read before effProcessEvents and after
// processReplacing. Under
//   valgrind --tool=callgrind --collect-atstart=no
// CALLGRIND_TOGGLE_COLLECT brackets each of the two calls, so "Collected" counts the plug-in's
// block work alone (use --callgrind: one repeat).
//
// Each repeat loads a fresh instance on a fresh thread: the instrument's random source keeps
// one generator per thread, so this is also what makes every repeat render the same samples
// (the hash printed is the golden test's: FNV-1a over L R floats per frame).
//
// One "result" line per scenario, key=value pairs, for scripts/bench-peers.
#include "framework/vst/VstAbi.h"
#include "host/MidiSequence.h"
#include "host/VstPluginHost.h"

#include <valgrind/callgrind.h>

#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
double threadCpuSeconds() noexcept
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double> (ts.tv_sec) + static_cast<double> (ts.tv_nsec) * 1.0e-9;
}

/** What one clock read costs: about what each timed block over-counts. */
double timerCost()
{
    double best = 1.0;
    for (int round = 0; round < 5; ++round)
    {
        const double t0 = threadCpuSeconds();
        for (int i = 0; i < 1000; ++i)
            (void) threadCpuSeconds();
        best = std::min (best, (threadCpuSeconds() - t0) / 1001.0);
    }
    return best;
}

//==============================================================================
struct Options
{
    std::string plugin = VORLANE_PLUGIN_PATH;
    std::string scenarioDir = VORLANE_SCENARIO_DIR;
    double rate = 44100.0;
    int block = 512;
    int repeat = 3;
    double seconds = -1.0;       // cut every scenario to this length; < 0: its own length
    double from = -1.0;          // measure blocks starting at or after this time; < 0: the scenario's
    bool callgrind = false;
    bool blockInstructions = false;  // a callgrind dump after every measured block
    std::string blockTimesPath;  // per-block times of each scenario's last repeat
    std::vector<std::string> scenarios;
};

struct Scenario
{
    std::string name;
    MidiSequence sequence;
    int64_t totalFrames = 0;
    int64_t measureFrom = 0;     // first frame whose block is measured
    int voices = 0;              // voices sounding, for the per-voice figures; 0: not a held scenario
};

/** Built-in scenarios. For the silent-tail targets, 10 s measured after a chord died away
    ("tail") or after one channel-pressure message ("pressure"). For the per-voice floor,
    "sustain-N": N notes spread over 36..96 as in held-N, struck once at velocity 100 and held,
    measured from 1 s on, when every voice's attack gate has long closed. */
bool makeBuiltIn (const std::string& name, double rate, Scenario& s)
{
    const auto at = [rate] (double seconds) { return static_cast<int64_t> (std::llround (seconds * rate)); };
    if (name.rfind ("sustain-", 0) == 0)
    {
        const int n = std::atoi (name.c_str() + 8);
        if (n < 1 || n > 128)
            return false;
        for (int i = 0; i < n; ++i)
            s.sequence.add (0, 0x90, static_cast<uint8_t> (n == 1 ? 66 : 36 + std::lround (i * 60.0 / (n - 1))), 100);
        s.totalFrames = at (20.0);
        s.measureFrom = at (1.0);
        s.voices = n;
        return true;
    }
    if (name == "tail")
    {
        for (int i = 0; i < 8; ++i)
            s.sequence.add (0, 0x90, static_cast<uint8_t> (36 + std::lround (i * 60.0 / 7.0)), 100);
        for (int i = 0; i < 8; ++i)
            s.sequence.add (at (1.0), 0x80, static_cast<uint8_t> (36 + std::lround (i * 60.0 / 7.0)), 64);
    }
    else if (name == "pressure")
        s.sequence.add (0, 0xd0, 100);
    else
        return false;
    s.totalFrames = at (20.0);
    s.measureFrom = at (10.0);
    return true;
}

bool loadScenario (const Options& o, const std::string& name, Scenario& s, std::string& error)
{
    s.name = name;
    if (! makeBuiltIn (name, o.rate, s))
    {
        const bool isPath = name.find ('/') != std::string::npos
                            || (name.size() > 4 && name.substr (name.size() - 4) == ".mid");
        const std::string path = isPath ? name : o.scenarioDir + "/" + name + ".mid";
        if (! MidiSequence::readMidiFile (path, o.rate, s.sequence, error))
            return false;
        s.totalFrames = s.sequence.getEndFrame();   // the files end their track at their last frame
        const auto slash = name.find_last_of ('/');
        s.name = name.substr (slash == std::string::npos ? 0 : slash + 1);
        if (s.name.size() > 4 && s.name.substr (s.name.size() - 4) == ".mid")
            s.name.resize (s.name.size() - 4);
        if (s.name.rfind ("held-", 0) == 0)
            s.voices = std::atoi (s.name.c_str() + 5);
    }
    if (o.seconds >= 0.0)
        s.totalFrames = std::min<int64_t> (s.totalFrames, std::llround (o.seconds * o.rate));
    if (o.from >= 0.0)
        s.measureFrom = std::llround (o.from * o.rate);
    if (s.measureFrom >= s.totalFrames)
    {
        error = "nothing to measure in '" + name + "': it ends before the measured part starts";
        return false;
    }
    return true;
}

struct RunResult
{
    bool ok = false;
    std::string error;
    std::vector<double> blockSeconds;
    int64_t measuredFrames = 0;
    uint64_t hash = 0xcbf29ce484222325ull;   // FNV-1a over L R floats per frame, as the golden test
    float peak = 0.0f;
};

/** The block's MIDI as a VstEvents record: the pointer array runs on past its two declared
    entries, so the record lives in storage sized for all of them. */
class BlockEvents
{
public:
    explicit BlockEvents (size_t capacity)
        : midi (capacity), storage ((offsetof (vst::VstEvents, events) + (capacity + 2) * sizeof (vst::VstEvent*))
                                    / sizeof (intptr_t) + 1) {}

    vst::VstEvents* fill (const std::vector<TimedMidiEvent>& all, size_t& next, int64_t start, int frames)
    {
        auto* record = reinterpret_cast<vst::VstEvents*> (storage.data());
        auto** slots = reinterpret_cast<vst::VstEvent**> (reinterpret_cast<char*> (record) + offsetof (vst::VstEvents, events));
        int32_t count = 0;
        for (; next < all.size() && all[next].frame < start + frames && static_cast<size_t> (count) < midi.size(); ++next)
        {
            vst::VstMidiEvent& m = midi[static_cast<size_t> (count)];
            m = vst::VstMidiEvent {};
            m.type = vst::kVstMidiType;
            m.byteSize = static_cast<int32_t> (sizeof (vst::VstMidiEvent));
            m.deltaFrames = static_cast<int32_t> (std::max<int64_t> (0, all[next].frame - start));
            for (int b = 0; b < 3; ++b)
                m.midiData[b] = b < all[next].size ? static_cast<char> (all[next].bytes[b]) : 0;
            slots[count++] = reinterpret_cast<vst::VstEvent*> (&m);
        }
        record->numEvents = count;
        record->reserved = 0;
        return record;
    }

private:
    std::vector<vst::VstMidiEvent> midi;
    std::vector<intptr_t> storage;
};

RunResult runOnce (const Options& o, const Scenario& s)
{
    RunResult r;
    std::thread worker ([&]
    {
        VstPluginHost::Settings settings;
        settings.sampleRate = o.rate;
        settings.maxBlockSize = o.block;
        auto host = VstPluginHost::load (o.plugin, settings, r.error);
        if (host == nullptr)
            return;
        vst::AEffect* effect = host->getEffect();
        if (! host->canProcessReplacing() || host->getNumOutputs() < 1)
        {
            r.error = "the plug-in cannot process replacing into an output";
            return;
        }

        const auto& all = s.sequence.getEvents();
        BlockEvents events (std::max<size_t> (all.size(), 1));
        std::vector<float> zeros (static_cast<size_t> (std::max (1, host->getNumInputs()) * o.block), 0.0f);
        std::vector<float> outs (static_cast<size_t> (host->getNumOutputs() * o.block), 0.0f);
        std::vector<float*> inputs, outputs;
        for (int c = 0; c < std::max (1, host->getNumInputs()); ++c)
            inputs.push_back (zeros.data() + c * o.block);
        for (int c = 0; c < host->getNumOutputs(); ++c)
            outputs.push_back (outs.data() + c * o.block);
        const float* right = outputs[host->getNumOutputs() > 1 ? 1 : 0];
        r.blockSeconds.reserve (static_cast<size_t> (s.totalFrames / o.block + 2));

        size_t next = 0;
        for (int64_t start = 0; start < s.totalFrames; start += o.block)
        {
            const int frames = static_cast<int> (std::min<int64_t> (o.block, s.totalFrames - start));
            vst::VstEvents* block = events.fill (all, next, start, frames);
            std::fill (zeros.begin(), zeros.end(), 0.0f);
            const bool measured = start >= s.measureFrom;
            if (measured)
            {
                const double t0 = threadCpuSeconds();
                CALLGRIND_TOGGLE_COLLECT;
                host->dispatch (vst::effProcessEvents, 0, 0, block);
                effect->processReplacing (effect, inputs.data(), outputs.data(), frames);
                CALLGRIND_TOGGLE_COLLECT;
                if (o.blockInstructions)
                    CALLGRIND_DUMP_STATS;   // one profile per block: its instructions alone
                r.blockSeconds.push_back (threadCpuSeconds() - t0);
                r.measuredFrames += frames;
            }
            else
            {
                host->dispatch (vst::effProcessEvents, 0, 0, block);
                effect->processReplacing (effect, inputs.data(), outputs.data(), frames);
            }
            for (int i = 0; i < frames; ++i)
                for (const float x : { outputs[0][i], right[i] })
                {
                    unsigned char bytes[sizeof (float)];
                    std::memcpy (bytes, &x, sizeof (x));
                    for (unsigned char b : bytes)
                        r.hash = (r.hash ^ b) * 0x100000001b3ull;
                    r.peak = std::max (r.peak, std::fabs (x));
                }
        }
        r.ok = true;
        host.reset();   // the host's end-of-play block, mains off, close: not measured
    });
    worker.join();
    return r;
}

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

void usage()
{
    std::puts ("usage: vorlane-plugin-bench [options] SCENARIO...\n"
               "  SCENARIO         a name in the scenario folder (silence, held-32, busy, ...), a .mid path,\n"
               "                   or built in: tail (8 notes released at 1 s), pressure (one channel-pressure\n"
               "                   message at 0); both measure 10..20 s; sustain-N (N notes struck once and held,\n"
               "                   measured from 1 s)\n"
               "  --plugin SO      the plug-in (default: the one built with this bench)\n"
               "  --scenarios DIR  the scenario folder (default: the shared bench scenarios)\n"
               "  --rate HZ        sample rate (default 44100)\n"
               "  --block N        frames per block (default 512)\n"
               "  --repeat R       fresh instances per scenario, medians reported (default 3)\n"
               "  --seconds S      render at most S seconds of each scenario\n"
               "  --from S         measure only the blocks starting at or after S seconds\n"
               "  --block-times F  write each scenario's last repeat block by block to F: scenario, block start\n"
               "                   in seconds, CPU microseconds\n"
               "  --callgrind      one repeat; run under valgrind --tool=callgrind --collect-atstart=no\n"
               "  --block-instructions  as --callgrind, and a callgrind dump after every block (its count)");
}

bool parse (int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--plugin" && hasValue) o.plugin = argv[++i];
        else if (arg == "--scenarios" && hasValue) o.scenarioDir = argv[++i];
        else if (arg == "--rate" && hasValue) o.rate = std::atof (argv[++i]);
        else if (arg == "--block" && hasValue) o.block = std::atoi (argv[++i]);
        else if (arg == "--repeat" && hasValue) o.repeat = std::atoi (argv[++i]);
        else if (arg == "--seconds" && hasValue) o.seconds = std::atof (argv[++i]);
        else if (arg == "--from" && hasValue) o.from = std::atof (argv[++i]);
        else if (arg == "--callgrind") o.callgrind = true;
        else if (arg == "--block-instructions") { o.callgrind = true; o.blockInstructions = true; }
        else if (arg == "--block-times" && hasValue) o.blockTimesPath = argv[++i];
        else if (arg == "--help") { usage(); std::exit (0); }
        else if (! arg.empty() && arg[0] != '-') o.scenarios.push_back (arg);
        else return false;
    }
    if (o.callgrind)
        o.repeat = 1;
    return ! o.scenarios.empty() && o.rate > 0.0 && o.block > 0 && o.repeat > 0;
}
} // namespace

int main (int argc, char** argv)
{
    Options o;
    if (! parse (argc, argv, o))
    {
        usage();
        return 2;
    }
    const double tcost = timerCost();
    std::printf ("# plugin=%s rate=%g block=%d repeat=%d timer_cost_s=%.3g\n", o.plugin.c_str(), o.rate, o.block,
                 o.repeat, tcost);

    std::FILE* blockTimes = o.blockTimesPath.empty() ? nullptr : std::fopen (o.blockTimesPath.c_str(), "w");
    if (! o.blockTimesPath.empty() && blockTimes == nullptr)
    {
        std::fprintf (stderr, "vorlane-plugin-bench: cannot write %s\n", o.blockTimesPath.c_str());
        return 1;
    }
    double silenceCpu = -1.0;   // CPU s per audio s of "silence", when it ran before
    for (const auto& name : o.scenarios)
    {
        Scenario s;
        std::string error;
        if (! loadScenario (o, name, s, error))
        {
            std::fprintf (stderr, "vorlane-plugin-bench: %s\n", error.c_str());
            return 1;
        }
        std::vector<double> cpu, worstOverMedian, worst, typical;
        RunResult last;
        int worstIndex = 0;
        for (int r = 0; r < o.repeat; ++r)
        {
            last = runOnce (o, s);
            if (! last.ok || last.blockSeconds.empty())
            {
                std::fprintf (stderr, "vorlane-plugin-bench: %s: %s\n", name.c_str(),
                              last.error.empty() ? "no block was measured" : last.error.c_str());
                return 1;
            }
            double sum = 0.0;
            for (double b : last.blockSeconds)
                sum += b;
            const auto top = std::max_element (last.blockSeconds.begin(), last.blockSeconds.end());
            const double med = median (last.blockSeconds);
            cpu.push_back (sum * o.rate / static_cast<double> (last.measuredFrames));
            worst.push_back (*top);
            typical.push_back (med);
            worstOverMedian.push_back (med > 0.0 ? *top / med : 0.0);
            worstIndex = static_cast<int> (top - last.blockSeconds.begin());
        }
        if (blockTimes != nullptr)
            for (size_t b = 0; b < last.blockSeconds.size(); ++b)
                std::fprintf (blockTimes, "%s %.6f %.3f\n", s.name.c_str(),
                              static_cast<double> (s.measureFrom + static_cast<int64_t> (b) * o.block) / o.rate,
                              last.blockSeconds[b] * 1.0e6);
        const double audioSeconds = static_cast<double> (last.measuredFrames) / o.rate;
        const double cpuPerAudio = median (cpu);
        const size_t blocks = last.blockSeconds.size();
        if (s.name == "silence")
            silenceCpu = cpuPerAudio;

        std::printf ("result scenario=%s voices=%d audio_s=%g blocks=%zu cpu_per_audio_s=%.6g x_realtime=%.4g",
                     s.name.c_str(), s.voices, audioSeconds, blocks, cpuPerAudio, cpuPerAudio > 0 ? 1.0 / cpuPerAudio : 0.0);
        std::printf (" cpu_min=%.6g cpu_max=%.6g", *std::min_element (cpu.begin(), cpu.end()),
                     *std::max_element (cpu.begin(), cpu.end()));
        if (s.voices > 0)
        {
            std::printf (" ns_per_voice_frame=%.4g", cpuPerAudio * 1.0e9 / (o.rate * s.voices));
            if (silenceCpu >= 0.0)
                std::printf (" ns_per_voice_frame_above_silence=%.4g", (cpuPerAudio - silenceCpu) * 1.0e9 / (o.rate * s.voices));
        }
        std::printf (" block_median_us=%.4g block_worst_us=%.4g worst_over_median=%.3g worst_over_median_max=%.3g"
                     " worst_block_s=%.3f timer_overhead_per_audio_s=%.3g hash=0x%016llx peak=%.4g\n",
                     median (typical) * 1.0e6, median (worst) * 1.0e6, median (worstOverMedian),
                     *std::max_element (worstOverMedian.begin(), worstOverMedian.end()),
                     static_cast<double> (s.measureFrom + static_cast<int64_t> (worstIndex) * o.block) / o.rate,
                     tcost * static_cast<double> (blocks) / audioSeconds, static_cast<unsigned long long> (last.hash),
                     static_cast<double> (last.peak));
        std::fflush (stdout);
    }
    if (blockTimes != nullptr)
        std::fclose (blockTimes);
    return 0;
}
