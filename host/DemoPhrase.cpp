#include "host/DemoPhrase.h"

#include <cmath>
#include <initializer_list>

namespace
{
constexpr double beatsPerMinute = 100.0;
constexpr int beatsPerBar = 4;

/** Writes events at positions in beats. */
class PhraseWriter
{
public:
    PhraseWriter (MidiSequence& s, double rate) : sequence (s), sampleRate (rate) {}

    int64_t frameAt (double beat) const
    {
        return static_cast<int64_t> (std::llround (beat * 60.0 / beatsPerMinute * sampleRate));
    }

    void note (double beat, double lengthInBeats, int key, int velocity)
    {
        sequence.add (frameAt (beat), 0x90, static_cast<uint8_t> (key), static_cast<uint8_t> (velocity));
        sequence.add (frameAt (beat + lengthInBeats), 0x80, static_cast<uint8_t> (key), 64);
    }

    void chord (double beat, double lengthInBeats, std::initializer_list<int> keys, int velocity)
    {
        for (int key : keys)
            note (beat, lengthInBeats, key, velocity);
    }

    void controller (double beat, int number, int value)
    {
        sequence.add (frameAt (beat), 0xb0, static_cast<uint8_t> (number), static_cast<uint8_t> (value));
    }

    void pressure (double beat, int value)
    {
        sequence.add (frameAt (beat), 0xd0, static_cast<uint8_t> (value));
    }

    void pitchBend (double beat, int value)   // 0..16383, 8192 is the centre
    {
        sequence.add (frameAt (beat), 0xe0, static_cast<uint8_t> (value & 0x7f), static_cast<uint8_t> (value >> 7));
    }

    /** Sixteen steps a beat from one value to another, as a wheel or pressure is moved. */
    template <typename Send>
    void ramp (double fromBeat, double toBeat, int fromValue, int toValue, Send send)
    {
        const int steps = static_cast<int> (std::lround ((toBeat - fromBeat) * 16.0));
        for (int i = 0; i <= steps; ++i)
        {
            const double t = static_cast<double> (i) / static_cast<double> (steps);
            send (fromBeat + (toBeat - fromBeat) * t,
                  static_cast<int> (std::lround (fromValue + (toValue - fromValue) * t)));
        }
    }

private:
    MidiSequence& sequence;
    double sampleRate;
};
} // namespace

MidiSequence makeDemoPhrase (double sampleRate)
{
    MidiSequence sequence;
    PhraseWriter w (sequence, sampleRate);

    // Left hand: one chord a bar, the pedal changed just after each chord.
    const std::initializer_list<int> chords[] = {
        { 48, 55, 59, 64 },        // Cmaj7
        { 45, 52, 55, 60 },        // Am7
        { 50, 57, 60, 65 },        // Dm7
        { 43, 53, 59, 64 },        // G7 (13)
        { 40, 50, 55, 59 },        // Em7
        { 41, 52, 57, 60 },        // Fmaj7
        { 36, 52, 55, 59, 62 },    // Cmaj9, held to the end
    };
    const int chordVelocities[] = { 72, 66, 70, 76, 64, 68, 60 };
    for (int bar = 0; bar < 7; ++bar)
    {
        const double start = bar * beatsPerBar;
        w.chord (start, bar < 6 ? 3.9 : 3.75, chords[bar], chordVelocities[bar]);
        w.controller (start + 0.1, 64, 127);
        w.controller (start + 3.95, 64, 0);
    }

    // Right hand: the melody, in beats.
    struct MelodyNote { double beat, length; int key, velocity; };
    const MelodyNote melody[] = {
        { 0, 1, 76, 90 },   { 1, 1, 79, 84 },   { 2, 2, 83, 96 },
        { 4, 1, 81, 88 },   { 5, 0.5, 79, 80 }, { 5.5, 0.5, 76, 78 }, { 6, 2, 72, 86 },
        { 8, 1, 74, 84 },   { 9, 1, 77, 88 },   { 10, 1, 81, 94 },  { 11, 1, 84, 104 },
        { 12, 2, 83, 100 }, { 14, 1, 79, 86 },  { 15, 1, 77, 82 },
        { 16, 3, 76, 92 },  { 19, 1, 74, 80 },
        { 20, 1, 72, 84 },  { 21, 1, 76, 88 },  { 22, 2, 81, 98 },
        { 24, 3.75, 79, 90 },
    };
    for (const auto& n : melody)
        w.note (n.beat, n.length * 0.95, n.key, n.velocity);

    // A bend up a step's quarter and back on the long B of bar 4.
    w.ramp (12.5, 13.0, 8192, 10240, [&w] (double b, int v) { w.pitchBend (b, v); });
    w.ramp (13.0, 13.5, 10240, 8192, [&w] (double b, int v) { w.pitchBend (b, v); });
    // The modulation wheel up through bar 5 and back down through bar 6.
    w.ramp (16.0, 20.0, 0, 96, [&w] (double b, int v) { w.controller (b, 1, v); });
    w.ramp (20.0, 24.0, 96, 0, [&w] (double b, int v) { w.controller (b, 1, v); });
    // Pressing into the long A of bar 6, then letting go.
    w.ramp (22.0, 23.5, 0, 100, [&w] (double b, int v) { w.pressure (b, v); });
    w.pressure (24.0, 0);

    w.controller (7 * beatsPerBar, 64, 0);   // the phrase ends with the pedal up, at 16.8 s
    return sequence;
}
