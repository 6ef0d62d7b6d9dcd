// vorlane-render as a command: its errors, MIDI files with tempo maps rendered to the right
// length with sample-exact timing, and the demo phrase through a third-party synth.
#include "host/DemoPhrase.h"
#include "host/HostTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

using hosttest::Recorder;
using hosttest::SmfEvent;

namespace
{
const std::string renderPath = VORLANE_RENDER_PATH;

// The shell parses the arguments as they stand, so a caller must quote each path it puts in them;
// only the program's own path is quoted here.
hosttest::CommandResult render (const std::string& arguments)
{
    return hosttest::runCommand (hosttest::quoted (renderPath) + " " + arguments);
}

// The message must start with the program's name and its first newline must be its last character,
// so a second line or a missing newline fails. For an empty string size() - 1 wraps round to npos,
// which equals what find returns, so it is the prefix test that rejects silence.
bool isOneErrorLine (const std::string& err)
{
    return err.rfind ("vorlane-render: ", 0) == 0 && err.find ('\n') == err.size() - 1;
}

// Two tempo maps; in both the recorder's gate must open at frame 0 and close at noteOffFrame.
struct TempoCase
{
    // Names the MIDI file in the scratch folder; the rendered file takes the same name with ".wav"
    // added.
    const char* name;
    std::vector<uint8_t> file;
    double rate;
    // Seconds rendered after the last event: 0.5 at 44100 Hz adds 22050 frames.
    double tail;
    // The first frame at which the gate reads 0 again; the frame before it must still read 1.
    int64_t noteOffFrame;
    // The note-off is the last event in both files, so this is noteOffFrame plus the tail in
    // frames.
    int64_t expectedFrames;
    const char* why;
};

std::vector<TempoCase> tempoCases()
{
    // Velocity 127 makes the recorder's gate 127 / 127, exactly 1, so the samples can be compared
    // for equality without a tolerance.
    const SmfEvent noteOn { 0, { 0x90, 60, 127 } };
    std::vector<TempoCase> cases;
    // Type 1, 480 ticks a quarter: 960 ticks at 0.5 s, 480 at 0.25 s, 480 at 1 s = 2.25 s.
    cases.push_back ({ "type1.mid",
                       hosttest::makeSmf (1, 480, {
                           { hosttest::tempoEvent (0, 500000), hosttest::tempoEvent (960, 250000),
                             hosttest::tempoEvent (480, 1000000) },
                           { noteOn, { 1920, { 0x80, 60, 0 } } } }),
                       44100.0, 0.5, 99225, 99225 + 22050,
                       "tempo map in the first track, notes in the second, both merged" });
    // Type 0, 96 ticks a quarter: 240 ticks at 0.6 s a quarter (1.5 s), then a change to
    // 0.3 s and 144 more ticks (0.45 s): the note ends at 1.95 s, as a note-on of velocity 0.
    cases.push_back ({ "type0.mid",
                       hosttest::makeSmf (0, 96, {
                           { hosttest::tempoEvent (0, 600000), noteOn, hosttest::tempoEvent (240, 300000),
                             { 144, { 0x90, 60, 0 } } } }),
                       48000.0, 0.0, 93600, 93600, "a tempo change inside the one track, no tail" });
    return cases;
}
} // namespace

