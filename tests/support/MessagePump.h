#pragma once

// For in-process tests whose main thread is JUCE's message thread: deliver every message
// that is already posted, and the ones those post in turn, then return.
namespace juce { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

inline void runMessageLoopUntilIdle()
{
    while (juce::dispatchNextMessageOnSystemQueue (true)) {}
}
