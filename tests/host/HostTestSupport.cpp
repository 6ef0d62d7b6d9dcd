/*
 * Gives the host tests a plug-in that logs the calls made to it, MIDI files built byte by byte,
 * shell runs with captured output, and decoded WAV samples with simple level measures.
 * recorderPlugin compiles the embedded source into a shared library, or reuses an earlier build,
 * and returns its path; a RecorderLog opened on that path, in the process that has the plug-in
 * loaded, reads the text it has gathered. makeSmf returns bytes only, which writeFile can put on
 * disk. Builds and scratch directories live under one artefacts directory, where build temporaries
 * and command directories carry the process id to keep parallel test processes apart.
 */
#include "host/HostTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace hosttest
{
namespace
{
// The recording plug-in: a two-in, two-out synth with three parameters that logs every call,
// answers a chunk, reports parameter changes to the host and plays a gate of the last note's
// velocity, so event timing shows in its output. Built from this text at test time.
const char* const recorderSource = R"SOURCE(
#include "framework/vst/VstAbi.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
using namespace vst;

static std::string logText;
static HostCallback host = nullptr;
static AEffect effect;
static float parameters[3] = { 0.25f, 0.5f, 0.75f };
static float gate = 0.0f;
struct GateChange { int frame; float level; };
static GateChange changes[256];
static int numChanges = 0;
static const char savedChunk[] = "recorder-chunk";

static void say (const char* format, ...)
{
    char line[512];
    va_list args;
    va_start (args, format);
    vsnprintf (line, sizeof (line), format, args);
    va_end (args);
    logText += line;
    logText += '\n';
}

extern "C" __attribute__ ((visibility ("default"))) const char* recorderLog() { return logText.c_str(); }
extern "C" __attribute__ ((visibility ("default"))) void recorderClearLog() { logText.clear(); }

static intptr_t dispatcher (AEffect*, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    switch (opcode)
    {
        case effProcessEvents:
        {
            auto* events = static_cast<VstEvents*> (ptr);
            std::string text = "events " + std::to_string (events->numEvents);
            numChanges = 0;
            for (int i = 0; i < events->numEvents; ++i)
            {
                auto* e = reinterpret_cast<VstMidiEvent*> (events->events[i]);
                char item[64];
                snprintf (item, sizeof (item), " %d:%02x%02x%02x", e->deltaFrames, e->midiData[0] & 0xff,
                          e->midiData[1] & 0xff, e->midiData[2] & 0xff);
                text += item;
                if (e->type != kVstMidiType || e->byteSize != (int32_t) sizeof (VstMidiEvent))
                    text += "(bad record)";
                const int status = e->midiData[0] & 0xf0;
                if ((status == 0x90 || status == 0x80) && numChanges < 256)
                    changes[numChanges++] = { e->deltaFrames,
                                              status == 0x90 ? (float) (e->midiData[2] & 0x7f) / 127.0f : 0.0f };
            }
            say ("%s", text.c_str());
            return 1;
        }
        case effGetParamName:
            say ("dispatch %d %d", opcode, index);
            snprintf (static_cast<char*> (ptr), kVstMaxParamStrLen + 1, "Param%d", index);
            return 0;
        case effGetVstVersion: say ("dispatch %d", opcode); return 2400;
        case effGetChunk:
            say ("dispatch %d %d", opcode, index);
            *static_cast<void**> (ptr) = (void*) savedChunk;
            return (intptr_t) strlen (savedChunk);
        case effSetChunk:
            say ("setChunk %d %s", (int) value, std::string (static_cast<const char*> (ptr), (size_t) value).c_str());
            return 1;
        case effGetEffectName:
            strcpy (static_cast<char*> (ptr), "Recorder with a far too long effect name for its buffer");
            return 1;
        case effGetVendorString: strcpy (static_cast<char*> (ptr), "Test"); return 1;
        default: say ("dispatch %d %d %ld %g", opcode, index, (long) value, (double) opt); return 0;
    }
}

static void render (float** inputs, float** outputs, int32_t frames, bool add, const char* name)
{
    auto* time = reinterpret_cast<VstTimeInfo*> (host (&effect, audioMasterGetTime, 0, 0, nullptr, 0.0f));
    const intptr_t level = host (&effect, audioMasterGetCurrentProcessLevel, 0, 0, nullptr, 0.0f);
    bool silentInputs = true;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            silentInputs = silentInputs && inputs[c][i] == 0.0f;
    say ("%s %d pos=%.0f rate=%.0f tempo=%.0f flags=%d level=%ld inputs=%s", name, frames,
         time ? time->samplePos : -1.0, time ? time->sampleRate : -1.0, time ? time->tempo : -1.0,
         time ? time->flags : 0, (long) level, silentInputs ? "zero" : "nonzero");
    int next = 0;
    for (int i = 0; i < frames; ++i)
    {
        while (next < numChanges && changes[next].frame <= i)
            gate = changes[next++].level;
        for (int c = 0; c < 2; ++c)
            outputs[c][i] = (add ? outputs[c][i] : 0.0f) + gate;
    }
    for (int c = 0; c < 2; ++c)
        inputs[c][0] = 1.0f;   // hosts must not rely on inputs staying as they gave them
    numChanges = 0;
}

static void process (AEffect*, float** in, float** out, int32_t n) { render (in, out, n, true, "process"); }
static void replacing (AEffect*, float** in, float** out, int32_t n) { render (in, out, n, false, "replacing"); }
static void setParameter (AEffect*, int32_t index, float value)
{
    say ("setParameter %d %g", index, (double) value);
    if (index >= 0 && index < 3)
        parameters[index] = value;
    host (&effect, audioMasterAutomate, index, 0, nullptr, value);
}
static float getParameter (AEffect*, int32_t index)
{
    say ("getParameter %d", index);
    return index >= 0 && index < 3 ? parameters[index] : 0.0f;
}

static AEffect* makeEffect (HostCallback callback)
{
    host = callback;
    say ("entry version=%ld", (long) host (nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f));
#ifdef RECORDER_ENTRY_NULL
    return nullptr;
#endif
    memset (&effect, 0, sizeof (effect));
    effect.magic = effectMagic;
#ifdef RECORDER_BAD_MAGIC
    effect.magic = 0x12345678;
#endif
    effect.dispatcher = dispatcher;
    effect.process = process;
    effect.setParameter = setParameter;
    effect.getParameter = getParameter;
    effect.numParams = 3;
    effect.numInputs = 2;
    effect.numOutputs = 2;
    effect.flags = effFlagsCanReplacing | effFlagsIsSynth | effFlagsProgramChunks;
    effect.processReplacing = replacing;
#ifdef RECORDER_NO_REPLACING
    effect.flags = effFlagsIsSynth;
    effect.processReplacing = nullptr;
#endif
    effect.uniqueID = 0x52656331;
    effect.version = 1;
    host (&effect, audioMasterWantMidi, 0, 1, nullptr, 0.0f);
    return &effect;
}

#if defined (RECORDER_MAIN_ONLY)
extern "C" __attribute__ ((visibility ("default"))) AEffect* recorderMain (HostCallback h) asm ("main");
AEffect* recorderMain (HostCallback h) { return makeEffect (h); }
#elif ! defined (RECORDER_NO_ENTRY)
extern "C" __attribute__ ((visibility ("default"))) AEffect* VSTPluginMain (HostCallback h) { return makeEffect (h); }
#endif
)SOURCE";

// The first parent_path drops the file name, the next two drop host and tests, so moving this file
// to another depth means changing the count. __FILE__ is the path as the compiler was given it: a
// relative one resolves only from the directory the build ran in.
std::string sourceRoot()
{
    // This file sits at <root>/tests/host/.
    return std::filesystem::path (__FILE__).parent_path().parent_path().parent_path().string();
}

std::string artefactsDir()
{
    return std::string (VORLANE_TEST_ARTEFACTS) + "/host";
}
} // namespace

