#pragma once

#include <cstdint>
#include <string>
#include <vector>

/** One short MIDI message (status and up to two data bytes) at a frame position. */
struct TimedMidiEvent
{
    int64_t frame = 0;           // frames from the start of the render (or of the block)
    uint8_t bytes[3] = { 0, 0, 0 };
    uint8_t size = 0;            // 1..3

    /** A three-byte channel message at a frame. */
    static TimedMidiEvent message (int64_t frame, uint8_t status, uint8_t data1, uint8_t data2) noexcept
    {
        TimedMidiEvent e;
        e.frame = frame;
        e.bytes[0] = status;
        e.bytes[1] = data1;
        e.bytes[2] = data2;
        e.size = 3;
        return e;
    }
};

/** Timed MIDI for a whole render, in frames at one sample rate, kept in time order. Events at
    the same frame keep the order they were added in. */
class MidiSequence
{
public:
    /** Adds a channel message; its size follows from the status byte. */
    void add (int64_t frame, uint8_t status, uint8_t data1 = 0, uint8_t data2 = 0);

    /** Marks a frame as belonging to the sequence without an event (a file's end-of-track). */
    void extendTo (int64_t frame);

    const std::vector<TimedMidiEvent>& getEvents() const noexcept { return events; }

    /** The frame of the last event or mark; the render's tail starts there. 0 when empty. */
    int64_t getEndFrame() const noexcept { return endFrame; }

    /** Reads a Standard MIDI File of type 0 or 1: the tempo map is honoured, all tracks are
        merged, channel messages are kept (system-exclusive and meta events are dropped).
        Returns false with a one-line reason on an unreadable or malformed file. */
    static bool readMidiFile (const std::string& path, double sampleRate, MidiSequence& result,
                              std::string& error);

private:
    std::vector<TimedMidiEvent> events;
    int64_t endFrame = 0;
};

/** Length of a channel message from its status byte: 3, 2 (program change, channel
    pressure) or 0 for anything that is not a channel status. */
int midiChannelMessageSize (uint8_t status) noexcept;
