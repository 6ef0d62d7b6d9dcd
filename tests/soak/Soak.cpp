// Soak: audio rendered offline through the built plug-in (loaded with the project's host) with
// dense random MIDI, at 44100, 48000 and 96000 Hz and blocks of 1, 7, 64 and 512 frames and of
// 4 x 512 frames after the host announced 512. Per configuration:
//   - every sample finite, both channels identical;
//   - after the last release (every note off, pedal and wheel at 0) the output falls silent
//     (below -100 dB over the last second of the tail): every voice has gone, and only the
//     output chain's decaying tail was left;
//   - resident memory after the tail no more than a few megabytes above what it was a tenth of
//     the way in, and after the instance is closed and unloaded no more than that above what it
//     was after the first configuration's unload.
//
// Usage: vorlane_soak [seconds of play per configuration] [plug-in path]. The short run is a
// CTest entry; scripts/soak runs ten minutes per configuration.
#include "host/VstPluginHost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <random>
#include <string>
#include <vector>

// Under AddressSanitizer freed memory waits in quarantine and unloaded modules keep their
// shadow, so resident memory says nothing about leaks there (LeakSanitizer does); the memory
// checks run in the uninstrumented builds only.
#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 #define VORLANE_SOAK_CHECKS_MEMORY 0
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer) || __has_feature (thread_sanitizer)
  #define VORLANE_SOAK_CHECKS_MEMORY 0
 #endif
#endif
#ifndef VORLANE_SOAK_CHECKS_MEMORY
 #define VORLANE_SOAK_CHECKS_MEMORY 1
#endif

namespace
{
    constexpr bool checksMemory = VORLANE_SOAK_CHECKS_MEMORY != 0;
    constexpr double tailSeconds = 5.0;           // after the last release
    constexpr double silentWindowSeconds = 1.0;   // the tail's end that must be silent
    constexpr float silenceLevel = 1.0e-5f;       // -100 dB
    constexpr double rssMarginMb = 4.0;

    /** Resident memory after free memory is handed back to the system, so that what remains is
        what is in use (glibc keeps freed blocks otherwise, and fragments per thread arena). */
    double residentMb()
    {
        malloc_trim (0);
        std::ifstream statm ("/proc/self/statm");
        long pages = 0, resident = 0;
        statm >> pages >> resident;
        return static_cast<double> (resident) * 4096.0 / (1024.0 * 1024.0);
    }

    struct Config { double rate; int announced; int block; };

    /** Random MIDI for one block: dense notes (about 40 note-ons a second, held 10 ms to 0.8 s,
        over the whole keyboard), the pedal, the wheels and pressure, now and then all notes off. */
    class MidiSource
    {
    public:
        MidiSource (double rate, unsigned seed) : rate (rate), random (seed) {}

        void block (int frames, std::vector<TimedMidiEvent>& events)
        {
            events.clear();
            for (int f = 0; f < frames; ++f, ++now)
            {
                for (size_t i = 0; i < held.size();)
                {
                    if (held[i].offAt <= now)
                    {
                        add (events, f, 0x80, held[i].note, 64);
                        held[i] = held.back();
                        held.pop_back();
                    }
                    else
                        ++i;
                }

                if (chance (40.0))
                {
                    const auto note = static_cast<uint8_t> (random() % 8 == 0 ? random() % 128 : 21 + random() % 88);
                    add (events, f, 0x90, note, static_cast<uint8_t> (1 + random() % 127));
                    held.push_back ({ note, now + static_cast<int64_t> (rate * (0.01 + 0.79 * unit())) });
                }
                if (chance (0.5)) add (events, f, 0xb0, 64, random() % 2 == 0 ? 0 : static_cast<uint8_t> (1 + random() % 127));
                if (chance (2.0)) add (events, f, 0xe0, static_cast<uint8_t> (random() % 128), static_cast<uint8_t> (random() % 128));
                if (chance (1.0)) add (events, f, 0xb0, 1, static_cast<uint8_t> (random() % 128));
                if (chance (2.0)) add (events, f, 0xd0, static_cast<uint8_t> (random() % 128), 0);
                if (chance (0.05)) add (events, f, 0xb0, static_cast<uint8_t> (random() % 2 == 0 ? 123 : 120), 0);
            }
        }

        /** Every held note off, then pedal, wheel, bend and pressure back to rest. */
        void releaseAll (std::vector<TimedMidiEvent>& events)
        {
            events.clear();
            for (const auto& h : held)
                add (events, 0, 0x80, h.note, 0);
            held.clear();
            add (events, 0, 0xb0, 64, 0);
            add (events, 0, 0xb0, 1, 0);
            add (events, 0, 0xe0, 0, 64);
            add (events, 0, 0xd0, 0, 0);
        }

    private:
        struct Held { uint8_t note; int64_t offAt; };

        double unit() { return static_cast<double> (random() % 1000000) / 1000000.0; }
        bool chance (double perSecond) { return unit() < perSecond / rate; }

        void add (std::vector<TimedMidiEvent>& events, int frame, uint8_t status, uint8_t d1, uint8_t d2)
        {
            TimedMidiEvent e;
            e.frame = frame;
            e.bytes[0] = static_cast<uint8_t> (status | (random() % 16));   // any channel
            e.bytes[1] = d1;
            e.bytes[2] = d2;
            e.size = static_cast<uint8_t> (midiChannelMessageSize (status));
            events.push_back (e);
        }

        double rate;
        std::mt19937 random;
        std::vector<Held> held;
        int64_t now = 0;
    };