// Returns an empty directory: whatever an earlier call with the same name left there is deleted.
// Two users of one name at the same time would therefore remove each other's files, so names must
// differ between tests that can overlap.
std::string scratchDir (const std::string& name)
{
    const std::filesystem::path dir = std::filesystem::path (artefactsDir()) / name;
    std::error_code ignored;
    // The error code keeps a failed removal from throwing; create_directories below takes none, so
    // a directory that cannot be made does throw.
    std::filesystem::remove_all (dir, ignored);
    std::filesystem::create_directories (dir);
    return dir.string();
}

// Returns the path of the built library, or an empty string when the compiler fails. A failed
// build leaves nothing at the final path, so the next call tries again.
std::string recorderPlugin (Recorder variant)
{
    // Indexed by the enum's value, so the order here must follow the order of the Recorder
    // enumerators. The first entry is the plain recorder, which needs no define.
    static const char* const defines[] = { "", "-DRECORDER_MAIN_ONLY", "-DRECORDER_NO_ENTRY",
                                           "-DRECORDER_ENTRY_NULL", "-DRECORDER_BAD_MAGIC",
                                           "-DRECORDER_NO_REPLACING" };
    const char* define = defines[static_cast<int> (variant)];
    // The name carries a hash of the source and flags: an old build is never reused, and test
    // processes running side by side share one build.
    const size_t hash = std::hash<std::string> {} (std::string (recorderSource) + define + sourceRoot());
    std::filesystem::create_directories (artefactsDir());
    const std::string path = artefactsDir() + "/recorder-" + std::to_string (static_cast<int> (variant)) + "-"
                           + std::to_string (hash) + ".so";
    // A file under the final name is complete, because it only gets there by the rename at the
    // end; finding it is enough to skip the build.
    if (std::filesystem::exists (path))
        return path;

    // Source and object are this process's own until the rename: a source shared between
    // processes could be compiled while another one is still writing it.
    const std::string temporary = path + "." + std::to_string (::getpid());
    const std::string source = temporary + ".cpp";
    std::ofstream (source) << recorderSource;
    // The define goes in unquoted on purpose: for the plain recorder it is empty and vanishes
    // between the spaces, where a quoted empty string would reach the compiler as an argument of
    // its own. The paths are quoted since they may hold spaces. Hidden visibility leaves only the
    // functions the source marks as default for dlsym to find, and 2>&1 puts compiler messages
    // into the test's standard output.
    const std::string command = "c++ -std=c++17 -O1 -shared -fPIC -fvisibility=hidden " + std::string (define)
                              + " -I" + quoted (sourceRoot()) + " -o " + quoted (temporary) + " " + quoted (source)
                              + " 2>&1";
    const int status = std::system (command.c_str());
    std::error_code ignored;
    std::filesystem::remove (source, ignored);
    if (status != 0)
        return {};
    std::filesystem::rename (temporary, path);   // atomic: another process may have won
    return path;
}

