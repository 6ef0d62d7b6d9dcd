/*
 * Builds a list of short MIDI messages in time order, either one event at a time or from a whole
 * Standard MIDI File. Both ways place events by frame and rely on midiChannelMessageSize for the
 * length of a message. Single additions keep the list sorted as they go, while the file reader
 * appends track after track and sorts once at the end. The end frame only ever grows and can lie
 * past the last stored event.
 */
#include "host/MidiSequence.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

// The low four bits carry the channel and are masked off, so 0x93 is treated as 0x90 and gives 3,
// while 0xff becomes 0xf0 and gives 0.
int midiChannelMessageSize (uint8_t status) noexcept
{
    switch (status & 0xf0)
    {
        case 0x80: case 0x90: case 0xa0: case 0xb0: case 0xe0: return 3;
        case 0xc0: case 0xd0: return 2;
        default: return 0;
    }
}

void MidiSequence::add (int64_t frame, uint8_t status, uint8_t data1, uint8_t data2)
{
    TimedMidiEvent event;
    event.frame = frame;
    // A status without a channel message size still counts as one byte, which keeps size within
    // 1..3.
    event.size = static_cast<uint8_t> (std::max (1, midiChannelMessageSize (status)));
    event.bytes[0] = status;
    // Data bytes the message does not use are stored as 0: with status 0xd0 the size is 2, so
    // data2 is ignored.
    event.bytes[1] = event.size > 1 ? static_cast<uint8_t> (data1 & 0x7f) : uint8_t { 0 };
    event.bytes[2] = event.size > 2 ? static_cast<uint8_t> (data2 & 0x7f) : uint8_t { 0 };

    // Insert after every event at the same frame, so equal times keep their order.
    auto at = std::upper_bound (events.begin(), events.end(), frame,
                                [] (int64_t f, const TimedMidiEvent& e) { return f < e.frame; });
    events.insert (at, event);
    extendTo (frame);
}

void MidiSequence::extendTo (int64_t frame)
{
    endFrame = std::max (endFrame, frame);
}

namespace
{
int64_t secondsToFrame (double seconds, double sampleRate)
{
    return static_cast<int64_t> (std::llround (seconds * sampleRate));
}
} // namespace

bool MidiSequence::readMidiFile (const std::string& path, double sampleRate, MidiSequence& result,
                                 std::string& error)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
    {
        error = "cannot read MIDI file '" + path + "': " + std::strerror (errno);
        return false;
    }
    std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    if (in.bad())
    {
        error = "cannot read MIDI file '" + path + "'";
        return false;
    }

    // The stream reads the vector's memory in place (false means no copy), so bytes must outlive
    // it.
    juce::MemoryInputStream stream (bytes.data(), bytes.size(), false);
    juce::MidiFile file;
    int fileType = -1;
    if (! file.readFrom (stream, false, &fileType))
    {
        error = "'" + path + "' is not a well-formed Standard MIDI File";
        return false;
    }
    if (fileType != 0 && fileType != 1)
    {
        error = "'" + path + "' is a type " + std::to_string (fileType)
              + " MIDI file; only types 0 and 1 are played";
        return false;
    }

    // A zero division would make every tick infinitely long (ticks per quarter note), or
    // divide by zero (frames per second times subframes).
    const int division = static_cast<uint16_t> (file.getTimeFormat());
    // The top bit selects the frame-based format. For 0xe728 the high byte is -25, so 25 frames
    // per second, and the low byte gives 40 subframes.
    const bool smpte = (division & 0x8000) != 0;
    if ((! smpte && division == 0) || (smpte && ((division & 0xff) == 0 || (-(static_cast<int8_t> (division >> 8))) <= 0)))
    {
        error = "'" + path + "' has an invalid time division";
        return false;
    }

    // From here on getTimeStamp() gives seconds instead of ticks, which the loop below depends on.
    file.convertTimestampTicksToSeconds();

    MidiSequence merged;
    for (int t = 0; t < file.getNumTracks(); ++t)
    {
        const auto* track = file.getTrack (t);
        for (int i = 0; i < track->getNumEvents(); ++i)
        {
            const auto& message = track->getEventPointer (i)->message;
            const double seconds = message.getTimeStamp();
            if (! std::isfinite (seconds) || seconds < 0.0)
            {
                error = "'" + path + "' has an event at an invalid time";
                return false;
            }
            const int64_t frame = secondsToFrame (seconds, sampleRate);
            const auto* raw = message.getRawData();
            const int size = midiChannelMessageSize (raw[0]);
            // This comes before the size test so that events which are not kept, such as
            // end-of-track, still move the end frame.
            merged.extendTo (frame);
            if (size > 0 && message.getRawDataSize() >= size)
            {
                TimedMidiEvent event;
                event.frame = frame;
                event.size = static_cast<uint8_t> (size);
                for (int b = 0; b < size; ++b)
                    event.bytes[b] = raw[b];
                merged.events.push_back (event);
            }
        }
    }

    // Tracks in file order at equal times; within a track the reader's order is kept.
    std::stable_sort (merged.events.begin(), merged.events.end(),
                      [] (const TimedMidiEvent& a, const TimedMidiEvent& b) { return a.frame < b.frame; });

    // The result is written only here, so a failed read leaves the caller's sequence as it was.
    result = std::move (merged);
    return true;
}