// Each case breaks one thing and must give a non-zero status, one line on stderr that holds the
// case's fragment, and no output file.
TEST (RenderCommand, failsWithOneLineAndNonZeroStatus)
{
    const std::string recorder = hosttest::recorderPlugin (Recorder::normal);
    if (recorder.empty())
        GTEST_SKIP() << "no C++ compiler to build the recording plug-in";
    const std::string noEntry = hosttest::recorderPlugin (Recorder::noEntry);
    const std::string entryNull = hosttest::recorderPlugin (Recorder::entryReturnsNull);
    const std::string badMagic = hosttest::recorderPlugin (Recorder::badMagic);
    const std::string dir = hosttest::scratchDir ("render-errors");
    const std::string out = dir + "/out.wav";
    std::ofstream (dir + "/text.so") << "not an ELF file\n";
    std::ofstream (dir + "/text.mid") << "not a MIDI file\n";
    auto smf = hosttest::makeSmf (1, 480, { { { 0, { 0x90, 60, 100 } } } });
    // The header of the track chunk still announces the full length, so the data ends before the
    // track does.
    hosttest::writeFile (dir + "/truncated.mid", std::vector<uint8_t> (smf.begin(), smf.end() - 3));
    // This file and the next hold the same single note as good.mid; only the type or the division
    // in the header differs, so the error can come from nothing else.
    hosttest::writeFile (dir + "/type2.mid", hosttest::makeSmf (2, 480, { { { 0, { 0x90, 60, 100 } } } }));
    hosttest::writeFile (dir + "/division0.mid", hosttest::makeSmf (1, 0, { { { 0, { 0x90, 60, 100 } } } }));
    hosttest::writeFile (dir + "/good.mid", smf);
    const std::string q = hosttest::quoted (out);
    // Ends with a space, so that a case can append its own arguments directly.
    const std::string withRecorder = "--plugin " + hosttest::quoted (recorder) + " ";

    // The fragment is text that the error line must contain; why only labels a failed check.
    struct Case { std::string arguments; const char* fragment; const char* why; };
    // A single file argument is the output, and two are the MIDI file and the output. The option
    // cases therefore pass only the output, and three files are one too many.
    std::vector<Case> cases = {
        { "--plugin " + hosttest::quoted (dir + "/missing.so") + " " + q, "No such file", "missing plug-in" },
        { "--plugin " + hosttest::quoted (dir) + " " + q, "is a directory", "a folder as plug-in" },
        { "--plugin " + hosttest::quoted (dir + "/text.so") + " " + q, "not a loadable shared object", "not ELF" },
        { "--plugin " + hosttest::quoted (noEntry) + " " + q, "no VST entry point", "no entry point" },
        { "--plugin " + hosttest::quoted (entryNull) + " " + q, "returned no effect", "entry returns null" },
        { "--plugin " + hosttest::quoted (badMagic) + " " + q, "bad magic number", "bad magic" },
        { withRecorder + hosttest::quoted (dir + "/missing.mid") + " " + q, "No such file", "missing MIDI file" },
        { withRecorder + hosttest::quoted (dir + "/text.mid") + " " + q, "not a well-formed", "not a MIDI file" },
        { withRecorder + hosttest::quoted (dir + "/truncated.mid") + " " + q, "not a well-formed", "cut short" },
        { withRecorder + hosttest::quoted (dir + "/type2.mid") + " " + q, "type 2", "type 2 is not played" },
        { withRecorder + hosttest::quoted (dir + "/division0.mid") + " " + q, "time division", "zero ticks a beat" },
        { withRecorder + hosttest::quoted (dir + "/good.mid") + " " + hosttest::quoted (dir + "/no/such/dir/out.wav"),
          "cannot write", "output folder missing" },
        { withRecorder + "--rate 0 " + q, "--rate", "rate zero" },
        { withRecorder + "--rate -44100 " + q, "--rate", "negative rate" },
        { withRecorder + "--rate 1e9 " + q, "--rate", "absurd rate" },
        { withRecorder + "--rate 44100.5 " + q, "--rate", "a rate between whole numbers" },
        { withRecorder + "--rate fast " + q, "--rate", "not a number" },
        { withRecorder + "--block 0 " + q, "--block", "block zero" },
        { withRecorder + "--block 65537 " + q, "--block", "block too long" },
        { withRecorder + "--block -3 " + q, "--block", "negative block" },
        { withRecorder + "--tail -1 " + q, "--tail", "negative tail" },
        { withRecorder + "--tail nan " + q, "--tail", "tail not a number" },
        { withRecorder + "--tail 1e300 " + q, "too long", "a tail past what a WAV file holds" },
        { withRecorder + "--rate", "--rate", "option without its value" },
        { withRecorder + "--loud " + q, "unknown option", "unknown option" },
        { withRecorder, "no output file", "no output" },
        { withRecorder + "a.mid b.mid " + q, "too many", "three files" },
    };
    if (::geteuid() != 0)   // root reads everything
    {
        // The content is no shared object either, but opening the file is refused before its
        // content can matter, so the expected message is about permission.
        std::ofstream (dir + "/locked.so") << "x";
        std::filesystem::permissions (dir + "/locked.so", std::filesystem::perms::none);
        cases.push_back ({ "--plugin " + hosttest::quoted (dir + "/locked.so") + " " + q, "Permission denied",
                           "unreadable plug-in" });
    }

    for (const auto& c : cases)
    {
        // The cases share one output path; without this, a file left by one case would be blamed
        // on the next ones.
        std::filesystem::remove (out);
        const auto result = render (c.arguments);
        EXPECT_NE (result.status, 0) << c.why;
        EXPECT_TRUE (isOneErrorLine (result.err)) << c.why << ": '" << result.err << "'";
        EXPECT_NE (result.err.find (c.fragment), std::string::npos) << c.why << ": " << result.err;
        EXPECT_FALSE (std::filesystem::exists (out)) << c.why << ": no output is left behind";
    }
}

