#pragma once

#include "host/VstPluginHost.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

/** A host's audio thread: renders blocks (no host events, processReplacing) at the pace of
    real time and keeps everything it rendered, so that a test can look at the sound of what
    a mouse played while it was played.

    start, stop and the readers may be called from any thread but this one; the plug-in is
    driven only from the render thread while it runs (stop it before other block, mains or
    chunk requests). */
class PacedRenderer
{
public:
    explicit PacedRenderer (VstPluginHost& host);
    ~PacedRenderer();

    PacedRenderer (const PacedRenderer&) = delete;
    PacedRenderer& operator= (const PacedRenderer&) = delete;

    void start();
    /** Returns once the block being rendered is done. */
    void stop();

    /** Host MIDI for the next block to start (frames relative to that block, in time order);
        returns the frame at which that block starts. */
    int64_t playInNextBlock (const std::vector<TimedMidiEvent>& events);

    /** Frames rendered so far (all blocks are of the host's maximum block size). */
    int64_t getFramesRendered() const noexcept { return framesRendered.load(); }
    double getSampleRate() const noexcept { return sampleRate; }
    int64_t framesFor (std::chrono::milliseconds time) const noexcept;

    /** A copy of channel 0 or 1 over frames [from, to), cut to what has been rendered. */
    std::vector<float> copy (int channel, int64_t from, int64_t to) const;

    /** Waits until frames from `from` on hold a sample above threshold in magnitude; that
        frame, or -1 if none came within the timeout. */
    int64_t waitForSound (int64_t from, float threshold, std::chrono::milliseconds timeout) const;
    /** Waits until at least `frames` frames have been rendered (false on timeout). */
    bool waitForFrames (int64_t frames, std::chrono::milliseconds timeout) const;

private:
    void run();

    VstPluginHost& host;
    const int blockSize;
    const double sampleRate;
    mutable std::mutex recordingLock;   // guards recorded, pendingEvents, framesStarted
    std::vector<float> recorded[2];
    std::vector<TimedMidiEvent> pendingEvents;
    int64_t framesStarted = 0;          // frames of the blocks begun so far
    std::atomic<int64_t> framesRendered { 0 };
    std::atomic<bool> running { false };
    std::thread thread;
};

/** Peak magnitude and root mean square of a stretch of samples. */
float peakOf (const std::vector<float>& samples);
double rmsOf (const std::vector<float>& samples);

/** Power of one frequency (Hz) in the samples under a Hann window (Goertzel). */
double powerAt (const std::vector<float>& samples, double sampleRate, double frequency);

/** Equal-tempered frequency of a MIDI note, A4 (69) = 440 Hz. */
double noteFrequency (int note);
