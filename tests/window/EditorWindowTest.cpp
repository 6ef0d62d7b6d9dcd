// The instrument's editor in a real X11 window of our host, under a virtual display: the host
// opens it from its X11 thread, xdotool plays its keyboard while an audio thread renders, and
// the test listens to the sound and looks at the screen.
#include "window/HostX11Thread.h"
#include "window/PacedRenderer.h"
#include "window/Screenshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{
constexpr uint32_t backgroundColour = 0xff87ceeb;
constexpr uint32_t bandColour = 0xff67bedb;
constexpr uint32_t lightEdgeColour = 0xff97eefb;   // also the title's text
constexpr uint32_t darkEdgeColour = 0xff000000;
constexpr uint32_t whiteKeyColour = 0xfffffff0;
constexpr uint32_t pressedWhiteKeyColour = 0xffdcdcc8;
constexpr uint32_t blackKeyHighlight = 0xffa0a0a0;
constexpr uint32_t pressedBlackKeyHighlight = 0xff808080;

constexpr int editorWidth = 660, editorHeight = 155;

//==============================================================================
// The editor's keyboard: 87 keys from note 24 at (10, 65), 640 by 80, 51 white keys.
constexpr int keyboardX = 10, keyboardY = 65;
constexpr int firstNote = 24, numKeys = 87;
constexpr double whiteWidth = 640.0 / 51.0;

bool isWhite (int key)
{
    const int r = key % 12;
    return r == 0 || r == 2 || r == 4 || r == 5 || r == 7 || r == 9 || r == 11;
}

/** Where a key shows its state on screen, in editor pixels: a white key in the middle of its
    lower part, a black key inside its highlight; the body of a black key beside that. */
struct KeyProbe { int x, y; int bodyX; };

KeyProbe probeFor (int note)
{
    const int key = note - firstNote;
    int whiteIndex = 0;
    for (int k = 0; k < key; ++k)
        if (isWhite (k))
            ++whiteIndex;

    if (isWhite (key))
    {
        const int x = static_cast<int> ((whiteIndex + 0.5) * whiteWidth);
        return { keyboardX + x, keyboardY + 65, -1 };
    }
    // A black key is centred on the boundary after the white keys before it; its highlight
    // spans a quarter white key either side of that when released, its body an eighth more.
    const double boundary = whiteIndex * whiteWidth;
    const int highlightX = static_cast<int> (std::floor (boundary - 0.5));
    const int bodyX = static_cast<int> (std::ceil (boundary + whiteWidth / 8.0));
    return { keyboardX + highlightX, keyboardY + 30, keyboardX + bodyX };
}

enum class KeyLook { released, pressed, other };

KeyLook lookOf (const Screenshot& shot, int note)
{
    const auto probe = probeFor (note);
    const uint32_t colour = shot.at (probe.x, probe.y);
    const bool white = isWhite (note - firstNote);
    if (colour == (white ? whiteKeyColour : blackKeyHighlight))
        return KeyLook::released;
    if (colour == (white ? pressedWhiteKeyColour : pressedBlackKeyHighlight))
        return KeyLook::pressed;
    return KeyLook::other;
}

/** Notes whose keys do not look released. */
std::vector<int> keysNotReleased (const Screenshot& shot)
{
    std::vector<int> notes;
    for (int note = firstNote; note < firstNote + numKeys; ++note)
        if (lookOf (shot, note) != KeyLook::released)
            notes.push_back (note);
    return notes;
}

std::string describe (const std::vector<int>& notes)
{
    std::string text = "{";
    for (int n : notes)
        text += " " + std::to_string (n);
    return text + " }";
}

