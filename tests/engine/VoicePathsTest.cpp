// Every voice path renders the bench's busy phrase to the same bits, under the flush-to-zero
// mode the wrapper sets for every block, at three rates (one tick of the file per frame).
#include "OrganFixture.h"

#include <algorithm>
#include <cstdint>

namespace
{
/** Notes of busy.mid as (frame, message), one tick per frame. */
std::vector<std::pair<int, juce::MidiMessage>> busyPhrase()
{
    // An unreadable file gives an empty list, which the test below stops on before it renders
    // anything.
    juce::FileInputStream in (juce::File (VORLANE_SCENARIO_DIR "/busy.mid"));
    juce::MidiFile file;
    std::vector<std::pair<int, juce::MidiMessage>> events;
    if (! in.openedOk() || ! file.readFrom (in))
        return events;
    // Timestamps stay in ticks, since nothing converts them to seconds, so tick 1000 becomes frame
    // 1000. Pitch wheel, pressure and meta events are left out.
    for (int t = 0; t < file.getNumTracks(); ++t)
        for (const auto* e : *file.getTrack (t))
            if (e->message.isNoteOnOrOff() || e->message.isController())
                events.emplace_back (static_cast<int> (e->message.getTimeStamp()), e->message);
    // The tracks were appended one after another, so they are merged by time here. The sort must
    // be stable: events on the same tick keep their order, which can decide how a note sounds.
    std::stable_sort (events.begin(), events.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    return events;
}

std::uint64_t renderOnPath (VoiceRenderPath path, double rate, const std::vector<std::pair<int, juce::MidiMessage>>& events)
{
    float peak = 0.0f;
    forceVoiceRenderPath (path);
    std::uint64_t hash = 14695981039346656037ull;
    // A fresh thread makes the noise start from the same point in each rendering; without it two
    // paths would differ even if their arithmetic agreed.
    onFreshThread ([&]
    {
        // The flush-to-zero mode belongs to the thread, so it has to be set inside the lambda.
        const juce::ScopedNoDenormals noDenormals;
        OrganDriver d;
        d.prepare (rate, 512);
        size_t next = 0;
        // The length is in frames whatever the rate: 529200 frames round up to 1034 blocks, about
        // 12 s at 44.1 kHz and 5.5 s at 96 kHz.
        for (int start = 0; start < 12 * 44100; start += 512)
        {
            // The index carries over between blocks. An event at frame 1000 waits for the block
            // starting at 512 and gets offset 488.
            for (; next < events.size() && events[next].first < start + 512; ++next)
                d.midi.addEvent (events[next].second, events[next].first - start);
            d.block (512);
            for (int i = 0; i < 512; ++i)
                for (int ch = 0; ch < 2; ++ch)
                {
                    std::uint32_t bits;
                    const float x = d.output.getSample (ch, i);
                    peak = std::max (peak, std::abs (x));
                    std::memcpy (&bits, &x, sizeof (bits));
                    // Hashing the bit pattern, low byte first, tells 0.0 from -0.0, which a float
                    // comparison would not.
                    for (int b = 0; b < 4; ++b)
                        hash = (hash ^ ((bits >> (8 * b)) & 0xffu)) * 1099511628211ull;
                }
        }
    });
    forceVoiceRenderPath (VoiceRenderPath::automatic);
    // Silent renderings would have equal hashes too, so a minimum peak is required.
    EXPECT_GT (peak, 0.05f) << "the phrase sounds";
    return hash;
}
} // namespace

TEST (VoicePaths, theBusyPhraseIsTheSameBitsOnEveryPath)
{
    const auto events = busyPhrase();
    ASSERT_GT (events.size(), 100u) << "busy.mid was not read";
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const std::uint64_t scalar = renderOnPath (VoiceRenderPath::scalar, rate, events);
        EXPECT_EQ (renderOnPath (VoiceRenderPath::sse2, rate, events), scalar) << "SSE2 lanes";
        if (voiceLanePathSupported (VoiceRenderPath::avx))
        {
            EXPECT_EQ (renderOnPath (VoiceRenderPath::avx, rate, events), scalar) << "AVX lanes";
        }
    }
}

TEST (VoicePaths, aForcedPathResolvesToOneTheCpuHas)
{
    forceVoiceRenderPath (VoiceRenderPath::scalar);
    EXPECT_EQ (currentVoiceRenderPath(), VoiceRenderPath::scalar);
    forceVoiceRenderPath (VoiceRenderPath::sse2);
    EXPECT_EQ (currentVoiceRenderPath(), VoiceRenderPath::sse2);
    forceVoiceRenderPath (VoiceRenderPath::avx);
    EXPECT_EQ (currentVoiceRenderPath(), voiceLanePathSupported (VoiceRenderPath::avx) ? VoiceRenderPath::avx : VoiceRenderPath::sse2);
    // Automatic comes last, which also leaves the default path in force for later tests.
    forceVoiceRenderPath (VoiceRenderPath::automatic);
    EXPECT_NE (currentVoiceRenderPath(), VoiceRenderPath::scalar) << "the default renders in lanes";
}
