#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Notes played on the on-screen keyboard, waiting for the next block: an owned list of MIDI
    messages in arrival order, guarded by its own lock.

    Threads: filled on the message thread (VorlaneOrgan::handleMessage, which already holds
    processLock), drained on the audio thread inside processLock. Lock order: processLock, then
    this queue's lock; the queue takes no other lock while it holds its own. */
class KeyboardNoteQueue
{
public:
    KeyboardNoteQueue() = default;
    ~KeyboardNoteQueue();   // clear (true)

    /** Appends under the lock; the queue owns the message from then on. */
    void add (juce::MidiMessage* message);

    /** The message at index, read under the lock, or null past the end. It stays owned by the
        queue, and valid until the next clear. */
    const juce::MidiMessage* getMessage (int index) const;

    int size() const;

    /** Under the lock: deletes every message, last first, when deleteObjects is true; then frees
        the storage and leaves the queue empty. */
    void clear (bool deleteObjects);

    juce::CriticalSection lock;

private:
    juce::Array<juce::MidiMessage*> messages;

    JUCE_DECLARE_NON_COPYABLE (KeyboardNoteQueue)
};
