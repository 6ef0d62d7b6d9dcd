// The host against a recording plug-in: what it calls, in which order, with which events and
// buffers, and what it answers when called back.
#include "host/HostTestSupport.h"
#include "host/VstPluginHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using hosttest::Recorder;
using hosttest::RecorderLog;

namespace
{
// Settings not named here keep their defaults. Both values show up again in the recorded calls:
// settingsAt (48000.0, 256) leads to "dispatch 10 0 0 48000" and "dispatch 11 0 256 0".
VstPluginHost::Settings settingsAt (double rate, int block)
{
    VstPluginHost::Settings s;
    s.sampleRate = rate;
    s.maxBlockSize = block;
    return s;
}

// Returns the path only; an empty one means that no plug-in could be built, and REQUIRE_RECORDER
// turns that into a skip.
std::string recorderOrSkip (Recorder variant)
{
    return hosttest::recorderPlugin (variant);
}

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper, and the test would go on with an empty path. It expands to a declaration
// and an if, so it needs a braced scope, and the caller supplies the last semicolon.
#define REQUIRE_RECORDER(path, variant)                                    \
    const std::string path = recorderOrSkip (variant);                     \
    if (path.empty())                                                      \
        GTEST_SKIP() << "no C++ compiler to build the recording plug-in";

// The meaning of the frame depends on the call that takes the event: render counts from the start
// of the whole stretch, processBlock from the start of its one block.
TimedMidiEvent midi (int64_t frame, uint8_t status, uint8_t d1, uint8_t d2)
{
    return TimedMidiEvent::message (frame, status, d1, d2);
}

std::string joined (const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}
} // namespace

TEST (VstPluginHost, loadsLikeALinuxHost)
{
    REQUIRE_RECORDER (path, Recorder::normal);
    RecorderLog log (path);
    // Cleared before the load, since the load itself is under test here; most other tests clear
    // after it to drop these calls.
    log.clear();
    std::string error;
    auto host = VstPluginHost::load (path, settingsAt (48000.0, 256), error);
    ASSERT_NE (host, nullptr) << error;

    // The whole list is compared, so an extra, missing or swapped call fails. Opcode 8 and
    // getParameter alternate per index, for the three parameters checked below, and mains on comes
    // last, once rate and block size are known to the plug-in.
    const std::vector<std::string> expected = {
        "entry version=2400",         // the version query during the entry call is answered
        "dispatch 0 0 0 0",           // open
        "dispatch 58",                // VST version
        "dispatch 10 0 0 48000",      // sample rate
        "dispatch 11 0 256 0",        // block size
        "dispatch 8 0", "getParameter 0",
        "dispatch 8 1", "getParameter 1",
        "dispatch 8 2", "getParameter 2",
        "dispatch 12 0 1 0",          // mains on
    };
    EXPECT_EQ (log.lines(), expected) << joined (log.lines());

    EXPECT_EQ (host->getPluginVstVersion(), 2400);
    EXPECT_TRUE (host->hasAskedForMidi());
    ASSERT_EQ (host->getParametersAtLoad().size(), 3u);
    EXPECT_EQ (host->getParametersAtLoad()[1].name, "Param1");
    EXPECT_EQ (host->getParametersAtLoad()[2].value, 0.75f);
}

TEST (VstPluginHost, findsTheEntryPointMainWhenVSTPluginMainIsMissing)
{
    REQUIRE_RECORDER (path, Recorder::mainOnly);
    std::string error;
    auto host = VstPluginHost::load (path, settingsAt (44100.0, 512), error);
    ASSERT_NE (host, nullptr) << error;
    EXPECT_EQ (host->getEffect()->uniqueID, 0x52656331);
}

TEST (VstPluginHost, refusesWhatIsNotAPlugin)
{
    // Only the first variant goes through the macro: without a compiler the test is skipped here,
    // before the other two are asked for.
    REQUIRE_RECORDER (noEntry, Recorder::noEntry);
    const std::string entryNull = hosttest::recorderPlugin (Recorder::entryReturnsNull);
    const std::string badMagic = hosttest::recorderPlugin (Recorder::badMagic);
    const std::string dir = hosttest::scratchDir ("refuses");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the load opens it.
    std::ofstream (dir + "/text.so") << "not an ELF file\n";

    struct Case { std::string path; const char* fragment; const char* why; };
    // The rows follow a load from its earliest failure to its latest: the path, dlopen, the entry
    // symbol, the call of the entry point, then the record it returns.
    const Case cases[] = {
        { dir + "/missing.so", "No such file", "a missing file names the system's reason" },
        { dir, "is a directory", "a folder is not loaded" },
        { dir + "/text.so", "not a loadable shared object", "dlopen's refusal is reported" },
        { noEntry, "no VST entry point", "a library without VSTPluginMain or main" },
        { entryNull, "returned no effect", "an entry point that makes nothing" },
        { badMagic, "bad magic number 0x12345678", "a record without the VstP magic" },
    };
    for (const auto& c : cases)
    {
        // Fresh for each case, so a message left by the previous refusal cannot satisfy this one's
        // search.
        std::string error;
        auto host = VstPluginHost::load (c.path, settingsAt (44100.0, 512), error);
        EXPECT_EQ (host, nullptr) << c.why;
        EXPECT_NE (error.find (c.fragment), std::string::npos) << c.why << ": " << error;
        EXPECT_EQ (error.find ('\n'), std::string::npos) << c.why << ": one line";
    }
}

