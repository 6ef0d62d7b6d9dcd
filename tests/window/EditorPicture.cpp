/*
 * Reads the state of the drawn keyboard from a screenshot by sampling one pixel per key. The
 * sampling point follows from the count of white keys below the note, and an exact colour match
 * decides between released, pressed and other. Both the comparison and the text start from the
 * keys not released.
 */
#include "window/EditorPicture.h"

#include <cmath>

namespace editorpicture
{
bool isWhiteNote (int note)
{
    // These are the offsets of a major scale, so firstNote must be a C and note must not lie below
    // it.
    const int r = (note - firstNote) % 12;
    return r == 0 || r == 2 || r == 4 || r == 5 || r == 7 || r == 9 || r == 11;
}

KeyProbe probeFor (int note)
{
    int whiteIndex = 0;
    for (int n = firstNote; n < note; ++n)
        if (isWhiteNote (n))
            ++whiteIndex;

    if (isWhiteNote (note))
    {
        const int x = static_cast<int> ((whiteIndex + 0.5) * whiteWidth);
        return { keyboardX + x, keyboardY + 65, -1 };
    }
    // A black key is centred on the boundary after the white keys below it; its highlight
    // reaches an eighth of a white key either side of that, its body a quarter (and a pixel).
    const double boundary = whiteIndex * whiteWidth;
    // A boundary at 30.0 gives 29, the pixel just left of it.
    const int highlightX = static_cast<int> (std::floor (boundary - 0.5));
    const int bodyX = static_cast<int> (std::ceil (boundary + whiteWidth / 8.0));
    return { keyboardX + highlightX, keyboardY + 30, keyboardX + bodyX };
}

KeyLook lookOf (const Screenshot& shot, int note)
{
    const auto probe = probeFor (note);
    const uint32_t colour = shot.at (probe.x, probe.y);
    const bool white = isWhiteNote (note);
    if (colour == (white ? whiteKeyColour : blackKeyHighlight))
        return KeyLook::released;
    if (colour == (white ? pressedWhiteKeyColour : pressedBlackKeyHighlight))
        return KeyLook::pressed;
    return KeyLook::other;
}

std::vector<int> keysNotReleased (const Screenshot& shot)
{
    std::vector<int> notes;
    for (int note = firstNote; note < firstNote + numKeys; ++note)
        if (lookOf (shot, note) != KeyLook::released)
            notes.push_back (note);
    return notes;
}

bool showsPressed (const Screenshot& shot, const std::vector<int>& notes)
{
    // Compared in order, so notes must ascend without duplicates; an empty list requires every key
    // released.
    if (keysNotReleased (shot) != notes)
        return false;
    for (int note : notes)
        if (lookOf (shot, note) != KeyLook::pressed)
            return false;
    return true;
}

std::string describeKeys (const Screenshot& shot)
{
    std::string text = "{";
    for (int note : keysNotReleased (shot))
        text += " " + std::to_string (note) + (lookOf (shot, note) == KeyLook::pressed ? "" : "?");
    // A key of neither expected colour gets a question mark, as in { 60? }.
    return text + " }";
}
} // namespace editorpicture