    struct Result { bool ok = true; float tailPeak = 0.0f; double rssWarm = 0, rssEnd = 0; long events = 0; };

    bool checkBlock (const std::vector<float>& left, const std::vector<float>& right, int frames)
    {
        for (int i = 0; i < frames; ++i)
            if (! std::isfinite (left[static_cast<size_t> (i)])
                || std::memcmp (&left[static_cast<size_t> (i)], &right[static_cast<size_t> (i)], sizeof (float)) != 0)
                return false;
        return true;
    }

    Result soakOne (const std::string& path, const Config& c, double playSeconds, unsigned seed)
    {
        Result r;
        VstPluginHost::Settings settings;
        settings.sampleRate = c.rate;
        settings.maxBlockSize = c.block;
        std::string error;
        auto host = VstPluginHost::load (path, settings, error);
        if (host == nullptr)
        {
            std::fprintf (stderr, "soak: %s\n", error.c_str());
            r.ok = false;
            return r;
        }
        if (c.announced != c.block)
        {
            // As a host that changes its block size: suspend, announce, resume.
            host->setMainsOn (false);
            host->dispatch (vst::effSetBlockSize, 0, c.announced);
            host->setMainsOn (true);
        }

        std::vector<float> left (static_cast<size_t> (c.block)), right (static_cast<size_t> (c.block));
        float* outputs[2] = { left.data(), right.data() };
        std::vector<TimedMidiEvent> events;
        MidiSource midi (c.rate, seed);

        const auto playFrames = static_cast<int64_t> (playSeconds * c.rate);
        const auto warmFrames = playFrames / 10;
        const auto tailFrames = static_cast<int64_t> (tailSeconds * c.rate);
        const auto silentFrom = tailFrames - static_cast<int64_t> (silentWindowSeconds * c.rate);

        for (int64_t done = 0; done < playFrames + tailFrames && r.ok;)
        {
            const int frames = static_cast<int> (std::min<int64_t> (c.block, playFrames + tailFrames - done));
            if (done < playFrames)
                midi.block (frames, events);
            else if (done == playFrames || (done < playFrames + c.block && done > playFrames))
                midi.releaseAll (events);
            else
                events.clear();

            if (! host->processBlock (outputs, frames, events.data(), static_cast<int> (events.size()),
                                      VstPluginHost::ProcessMode::replacing))
            {
                std::fprintf (stderr, "soak: a block was refused\n");
                r.ok = false;
            }
            if (! checkBlock (left, right, frames))
            {
                std::fprintf (stderr, "soak: a sample is not finite, or the channels differ, at frame %lld\n",
                              static_cast<long long> (done));
                r.ok = false;
            }
            r.events += static_cast<long> (events.size());

            for (int i = 0; i < frames; ++i)
                if (done + i - playFrames >= silentFrom)
                    r.tailPeak = std::max (r.tailPeak, std::abs (left[static_cast<size_t> (i)]));

            const int64_t before = done;
            done += frames;
            if (before < warmFrames && done >= warmFrames)
                r.rssWarm = residentMb();
        }
        r.rssEnd = residentMb();

        if (r.tailPeak >= silenceLevel)
        {
            std::fprintf (stderr, "soak: %.1f s after the last release the output still reaches %g\n",
                          tailSeconds - silentWindowSeconds, static_cast<double> (r.tailPeak));
            r.ok = false;
        }
        if (checksMemory && r.rssEnd > r.rssWarm + rssMarginMb)
        {
            std::fprintf (stderr, "soak: resident memory grew from %.1f MB to %.1f MB\n", r.rssWarm, r.rssEnd);
            r.ok = false;
        }
        return r;
    }
}

int main (int argc, char** argv)
{
    const double playSeconds = argc > 1 ? std::atof (argv[1]) : 3.0;
    const std::string path = argc > 2 ? argv[2] : VORLANE_PLUGIN_PATH;

    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const int blocks[] = { 1, 7, 64, 512 };
    std::vector<Config> configs;
    for (double rate : rates)
    {
        for (int block : blocks)
            configs.push_back ({ rate, block, block });
        configs.push_back ({ rate, 512, 4 * 512 });   // four times the announced size
    }

    int passed = 0, failed = 0;
    double rssBaseline = 0.0;
    unsigned seed = 1;
    for (const auto& c : configs)
    {
        Result r = soakOne (path, c, playSeconds, seed++);
        const double rssUnloaded = residentMb();   // the instance is closed and the module unloaded
        if (passed + failed == 0)
            rssBaseline = rssUnloaded;
        else if (checksMemory && rssUnloaded > rssBaseline + rssMarginMb)
        {
            std::fprintf (stderr, "soak: after unloading, resident memory is %.1f MB, %.1f MB after the first\n",
                          rssUnloaded, rssBaseline);
            r.ok = false;
        }

        std::printf ("soak: %6.0f Hz, block %4d (announced %3d): %s; %ld events; tail peak %.3g; "
                     "RSS %.1f -> %.1f MB, %.1f MB unloaded\n",
                     c.rate, c.block, c.announced, r.ok ? "ok" : "FAILED", r.events,
                     static_cast<double> (r.tailPeak), r.rssWarm, r.rssEnd, rssUnloaded);
        std::fflush (stdout);
        (r.ok ? passed : failed)++;
    }

    if (! checksMemory)
        std::printf ("soak: resident memory not checked in a sanitizer build\n");
    std::printf ("soak: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
