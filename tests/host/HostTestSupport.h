#pragma once

// Shared by the host tests: a scratch folder, small plug-ins built at test time from one
// recording source, MIDI-file bytes, and a few signal measures.
#include <cstdint>
#include <string>
#include <vector>

namespace hosttest
{
/** A fresh folder under the test artefacts, emptied at the start of each run. */
std::string scratchDir (const std::string& name);

/** Variants of the recording plug-in. */
enum class Recorder { normal, mainOnly, noEntry, entryReturnsNull, badMagic, noReplacing };

/** Builds (once per run) the recording plug-in in the given variant with the system C++
    compiler; an empty string if there is no compiler. The plug-in logs every call it gets,
    one line each, readable through its exported recorderLog(). Its two outputs carry a
    gate: velocity / 127 from a note-on's frame, 0 from a note-off's. */
std::string recorderPlugin (Recorder variant);

/** The recorder's log. Holds the plug-in loaded, so the log outlives the host's unload. */
class RecorderLog
{
public:
    explicit RecorderLog (const std::string& pluginPath);
    ~RecorderLog();
    RecorderLog (const RecorderLog&) = delete;
    RecorderLog& operator= (const RecorderLog&) = delete;

    std::vector<std::string> lines() const;
    void clear();

private:
    void* library = nullptr;
};

/** Standard MIDI File bytes. A track is its events as delta-time-prefixed raw bytes. */
struct SmfEvent { uint32_t delta; std::vector<uint8_t> bytes; };
std::vector<uint8_t> makeSmf (int type, int division, const std::vector<std::vector<SmfEvent>>& tracks);
SmfEvent tempoEvent (uint32_t delta, uint32_t microsecondsPerQuarter);
void writeFile (const std::string& path, const std::vector<uint8_t>& bytes);

/** Runs a shell command; its exit status, with stdout and stderr captured. */
struct CommandResult { int status; std::string out, err; };
CommandResult runCommand (const std::string& command);
std::string quoted (const std::string& text);

/** A WAV file read back through JUCE's reader. */
struct WavContents { bool ok = false; double sampleRate = 0; int bitsPerSample = 0;
                     bool floatingPoint = false; std::vector<std::vector<float>> channels; };
WavContents readWav (const std::string& path);

float peak (const float* samples, int64_t count);
double rms (const float* samples, int64_t count);
/** Index of the first sample whose magnitude exceeds threshold, or -1. */
int64_t firstAbove (const float* samples, int64_t count, float threshold);
} // namespace hosttest
