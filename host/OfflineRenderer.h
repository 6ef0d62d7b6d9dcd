#pragma once

#include "host/MidiSequence.h"
#include "host/VstPluginHost.h"

#include <cstdint>
#include <functional>

/** Plays a MIDI sequence through a loaded plug-in from its first frame to a given length, in
    blocks of the host's maximum block size, and hands each block's stereo result on. A
    plug-in with one output is heard on both channels; outputs past the second are dropped.
    In accumulating mode every block's outputs start at zero. */
class OfflineRenderer
{
public:
    /** Receives each rendered block: left and right, numFrames frames. False stops the render. */
    using BlockSink = std::function<bool (const float* const* stereo, int numFrames)>;
    /** Told the frames done so far after each block. */
    using ProgressSink = std::function<void (int64_t framesDone, int64_t framesTotal)>;

    explicit OfflineRenderer (VstPluginHost& host);

    /** The length hosts render for a sequence: its end plus the tail, in frames. */
    static int64_t renderLength (const MidiSequence& sequence, double tailSeconds, double sampleRate);

    /** False if the plug-in cannot process in the requested mode, has no outputs, or the sink
        stopped the render. */
    bool render (const MidiSequence& sequence, int64_t totalFrames, VstPluginHost::ProcessMode mode,
                 const BlockSink& sink, const ProgressSink& progress = {});

private:
    VstPluginHost& host;
};
