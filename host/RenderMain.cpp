// vorlane-render: plays a Standard MIDI File (or the built-in demo phrase) through a VST 2.x
// plug-in offline and writes a stereo 32-bit float WAV file.
#include "host/DemoPhrase.h"
#include "host/MidiSequence.h"
#include "host/OfflineRenderer.h"
#include "host/VstPluginHost.h"
#include "host/WavFile.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#ifndef VORLANE_DEFAULT_PLUGIN
// Used only when the build does not define the macro itself.
#define VORLANE_DEFAULT_PLUGIN "VorlanePiano.so"
#endif

namespace
{
const char* const usage =
    "usage: vorlane-render [--plugin SO] [--rate HZ] [--block N] [--accumulate] [--tail SECONDS]"
    " [IN.mid] OUT.wav\n"
    "\n"
    "Plays IN.mid (a Standard MIDI File of type 0 or 1), or a built-in demo phrase without it,\n"
    "through a VST 2.x plug-in offline and writes a stereo 32-bit float WAV file.\n"
    "\n"
    "  --plugin SO       the plug-in shared object (default: the built Vorlane Piano)\n"
    "  --rate HZ         sample rate, a whole number from 1000 to 768000 (default 44100)\n"
    "  --block N         block size in frames, 1 to 65536 (default 512)\n"
    "  --accumulate      call the plug-in's accumulating process instead of processReplacing\n"
    "  --tail SECONDS    time rendered after the last event, 0 or more (default 2)\n"
    "  --help            this text\n";

// The usage text and the error messages in parseOptions spell these limits out as plain text, so a
// changed limit has to be changed there too.
constexpr double minRate = 1000.0, maxRate = 768000.0;
constexpr long maxBlock = 65536;

// The settings of one run, starting from the defaults that the usage text quotes. parseOptions
// overwrites only what the command line names.
struct Options
{
    std::string plugin = VORLANE_DEFAULT_PLUGIN;
    double rate = 44100.0;
    int block = 512;
    bool accumulate = false;
    double tail = 2.0;
    std::string midiPath;   // empty: the demo phrase
    std::string outPath;
};

// Hands the exit code back so that callers can report and leave in one statement. 1 is for a
// failed run; main passes 2 for a bad command line.
int failWith (const std::string& message, int code = 1)
{
    std::fprintf (stderr, "vorlane-render: %s\n", message.c_str());
    return code;
}

// Accepts the text only if strtod consumes all of it and the result is finite, so "44100x", "inf"
// and "nan" all fail. Range and whole-number checks are left to the caller.
bool parseNumber (const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtod (text.c_str(), &end);
    return end != nullptr && *end == '\0' && std::isfinite (value);
}

/** Returns an empty string on success, otherwise the reason. */
std::string parseOptions (int argc, char** argv, Options& options, bool& helpAsked)
{
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Takes the argument after the option and moves i past it, so the loop does not see it
        // again as an option or a file name. Returns false, leaving out untouched, when the option
        // is the last argument.
        auto value = [&] (std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        double number = 0.0;
        if (arg == "--help" || arg == "-h")
        {
            // Help ends parsing at once: whatever follows it is not checked, but a bad option
            // before it has already returned its error.
            helpAsked = true;
            return {};
        }
        else if (arg == "--accumulate")
            options.accumulate = true;
        else if (arg == "--plugin")
        {
            if (! value (options.plugin) || options.plugin.empty())
                return "--plugin needs a shared object";
        }
        else if (arg == "--rate")
        {
            if (! value (text) || ! parseNumber (text, number) || number < minRate || number > maxRate
                || number != std::floor (number))
                return "--rate needs a whole number of Hz from 1000 to 768000, not '" + text + "'";
            options.rate = number;
        }
        else if (arg == "--block")
        {
            if (! value (text) || ! parseNumber (text, number) || number < 1 || number > maxBlock
                || number != std::floor (number))
                return "--block needs a whole number of frames from 1 to 65536, not '" + text + "'";
            // The checks above leave a whole number from 1 to 65536, so the conversion to int
            // loses nothing.
            options.block = static_cast<int> (number);
        }
        else if (arg == "--tail")
        {
            if (! value (text) || ! parseNumber (text, number) || number < 0.0)
                return "--tail needs a number of seconds, 0 or more, not '" + text + "'";
            options.tail = number;
        }
        else if (arg.size() > 1 && arg[0] == '-')
            return "unknown option '" + arg + "' (see --help)";
        else
            positional.push_back (arg);
    }
    if (positional.empty())
        return "no output file given (see --help)";
    if (positional.size() > 2)
        return "too many arguments (see --help)";
    // The output is the last file name, so a single name is the output and the demo phrase is
    // played; with two, the first is the MIDI file.
    options.outPath = positional.back();
    if (positional.size() == 2)
        options.midiPath = positional.front();
    return {};
}

/** A progress line on a terminal, only once a render has run for a second. */
class ProgressLine
{
public:
    ProgressLine() : enabled (::isatty (STDERR_FILENO) == 1), started (Clock::now()), lastShown (started) {}