TEST (VstPluginHost, deliversEventsSampleExactlyBlockByBlock)
{
    REQUIRE_RECORDER (path, Recorder::normal);
    RecorderLog log (path);
    std::string error;
    auto host = VstPluginHost::load (path, settingsAt (48000.0, 256), error);
    ASSERT_NE (host, nullptr) << error;
    log.clear();

    // Several events in one block, one on a block's last frame, one on the next block's first.
    const std::vector<TimedMidiEvent> events = {
        midi (0, 0x90, 60, 127), midi (100, 0x80, 60, 0), midi (100, 0x90, 62, 64),
        midi (255, 0x90, 64, 32), midi (256, 0x80, 64, 0), midi (700, 0x92, 67, 127),
    };
    // Not a multiple of the block size: 1000 = 3 * 256 + 232, so the last block is a short one.
    constexpr int frames = 1000;
    // The filler 9.0 is none of the expected levels, so a frame that the render leaves unwritten
    // fails the span check.
    std::vector<float> left (frames, 9.0f), right (frames, 9.0f);
    float* outputs[] = { left.data(), right.data() };
    ASSERT_TRUE (host->render (outputs, frames, events, VstPluginHost::ProcessMode::replacing));

    const int flags = vst::kVstTransportPlaying | vst::kVstNanosValid | vst::kVstPpqPosValid
                    | vst::kVstTempoValid | vst::kVstTimeSigValid;
    // Builds the line logged for one block: pos is the stream position of its first frame, and
    // level=2 is the process level seen from inside a block, where a call from outside gets 1.
    auto block = [flags] (int n, int pos) {
        return "replacing " + std::to_string (n) + " pos=" + std::to_string (pos)
             + " rate=48000 tempo=120 flags=" + std::to_string (flags) + " level=2 inputs=zero";
    };
    // Event offsets are relative to their block and bytes are in hex. Frame 256 becomes offset 0
    // of the second block, and frame 700 becomes 700 - 512 = 188 in the third. The two events on
    // frame 100 must keep the order they were given in.
    const std::vector<std::string> expected = {
        "events 4 0:903c7f 100:803c00 100:903e40 255:904020", block (256, 0),
        "events 1 0:804000", block (256, 256),
        "events 1 188:92437f", block (256, 512),
        "events 0", block (232, 768),   // also a block without events gets its (empty) list
    };
    EXPECT_EQ (log.lines(), expected) << joined (log.lines());

    // Spans are half open, from included and to excluded, and together they cover all 1000 frames
    // without a gap. The level is the velocity of the sounding note over 127, or 0 when none
    // sounds.
    struct Span { int from, to; float level; const char* why; };
    const Span spans[] = {
        { 0, 100, 1.0f, "note-on at frame 0" },
        { 100, 255, 64.0f / 127.0f, "note-off and note-on on the same frame, in order" },
        { 255, 256, 32.0f / 127.0f, "the last frame of a block" },
        { 256, 700, 0.0f, "the first frame of the next block" },
        { 700, 1000, 1.0f, "inside a later block" },
    };
    for (const auto& s : spans)
        for (int i = s.from; i < s.to; ++i)
        {
            // ASSERT rather than EXPECT: the first wrong frame ends the test instead of reporting
            // hundreds of followers.
            ASSERT_EQ (left[static_cast<size_t> (i)], s.level) << s.why << " at frame " << i;
            ASSERT_EQ (right[static_cast<size_t> (i)], s.level) << s.why << " at frame " << i;
        }
    EXPECT_EQ (host->getSamplePosition(), frames);
}

