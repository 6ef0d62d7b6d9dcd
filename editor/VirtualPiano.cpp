#include "editor/VirtualPiano.h"

#include "editor/KeyboardNoteMessage.h"

namespace
{
    const int whiteOffsets[7] = { 0, 2, 4, 5, 7, 9, 11 };
    const int blackOffsets[5] = { 1, 3, 6, 8, 10 };

    // Positions within an octave (key index mod 12).
    bool isOneOf (int r, std::initializer_list<int> set) noexcept
    {
        for (int v : set)
            if (r == v)
                return true;
        return false;
    }

    // Upper part of the height that belongs to the black keys, for hit testing. Double precision
    // on purpose: 80 * 0.65 is exactly 52.0, so y = 52 is still a black-key row.
    constexpr double blackZoneFraction = 0.65;
}

VirtualPiano::VirtualPiano (int numKeysToUse, int baseOctaveToUse)
    : juce::Component ("VirtualPiano"), numKeys (numKeysToUse), baseOctave (baseOctaveToUse)
{
    setNumKeys (numKeysToUse);
    setBufferedToImage (true);
    setOpaque (true);
}

VirtualPiano::~VirtualPiano()
{
    // A key held while the keyboard goes (the editor closing under the mouse) gets its
    // note-off, as a mouse-up would give it; no mouse-up ever reaches a deleted keyboard.
    releaseMouseNote();
}

void VirtualPiano::setNumKeys (int n)
{
    if (n < 1)
        return;

    keyStates.reset (new KeyState[static_cast<size_t> (n)]);
    numKeys = n;
    needsRedraw = true;
}

//==============================================================================
int VirtualPiano::whiteKeyIndexToNote (int w) const noexcept
{
    const int r = w % 7;
    return (w / 7 + baseOctave) * 12 + (r >= 0 ? whiteOffsets[r] : 0);
}

int VirtualPiano::blackKeyIndexToNote (int b) const noexcept
{
    const int r = b % 5;
    return (b / 5 + baseOctave) * 12 + (r >= 0 ? blackOffsets[r] : 0);
}

bool VirtualPiano::isWhiteKey (int k) noexcept
{
    return isOneOf (k % 12, { 0, 2, 4, 5, 7, 9, 11 });
}

int VirtualPiano::getNextWhiteKey (int k) noexcept
{
    return isOneOf (k % 12, { 0, 2, 5, 7, 9 }) ? k + 2 : k + 1;
}

int VirtualPiano::getPreviousWhiteKey (int k) noexcept
{
    return isOneOf (k % 12, { 2, 4, 7, 9, 11 }) ? k - 2 : k - 1;
}

int VirtualPiano::getNextBlackKey (int k) noexcept
{
    return isOneOf (k % 12, { 0, 2, 5, 7, 9 }) ? k + 1 : k + 2;
}

int VirtualPiano::getPreviousBlackKey (int k) noexcept
{
    return isOneOf (k % 12, { 2, 4, 7, 9, 11 }) ? k - 1 : k - 2;
}

int VirtualPiano::getNumWhiteKeys() const noexcept
{
    return (numKeys * 7 + 11) / 12;
}

int VirtualPiano::getBlackKeyIndexAt (int x, int y) const noexcept
{
    if (static_cast<double> (y) > static_cast<double> (getHeight()) * blackZoneFraction)
        return -1;

    const double w = static_cast<double> (getWidth()) / static_cast<double> (getNumWhiteKeys());
    // Boundary i lies between white keys i and i + 1; truncation maps 0 .. 1.5 w to boundary 0.
    const int i = static_cast<int> ((static_cast<double> (x) - w * 0.5) / w);
    const int r = i % 7;
    const int q = i / 7;

    if (r == 2 || r == 6)
        return -1;  // between E and F, between B and the next C

    return q * 5 + (r > 1 ? r - 1 : r);
}

int VirtualPiano::getNoteAt (int x, int y) const noexcept
{
    const int b = getBlackKeyIndexAt (x, y);

    if (b != -1)
        return blackKeyIndexToNote (b);

    const double w = static_cast<double> (getWidth()) / static_cast<double> (getNumWhiteKeys());
    return whiteKeyIndexToNote (static_cast<int> (static_cast<double> (x) / w));
}

