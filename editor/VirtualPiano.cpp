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

    // Single-precision drawing constants; each product with them is rounded to float.
    constexpr float oneThird = 0.333333343f;       // 0x3EAAAAAB
    constexpr float bodyHeight = 0.649999976f;     // 0x3F266666, the float nearest 0.65
    constexpr float pressedHeight = 0.600000024f;  // 0x3F19999A
    constexpr float releasedHeight = 0.550000012f; // 0x3F0CCCCD
    constexpr float edgeFraction = 0.0500000007f;  // 0x3D4CCCCD

    const juce::Colour imageFill (0xff7fffd4);
    const juce::Colour whiteReleased (0xfffffff0);
    const juce::Colour whitePressed (0xffdcdcc8);
    const juce::Colour leftEdgeLine (0xffa52a2a);
    const juce::Colour black (0xff000000);
    const juce::Colour blackHighlightReleased (0xffa0a0a0);
    const juce::Colour blackHighlightPressed (0xff808080);

    void fill (juce::Graphics& g, juce::Colour colour, float x, float y, float w, float h)
    {
        g.setColour (colour);
        g.fillRect (juce::Rectangle<float> (x, y, w, h));
    }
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

void VirtualPiano::paint (juce::Graphics& g)
{
    if (cachedImage.isNull())
    {
        cachedImage = juce::Image (juce::Image::RGB, getWidth(), getHeight(), false);
        cachedImage.clear (cachedImage.getBounds(), imageFill);
    }

    juce::Graphics imageContext (cachedImage);

    {
        const juce::ScopedLock sl (keyStateLock);

        if (needsRedraw)
        {
            const int numWhite = getNumWhiteKeys();
            const float whiteW = static_cast<float> (static_cast<double> (getWidth()) / static_cast<double> (numWhite));
            const float halfW = whiteW * 0.5f;
            const float quarterW = whiteW * 0.25f;
            const float edgeH = static_cast<float> (getHeight()) * edgeFraction;

            drawWhiteKeys (imageContext, whiteW, quarterW, edgeH);
            drawBlackKeys (imageContext, whiteW, halfW, quarterW);
            needsRedraw = false;
        }
    }

    g.drawImageAt (cachedImage, 0, 0, false);
}

void VirtualPiano::drawWhiteKeys (juce::Graphics& g, float whiteW, float quarterW, float edgeH)
{
    const float width = static_cast<float> (getWidth());
    const float height = static_cast<float> (getHeight());
    float x = 0.0f;

    for (int k = 0; k < numKeys; ++k)
    {
        if (! isWhiteKey (k))
            continue;

        KeyState& key = keyStates[k];

        if (key.isDirty != 0)
        {
            if (key.isDown != 0)
            {
                fill (g, whitePressed, x, 0.0f, whiteW, height);

                if (k > 0 && keyStates[getPreviousWhiteKey (k)].isDown != 0)
                    fill (g, leftEdgeLine, x, 0.0f, 1.0f, height);
                else
                    fill (g, black, x, 0.0f, quarterW, height);  // shadow of the key before

                fill (g, black, x, height - 1.0f, whiteW, 1.0f);
            }
            else
            {
                fill (g, whiteReleased, x, 0.0f, whiteW, height);
                fill (g, leftEdgeLine, x, 0.0f, 1.0f, height);
                fill (g, black, x, height - edgeH, whiteW, edgeH);
            }

            fill (g, black, x, 0.0f, whiteW, edgeH);

            if (k == numKeys - 1)
                fill (g, black, width - 1.0f, 0.0f, 2.0f, height);

            if (k == 0)
                fill (g, black, 0.0f, 0.0f, 1.0f, height);

            key.isDirty = 0;
        }

        x += whiteW;
    }
}

void VirtualPiano::drawBlackKeys (juce::Graphics& g, float whiteW, float halfW, float quarterW)
{
    const float height = static_cast<float> (getHeight());
    float a = 0.0f;  // right edge of the white key before the black key

    for (int k = 0; k < numKeys; ++k)
    {
        if (isWhiteKey (k) || k == numKeys - 1)
            continue;  // a black last key is never drawn

        a += whiteW;
        KeyState& key = keyStates[k];

        if (key.isDirty != 0)
        {
            const float bx = a - halfW * 0.5f;
            fill (g, black, bx, quarterW * oneThird, halfW + 1.0f, height * bodyHeight);

            if (key.isDown != 0)
                fill (g, blackHighlightPressed, bx + halfW * 0.25f, quarterW * 0.5f,
                      halfW - quarterW + 1.0f, height * pressedHeight);
            else
                fill (g, blackHighlightReleased, bx + halfW * 0.25f, quarterW * oneThird,
                      halfW - quarterW, height * releasedHeight);

            key.isDirty = 0;
        }

        const int r = k % 12;
        if (r == 3 || r == 10)
            a += whiteW;  // E-F and B-C have no black key between them
    }
}