// dlopen on a library already loaded in this process returns the same instance with one more
// reference, so this sees the very log the host's calls are writing, not a fresh copy. RTLD_LOCAL
// keeps the symbols of several variants, which share their names, from resolving to one another. A
// failed load leaves library null, and the other methods then do nothing.
RecorderLog::RecorderLog (const std::string& pluginPath)
    : library (::dlopen (pluginPath.c_str(), RTLD_NOW | RTLD_LOCAL))
{
}

// Gives back this object's own reference only. As long as it is held, the plug-in's static log
// outlives the host's dlclose, so a test can read what was logged during shutdown.
RecorderLog::~RecorderLog()
{
    if (library != nullptr)
        ::dlclose (library);
}

// One string for each logged call, oldest first, and empty if the library or the symbol is not
// there.
std::vector<std::string> RecorderLog::lines() const
{
    std::vector<std::string> result;
    auto text = library ? reinterpret_cast<const char* (*)()> (::dlsym (library, "recorderLog")) : nullptr;
    if (text == nullptr)
        return result;
    // The stream copies the text at once; the pointer belongs to the plug-in's log string and may
    // dangle after its next call.
    std::istringstream in (text());
    for (std::string line; std::getline (in, line);)
        result.push_back (line);
    return result;
}

// Empties the text alone: parameter values and the gate level in the plug-in stay as they are, so
// a test can drop the set-up calls and look only at what follows.
void RecorderLog::clear()
{
    auto clearLog = library ? reinterpret_cast<void (*)()> (::dlsym (library, "recorderClearLog")) : nullptr;
    if (clearLog != nullptr)
        clearLog();
}

