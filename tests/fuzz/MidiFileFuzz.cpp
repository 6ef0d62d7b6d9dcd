// Fuzz target: the Standard MIDI File reader of vorlane-render (MidiSequence::readMidiFile),
// fed the input as the file. A file it accepts must give a sequence vorlane-render can play:
// events in time order at frames from 0 to the end frame, each a whole channel message of 1 to
// 3 bytes whose size follows from its status byte. A file it refuses must say why in one line.
#include "FuzzSupport.h"

#include "host/MidiSequence.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace
{
    std::string filePath;

    void removeFile() { if (! filePath.empty()) ::unlink (filePath.c_str()); }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    char pattern[] = "/tmp/vorlane-fuzz-XXXXXX.mid";
    const int fd = ::mkstemps (pattern, 4);
    FUZZ_CHECK (fd >= 0, "a scratch file for the MIDI file");
    ::close (fd);
    filePath = pattern;
    std::atexit (removeFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    {
        std::FILE* f = std::fopen (filePath.c_str(), "wb");
        FUZZ_CHECK (f != nullptr, "the scratch file opens");
        if (size > 0)
            std::fwrite (data, 1, size, f);
        std::fclose (f);
    }

    for (const double rate : { 44100.0, 96000.0 })
    {
        MidiSequence sequence;
        std::string error;
        if (! MidiSequence::readMidiFile (filePath, rate, sequence, error))
        {
            FUZZ_CHECK (! error.empty() && error.find ('\n') == std::string::npos, "a refusal says why in one line");
            continue;
        }

        int64_t previous = 0;
        for (const auto& e : sequence.getEvents())
        {
            FUZZ_CHECK (e.frame >= previous, "events in time order from frame 0");
            FUZZ_CHECK (e.frame <= sequence.getEndFrame(), "no event after the end frame");
            FUZZ_CHECK (e.size >= 1 && e.size <= 3, "an event is 1 to 3 bytes");
            FUZZ_CHECK (midiChannelMessageSize (e.bytes[0]) == e.size, "an event is a whole channel message");
            previous = e.frame;
        }
    }
    return 0;
}
