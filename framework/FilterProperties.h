#pragma once

#include <cstdint>

/** The identity a processor reports to its wrapper once, when the wrapper is built. */
struct FilterProperties
{
    int32_t uniqueId = 0;          // four characters, first one in the top byte
    int numInputChannels = 2;
    int numOutputChannels = 2;
    int latencySamples = 0;
    bool isSynth = false;
    bool wantsMidi = false;
    bool producesMidi = false;
    bool hasNoTail = false;        // output falls silent as soon as the input does
    bool keysRequired = true;      // the framework's default; the host hears "keys required" only when false
};