TEST (VstPluginHost, accumulatingProcessAddsToWhatTheCallerLeft)
{
    REQUIRE_RECORDER (path, Recorder::normal);
    RecorderLog log (path);
    std::string error;
    auto host = VstPluginHost::load (path, settingsAt (44100.0, 64), error);
    ASSERT_NE (host, nullptr) << error;

    struct Case { VstPluginHost::ProcessMode mode; float expected; const char* line; const char* why; };
    // Velocity 127 gives level 1.0, so over a buffer prefilled with 0.25 the accumulating call
    // must leave 1.25 and the replacing call 1.0.
    const Case cases[] = {
        { VstPluginHost::ProcessMode::accumulating, 0.25f + 1.0f, "process 64", "process adds to the outputs" },
        { VstPluginHost::ProcessMode::replacing, 1.0f, "replacing 64", "processReplacing overwrites them" },
    };
    for (const auto& c : cases)
    {
        log.clear();
        // Refilled for each case, otherwise the second would start from the first one's output.
        std::vector<float> left (64, 0.25f), right (64, 0.25f);
        float* outputs[] = { left.data(), right.data() };
        const TimedMidiEvent on = midi (0, 0x90, 60, 127);
        ASSERT_TRUE (host->processBlock (outputs, 64, &on, 1, c.mode)) << c.why;
        EXPECT_EQ (left[10], c.expected) << c.why;
        EXPECT_EQ (right[63], c.expected) << c.why;
        const auto lines = log.lines();
        ASSERT_EQ (lines.size(), 2u) << c.why;
        // rfind with position 0 matches only at the start of the string, so this is a prefix test
        // that ignores the rest of the logged line.
        EXPECT_EQ (lines[1].rfind (c.line, 0), 0u) << c.why << ": " << lines[1];
    }
    // Left uninitialised and shared by both channels, because a refused block must not touch it.
    // 65 is one frame over the announced 64.
    float scratch[64];
    float* outputs[] = { scratch, scratch };
    EXPECT_FALSE (host->processBlock (outputs, 65, nullptr, 0, VstPluginHost::ProcessMode::replacing))
        << "a block longer than the announced block size is refused";
}

TEST (VstPluginHost, refusesProcessReplacingThePluginLacks)
{
    REQUIRE_RECORDER (path, Recorder::noReplacing);
    RecorderLog log (path);
    std::string error;
    auto host = VstPluginHost::load (path, settingsAt (44100.0, 64), error);
    ASSERT_NE (host, nullptr) << error;
    EXPECT_FALSE (host->canProcessReplacing());
    log.clear();
    float left[64] = {}, right[64] = {};
    float* outputs[] = { left, right };
    EXPECT_FALSE (host->processBlock (outputs, 64, nullptr, 0, VstPluginHost::ProcessMode::replacing));
    EXPECT_TRUE (log.lines().empty()) << "nothing is called for a refused block";
    // The same block is accepted in the other mode, so the refusal above came from the mode and
    // not from the buffers or the size.
    EXPECT_TRUE (host->processBlock (outputs, 64, nullptr, 0, VstPluginHost::ProcessMode::accumulating));
}

TEST (VstPluginHost, stopsWithEndOfPlayControllersThenMainsOffAndClose)
{
    REQUIRE_RECORDER (path, Recorder::normal);
    RecorderLog log (path);   // keeps the plug-in's log after the host unloads it
    {
        std::string error;
        auto host = VstPluginHost::load (path, settingsAt (44100.0, 128), error);
        ASSERT_NE (host, nullptr) << error;
        // The last statement in the scope: whatever is logged from here on comes from the host's
        // destructor.
        log.clear();
    }
    // Three controllers on each of 16 channels make the 48 events, grouped by channel: 0:b04000
    // 0:b07b00 0:b07900, then 0:b14000 and so on up to channel f, all at offset 0.
    std::string controllers = "events 48";
    for (int channel = 0; channel < 16; ++channel)
        for (const char* c : { "4000", "7b00", "7900" })
        {
            char item[16];
            std::snprintf (item, sizeof (item), " 0:b%x%s", channel, c);
            controllers += item;
        }
    const auto lines = log.lines();
    ASSERT_EQ (lines.size(), 4u) << joined (lines);
    EXPECT_EQ (lines[0], controllers) << "pedal up, all notes off, reset controllers on every channel";
    // The controllers need a block to travel in, and it has the full announced size of 128. Its
    // position is 0 because nothing was rendered before.
    EXPECT_EQ (lines[1].rfind ("replacing 128 pos=0", 0), 0u) << "delivered with a block: " << lines[1];
    EXPECT_EQ (lines[2], "dispatch 12 0 0 0") << "mains off";
    EXPECT_EQ (lines[3], "dispatch 1 0 0 0") << "close";
}

