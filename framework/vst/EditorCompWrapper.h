#pragma once

#include <memory>

#include "framework/AudioFilterEditor.h"

/** The wrapper's window holder: a plain component that owns one editor as its only child, is
    always the editor's size, and embeds itself into a host's X11 window.

    Message thread only: made, attached and deleted there. */
class EditorCompWrapper final : public juce::Component
{
public:
    explicit EditorCompWrapper (std::unique_ptr<AudioFilterEditor> editor);

    /** Deletes the editor, then leaves the host's window. */
    ~EditorCompWrapper() override;

    AudioFilterEditor* getEditor() const noexcept { return editor.get(); }

    /** Gives the holder a native window inside hostWindow (an X11 window id) at 0, 0, re-parents
        it there in case the window manager took it elsewhere, and flushes the X connection so
        the server knows before the host moves or sizes it. False when there is no X display or
        no window could be made. */
    bool attachToHost (unsigned long hostWindow);

    /** The holder's own X11 window id, 0 before attachToHost. */
    unsigned long getNativeWindowId() const;

    void paint (juce::Graphics& g) override;
    void childBoundsChanged (juce::Component* child) override;

    /** True when JUCE can reach an X server; editors cannot be shown otherwise. */
    static bool hasDisplay();

private:
    std::unique_ptr<AudioFilterEditor> editor;

    JUCE_DECLARE_NON_COPYABLE (EditorCompWrapper)
};