//==============================================================================
bool xdotool (const std::string& arguments)
{
    return std::system (("xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// Without --sync: that waits for a motion, and a move onto the pointer's own place (a second
// press at the same point) makes none, so it would wait out xdotool's own timeout. Ordering
// is kept without it, since the server handles each xdotool's requests before the next one's.
bool moveMouseTo (unsigned long window, int x, int y)
{
    return xdotool ("mousemove --window " + std::to_string (window) + " " + std::to_string (x) + " "
                    + std::to_string (y));
}

/** Captures the window until pred accepts the picture or the timeout passes; the last one. */
template <typename Predicate>
Screenshot captureUntil (unsigned long window, Predicate pred, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        auto shot = captureWindow (window);
        if (pred (shot) || std::chrono::steady_clock::now() >= deadline)
            return shot;
        std::this_thread::sleep_for (20ms);
    }
}

void save (const Screenshot& shot, const std::string& name)
{
    EXPECT_TRUE (shot.savePng (artefactPath (name))) << "could not write " << artefactPath (name);
}

/** Which of a note and its semitone neighbours sounds: the note's power over theirs. */
double pitchContrast (const std::vector<float>& samples, double sampleRate, int note)
{
    const double own = powerAt (samples, sampleRate, noteFrequency (note));
    const double below = powerAt (samples, sampleRate, noteFrequency (note) / std::pow (2.0, 1.0 / 12.0));
    const double above = powerAt (samples, sampleRate, noteFrequency (note) * std::pow (2.0, 1.0 / 12.0));
    return own / std::max (1e-30, std::max (below, above));
}

TimedMidiEvent midi (int64_t frame, uint8_t status, uint8_t data1, uint8_t data2)
{
    TimedMidiEvent event;
    event.frame = frame;
    event.bytes[0] = status;
    event.bytes[1] = data1;
    event.bytes[2] = data2;
    event.size = 3;
    return event;
}

bool showsPressed (const Screenshot& shot, const std::vector<int>& notes)
{
    return keysNotReleased (shot) == notes;
}

constexpr float soundThreshold = 1.0e-4f;   // far below a held note, far above silence
} // namespace

//==============================================================================
class EditorInWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        ASSERT_EQ (std::system ("command -v xdotool >/dev/null 2>&1"), 0) << "xdotool is needed";

        host = std::make_unique<HostX11Thread> (320, 200);
        ASSERT_TRUE (host->isReady()) << "no X display";
        ASSERT_TRUE (moveMouseTo (host->getWindow(), 5, 5));   // away from the keyboard
        loadPlugIn();
    }

    void TearDown() override
    {
        xdotool ("mouseup 1");
        renderer.reset();
        if (host != nullptr)
            host->closeEditor();
        plugin.reset();
        host.reset();
    }

    /** Loads on a thread of its own: the engine's random numbers are per thread and start
        from the same state on every new thread, so a plug-in loaded (and prepared) this way
        and rendered from a new thread can be compared sample by sample with another one. */
    static std::unique_ptr<VstPluginHost> loadOnNewThread (std::string& error)
    {
        std::unique_ptr<VstPluginHost> loaded;
        std::thread ([&]
        {
            VstPluginHost::Settings settings;
            settings.sampleRate = 44100.0;
            settings.maxBlockSize = 512;
            loaded = VstPluginHost::load (VORLANE_PLUGIN_PATH, settings, error);   // ends with mains on
        }).join();
        return loaded;
    }

    void loadPlugIn()
    {
        std::string error;
        plugin = loadOnNewThread (error);
        ASSERT_NE (plugin, nullptr) << error;
        renderer = std::make_unique<PacedRenderer> (*plugin);
    }

    void openEditor()
    {
        vst::ERect rect {};
        ASSERT_TRUE (host->openEditor (*plugin, rect));
        ASSERT_EQ (rect.right - rect.left, editorWidth);
        ASSERT_EQ (rect.bottom - rect.top, editorHeight);
    }

    /** Resumes again as hosts do after a suspend: mains off, mains on (render thread paused). */
    void suspendAndResume()
    {
        renderer->stop();
        plugin->setMainsOn (false);
        plugin->setMainsOn (true);
        renderer->start();
    }

    /** Moves to an editor point and presses the left button there (left held down). */
    void pressAt (int x, int y)
    {
        ASSERT_TRUE (moveMouseTo (host->getWindow(), x, y));
        ASSERT_TRUE (xdotool ("mousedown 1"));
    }

    void release() { ASSERT_TRUE (xdotool ("mouseup 1")); }

    std::unique_ptr<HostX11Thread> host;
    std::unique_ptr<VstPluginHost> plugin;
    std::unique_ptr<PacedRenderer> renderer;
};

