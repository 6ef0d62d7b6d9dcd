#pragma once

// What the editor looks like on screen: its colours, where its keys are, and which of them a
// screenshot shows pressed.
#include "window/Screenshot.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace editorpicture
{
constexpr uint32_t backgroundColour = 0xff87ceeb;
constexpr uint32_t bandColour = 0xff67bedb;
constexpr uint32_t lightEdgeColour = 0xff97eefb;   // also the title's text
constexpr uint32_t darkEdgeColour = 0xff000000;
constexpr uint32_t whiteKeyColour = 0xfffffff0;
constexpr uint32_t pressedWhiteKeyColour = 0xffdcdcc8;
constexpr uint32_t blackKeyHighlight = 0xffa0a0a0;
constexpr uint32_t pressedBlackKeyHighlight = 0xff808080;

constexpr int editorWidth = 660, editorHeight = 155;

// The editor's keyboard: 87 keys from note 24 at (10, 65), 640 by 80, 51 white keys.
constexpr int keyboardX = 10, keyboardY = 65;
constexpr int firstNote = 24, numKeys = 87;
constexpr double whiteWidth = 640.0 / 51.0;

bool isWhiteNote (int note);

/** Editor pixels where a key shows its state: a white key in the middle of its lower part, a
    black key inside its highlight (x, y); a black key's body beside that (bodyX, y). */
struct KeyProbe { int x, y; int bodyX; };
KeyProbe probeFor (int note);

enum class KeyLook { released, pressed, other };
KeyLook lookOf (const Screenshot& shot, int note);

/** Notes whose keys do not look released, in rising order. */
std::vector<int> keysNotReleased (const Screenshot& shot);
/** True when exactly these keys (rising order) do not look released. */
bool showsPressed (const Screenshot& shot, const std::vector<int>& notes);
/** The keys that do not look released: "{ 60 73 }", a key in neither look marked "73?". */
std::string describeKeys (const Screenshot& shot);

/** Captures the window until accept takes the picture or the timeout passes; the last one.
    Painting follows key changes asynchronously, so pictures are waited for, not taken once. */
template <typename Predicate>
Screenshot captureUntil (unsigned long window, Predicate accept, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        auto shot = captureWindow (window);
        if (accept (shot) || std::chrono::steady_clock::now() >= deadline)
            return shot;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}
} // namespace editorpicture
