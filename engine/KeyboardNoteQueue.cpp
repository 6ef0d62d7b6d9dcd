/*
 * Each method takes the lock for its own call only, so a caller that walks size and getMessage has
 * to keep clear from running in between by other means.
 */
#include "engine/KeyboardNoteQueue.h"

KeyboardNoteQueue::~KeyboardNoteQueue()
{
    clear (true);
}

void KeyboardNoteQueue::add (juce::MidiMessage* message)
{
    const juce::ScopedLock sl (lock);
    messages.add (message);
}

const juce::MidiMessage* KeyboardNoteQueue::getMessage (int index) const
{
    const juce::ScopedLock sl (lock);
    return messages[index];   // null out of range
}

int KeyboardNoteQueue::size() const
{
    const juce::ScopedLock sl (lock);
    return messages.size();
}

void KeyboardNoteQueue::clear (bool deleteObjects)
{
    const juce::ScopedLock sl (lock);

    // With false, the pointers are dropped and the messages live on.
    if (deleteObjects)
        while (messages.size() > 0)
            delete messages.removeAndReturn (messages.size() - 1);

    messages.clear();   // frees the storage too
}