// Help is a success: the usage text goes to stdout, from its first character, and the status is 0.
TEST (RenderCommand, printsUsageOnHelp)
{
    const auto result = render ("--help");
    EXPECT_EQ (result.status, 0);
    EXPECT_EQ (result.out.rfind ("usage: vorlane-render", 0), 0u) << result.out;
}

// The recorder's gate turns event timing into samples: where the output drops from 1 to 0 is the
// frame at which the note-off arrived. Each file is rendered in both processing modes against the
// same expectations.
TEST (RenderCommand, midiFilesRenderTheirTempoMapSampleExactly)
{
    const std::string recorder = hosttest::recorderPlugin (Recorder::normal);
    if (recorder.empty())
        GTEST_SKIP() << "no C++ compiler to build the recording plug-in";
    const std::string dir = hosttest::scratchDir ("render-tempo");

    for (const auto& c : tempoCases())
    {
        SCOPED_TRACE (c.why);
        const std::string mid = dir + "/" + c.name;
        hosttest::writeFile (mid, c.file);
        // The option carries its own trailing space because the quoted MIDI path follows it
        // directly.
        for (const char* mode : { "", "--accumulate " })
        {
            SCOPED_TRACE (mode);
            const std::string out = dir + "/" + c.name + ".wav";
            char options[128];
            // With blocks of 300 frames the first file's note-off falls inside a block (99225 =
            // 330 * 300 + 225) and the second's on a block boundary (93600 = 312 * 300). The rate
            // is printed without decimals, as --rate takes whole numbers only.
            std::snprintf (options, sizeof (options), "--rate %.0f --tail %g --block 300 %s", c.rate, c.tail, mode);
            const auto result = render ("--plugin " + hosttest::quoted (recorder) + " " + options
                                        + hosttest::quoted (mid) + " " + hosttest::quoted (out));
            ASSERT_EQ (result.status, 0) << result.err;
            EXPECT_TRUE (result.err.empty()) << "no progress line when stderr is no terminal: " << result.err;

            const auto wav = hosttest::readWav (out);
            ASSERT_TRUE (wav.ok);
            EXPECT_EQ (wav.sampleRate, c.rate);
            EXPECT_EQ (wav.bitsPerSample, 32);
            EXPECT_TRUE (wav.floatingPoint);
            ASSERT_EQ (wav.channels.size(), 2u);
            // Stops the test on a wrong length, since the checks below index the channels by
            // frames taken from the case.
            ASSERT_EQ (static_cast<int64_t> (wav.channels[0].size()), c.expectedFrames) << "end plus tail";
            for (const auto& channel : wav.channels)
            {
                EXPECT_EQ (channel.front(), 1.0f) << "the note-on at frame 0";
                EXPECT_EQ (channel[static_cast<size_t> (c.noteOffFrame - 1)], 1.0f) << "held up to the note-off";
                // Without a tail the file ends at the note-off: with 93600 frames the last index
                // is 93599, and there is no sample at noteOffFrame to read.
                if (c.noteOffFrame < c.expectedFrames)
                {
                    EXPECT_EQ (channel[static_cast<size_t> (c.noteOffFrame)], 0.0f) << "off at its frame";
                }
            }
        }
    }
}

