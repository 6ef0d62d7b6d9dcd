// JUCE's own X11 declarations (XWindowSystem, X11Symbols) come with this switch; it has to be
// set before juce_gui_basics.h is seen.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "framework/vst/EditorCompWrapper.h"

EditorCompWrapper::EditorCompWrapper (std::unique_ptr<AudioFilterEditor> ownedEditor)
    : editor (std::move (ownedEditor))
{
    setOpaque (true);
    // The unique_ptr keeps ownership; JUCE's child list stores only a pointer.
    addAndMakeVisible (editor.get());
    editor->setTopLeftPosition (0, 0);
    setSize (editor->getWidth(), editor->getHeight());
}

EditorCompWrapper::~EditorCompWrapper()
{
    if (editor != nullptr)
        removeChildComponent (editor.get());
    editor.reset();

    if (isOnDesktop())
        removeFromDesktop();
}

bool EditorCompWrapper::hasDisplay()
{
    return juce::XWindowSystem::getInstance()->getDisplay() != nullptr;
}

bool EditorCompWrapper::attachToHost (unsigned long hostWindow)
{
    // Window 0 is refused because addToDesktop would take a null parent as a request for a
    // top-level window.
    if (hostWindow == 0 || ! hasDisplay())
        return false;

    // Stays hidden until re-parented, so the window cannot flash up outside the host's.
    setVisible (false);
    addToDesktop (0, reinterpret_cast<void*> (static_cast<uintptr_t> (hostWindow)));

    if (getPeer() == nullptr)
        return false;

    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto* x11 = juce::X11Symbols::getInstance();
    x11->xReparentWindow (display, static_cast<::Window> (getNativeWindowId()),
                          static_cast<::Window> (hostWindow), 0, 0);
    x11->xFlush (display);

    setVisible (true);
    return true;
}

unsigned long EditorCompWrapper::getNativeWindowId() const
{
    if (auto* peer = getPeer())
        return static_cast<unsigned long> (reinterpret_cast<uintptr_t> (peer->getNativeHandle()));
    return 0;
}

void EditorCompWrapper::paint (juce::Graphics& g)
{
    // Fills every pixel, as setOpaque (true) promises JUCE, which paints nothing behind an opaque
    // component.
    g.fillAll (juce::Colours::black);
}

void EditorCompWrapper::childBoundsChanged (juce::Component* child)
{
    // Right and bottom edges include the editor's offset: 400 wide at x = 10 makes the holder 410
    // wide. Resizing the holder leaves the editor's bounds alone, so this does not recurse.
    if (child == editor.get())
        setSize (editor->getRight(), editor->getBottom());
}