//==============================================================================
TEST_F (EditorInWindow, opensInTheHostWindowAtItsSizeWithTitleBandAndKeys)
{
    openEditor();

    const auto children = host->childWindows();
    ASSERT_EQ (children.size(), 1u) << "the editor's window sits inside the host's";
    int width = 0, height = 0;
    host->getSize (children[0], width, height);
    EXPECT_EQ (width, editorWidth);
    EXPECT_EQ (height, editorHeight);

    // Painting is asynchronous: wait for the keys to be drawn.
    const auto shot = captureUntil (host->getWindow(),
                                    [] (const Screenshot& s) { return keysNotReleased (s).empty(); }, 2000ms);
    save (shot, "editor-opened.png");
    ASSERT_EQ (shot.width, editorWidth);
    ASSERT_EQ (shot.height, editorHeight);

    struct Pixel { int x, y; uint32_t colour; const char* why; };
    const Pixel pixels[] = {
        {   3,  30, backgroundColour, "background between the left edge and the title" },
        { 330,  50, backgroundColour, "background below the title" },
        { 652,  20, backgroundColour, "background right of the title" },
        { 500,  54, backgroundColour, "the last background row above the band" },
        { 330,  55, bandColour,       "the band's first row" },
        {   5, 100, bandColour,       "band left of the keyboard" },
        { 655, 100, bandColour,       "band right of the keyboard" },
        { 330,  60, bandColour,       "band above the keyboard" },
        { 330, 147, bandColour,       "band below the keyboard" },
        { 330,   2, lightEdgeColour,  "top edge" },
        { 658,   4, lightEdgeColour,  "top edge up to the last column but one" },
        {   1, 100, lightEdgeColour,  "left edge" },
        { 330, 152, darkEdgeColour,   "bottom edge" },
        {   1, 154, darkEdgeColour,   "bottom edge over the left edge" },
        { 659,  80, darkEdgeColour,   "right edge" },
        { 659,   2, darkEdgeColour,   "right edge over the top edge" },
    };
    for (const auto& p : pixels)
        EXPECT_EQ (colourText (shot.at (p.x, p.y)), colourText (p.colour)) << p.why << " at (" << p.x << ", " << p.y << ")";

    // The title: text in its own colour inside (5, 7, 640, 40), nowhere else in the band above
    // y = 55 but the edges, and only over the left part (the words are about 300 pixels wide).
    const int titlePixels = shot.count (lightEdgeColour, 5, 7, 645, 47);
    EXPECT_GT (titlePixels, 400) << "the title's letters";
    EXPECT_EQ (shot.count (lightEdgeColour, 2, 5, 659, 7), 0) << "nothing between the top edge and the title";
    EXPECT_EQ (shot.count (lightEdgeColour, 2, 47, 659, 55), 0) << "nothing below the title";
    EXPECT_EQ (shot.count (lightEdgeColour, 400, 5, 659, 55), 0) << "the title ends well before the right";
    EXPECT_GT (shot.count (lightEdgeColour, 5, 7, 60, 47), 0) << "the title starts at the left";

    // Every key drawn released where it should be; black keys have black bodies.
    EXPECT_EQ (describe (keysNotReleased (shot)), "{ }");
    for (int note = firstNote; note < firstNote + numKeys; ++note)
        if (! isWhite (note - firstNote))
        {
            const auto probe = probeFor (note);
            EXPECT_EQ (colourText (shot.at (probe.bodyX, probe.y)), colourText (darkEdgeColour))
                << "body of black key " << note;
        }

    EXPECT_GT (host->getIdleCalls(), 0);
}