namespace
{
// Appends the lowest bytes of value, highest first, as MIDI files want them on any machine: 480 in
// 2 bytes gives 01 e0. Bits above the requested width are dropped.
void putBig (std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back (static_cast<uint8_t> ((value >> (8 * i)) & 0xff));
}

// Writes a MIDI variable-length number: seven bits a byte, highest group first, with the top bit
// set on every byte but the last. 200 splits into the groups 0x48 and 0x01 and comes out as 81 48.
void putVariableLength (std::vector<uint8_t>& out, uint32_t value)
{
    // Five groups of seven bits hold 35, enough for any 32-bit value.
    uint8_t groups[5];
    int n = 0;
    // The body runs before the test, so 0 still yields its one byte.
    do
    {
        groups[n++] = static_cast<uint8_t> (value & 0x7f);
        value >>= 7;
    } while (value != 0);
    // The groups were gathered lowest first, so they are read backwards. The test decrements n,
    // which makes it the index inside the loop; index 0 is the last byte and gets no continuation
    // bit.
    while (n-- > 0)
        out.push_back (static_cast<uint8_t> (groups[n] | (n > 0 ? 0x80 : 0)));
}
} // namespace

// Event bytes go in exactly as given, with no check or running status, so tests can also build odd
// or malformed files. Each delta counts ticks from the event before it in the same track.
std::vector<uint8_t> makeSmf (int type, int division, const std::vector<std::vector<SmfEvent>>& tracks)
{
    std::vector<uint8_t> out = { 'M', 'T', 'h', 'd' };
    // The header's length field: three 2-byte numbers follow it.
    putBig (out, 6, 4);
    putBig (out, static_cast<uint32_t> (type), 2);
    putBig (out, static_cast<uint32_t> (tracks.size()), 2);
    putBig (out, static_cast<uint32_t> (division), 2);
    for (const auto& track : tracks)
    {
        // The track is built apart because its length stands in front of it in the file.
        std::vector<uint8_t> body;
        for (const auto& event : track)
        {
            putVariableLength (body, event.delta);
            body.insert (body.end(), event.bytes.begin(), event.bytes.end());
        }
        // A delta of 0 and the end-of-track event, added here so callers leave it out. It counts
        // towards the track length: a track without events has length 4.
        const uint8_t endOfTrack[] = { 0x00, 0xff, 0x2f, 0x00 };
        body.insert (body.end(), std::begin (endOfTrack), std::end (endOfTrack));
        out.insert (out.end(), { 'M', 'T', 'r', 'k' });
        putBig (out, static_cast<uint32_t> (body.size()), 4);
        out.insert (out.end(), body.begin(), body.end());
    }
    return out;
}

// The tempo takes three bytes, highest first: 500000, which is 120 beats a minute, becomes 07 a1
// 20. Values from 2^24 up lose their top byte.
SmfEvent tempoEvent (uint32_t delta, uint32_t microsecondsPerQuarter)
{
    return { delta, { 0xff, 0x51, 0x03, static_cast<uint8_t> (microsecondsPerQuarter >> 16),
                      static_cast<uint8_t> (microsecondsPerQuarter >> 8), static_cast<uint8_t> (microsecondsPerQuarter) } };
}

