#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/VirtualPiano.h"
#include "framework/AudioFilterEditor.h"

class VorlaneOrgan;

/** The instrument's editor: a fixed 660 by 155 panel with the title "Electric Piano" and the
    on-screen keyboard. No controls of its own; parameter-store broadcasts and button clicks are
    accepted and ignored. Made by VorlaneOrgan::createEditor, owned and deleted by the framework's
    window holder, always before the processor. Message thread only. */
class DemoEditorComponent : public AudioFilterEditor,
                            public juce::ChangeListener,
                            public juce::Button::Listener
{
public:
    explicit DemoEditorComponent (VorlaneOrgan* owner);
    /** Unregisters from the owner's parameter store, then deletes the children. */
    ~DemoEditorComponent() override;

    void paint (juce::Graphics& g) override;
    void changeListenerCallback (juce::ChangeBroadcaster* objectThatHasChanged) override;
    void buttonClicked (juce::Button* button) override;

private:
    VorlaneOrgan* owner;      // read only by the destructor
    juce::Label* titleLabel;  // a child; deleted with the children

public:
    /** The on-screen keyboard, a child deleted with the children. The processor registers with
        it, compares note-message senders with it and sets its key states (audio thread, while
        activeEditor names this editor). */
    VirtualPiano* keyboard;

private:
    JUCE_DECLARE_NON_COPYABLE (DemoEditorComponent)
};
