#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The state of one key of the on-screen keyboard: two bytes. */
struct KeyState
{
    juce::uint8 isDown = 0;   // 1 = drawn pressed
    juce::uint8 isDirty = 1;  // 1 = to be redrawn into the cached image at the next paint
};

/** The editor's on-screen keyboard: a row of keys from a C, key index k being MIDI note
    k + 12 * baseOctave.

    Mouse to sound: presses, glides and releases post a KeyboardNoteMessage (0x90 or 0x80, the
    note, 0, this keyboard) to every registered listener that still exists.
    Sound to display: the processor sets key states from its MIDI intake (audio thread) and posts
    command 0; on the message thread that repaints, and paint redraws the area of the dirty keys
    into an off-screen image (every key reaching into it, over a cleared background, so the image
    always equals a fresh paint), then copies the image.

    Threads: everything on the message thread, except setNoteState, clearAllNotes and
    addListener, which the processor calls from the audio thread (or the thread that prepares it).
    Both locks are innermost: the keyboard takes no other lock while it holds one of its own. */
class VirtualPiano : public juce::Component
{
public:
    /** Key indices 0..numKeys-1; the editor makes 87 keys at base octave 2 (notes 24..110). */
    VirtualPiano (int numKeys, int baseOctave);
    /** Releases a note the mouse still holds, as mouseUp does. */
    ~VirtualPiano() override;

    /** Replaces the keys by n released, dirty ones; n < 1 changes nothing. Constructor only. */
    void setNumKeys (int n);

    //==============================================================================
    // Key arithmetic. Division truncates toward zero and remainders keep the dividend's sign,
    // so negative indices (drags far left of the keyboard) give negative remainders.

    /** White index (7 per octave) to MIDI note; a negative remainder counts as a C. */
    int whiteKeyIndexToNote (int whiteIndex) const noexcept;
    /** Black index (5 per octave) to MIDI note; a negative remainder counts as a C sharp. */
    int blackKeyIndexToNote (int blackIndex) const noexcept;

    static bool isWhiteKey (int keyIndex) noexcept;
    static int getNextWhiteKey (int keyIndex) noexcept;
    static int getPreviousWhiteKey (int keyIndex) noexcept;
    /** The nearest black key above a white key (beyond the next white key after E and B). */
    static int getNextBlackKey (int keyIndex) noexcept;
    /** The nearest black key below a white key (beyond the previous white key before C and F). */
    static int getPreviousBlackKey (int keyIndex) noexcept;

    /** W = ceil(numKeys * 7 / 12): 51 for 87 keys. */
    int getNumWhiteKeys() const noexcept;

    /** Black index under a point in component pixels, or -1 for none. The zone of a black key
        is one white key wide, centred on its white-key boundary, over the upper 65 % of the
        height. Left of the keyboard the result can be below -1; that is not "none". */
    int getBlackKeyIndexAt (int x, int y) const noexcept;
    /** The MIDI note under a point: the black key there, else the white key; not clamped. */
    int getNoteAt (int x, int y) const noexcept;
    /** What a press or a drag plays there: getNoteAt cut to 0 .. the keyboard's last note. */
    int getClampedNoteAt (int x, int y) const noexcept;

    //==============================================================================
    /** Adds a receiver of note messages unless it is in the list already. Nothing removes one;
        a listener that has since been deleted is skipped when sending. Any thread. */
    void addListener (juce::MessageListener* listener);
    /** Posts one KeyboardNoteMessage (status, note, 0, this) to every listener that still
        exists. Message thread. */
    void sendNoteMessage (int note, int status);

    /** Sets a key pressed or released and flags it, and the keys whose pixels depend on it,
        dirty. Notes outside the keyboard do nothing. Audio thread, under keyStateLock. */
    void setNoteState (int midiNote, bool isDown);
    /** Releases every key, one setNoteState at a time. Audio thread. */
    void clearAllNotes();

    /** A copy of key k's state (taken under keyStateLock); released and clean outside the
        keyboard. For inspection. */
    KeyState getKeyState (int keyIndex) const;
    /** The off-screen image of the keys, shared, not copied; null until the first paint after
        construction or a resize. Message thread. For inspection. */
    juce::Image getCachedImage() const { return cachedImage; }

    //==============================================================================
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    /** Command 0 (posted by the processor after it changed key states) repaints. */
    void handleCommandMessage (int commandId) override;

private:
    void releaseMouseNote();
    void markDirty (int keyIndex) noexcept;  // caller holds keyStateLock
    // Painting (VirtualPianoPaint.cpp); the callers hold keyStateLock.
    struct KeyGeometry;
    /** Redraws the dirty keys' area and every key reaching into it, clipped to that area. */
    void redrawDirtyKeys (juce::Graphics& g);
    /** The pixels that key k's drawing may touch, at left (x, or bx for a black key). */
    juce::Rectangle<int> keyArea (const KeyGeometry& geo, int k, float left) const;
    void drawWhiteKey (juce::Graphics& g, const KeyGeometry& geo, int k, float x);
    void drawBlackKey (juce::Graphics& g, const KeyGeometry& geo, int k, float bx);

    int numKeys;
    int baseOctave;
    std::unique_ptr<KeyState[]> keyStates;
    juce::Image cachedImage;                 // RGB, component size; null = to be made
    bool needsRedraw = true;                 // some key flagged dirty since the last redraw
    int mouseNote = -1;                      // note held by the mouse, -1 = none
    juce::Array<juce::WeakReference<juce::MessageListener>> listeners;
    juce::CriticalSection listenerLock;      // guards listeners; re-entrant
    juce::CriticalSection keyStateLock;      // guards keyStates and needsRedraw

    JUCE_DECLARE_NON_COPYABLE (VirtualPiano)
};