//==============================================================================
void VirtualPiano::addListener (juce::MessageListener* listener)
{
    const juce::ScopedLock sl (listenerLock);

    for (auto& existing : listeners)
        if (existing.get() == listener)
            return;

    listeners.add (juce::WeakReference<juce::MessageListener> (listener));
}

void VirtualPiano::sendNoteMessage (int note, int status)
{
    for (int i = 0;; ++i)
    {
        juce::WeakReference<juce::MessageListener> listener;

        {
            // Held only for the read: never while posting.
            const juce::ScopedLock sl (listenerLock);

            if (i >= listeners.size())
                return;

            listener = listeners.getReference (i);
        }

        if (auto* receiver = listener.get())
            receiver->postMessage (new KeyboardNoteMessage (status, note, 0, this));
    }
}

//==============================================================================
void VirtualPiano::markDirty (int k) noexcept
{
    keyStates[k].isDirty = 1;
}

void VirtualPiano::setNoteState (int midiNote, bool isDown)
{
    const int k = midiNote - 12 * baseOctave;

    if (k < 0 || k >= numKeys)
        return;

    const juce::ScopedLock sl (keyStateLock);

    keyStates[k].isDown = isDown ? 1 : 0;
    keyStates[k].isDirty = 1;
    needsRedraw = true;

    if (! isWhiteKey (k))
        return;

    // A white key covers the halves of the black keys beside it, and the next white key's left
    // edge depends on whether this one is down.
    const int previousBlack = getPreviousBlackKey (k);
    if (previousBlack >= 0)
        markDirty (previousBlack);

    const int nextBlack = getNextBlackKey (k);
    if (nextBlack < numKeys)
        markDirty (nextBlack);

    const int nextWhite = getNextWhiteKey (k);
    if (nextWhite < numKeys)
    {
        markDirty (nextWhite);

        const int blackAfterNextWhite = getNextBlackKey (nextWhite);
        if (blackAfterNextWhite < numKeys && blackAfterNextWhite - nextWhite == 1)
            markDirty (blackAfterNextWhite);
    }
}

void VirtualPiano::clearAllNotes()
{
    for (int k = 0; k < numKeys; ++k)
        setNoteState (k + 12 * baseOctave, false);
}

KeyState VirtualPiano::getKeyState (int keyIndex) const
{
    if (keyIndex < 0 || keyIndex >= numKeys || keyStates == nullptr)
        return { 0, 0 };

    const juce::ScopedLock sl (keyStateLock);
    return keyStates[keyIndex];
}

//==============================================================================
void VirtualPiano::mouseDown (const juce::MouseEvent& e)
{
    mouseNote = getClampedNoteAt (e.x, e.y);
    sendNoteMessage (mouseNote, KeyboardNoteMessage::noteOnStatus);
}

void VirtualPiano::mouseDrag (const juce::MouseEvent& e)
{
    const int note = getClampedNoteAt (e.x, e.y);

    if (note == mouseNote)
        return;

    if (mouseNote != -1)
        sendNoteMessage (mouseNote, KeyboardNoteMessage::noteOffStatus);

    mouseNote = note;
    sendNoteMessage (note, KeyboardNoteMessage::noteOnStatus);
}

int VirtualPiano::getClampedNoteAt (int x, int y) const noexcept
{
    // Past the last white key's middle the upper zone maps to a black key above the keyboard;
    // below, only negative notes are cut (drags far left still reach notes under the first key).
    const int noteAboveKeyboard = numKeys + 12 * baseOctave;
    return juce::jlimit (0, noteAboveKeyboard - 1, getNoteAt (x, y));
}

void VirtualPiano::mouseUp (const juce::MouseEvent&)
{
    releaseMouseNote();
}

void VirtualPiano::mouseExit (const juce::MouseEvent&)
{
    releaseMouseNote();
}

void VirtualPiano::releaseMouseNote()
{
    if (mouseNote != -1)
        sendNoteMessage (mouseNote, KeyboardNoteMessage::noteOffStatus);

    mouseNote = -1;
}

//==============================================================================
void VirtualPiano::resized()
{
    cachedImage = juce::Image();

    const juce::ScopedLock sl (keyStateLock);
    needsRedraw = true;

    for (int k = 0; k < numKeys; ++k)
        keyStates[k].isDirty = 1;
}

void VirtualPiano::handleCommandMessage (int commandId)
{
    if (commandId == 0)
        repaint();
}
