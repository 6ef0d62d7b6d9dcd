// Our host and our declarations of the binary interface against plug-ins built by others:
// Debian's LSP effects (entry VSTPluginMain only) and DPF's small synth Kars (entry main only).
#include "host/HostTestSupport.h"
#include "host/VstPluginHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include <dlfcn.h>

namespace
{
const std::string lspDir = "/usr/lib/vst/lsp-plugins/";
const std::string karsPath = "/usr/lib/vst/Kars-vst.so";

VstPluginHost::Settings settingsAt (double rate, int block)
{
    VstPluginHost::Settings s;
    s.sampleRate = rate;
    s.maxBlockSize = block;
    return s;
}

/** Loads an LSP plug-in through the host, first keeping its code mapped for the whole run:
    LSP's libraries free nothing of what their static set-up allocates when unloaded, which the
    leak checker of the sanitizer build would report against us once their data is unmapped. */
std::unique_ptr<VstPluginHost> loadLsp (const std::string& path, const VstPluginHost::Settings& settings,
                                        std::string& error)
{
    // The small per-plug-in objects load the one shared LSP library, and unload it again.
    for (const auto& entry : std::filesystem::directory_iterator (lspDir))
        if (entry.path().filename().string().rfind ("lsp-plugins-vst2-", 0) == 0)
            ::dlopen (entry.path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ::dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    return VstPluginHost::load (path, settings, error);
}

bool isSaneName (const std::string& text)
{
    return ! text.empty() && text.size() <= 64
        && std::all_of (text.begin(), text.end(), [] (unsigned char c) { return std::isprint (c) != 0; });
}

TimedMidiEvent note (int64_t frame, bool on, uint8_t key, uint8_t velocity)
{
    TimedMidiEvent e;
    e.frame = frame;
    e.bytes[0] = on ? 0x90 : 0x80;
    e.bytes[1] = key;
    e.bytes[2] = velocity;
    e.size = 3;
    return e;
}
} // namespace

TEST (ThirdPartyPlugins, lspEffectsLoadWithSaneRecordsNamesAndParameters)
{
    struct Case { const char* file; int inputs, outputs; };
    const Case cases[] = {
        { "comp-delay-mono.so", 1, 1 },
        { "comp-delay-stereo.so", 2, 2 },
        { "limiter-stereo.so", 2, 2 },
        { "compressor-stereo.so", 2, 2 },
        { "gate-mono.so", 1, 1 },
        { "para-equalizer-x16-stereo.so", 2, 2 },
        { "graph-equalizer-x16-mono.so", 1, 1 },
    };
    for (const auto& c : cases)
    {
        const std::string path = lspDir + c.file;
        SCOPED_TRACE (path);
        ASSERT_TRUE (std::filesystem::exists (path)) << "lsp-plugins-vst is not installed";
        std::string error;
        auto host = loadLsp (path, settingsAt (48000.0, 512), error);
        ASSERT_NE (host, nullptr) << error;

        const vst::AEffect* effect = host->getEffect();
        EXPECT_EQ (effect->magic, vst::effectMagic);
        EXPECT_EQ (effect->numInputs, c.inputs);
        EXPECT_EQ (effect->numOutputs, c.outputs);
        EXPECT_TRUE (host->canProcessReplacing());
        EXPECT_NE (effect->uniqueID, 0);

        EXPECT_TRUE (isSaneName (host->askString (vst::effGetEffectName, 0, vst::kVstMaxEffectNameLen).text));
        EXPECT_TRUE (isSaneName (host->askString (vst::effGetVendorString, 0, vst::kVstMaxVendorStrLen).text));

        ASSERT_GT (host->getNumParameters(), 0);
        ASSERT_EQ (host->getParametersAtLoad().size(), static_cast<size_t> (host->getNumParameters()));
        for (const auto& p : host->getParametersAtLoad())
        {
            EXPECT_TRUE (isSaneName (p.name)) << "'" << p.name << "'";
            EXPECT_TRUE (p.value >= 0.0f && p.value <= 1.0f) << p.name << " = " << p.value;
        }

        // A second of a test tone through the effect's default settings stays finite.
        constexpr int frames = 48000;
        std::vector<std::vector<float>> in (static_cast<size_t> (c.inputs), std::vector<float> (frames));
        std::vector<std::vector<float>> out (static_cast<size_t> (c.outputs), std::vector<float> (frames, 0.0f));
        std::vector<const float*> ins;
        std::vector<float*> outs;
        for (auto& ch : in)
        {
            for (int i = 0; i < frames; ++i)
                ch[static_cast<size_t> (i)] = 0.5f * std::sin (0.0575f * static_cast<float> (i));
            ins.push_back (ch.data());
        }
        for (auto& ch : out)
            outs.push_back (ch.data());
        ASSERT_TRUE (host->render (outs.data(), frames, {}, VstPluginHost::ProcessMode::replacing, ins.data()));
        for (const auto& ch : out)
            EXPECT_TRUE (std::all_of (ch.begin(), ch.end(), [] (float v) { return std::isfinite (v); }));
    }
}

TEST (ThirdPartyPlugins, lspDelayCompensatorDelaysByTheSamplesItShows)
{
    const std::string path = lspDir + "comp-delay-stereo.so";
    ASSERT_TRUE (std::filesystem::exists (path)) << "lsp-plugins-vst is not installed";
    std::string error;
    auto host = loadLsp (path, settingsAt (48000.0, 256), error);
    ASSERT_NE (host, nullptr) << error;

    // Parameter 3 is the delay in samples (mode "Samples", the default); wet 0 dB, dry off.
    ASSERT_EQ (host->getParameterName (3), "samp");
    host->setParameter (3, 0.0137f);
    const std::string shown = host->getParameterDisplay (3);
    const int delay = std::atoi (shown.c_str());
    ASSERT_EQ (delay, 137) << "shown as '" << shown << "'";

    // A different signal on each channel, so that a swap or a mix would show.
    constexpr int frames = 4000;
    std::vector<float> inL (frames), inR (frames), outL (frames, 7.0f), outR (frames, 7.0f);
    for (int i = 0; i < frames; ++i)
    {
        inL[static_cast<size_t> (i)] = std::sin (0.05f * static_cast<float> (i));
        inR[static_cast<size_t> (i)] = static_cast<float> (i % 173) / 173.0f - 0.5f;
    }
    const float* inputs[] = { inL.data(), inR.data() };
    float* outputs[] = { outL.data(), outR.data() };
    ASSERT_TRUE (host->render (outputs, frames, {}, VstPluginHost::ProcessMode::replacing, inputs));

    for (int i = 0; i < frames; ++i)
    {
        const size_t at = static_cast<size_t> (i);
        const float wantL = i < delay ? 0.0f : inL[at - static_cast<size_t> (delay)];
        const float wantR = i < delay ? 0.0f : inR[at - static_cast<size_t> (delay)];
        ASSERT_NEAR (outL[at], wantL, 1.0e-5f) << "left at frame " << i;
        ASSERT_NEAR (outR[at], wantR, 1.0e-5f) << "right at frame " << i;
    }
}

TEST (ThirdPartyPlugins, karsPlaysANoteThroughTheEventPathSampleExactly)
{
    ASSERT_TRUE (std::filesystem::exists (karsPath)) << "dpf-plugins-vst is not installed";
    std::string error;
    auto host = VstPluginHost::load (karsPath, settingsAt (48000.0, 256), error);
    ASSERT_NE (host, nullptr) << error;
    ASSERT_EQ (host->getNumOutputs(), 1);
    EXPECT_NE (host->getEffect()->flags & vst::effFlagsIsSynth, 0);

    constexpr int frames = 48000 * 2;
    std::vector<float> silent (frames, 5.0f);
    float* silentOut[] = { silent.data() };
    ASSERT_TRUE (host->render (silentOut, 12000, {}, VstPluginHost::ProcessMode::replacing));
    EXPECT_EQ (hosttest::peak (silent.data(), 12000), 0.0f) << "no MIDI, no sound";

    // The note-on lands inside a block (777 = 3 * 256 + 9); the note-off half a second later.
    constexpr int onset = 777, release = 777 + 24000;
    std::vector<float> out (frames, 5.0f);
    float* outputs[] = { out.data() };
    const std::vector<TimedMidiEvent> events = { note (onset, true, 69, 100), note (release, false, 69, 0) };
    ASSERT_TRUE (host->render (outputs, frames, events, VstPluginHost::ProcessMode::replacing));

    EXPECT_EQ (hosttest::peak (out.data(), onset), 0.0f) << "silent up to the note-on's frame";
    EXPECT_NE (out[onset], 0.0f) << "sounding from the note-on's frame";
    EXPECT_GT (hosttest::rms (out.data() + onset, 4800), 0.05) << "audible while held";
    EXPECT_GT (hosttest::rms (out.data() + release - 4800, 4800), 0.01) << "still sounding before the note-off";
    const int afterRelease = release + 4800;   // the release is 10 ms at the default setting
    EXPECT_EQ (hosttest::peak (out.data() + afterRelease, frames - afterRelease), 0.0f)
        << "silent after the note-off and its release";
}