// Replaces an existing file. Binary mode keeps the bytes unchanged, and the directory must already
// exist.
void writeFile (const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream (path, std::ios::binary).write (reinterpret_cast<const char*> (bytes.data()),
                                                  static_cast<std::streamsize> (bytes.size()));
}

// Makes one shell word of any text. Nothing is special inside single quotes except the quote
// itself, so each one closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'. Empty text becomes '', which still counts as an argument.
std::string quoted (const std::string& text)
{
    std::string result = "'";
    for (char c : text)
        result += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return result + "'";
}

// Runs the command through the shell and waits for it. The caller must quote its arguments; the
// exit code is -1 if the shell did not exit normally, and 127 if it could not find the command.
CommandResult runCommand (const std::string& command)
{
    const std::string dir = scratchDir ("command-" + std::to_string (::getpid()));
    const std::string out = dir + "/out", err = dir + "/err";
    // The redirections are appended to the text, so they bind to its last command: with "a; b"
    // only the output of b is captured.
    const int status = std::system ((command + " >" + quoted (out) + " 2>" + quoted (err)).c_str());
    auto slurp = [] (const std::string& path) {
        std::ifstream in (path, std::ios::binary);
        return std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    };
    // Both files are read into the result before the directory is removed below.
    CommandResult result { WIFEXITED (status) ? WEXITSTATUS (status) : -1, slurp (out), slurp (err) };
    std::error_code ignored;
    std::filesystem::remove_all (dir, ignored);
    return result;
}

// Fields are filled in as they become known and ok is set last, so a file that opens but cannot be
// read still returns its format. Callers must test ok before using the channels. juce::File
// expects an absolute path.
WavContents readWav (const std::string& path)
{
    WavContents contents;
    juce::WavAudioFormat format;
    auto stream = std::make_unique<juce::FileInputStream> (juce::File (path));
    if (! stream->openedOk())
        return contents;
    // The stream changes owner here: the reader deletes it in the end, and the true argument has
    // it deleted if no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream.release(), true));
    if (reader == nullptr)
        return contents;
    contents.sampleRate = reader->sampleRate;
    contents.bitsPerSample = static_cast<int> (reader->bitsPerSample);
    contents.floatingPoint = reader->usesFloatingPointData;
    const int length = static_cast<int> (reader->lengthInSamples);
    juce::AudioBuffer<float> buffer (static_cast<int> (reader->numChannels), length);
    if (! reader->read (&buffer, 0, length, 0, true, true))
        return contents;
    // Each channel is copied out, since the buffer ends with this function.
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        contents.channels.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + length);
    contents.ok = true;
    return contents;
}

// Largest absolute value, 0 for no samples. A NaN does not show here, because its comparison in
// std::max is false and the earlier result stays.
float peak (const float* samples, int64_t count)
{
    float result = 0.0f;
    for (int64_t i = 0; i < count; ++i)
        result = std::max (result, std::abs (samples[i]));
    return result;
}

// Sums in double so that small squares are not lost in a long run of samples. 0.5 and -0.5 give
// 0.5, and an empty range gives 0 instead of dividing by zero.
double rms (const float* samples, int64_t count)
{
    double sum = 0.0;
    for (int64_t i = 0; i < count; ++i)
        sum += static_cast<double> (samples[i]) * static_cast<double> (samples[i]);
    return count > 0 ? std::sqrt (sum / static_cast<double> (count)) : 0.0;
}

// Index of the first sample whose absolute value is strictly greater than the threshold, or -1 if
// there is none. With 0.0, 0.5, -0.6 and a threshold of 0.5 the answer is 2.
int64_t firstAbove (const float* samples, int64_t count, float threshold)
{
    for (int64_t i = 0; i < count; ++i)
        if (std::abs (samples[i]) > threshold)
            return i;
    return -1;
}
} // namespace hosttest