TEST (RenderCommand, demoPhrasePlaysThroughAThirdPartySynth)
{
    const std::string kars = "/usr/lib/vst/Kars-vst.so";
    ASSERT_TRUE (std::filesystem::exists (kars)) << "dpf-plugins-vst is not installed";
    const std::string out = hosttest::scratchDir ("render-demo") + "/demo.wav";
    // With no MIDI file, rate or tail given, the command plays its demo phrase at its default
    // settings.
    const auto result = render ("--plugin " + hosttest::quoted (kars) + " " + hosttest::quoted (out));
    ASSERT_EQ (result.status, 0) << result.err;

    const auto wav = hosttest::readWav (out);
    ASSERT_TRUE (wav.ok);
    ASSERT_EQ (wav.channels.size(), 2u);
    const auto& left = wav.channels[0];
    const double seconds = static_cast<double> (left.size()) / wav.sampleRate;
    EXPECT_EQ (wav.sampleRate, 44100.0);
    // The tolerance of 0.1 ms is about four frames at 44100 Hz.
    EXPECT_NEAR (seconds, 16.8 + 2.0, 1.0e-4) << "the phrase and the default tail";
    EXPECT_EQ (wav.channels[1], left) << "a one-output synth is heard on both channels";
    // Each window is one second, 44100 frames. The last one runs from 16 to 17 s, so it holds the
    // final 0.8 s of the phrase and 0.2 s of the tail.
    for (double at : { 0.0, 4.0, 8.0, 12.0, 16.0 })
        EXPECT_GT (hosttest::rms (left.data() + static_cast<int64_t> (at * 44100.0), 44100), 0.01)
            << "sounding in the second from " << at << " s";
}

TEST (DemoPhrase, holdsChordsMelodyPedalWheelsAndPressure)
{
    const MidiSequence demo = makeDemoPhrase (44100.0);
    const double seconds = static_cast<double> (demo.getEndFrame()) / 44100.0;
    EXPECT_GE (seconds, 12.0);
    EXPECT_LE (seconds, 20.0);

    // sounding goes up at a note-on and down at a note-off, over all keys together; mostSounding
    // keeps its highest value.
    int sounding = 0, mostSounding = 0, pedal = 0, modWheel = 0, bends = 0, pressure = 0;
    // Starting at 0 also rejects a negative first frame. Equal frames pass, as the notes of a
    // chord may share one.
    int64_t previous = 0;
    for (const auto& e : demo.getEvents())
    {
        EXPECT_GE (e.frame, previous) << "in time order";
        previous = e.frame;
        // Drops the channel in the low four bits, so 0x93 counts as 0x90.
        const int status = e.bytes[0] & 0xf0;
        // A note-on with velocity 0 is a note-off in MIDI, so it falls through to the branch that
        // counts down.
        if (status == 0x90 && e.bytes[2] > 0)
            mostSounding = std::max (mostSounding, ++sounding);
        else if (status == 0x80 || status == 0x90)
            --sounding;
        // Each comparison adds 1 or 0. Controller 64 is the sustain pedal and controller 1 the
        // modulation wheel.
        pedal += status == 0xb0 && e.bytes[1] == 64;
        modWheel += status == 0xb0 && e.bytes[1] == 1;
        bends += status == 0xe0;
        // 0xd0 is channel pressure; pressure on single keys (0xa0) does not count here.
        pressure += status == 0xd0;
    }
    EXPECT_EQ (sounding, 0) << "every note ends";
    EXPECT_GE (mostSounding, 5) << "chords under a melody";
    EXPECT_GT (pedal, 0);
    EXPECT_GT (modWheel, 0);
    EXPECT_GT (bends, 0);
    EXPECT_GT (pressure, 0);
}
