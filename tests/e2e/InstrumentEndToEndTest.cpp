// The built instrument through our host and the binary interface: identity as a host sees it,
// pitch, both channels alike, releases that die away, the pedal, and the accumulating process.
#include "host/VstPluginHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

namespace
{
    // Shared by the host settings, the conversions from seconds to frames and the Goertzel
    // coefficient, so these cannot drift apart.
    constexpr double rate = 44100.0;

    // A failed load is recorded and null is returned, so callers must check the result. It uses
    // EXPECT because gtest's fatal ASSERT macros need a function that returns void.
    std::unique_ptr<VstPluginHost> loadInstrument (int block = 512)
    {
        VstPluginHost::Settings settings;
        settings.sampleRate = rate;
        settings.maxBlockSize = block;
        std::string error;
        auto host = VstPluginHost::load (VORLANE_PLUGIN_PATH, settings, error);
        EXPECT_NE (host, nullptr) << error;
        return host;
    }

    TimedMidiEvent midi (int64_t frame, uint8_t status, uint8_t d1, uint8_t d2)
    {
        return TimedMidiEvent::message (frame, status, d1, d2);
    }

    struct Stereo { std::vector<float> left, right; };

    /** Renders frames of the given events in a fresh instance, on a fresh thread: the
        instrument's noise source keeps one generator per thread, so two renders compared sample
        for sample must each start one. */
    Stereo render (int64_t frames, const std::vector<TimedMidiEvent>& events,
                   VstPluginHost::ProcessMode mode = VstPluginHost::ProcessMode::replacing, float prefill = 0.0f)
    {
        // Both channels start at prefill, which shows through in accumulating mode. If the load
        // fails, they keep that value.
        Stereo out { std::vector<float> ((size_t) frames, prefill), std::vector<float> ((size_t) frames, prefill) };
        std::thread worker ([&]
        {
            auto host = loadInstrument();
            if (host == nullptr)
                return;
            float* outputs[] = { out.left.data(), out.right.data() };
            EXPECT_TRUE (host->render (outputs, frames, events, mode));
        });
        // The worker writes into out and reads events by reference, so it must finish before this
        // function returns.
        worker.join();
        return out;
    }

    // Tapers the span to zero at both ends, which keeps a strong partial from leaking across the
    // spectrum and pulling the peak search off. The weight is 0 at i = 0 and about 1 in the
    // middle. n must be at least 2, because the formula divides by n - 1.
    std::vector<double> hannWindowed (const float* x, int n)
    {
        std::vector<double> w ((size_t) n);
        for (int i = 0; i < n; ++i)
            w[(size_t) i] = x[i] * (0.5 - 0.5 * std::cos (2.0 * M_PI * i / (n - 1)));
        return w;
    }

