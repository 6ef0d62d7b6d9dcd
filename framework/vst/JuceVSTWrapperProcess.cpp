// Resume, suspend, MIDI intake and blocks.
#include "framework/vst/JuceVSTWrapper.h"

#include <algorithm>
#include <cmath>
#include <limits>

intptr_t JuceVSTWrapper::setSampleRate (float rate)
{
    // A rate of 0, below 0 or NaN would reach the processor's divisions, and one above any audio
    // interface's would only size its rate-long buffers absurdly; the last good one stays.
    if (std::isfinite (rate) && rate > 0.0f && static_cast<double> (rate) <= AudioFilterBase::maxSampleRate)
        sampleRate = static_cast<double> (rate);
    return 0;
}

intptr_t JuceVSTWrapper::setBlockSize (intptr_t size)
{
    if (size > 0 && size <= std::numeric_limits<int32_t>::max())
        blockSize = static_cast<int> (size);
    return 0;
}

intptr_t JuceVSTWrapper::mainsChanged (bool on)
{
    const juce::ScopedLock lock (lifecycleLock);
    if (on)
        resume();
    else
        suspend();
    return 0;
}

void JuceVSTWrapper::resume()
{
    const double rate = sampleRate.load();
    // Processors make room for at most maxBufferFrames and run longer blocks in slices of that,
    // so a larger announced size would tell them nothing; near int's limit it would overflow
    // the offsets they count past the block's end.
    const int size = std::min (blockSize.load(), AudioFilterBase::maxBufferFrames);

    // Blocks read these under processLock; prepareToProcess itself runs outside it.
    {
        const juce::ScopedLock lock (filter->processLock);
        filter->sampleRate = rate;
        filter->blockSize = size;
    }

    // A throw (out of memory) leaves the instance suspended: the next block or switch-on retries.
    filter->prepareToProcess (rate, size);
    resumed = true;

    // Events that came while suspended are kept for the first block. The MIDI buffers keep the
    // room reserved at construction (clearing and swapping never shrink it), and the audio
    // thread may be adding to them right now, so they are not touched here.

    if (filter->properties.wantsMidi)
        callHost (vst::audioMasterWantMidi, 0, 1, nullptr, 0.0f);
}

void JuceVSTWrapper::suspend()
{
    filter->stopProcessing();
    resumed = false;
}

intptr_t JuceVSTWrapper::processEvents (const vst::VstEvents* events)
{
    if (events == nullptr || events->numEvents < 0)
        return 0;

    // The record declares two slots but holds numEvents of them: walk them through a pointer,
    // not by indexing the declared array past its bound.
    const vst::VstEvent* const* slots = events->events;

    for (int32_t i = 0; i < events->numEvents; ++i)
    {
        const auto* event = slots[i];
        if (event == nullptr || event->type != vst::kVstMidiType)
            continue;

        const auto* midi = reinterpret_cast<const vst::VstMidiEvent*> (event);
        const auto status = static_cast<uint8_t> (midi->midiData[0]);

        // Short messages only: a system-exclusive start or a meta byte has no place here.
        if (status < 0x80 || status == 0xf0 || status == 0xf7 || status == 0xff)
            continue;

        // Offsets before the block go to its start; those past its end are clamped when the
        // block's length is known.
        hostMidi.addEvent (midi->midiData, 3, std::max (0, midi->deltaFrames));
    }
    return 1;
}

void JuceVSTWrapper::clampEventsIntoBlock (int numFrames)
{
    if (hostMidi.isEmpty() || hostMidi.getLastEventTime() < numFrames)
        return;

    // min (offset, last frame) keeps the order, so appending in order keeps the buffer sorted.
    clampedMidi.clear();
    for (const auto metadata : hostMidi)
        clampedMidi.addEvent (metadata.data, metadata.numBytes, std::min (metadata.samplePosition, numFrames - 1));
    hostMidi.swapWith (clampedMidi);
    clampedMidi.clear();
}

void JuceVSTWrapper::processBlock (float** inputs, float** outputs, int32_t numFrames, bool accumulate)
{
    if (numFrames <= 0 || filter == nullptr)
        return;   // nothing to do; pending events wait for the next block

    const int numIns = std::max (0, effect.numInputs);
    const int numOuts = std::max (0, effect.numOutputs);
    bool buffersValid = (numIns == 0 || inputs != nullptr) && (numOuts == 0 || outputs != nullptr);
    for (int c = 0; buffersValid && c < numIns; ++c)
        buffersValid = inputs[c] != nullptr;
    for (int c = 0; buffersValid && c < numOuts; ++c)
        buffersValid = outputs[c] != nullptr;

    if (! buffersValid)
    {
        hostMidi.clear();
        return;
    }

    if (! resumed.load())
    {
        try
        {
            const juce::ScopedLock lock (lifecycleLock);
            if (! resumed.load())
                resume();
        }
        catch (...)
        {
            // Most likely out of memory: nothing of the processor runs; silence when replacing,
            // the host's own samples when adding.
            if (! accumulate)
                for (int c = 0; c < numOuts; ++c)
                    std::fill (outputs[c], outputs[c] + numFrames, 0.0f);
            hostMidi.clear();
            return;
        }
    }

    const juce::ScopedNoDenormals noDenormals;
    clampEventsIntoBlock (numFrames);

    // Referring buffers up to 31 channels use the buffer's own pointer space: no allocation.
    const SampleBuffer input (inputs, numIns, numFrames);
    SampleBuffer output (outputs, numOuts, numFrames);

    try
    {
        const juce::ScopedLock lock (filter->processLock);
        filter->processAudioBlock (input, output, accumulate, hostMidi);
    }
    catch (...)
    {
        // Nothing may unwind into the host's audio thread.
    }

    hostMidi.clear();
}