//==============================================================================
TEST_F (EditorInWindow, aClickedKeySoundsAndShowsPressedWhileHeld)
{
    // Open before the first block: that block connects the keyboard.
    openEditor();
    renderer->start();
    ASSERT_TRUE (renderer->waitForFrames (renderer->framesFor (200ms), 2000ms));
    EXPECT_EQ (peakOf (renderer->copy (0, 0, renderer->getFramesRendered())), 0.0f) << "silent before any press";

    struct Case { int x, y; int note; const char* why; };
    const Case cases[] = {
        { 332, 70, 69, "the A of 440 Hz, a white key" },
        { 338, 30, 70, "the black key above it" },
        {  13, 53, 26, "just below the black keys' zone: the white key D" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        const int editorX = keyboardX + c.x, editorY = keyboardY + c.y;
        const std::string name = "editor-note-" + std::to_string (c.note);

        const int64_t beforePress = renderer->getFramesRendered();
        pressAt (editorX, editorY);

        const int64_t onset = renderer->waitForSound (beforePress, soundThreshold, 2000ms);
        ASSERT_GE (onset, 0) << "the press reaches the sound";
        const auto pressedShot = captureUntil (host->getWindow(),
                                               [&] (const Screenshot& s) { return lookOf (s, c.note) == KeyLook::pressed; },
                                               2000ms);
        save (pressedShot, name + "-pressed.png");
        EXPECT_EQ (describe (keysNotReleased (pressedShot)), "{ " + std::to_string (c.note) + " }")
            << "only the clicked key shows pressed";

        // Hold a second: long enough to tell the note from its neighbours a semitone away.
        ASSERT_TRUE (renderer->waitForFrames (onset + renderer->framesFor (1100ms), 3000ms));
        const auto stillPressed = captureWindow (host->getWindow());
        EXPECT_EQ (lookOf (stillPressed, c.note), KeyLook::pressed) << "still pressed while held";
        const int64_t releaseFrame = renderer->getFramesRendered();
        release();

        const auto held = renderer->copy (0, onset + renderer->framesFor (100ms), releaseFrame);
        const auto heldRight = renderer->copy (1, onset + renderer->framesFor (100ms), releaseFrame);
        EXPECT_EQ (held, heldRight) << "both channels carry the same sound";
        const double heldLevel = rmsOf (held);
        EXPECT_GT (heldLevel, 1.0e-3);
        EXPECT_GT (pitchContrast (held, renderer->getSampleRate(), c.note), 10.0)
            << "note " << c.note << " (" << noteFrequency (c.note) << " Hz) sounds, not a neighbour";

        const auto releasedShot = captureUntil (host->getWindow(),
                                                [] (const Screenshot& s) { return keysNotReleased (s).empty(); }, 2000ms);
        save (releasedShot, name + "-released.png");
        EXPECT_EQ (describe (keysNotReleased (releasedShot)), "{ }") << "released after the mouse went up";

        // The sound dies away after the release.
        ASSERT_TRUE (renderer->waitForFrames (releaseFrame + renderer->framesFor (2000ms), 4000ms));
        const auto tail = renderer->copy (0, releaseFrame + renderer->framesFor (1800ms),
                                          releaseFrame + renderer->framesFor (2000ms));
        EXPECT_LT (rmsOf (tail), heldLevel * 0.01) << "decayed 40 dB within two seconds of the release";
        std::printf ("[   info   ] note %d: onset %.0f ms after the press, held rms %.4g, contrast %.3g, "
                     "tail rms %.3g\n", c.note, 1000.0 * static_cast<double> (onset - beforePress) / renderer->getSampleRate(),
                     heldLevel, pitchContrast (held, renderer->getSampleRate(), c.note), rmsOf (tail));
    }
}

//==============================================================================
TEST_F (EditorInWindow, draggingGlidesToTheKeyUnderTheMouse)
{
    openEditor();
    renderer->start();
    ASSERT_TRUE (renderer->waitForFrames (renderer->framesFor (100ms), 2000ms));

    int64_t mark = renderer->getFramesRendered();
    pressAt (keyboardX + 332, keyboardY + 70);   // note 69
    ASSERT_GE (renderer->waitForSound (mark, soundThreshold, 2000ms), 0);
    auto shot = captureUntil (host->getWindow(), [] (const Screenshot& s) { return showsPressed (s, { 69 }); }, 2000ms);
    EXPECT_EQ (describe (keysNotReleased (shot)), "{ 69 }");

    // With the button held, onto the B two white keys up (white key 27, 339 to 351).
    ASSERT_TRUE (moveMouseTo (host->getWindow(), keyboardX + 345, keyboardY + 70));
    shot = captureUntil (host->getWindow(), [] (const Screenshot& s) { return showsPressed (s, { 71 }); }, 2000ms);
    save (shot, "editor-dragged-to-71.png");
    EXPECT_EQ (describe (keysNotReleased (shot)), "{ 71 }") << "the old key released, the new one pressed";

    mark = renderer->getFramesRendered();
    ASSERT_TRUE (renderer->waitForFrames (mark + renderer->framesFor (1100ms), 3000ms));
    const auto afterGlide = renderer->copy (0, mark + renderer->framesFor (100ms), renderer->getFramesRendered());
    EXPECT_GT (pitchContrast (afterGlide, renderer->getSampleRate(), 71), 10.0) << "the new note sounds";
    release();
    shot = captureUntil (host->getWindow(), [] (const Screenshot& s) { return showsPressed (s, {}); }, 2000ms);
    EXPECT_EQ (describe (keysNotReleased (shot)), "{ }");
}

//==============================================================================
TEST_F (EditorInWindow, theHostsNotesLightUpTheirKeys)
{
    openEditor();
    renderer->start();

    // A white key (C4) and a black key (C#5) from the host, a little into the block.
    renderer->playInNextBlock ({ midi (100, 0x90, 60, 90), midi (200, 0x90, 73, 90) });
    auto shot = captureUntil (host->getWindow(), [] (const Screenshot& s) { return showsPressed (s, { 60, 73 }); }, 2000ms);
    save (shot, "editor-host-notes.png");
    EXPECT_EQ (describe (keysNotReleased (shot)), "{ 60 73 }");

    renderer->playInNextBlock ({ midi (0, 0x80, 60, 0) });
    shot = captureUntil (host->getWindow(), [] (const Screenshot& s) { return showsPressed (s, { 73 }); }, 2000ms);
    EXPECT_EQ (describe (keysNotReleased (shot)), "{ 73 }") << "a note-off releases its key";

    renderer->playInNextBlock ({ midi (0, 0xb0, 123, 0) });
    shot = captureUntil (host->getWindow(), [] (const Screenshot& s) { return showsPressed (s, {}); }, 2000ms);
    EXPECT_EQ (describe (keysNotReleased (shot)), "{ }") << "all notes off releases every key";
}

//==============================================================================
TEST_F (EditorInWindow, aMousePressSoundsExactlyLikeAHostNoteOnOfVelocity101AtTheStartOfABlock)
{
    openEditor();
    renderer->start();
    ASSERT_TRUE (renderer->waitForFrames (renderer->framesFor (100ms), 2000ms));

    const int64_t beforePress = renderer->getFramesRendered();
    pressAt (keyboardX + 332, keyboardY + 70);   // note 69
    const int64_t onset = renderer->waitForSound (beforePress, 0.0f, 2000ms);
    ASSERT_GE (onset, 0);
    ASSERT_TRUE (renderer->waitForFrames (onset + renderer->framesFor (500ms), 2000ms));
    const int64_t releaseFrame = renderer->getFramesRendered();   // the note-off comes later
    release();
    renderer->stop();

    const int blockSize = plugin->getSettings().maxBlockSize;
    const int64_t noteBlock = onset / blockSize;
    std::printf ("[   info   ] first sound at frame %lld, %lld into its block\n", static_cast<long long> (onset),
                 static_cast<long long> (onset % blockSize));

    // The same blocks from a plug-in without an editor, the host playing the note: channel 1,
    // velocity 101, at offset 0 of the block in which the mouse's note began to sound.
    std::vector<float> reference;
    std::string error;
    std::thread ([&]
    {
        auto other = loadOnNewThread (error);
        if (other == nullptr)
            return;
        std::vector<float> left (static_cast<size_t> (blockSize)), right (static_cast<size_t> (blockSize));
        float* outputs[] = { left.data(), right.data() };
        TimedMidiEvent noteOn;
        noteOn.bytes[0] = 0x90;
        noteOn.bytes[1] = 69;
        noteOn.bytes[2] = 101;
        noteOn.size = 3;
        for (int64_t block = 0; block * blockSize < releaseFrame; ++block)
        {
            const bool withNote = block == noteBlock;
            other->processBlock (outputs, blockSize, withNote ? &noteOn : nullptr, withNote ? 1 : 0,
                                 VstPluginHost::ProcessMode::replacing);
            reference.insert (reference.end(), left.begin(), left.end());
        }
    }).join();
    ASSERT_FALSE (reference.empty()) << error;

    const auto played = renderer->copy (0, 0, releaseFrame);
    reference.resize (played.size());
    int64_t firstDifference = -1;
    for (size_t i = 0; i < played.size() && firstDifference < 0; ++i)
        if (played[i] != reference[i])
            firstDifference = static_cast<int64_t> (i);
    EXPECT_EQ (firstDifference, -1) << "the mouse's note differs from the host's from frame " << firstDifference
                                    << " (its block starts at " << noteBlock * blockSize << ")";
}

//==============================================================================
TEST_F (EditorInWindow, aReopenedEditorPlaysOnlyAfterTheNextResume)
{
    const int x = keyboardX + 332, y = keyboardY + 70;   // note 69
    const int note = 69;

    openEditor();
    renderer->start();   // the first block connects this editor
    ASSERT_TRUE (renderer->waitForFrames (renderer->framesFor (100ms), 2000ms));

    int64_t mark = renderer->getFramesRendered();
    pressAt (x, y);
    ASSERT_GE (renderer->waitForSound (mark, soundThreshold, 2000ms), 0) << "the first editor plays";
    release();
    ASSERT_TRUE (renderer->waitForFrames (renderer->getFramesRendered() + renderer->framesFor (2500ms), 5000ms));

    host->closeEditor();
    EXPECT_TRUE (host->childWindows().empty()) << "closing removes the editor's window";
    openEditor();
    EXPECT_EQ (host->childWindows().size(), 1u) << "reopening embeds a new one";
    const auto reopened = captureUntil (host->getWindow(),
                                        [] (const Screenshot& s) { return keysNotReleased (s).empty(); }, 2000ms);
    save (reopened, "editor-reopened.png");
    EXPECT_EQ (colourText (reopened.at (330, 30)), colourText (backgroundColour)) << "the panel is drawn again";

    // The new keyboard has no receiver yet: its press neither sounds nor lights up.
    const float tailPeak = peakOf (renderer->copy (0, renderer->getFramesRendered() - renderer->framesFor (100ms),
                                                   renderer->getFramesRendered()));
    mark = renderer->getFramesRendered();
    pressAt (x, y);
    ASSERT_TRUE (renderer->waitForFrames (mark + renderer->framesFor (700ms), 3000ms));
    const auto silentShot = captureWindow (host->getWindow());
    save (silentShot, "editor-reopened-press-unheard.png");
    EXPECT_EQ (describe (keysNotReleased (silentShot)), "{ }") << "no key shows pressed";
    EXPECT_LE (peakOf (renderer->copy (0, mark, renderer->getFramesRendered())), std::max (tailPeak, soundThreshold))
        << "the press is not heard";
    release();

    // The other way works at once: the host's notes light up the new keyboard.
    renderer->playInNextBlock ({ midi (0, 0x90, 64, 100) });
    auto hostNote = captureUntil (host->getWindow(), [] (const Screenshot& s) { return showsPressed (s, { 64 }); }, 2000ms);
    EXPECT_EQ (describe (keysNotReleased (hostNote)), "{ 64 }") << "a host note shows before the resume";
    renderer->playInNextBlock ({ midi (0, 0x80, 64, 0) });
    hostNote = captureUntil (host->getWindow(), [] (const Screenshot& s) { return showsPressed (s, {}); }, 2000ms);
    EXPECT_EQ (describe (keysNotReleased (hostNote)), "{ }");

    // After a suspend and resume the same editor plays.
    suspendAndResume();
    mark = renderer->getFramesRendered();
    pressAt (x, y);
    EXPECT_GE (renderer->waitForSound (mark, soundThreshold, 2000ms), 0) << "heard after the resume";
    const auto pressed = captureUntil (host->getWindow(),
                                       [&] (const Screenshot& s) { return lookOf (s, note) == KeyLook::pressed; }, 2000ms);
    save (pressed, "editor-reopened-after-resume-pressed.png");
    EXPECT_EQ (describe (keysNotReleased (pressed)), "{ 69 }");
    release();
    const auto released = captureUntil (host->getWindow(),
                                        [] (const Screenshot& s) { return keysNotReleased (s).empty(); }, 2000ms);
    EXPECT_EQ (describe (keysNotReleased (released)), "{ }");
}

//==============================================================================
TEST_F (EditorInWindow, unloadsCleanlyWithTheEditorOpenAndLoadsAgain)
{
    openEditor();
    renderer->start();
    const int64_t mark = renderer->getFramesRendered();
    pressAt (keyboardX + 332, keyboardY + 70);
    ASSERT_GE (renderer->waitForSound (mark, soundThreshold, 2000ms), 0);

    // The host closes the plug-in with the editor open and a key held: stop idling and the
    // blocks, then close and unload without closing the editor first.
    host->forgetEditor();
    renderer.reset();
    const auto start = std::chrono::steady_clock::now();
    plugin.reset();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start);
    EXPECT_LT (took.count(), 3000) << "closing and unloading took " << took.count() << " ms";
    EXPECT_TRUE (host->childWindows().empty()) << "the editor's window went with the plug-in";
    release();

    // The module loads again in the same process and its editor works as before.
    loadPlugIn();
    openEditor();
    EXPECT_EQ (host->childWindows().size(), 1u);
    const auto shot = captureUntil (host->getWindow(),
                                    [] (const Screenshot& s) { return keysNotReleased (s).empty(); }, 2000ms);
    save (shot, "editor-after-reload.png");
    EXPECT_EQ (describe (keysNotReleased (shot)), "{ }");
    EXPECT_EQ (colourText (shot.at (330, 30)), colourText (backgroundColour));
}
