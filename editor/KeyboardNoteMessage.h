#pragma once

#include <juce_events/juce_events.h>

/** What the on-screen keyboard posts to each of its listeners for a key press or release.
    Carries the older message's integer and pointer fields; no channel and no velocity (the
    receiver supplies them). Made on the message thread, owned by the message queue once posted. */
class KeyboardNoteMessage : public juce::Message
{
public:
    static constexpr int noteOnStatus = 0x90;
    static constexpr int noteOffStatus = 0x80;

    KeyboardNoteMessage (int status, int note, int unused, void* sender) noexcept
        : intParameter1 (status), intParameter2 (note), intParameter3 (unused), pointerParameter (sender)
    {
    }

    int intParameter1;       // status: 0x90 press, 0x80 release
    int intParameter2;       // MIDI note number
    int intParameter3;       // always 0
    void* pointerParameter;  // the sending VirtualPiano

    JUCE_DECLARE_NON_COPYABLE (KeyboardNoteMessage)
};