TEST (VstPluginHost, parametersChunksAndAutomation)
{
    REQUIRE_RECORDER (path, Recorder::normal);
    RecorderLog log (path);
    std::string error;
    auto host = VstPluginHost::load (path, settingsAt (44100.0, 512), error);
    ASSERT_NE (host, nullptr) << error;

    const auto chunk = host->getChunk();
    EXPECT_EQ (std::string (chunk.begin(), chunk.end()), "recorder-chunk");

    log.clear();
    // Opcode 2 with value 0 selects the program before the chunk arrives, so the selection cannot
    // come after and disturb the restored state.
    host->restoreSavedState ({ 'a', 'b', 'c' });
    const std::vector<std::string> restore = { "dispatch 2 0 0 0", "setChunk 3 abc", "dispatch 12 0 1 0" };
    EXPECT_EQ (log.lines(), restore) << "program 0, the chunk, mains on again";

    host->setParameter (1, 0.125f);
    EXPECT_EQ (host->getParameter (1), 0.125f);
    // Taking the list also empties it, which the second call below confirms.
    const auto automation = host->takeAutomation();
    ASSERT_EQ (automation.size(), 1u) << "the plug-in's audioMasterAutomate is recorded";
    EXPECT_EQ (automation[0].index, 1);
    EXPECT_EQ (automation[0].value, 0.125f);
    EXPECT_TRUE (host->takeAutomation().empty());

    // The recorder answers with a name longer than the limit passed here. The host must report
    // that through withinLength; the vendor string shows the normal case.
    const auto longName = host->askString (vst::effGetEffectName, 0, vst::kVstMaxEffectNameLen);
    EXPECT_FALSE (longName.withinLength) << "a name past its buffer is caught";
    const auto vendor = host->askString (vst::effGetVendorString, 0, vst::kVstMaxVendorStrLen);
    EXPECT_TRUE (vendor.withinLength);
    EXPECT_EQ (vendor.text, "Test");
}

TEST (VstPluginHost, answersTheCallbacksAPluginMakes)
{
    REQUIRE_RECORDER (path, Recorder::normal);
    std::string error;
    auto host = VstPluginHost::load (path, settingsAt (48000.0, 256), error);
    ASSERT_NE (host, nullptr) << error;
    vst::AEffect* effect = host->getEffect();
    // Calls the host the way a plug-in does, through the static callback with the plug-in's own
    // record, from which the host finds the instance.
    auto call = [effect] (int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr) {
        return VstPluginHost::hostCallback (effect, opcode, index, value, ptr, 0.0f);
    };
    // Writable arrays because the callback takes a void*, to which a string literal does not
    // convert.
    char sendEvents[] = "sendVstEvents", unknown[] = "openFileSelector";

    struct Case { intptr_t got, expected; const char* why; };
    // The calls run while this table is built, from top to bottom, so the resize to 640 x 480 has
    // already happened when getRequestedWindowSize is asked below. The width travels in index and
    // the height in value.
    const Case cases[] = {
        { call (vst::audioMasterVersion), 2400, "VST 2.4" },
        { call (vst::audioMasterGetSampleRate), 48000, "the rate the instance runs at" },
        { call (vst::audioMasterGetBlockSize), 256, "the maximum block size" },
        { call (vst::audioMasterGetCurrentProcessLevel), 1, "outside a block: the user level" },
        { call (vst::audioMasterCanDo, 0, 0, sendEvents), 1, "the host sends events" },
        { call (vst::audioMasterCanDo, 0, 0, unknown), 0, "no file selector" },
        { call (vst::audioMasterSizeWindow, 640, 480), 1, "a resize is taken" },
        { call (vst::audioMasterIOChanged), 0, "anything else: 0" },
        { VstPluginHost::hostCallback (nullptr, vst::audioMasterVersion, 0, 0, nullptr, 0.0f), 2400,
          "the version is known before there is a record" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.got, c.expected) << c.why;

    int width = 0, height = 0;
    host->getRequestedWindowSize (width, height);
    EXPECT_EQ (width, 640);
    EXPECT_EQ (height, 480);

    float left[100] = {}, right[100] = {};
    float* outputs[] = { left, right };
    ASSERT_TRUE (host->render (outputs, 100, {}, VstPluginHost::ProcessMode::replacing));
    // The callback's integer result carries a pointer here, hence the cast.
    const auto* time = reinterpret_cast<const vst::VstTimeInfo*> (call (vst::audioMasterGetTime));
    ASSERT_NE (time, nullptr);
    // 100 frames fit in one block of 256, so the last block began at 0; the time info holds that
    // start and not the position 100 reached after it.
    EXPECT_EQ (time->samplePos, 0.0) << "the time info of the last block";
    EXPECT_EQ (time->sampleRate, 48000.0);
    EXPECT_EQ (time->tempo, 120.0);
    EXPECT_NE (time->flags & vst::kVstTempoValid, 0);
}
