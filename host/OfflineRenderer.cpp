/*
 * Renders a sequence by stepping through it block by block: the events due in a block are
 * gathered, the plug-in renders into one reused buffer, and the sink gets the stereo pointers into
 * that buffer. The sink has to use the samples before it returns, since the next block overwrites
 * them. Events are taken in a single forward pass, which relies on the sequence being in time
 * order.
 */
#include "host/OfflineRenderer.h"

#include <algorithm>
#include <cmath>
#include <vector>

OfflineRenderer::OfflineRenderer (VstPluginHost& h) : host (h) {}

int64_t OfflineRenderer::renderLength (const MidiSequence& sequence, double tailSeconds, double sampleRate)
{
    return sequence.getEndFrame() + static_cast<int64_t> (std::llround (tailSeconds * sampleRate));
}

bool OfflineRenderer::render (const MidiSequence& sequence, int64_t totalFrames, VstPluginHost::ProcessMode mode,
                              const BlockSink& sink, const ProgressSink& progress)
{
    const int numOutputs = host.getNumOutputs();
    if (numOutputs < 1)
        return false;
    const int blockSize = host.getSettings().maxBlockSize;
    std::vector<float> storage (static_cast<size_t> (numOutputs) * static_cast<size_t> (blockSize), 0.0f);
    std::vector<float*> outputs;
    for (int c = 0; c < numOutputs; ++c)
        outputs.push_back (storage.data() + static_cast<size_t> (c) * static_cast<size_t> (blockSize));
    const float* stereo[2] = { outputs[0], outputs[numOutputs > 1 ? 1 : 0] };

    const auto& events = sequence.getEvents();
    std::vector<TimedMidiEvent> blockEvents;
    size_t next = 0;
    for (int64_t start = 0; start < totalFrames; start += blockSize)
    {
        // The last block may be short: 1000 frames at a block size of 512 make blocks of 512 and
        // 488.
        const int frames = static_cast<int> (std::min<int64_t> (blockSize, totalFrames - start));
        blockEvents.clear();
        for (; next < events.size() && events[next].frame < start + frames; ++next)
        {
            TimedMidiEvent event = events[next];
            // Frames become offsets within the block: an event at 600 in the block starting at 512
            // gets 88.
            event.frame = std::max<int64_t> (0, event.frame - start);
            blockEvents.push_back (event);
        }
        // An accumulating process adds to what the buffer holds, so the previous block would
        // otherwise sound again.
        if (mode == VstPluginHost::ProcessMode::accumulating)
            std::fill (storage.begin(), storage.end(), 0.0f);
        if (! host.processBlock (outputs.data(), frames, blockEvents.data(), static_cast<int> (blockEvents.size()), mode))
            return false;
        if (! sink (stereo, frames))
            return false;
        if (progress)
            progress (start + frames, totalFrames);
    }
    return true;
}