    void update (int64_t done, int64_t total, double rate)
    {
        const auto now = Clock::now();
        // Silent when stderr is not a terminal, during the first second, and within 100 ms of the
        // last update, so small blocks do not flood the terminal.
        if (! enabled || now - started < std::chrono::seconds (1) || now - lastShown < std::chrono::milliseconds (100))
            return;
        lastShown = now;
        shown = true;
        // The carriage return makes each update overwrite the one before. With 220500 of 882000
        // frames done at 44100 Hz the line reads 25% (5.0 of 20.0 s).
        std::fprintf (stderr, "\rvorlane-render: %3d%% (%.1f of %.1f s)",
                      static_cast<int> (100 * done / std::max<int64_t> (1, total)),
                      static_cast<double> (done) / rate, static_cast<double> (total) / rate);
        std::fflush (stderr);
    }

    void finish()
    {
        // The progress line has no line break of its own; one is added only if something was
        // shown. Clearing the flag makes a second call do nothing.
        if (shown)
            std::fputc ('\n', stderr);
        shown = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool enabled;
    bool shown = false;
    // started must stay declared before lastShown, because members are initialised in this order
    // and lastShown copies it.
    Clock::time_point started, lastShown;
};

// Carries out one render: get the sequence, check its length, load the plug-in, check its mode,
// then write the file. The output is opened only after those checks, so a failure in them returns
// before the file is touched.
int run (const Options& options)
{
    MidiSequence sequence;
    std::string error;
    if (options.midiPath.empty())
        sequence = makeDemoPhrase (options.rate);
    else if (! MidiSequence::readMidiFile (options.midiPath, options.rate, sequence, error))
        return failWith (error);

    // The length is worked out in floating point first, because a huge --tail value could exceed
    // int64_t when renderLength rounds it.
    const double frames = static_cast<double> (sequence.getEndFrame()) + options.tail * options.rate;
    if (frames > static_cast<double> (WavFileWriter::maxFrames (2)))
        return failWith ("the render would be too long for a WAV file");
    const int64_t totalFrames = OfflineRenderer::renderLength (sequence, options.tail, options.rate);

    VstPluginHost::Settings settings;
    settings.sampleRate = options.rate;
    settings.maxBlockSize = options.block;
    std::unique_ptr<VstPluginHost> host = VstPluginHost::load (options.plugin, settings, error);
    if (host == nullptr)
        return failWith (error);
    if (host->getNumOutputs() < 1)
        return failWith ("'" + options.plugin + "' has no audio outputs");
    const auto mode = options.accumulate ? VstPluginHost::ProcessMode::accumulating
                                         : VstPluginHost::ProcessMode::replacing;
    // The chosen mode is checked here, so that the user gets a specific message rather than the
    // plain false that render returns.
    if (! options.accumulate && ! host->canProcessReplacing())
        return failWith ("'" + options.plugin + "' cannot process replacing (try --accumulate)");
    if (options.accumulate && host->getEffect()->process == nullptr)
        return failWith ("'" + options.plugin + "' has no accumulating process");

    WavFileWriter writer;
    if (! writer.open (options.outPath, static_cast<int> (options.rate), 2, error))
        return failWith (error);

    ProgressLine progress;
    // The sink passes error to the writer, and its false result stops the render.
    const bool rendered = OfflineRenderer (*host).render (
        sequence, totalFrames, mode,
        [&] (const float* const* stereo, int numFrames) { return writer.write (stereo, numFrames, error); },
        [&] (int64_t done, int64_t total) { progress.update (done, total, options.rate); });
    // Ends the progress line before any error message, so that the message starts on a line of its
    // own.
    progress.finish();
    // With no reason in error, a general message is given instead.
    if (! rendered)
        return failWith (error.empty() ? std::string ("rendering failed") : error);
    // Closing can fail as well, and the run counts as successful only once it has worked.
    if (! writer.close (error))
        return failWith (error);
    host.reset();   // the plug-in stops and unloads before the process ends
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    bool helpAsked = false;
    const std::string problem = parseOptions (argc, argv, options, helpAsked);
    // Help is tested before the problem text because parseOptions returns an empty string for it,
    // which would otherwise lead on to a render.
    if (helpAsked)
    {
        std::fputs (usage, stdout);
        return 0;
    }
    if (! problem.empty())
        return failWith (problem, 2);
    return run (options);
}