    /** Magnitude at hz (Goertzel over the whole span). */
    double magnitudeAt (const std::vector<double>& x, double hz)
    {
        // The recurrence below is a resonator tuned to hz, and this coefficient is all that
        // depends on the frequency.
        const double c = 2.0 * std::cos (2.0 * M_PI * hz / rate);
        double s1 = 0.0, s2 = 0.0;
        for (double v : x)
        {
            const double s0 = v + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        // The last two states are enough for the magnitude, with no need for the phase. It is not
        // divided by the length, so values compare only within the same span.
        return std::sqrt (s1 * s1 + s2 * s2 - c * s1 * s2);
    }

    // Makes one full pass over the span for each candidate, so the cost grows with the range
    // divided by the step, and the answer is no finer than stepHz.
    double strongestFrequency (const std::vector<double>& x, double fromHz, double toHz, double stepHz)
    {
        // Starting below any magnitude lets the first candidate win even on a silent span; on a
        // tie the lower frequency stays.
        double best = fromHz, bestMagnitude = -1.0;
        for (double hz = fromHz; hz <= toHz; hz += stepHz)
        {
            const double m = magnitudeAt (x, hz);
            if (m > bestMagnitude)
            {
                bestMagnitude = m;
                best = hz;
            }
        }
        return best;
    }

    // The end is clamped to the buffer, and an empty range gives 0.
    float peak (const std::vector<float>& x, size_t from, size_t to)
    {
        float p = 0.0f;
        for (size_t i = from; i < to && i < x.size(); ++i)
            p = std::max (p, std::abs (x[i]));
        return p;
    }

    // Unlike peak, this does not clamp: to must be greater than from and no larger than the
    // buffer.
    double rms (const std::vector<float>& x, size_t from, size_t to)
    {
        double sum = 0.0;
        for (size_t i = from; i < to; ++i)
            sum += (double) x[i] * x[i];
        return std::sqrt (sum / (double) (to - from));
    }
}

TEST (InstrumentEndToEnd, identityAsTheHostSeesIt)
{
    auto host = loadInstrument();
    ASSERT_NE (host, nullptr);
    const vst::AEffect& e = *host->getEffect();

    // 0x131 is 0x100 + 0x20 + 0x10 + 0x1: synth, program chunks, replacing and editor.
    EXPECT_EQ (e.flags, 0x131) << "editor, replacing, program chunks, synth";
    EXPECT_EQ (e.numParams, 27);
    EXPECT_EQ (e.numPrograms, 0);
    EXPECT_EQ (e.numInputs, 2);
    EXPECT_EQ (e.numOutputs, 2);
    EXPECT_EQ (e.initialDelay, 0);
    EXPECT_EQ (e.version, 1);
    EXPECT_EQ (e.uniqueID, 0x524E5132) << "RNQ2";
    EXPECT_TRUE (host->hasAskedForMidi());

    for (int32_t opcode : { vst::effGetEffectName, vst::effGetProductString })
    {
        const auto name = host->askString (opcode, 0, 64);
        EXPECT_EQ (name.text, "Vorlane Piano") << opcode;
        EXPECT_TRUE (name.withinLength) << opcode;
    }
    EXPECT_EQ (host->askString (vst::effGetVendorString, 0, 64).text, "Halvorsk Music");
    EXPECT_EQ (host->dispatch (vst::effGetVendorVersion), 1000);
    EXPECT_EQ (host->dispatch (vst::effGetPlugCategory), vst::kPlugCategSynth);
    EXPECT_EQ (host->dispatch (vst::effKeysRequired), 0);
    EXPECT_EQ (host->dispatch (vst::effGetVstVersion), 2300);

    // By VST convention 1 means yes, -1 no and 0 don't know. Matching is exact in case and
    // spelling: a capital R turns the 1 of receiveVstEvents into 0, and the plural
    // sendVstMidiEvents gets 0 where the singular gets -1.
    struct CanDo { const char* text; intptr_t answer; };
    const CanDo canDos[] = {
        { "receiveVstEvents", 1 }, { "receiveVstMidiEvents", 1 }, { "sendVstEvents", -1 },
        { "sendVstMidiEvent", -1 }, { "receiveVstTimeInfo", 1 }, { "conformsToWindowRules", 1 },
        { "sendVstMidiEvents", 0 }, { "ReceiveVstEvents", 0 }, { "", 0 },
    };
    for (const auto& c : canDos)
    {
        // The opcode's pointer argument is not const, so the text is copied, with its terminator,
        // into a writable buffer.
        std::vector<char> text (c.text, c.text + std::strlen (c.text) + 1);
        EXPECT_EQ (host->dispatch (vst::effCanDo, 0, 0, text.data()), c.answer) << '"' << c.text << '"';
    }

    // A chunk with three programs: the record keeps the counts it was built with.
    std::vector<uint8_t> chunk = { 3, 0, 0, 0 };
    // After the little-endian count of 3, each program is its name with a terminator, a 32-bit
    // size and the values. The size 4 is the bytes of one float, and 00 00 00 3f is 0.5 in
    // little-endian order. The chunk comes to 4 + 12 + 12 + 14 = 42 bytes.
    for (const char* name : { "One", "Two", "Three" })
    {
        chunk.insert (chunk.end(), name, name + std::strlen (name) + 1);
        chunk.insert (chunk.end(), { 4, 0, 0, 0, 0, 0, 0, 0x3f });   // one value, 0.5
    }
    host->setChunk (chunk);
    EXPECT_EQ (host->getEffect()->numPrograms, 0);
    EXPECT_EQ (host->getEffect()->numParams, 27);
    const auto saved = host->getChunk();
    EXPECT_EQ (saved, chunk) << "no program is current, so the loaded list is saved back as it came";
}

TEST (InstrumentEndToEnd, aHeldNote69SoundsAt440HzOnBothChannelsAlike)
{
    // The 1.5 s leave room for the analysis span, which runs from 0.25 s to 1.25 s.
    const auto out = render ((int64_t) (1.5 * rate), { midi (0, 0x90, 69, 100) });

    EXPECT_EQ (out.left, out.right) << "the two channels carry one mono signal";
    EXPECT_GT (peak (out.left, 0, out.left.size()), 0.01f);

    // One second from 0.25 s on, past the thump; the strongest component is the fundamental.
    const auto span = hannWindowed (out.left.data() + (size_t) (0.25 * rate), (int) rate);
    // A Hann-windowed second has a main lobe about 4 Hz wide, so 1 Hz steps cannot pass over a
    // partial. The second search then needs about 200 candidates around the winner instead of
    // 95,000 over the whole range.
    const double coarse = strongestFrequency (span, 100.0, 2000.0, 1.0);
    const double fine = strongestFrequency (span, coarse - 2.0, coarse + 2.0, 0.02);
    EXPECT_NEAR (fine, 440.0, 1.0);
}

TEST (InstrumentEndToEnd, aReleasedNoteDiesAwayAndThePedalLengthensIt)
{
    const int64_t offFrame = (int64_t) (0.5 * rate);
    const int64_t frames = (int64_t) (4.0 * rate);
    const auto dry = render (frames, { midi (0, 0x90, 69, 100), midi (offFrame, 0x80, 69, 0) });
    // The pedal event comes before the note at the same frame, and no pedal-up follows, so the
    // note-off arrives with the pedal still down.
    const auto pedal = render (frames, { midi (0, 0xb0, 64, 127), midi (0, 0x90, 69, 100), midi (offFrame, 0x80, 69, 0) });

    const size_t off = (size_t) offFrame;
    // 4410 frames; the windows below are counted in these from the note-off at frame 22050.
    const size_t tenth = (size_t) (0.1 * rate);
    EXPECT_GT (peak (dry.left, off - tenth, off), 0.01f) << "sounding before the note-off";
    EXPECT_LT (peak (dry.left, off + 3 * tenth, dry.left.size()), 1e-4f) << "quiet within 0.3 s of the release";
    // Covers the last second, from 3 s to 4 s, with a bound a hundred times tighter than the one
    // above.
    EXPECT_LT (peak (dry.left, dry.left.size() - 10 * tenth, dry.left.size()), 1e-6f) << "silent at the end";

    // Pedal down: release about 1.66 s for note 69 instead of 0.1 s.
    EXPECT_GT (rms (pedal.left, off + 2 * tenth, off + 6 * tenth), 100.0 * (rms (dry.left, off + 2 * tenth, off + 6 * tenth) + 1e-9));
    // The long release ends near 0.5 + 1.66 = 2.16 s, well before this window opens at 3.5 s.
    EXPECT_LT (peak (pedal.left, pedal.left.size() - 5 * tenth, pedal.left.size()), 1e-4f) << "the long release ends too";
    EXPECT_EQ (pedal.left, pedal.right);
}

TEST (InstrumentEndToEnd, processAddsToWhatTheHostLeftInTheOutputs)
{
    const int64_t frames = 8192;
    // Frame 3000 is 440 frames into a 512-frame block, so the second note starts inside a block
    // and not at its edge.
    const std::vector<TimedMidiEvent> events = { midi (0, 0x90, 60, 100), midi (3000, 0x90, 64, 90) };
    const auto replaced = render (frames, events);
    // 0.25 is exact in binary, so the prefill itself brings no rounding error.
    const auto added = render (frames, events, VstPluginHost::ProcessMode::accumulating, 0.25f);

    ASSERT_EQ (added.left.size(), replaced.left.size());
    for (size_t i = 0; i < replaced.left.size(); ++i)
    {
        // Exact equality needs the finished sample added to the output once. Adding the two notes
        // one after the other onto 0.25 could round differently. ASSERT stops at the first frame
        // that differs instead of reporting thousands.
        ASSERT_EQ (added.left[i], 0.25f + replaced.left[i]) << "frame " << i;
        ASSERT_EQ (added.right[i], 0.25f + replaced.right[i]) << "frame " << i;
    }
}
