// The instrument's editor in a real X11 window of our host, under a virtual display: the host
// opens it from its X11 thread, xdotool plays its keyboard while an audio thread renders, and
// the test listens to the sound and looks at the screen.
#include "window/EditorWindowFixture.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace editorpicture;

//==============================================================================
TEST_F (EditorInWindow, opensInTheHostWindowAtItsSizeWithTitleBandAndKeys)
{
    // This call also resizes the host window from 320 by 200 to 660 by 155, and the coordinates
    // below count from its top left corner.
    openEditor();

    const auto children = host->childWindows();
    ASSERT_EQ (children.size(), 1u) << "the editor's window sits inside the host's";
    int width = 0, height = 0;
    host->getSize (children[0], width, height);
    EXPECT_EQ (width, editorWidth);
    EXPECT_EQ (height, editorHeight);

    // Painting is asynchronous: wait for the keys to be drawn.
    const auto shot = captureUntil (host->getWindow(),
                                    [] (const Screenshot& s) { return showsPressed (s, {}); }, 2000ms);
    // captureUntil hands back its last picture even after a timeout, so the picture is saved
    // before the checks and they decide whether it is right.
    saveArtefact (shot, "editor-opened.png");
    // The points and areas below mean nothing in a picture of another size, so a mismatch ends the
    // test.
    ASSERT_EQ (shot.width, editorWidth);
    ASSERT_EQ (shot.height, editorHeight);

    // Points sit on both sides of a border where its exact place matters: y = 54 is still
    // background and y = 55 already band. The corner points settle which edge lies on top, as (1,
    // 154) belongs to both the left and the bottom edge and must be dark.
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

    // Whole areas: every pixel between the edges is background above y = 55 and band colour
    // from there to the bottom edge, except where the title and the keyboard lie.
    const auto outside = [&shot] (uint32_t colour, int x0, int y0, int x1, int y1, int ix0, int iy0, int ix1, int iy1)
    {
        // Counts the pixels of the outer rectangle, less the inner one, that do not have the
        // colour. Around the title that frame is 657 * 50 - 640 * 40 = 7250 pixels, and around the
        // keyboard 657 * 95 - 640 * 80 = 11215. The result is 0 only if as many pixels of the
        // colour are found there; three stray ones give 3. The inner rectangle must lie wholly
        // inside the outer one.
        const int area = (x1 - x0) * (y1 - y0) - (ix1 - ix0) * (iy1 - iy0);
        return area - (shot.count (colour, x0, y0, x1, y1) - shot.count (colour, ix0, iy0, ix1, iy1));
    };
    EXPECT_EQ (outside (backgroundColour, 2, 5, 659, 55, 5, 7, 645, 47), 0) << "pixels not background around the title";
    EXPECT_EQ (outside (bandColour, 2, 55, 659, 150, 10, 65, 650, 145), 0) << "pixels not band colour around the keyboard";

    // The title: text in its own colour inside (5, 7, 640, 40), nowhere else in the band above
    // y = 55 but the edges, and only over the left part (the words are about 300 pixels wide).
    const int titlePixels = shot.count (lightEdgeColour, 5, 7, 645, 47);
    // The title shares its colour with the light edges, so these areas start no further left than
    // x = 2 and no higher than y = 5, or edge pixels would be counted as letters.
    EXPECT_GT (titlePixels, 400) << "the title's letters";
    EXPECT_EQ (shot.count (lightEdgeColour, 2, 5, 659, 7), 0) << "nothing between the top edge and the title";
    EXPECT_EQ (shot.count (lightEdgeColour, 2, 47, 659, 55), 0) << "nothing below the title";
    EXPECT_EQ (shot.count (lightEdgeColour, 400, 5, 659, 55), 0) << "the title ends well before the right";
    EXPECT_GT (shot.count (lightEdgeColour, 5, 7, 60, 47), 0) << "the title starts at the left";

    // Every key drawn released where it should be; black keys have black bodies.
    EXPECT_EQ (describeKeys (shot), "{ }");
    // Covers notes 24 to 110. The key check above already judged the highlights, so only the body
    // beside each highlight is left to look at.
    for (int note = firstNote; note < firstNote + numKeys; ++note)
        if (! isWhiteNote (note))
        {
            const auto probe = probeFor (note);
            EXPECT_EQ (colourText (shot.at (probe.bodyX, probe.y)), colourText (darkEdgeColour))
                << "body of black key " << note;
        }

    // The host idles the editor about every 40 ms once it is open, so by now at least one call
    // must have been made.
    EXPECT_GT (host->getIdleCalls(), 0);
}

//==============================================================================
TEST_F (EditorInWindow, aClickedKeySoundsAndShowsPressedWhileHeld)
{
    // Open before the first block: that block connects the keyboard.
    openEditor();
    renderer->start();
    ASSERT_TRUE (renderer->waitForFrames (renderer->framesFor (200ms), 2000ms));
    // Takes everything rendered since frame 0 and demands exact zeros, so even a faint sound from
    // connecting the keyboard would fail.
    EXPECT_EQ (peakOf (renderer->copy (0, 0, renderer->getFramesRendered())), 0.0f) << "silent before any press";

    // Positions are relative to the keyboard, whose white keys are 640 / 51, about 12.55 pixels,
    // wide. x = 332 falls in white key 26 counted from 0, which is three octaves and an A above
    // note 24, so 69. x = 338 is close to the border between white keys 26 and 27 at 338.8, where
    // black key 70 lies. x = 13 is just past the first border at 12.55, where only the height
    // decides between black key 25 and white key 26.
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

        // Read before the press, so that the search for the onset cannot start after the sound has
        // begun.
        const int64_t beforePress = renderer->getFramesRendered();
        pressAt (editorX, editorY);

        const int64_t onset = renderer->waitForSound (beforePress, soundThreshold, 2000ms);
        ASSERT_GE (onset, 0) << "the press reaches the sound";
        const auto pressedShot = captureUntil (host->getWindow(),
                                               [&] (const Screenshot& s) { return showsPressed (s, { c.note }); }, 2000ms);
        saveArtefact (pressedShot, name + "-pressed.png");
        EXPECT_EQ (describeKeys (pressedShot), "{ " + std::to_string (c.note) + " }")
            << "only the clicked key shows pressed";

        // Hold a second: long enough to tell the note from its neighbours a semitone away.
        ASSERT_TRUE (renderer->waitForFrames (onset + renderer->framesFor (1100ms), 3000ms));
        // Taken once and not waited for: the picture should already be right, and waiting could
        // hide a key that had let go in the meantime.
        const auto stillPressed = captureWindow (host->getWindow());
        EXPECT_EQ (lookOf (stillPressed, c.note), KeyLook::pressed) << "still pressed while held";
        // Read while the button is still down, so the held stretch ends before the release can
        // affect it.
        const int64_t releaseFrame = renderer->getFramesRendered();
        release();

        // Leaves out the first 100 ms, where the attack blurs the pitch, and keeps about a second.
        // That much is needed for the lowest case: note 26 is near 36.7 Hz and its upper neighbour
        // only about 2.2 Hz away.
        const auto held = renderer->copy (0, onset + renderer->framesFor (100ms), releaseFrame);
        const auto heldRight = renderer->copy (1, onset + renderer->framesFor (100ms), releaseFrame);
        EXPECT_EQ (held, heldRight) << "both channels carry the same sound";
        const double heldLevel = rmsOf (held);
        EXPECT_GT (heldLevel, 1.0e-3);
        EXPECT_GT (pitchContrast (held, renderer->getSampleRate(), c.note), 10.0)
            << "note " << c.note << " (" << noteFrequency (c.note) << " Hz) sounds, not a neighbour";

        // Waits until no key looks pressed; the sound is judged separately, since it fades for
        // longer than the key takes to be redrawn.
        const auto releasedShot = captureUntil (host->getWindow(),
                                                [] (const Screenshot& s) { return showsPressed (s, {}); }, 2000ms);
        saveArtefact (releasedShot, name + "-released.png");
        EXPECT_EQ (describeKeys (releasedShot), "{ }") << "released after the mouse went up";

        // The sound dies away after the release.
        ASSERT_TRUE (renderer->waitForFrames (releaseFrame + renderer->framesFor (2000ms), 4000ms));
        // The last 200 ms of the two seconds after the release; the wait above makes sure these
        // frames have been rendered.
        const auto tail = renderer->copy (0, releaseFrame + renderer->framesFor (1800ms),
                                          releaseFrame + renderer->framesFor (2000ms));
        // A hundredth of the amplitude is 40 dB down, so a held rms of 0.05 must fall below
        // 0.0005. Comparing with the held level keeps the limit fair for loud and quiet notes
        // alike.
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

    // Marks the frame before the press, from which the first sound is searched.
    int64_t mark = renderer->getFramesRendered();
    pressAt (keyboardX + 332, keyboardY + 70);   // note 69
    ASSERT_GE (renderer->waitForSound (mark, soundThreshold, 2000ms), 0);
    auto shot = captureUntil (host->getWindow(), [] (const Screenshot& s) { return showsPressed (s, { 69 }); }, 2000ms);
    EXPECT_EQ (describeKeys (shot), "{ 69 }");

    // With the button held, onto the B two white keys up (white key 27, 339 to 351).
    ASSERT_TRUE (moveMouseTo (host->getWindow(), keyboardX + 345, keyboardY + 70));
    // No mouse-up has been sent, so the move alone must both release 69 and press 71.
    shot = captureUntil (host->getWindow(), [] (const Screenshot& s) { return showsPressed (s, { 71 }); }, 2000ms);
    saveArtefact (shot, "editor-dragged-to-71.png");
    EXPECT_EQ (describeKeys (shot), "{ 71 }") << "the old key released, the new one pressed";

    // Marked anew once the picture shows 71, so the recording begins after the glide. A further
    // 100 ms is skipped for the old note to fade. The contrast sets 71 against 70 and 72, so what
    // remains of 69 is not one of the neighbours compared.
    mark = renderer->getFramesRendered();
    ASSERT_TRUE (renderer->waitForFrames (mark + renderer->framesFor (1100ms), 3000ms));
    const auto afterGlide = renderer->copy (0, mark + renderer->framesFor (100ms), renderer->getFramesRendered());
    EXPECT_GT (pitchContrast (afterGlide, renderer->getSampleRate(), 71), 10.0) << "the new note sounds";
    release();
    shot = captureUntil (host->getWindow(), [] (const Screenshot& s) { return showsPressed (s, {}); }, 2000ms);
    EXPECT_EQ (describeKeys (shot), "{ }");
}

//==============================================================================
TEST_F (EditorInWindow, theHostsNotesLightUpTheirKeys)
{
    // Opened before rendering starts, so the first block already finds the editor and connects its
    // keyboard before the notes arrive.
    openEditor();
    renderer->start();

    // A white key (C4) and a black key (C#5) from the host, a little into the block.
    renderer->playInNextBlock ({ midi (100, 0x90, 60, 90), midi (200, 0x90, 73, 90) });
    // The expected notes must be listed in rising order, as showsPressed compares them with a
    // rising list.
    auto shot = captureUntil (host->getWindow(), [] (const Screenshot& s) { return showsPressed (s, { 60, 73 }); }, 2000ms);
    saveArtefact (shot, "editor-host-notes.png");
    EXPECT_EQ (describeKeys (shot), "{ 60 73 }");

    // Status 0x80 is a note-off on channel 1. Only 60 is named, so 73 has to stay lit.
    renderer->playInNextBlock ({ midi (0, 0x80, 60, 0) });
    shot = captureUntil (host->getWindow(), [] (const Screenshot& s) { return showsPressed (s, { 73 }); }, 2000ms);
    EXPECT_EQ (describeKeys (shot), "{ 73 }") << "a note-off releases its key";

    // Status 0xb0 is a controller change on channel 1, and controller 123 is all notes off; 73 is
    // the key still held at this point.
    renderer->playInNextBlock ({ midi (0, 0xb0, 123, 0) });
    shot = captureUntil (host->getWindow(), [] (const Screenshot& s) { return showsPressed (s, {}); }, 2000ms);
    EXPECT_EQ (describeKeys (shot), "{ }") << "all notes off releases every key";
}

//==============================================================================
TEST_F (EditorInWindow, aMousePressSoundsExactlyLikeAHostNoteOnOfVelocity101AtTheStartOfABlock)
{
    openEditor();
    renderer->start();
    ASSERT_TRUE (renderer->waitForFrames (renderer->framesFor (100ms), 2000ms));

    const int64_t beforePress = renderer->getFramesRendered();
    pressAt (keyboardX + 332, keyboardY + 70);   // note 69
    // A threshold of zero, not soundThreshold, looks for the very first sound: a quiet attack
    // could take more than a block to reach the higher level, and the wrong block would be picked
    // below.
    const int64_t onset = renderer->waitForSound (beforePress, 0.0f, 2000ms);
    ASSERT_GE (onset, 0);
    ASSERT_TRUE (renderer->waitForFrames (onset + renderer->framesFor (500ms), 2000ms));
    // The comparison ends here, before the button goes up, so the reference needs no note-off.
    const int64_t releaseFrame = renderer->getFramesRendered();   // the note-off comes later
    release();
    renderer->stop();

    const int blockSize = plugin->getSettings().maxBlockSize;
    // Whole division gives the block holding the first sound: with blocks of 512, an onset at
    // frame 9300 is in block 18, which starts at 9216, 84 frames earlier. This relies on the
    // renderer using full blocks from frame 0 and on the note sounding within the block that
    // receives it.
    const int64_t noteBlock = onset / blockSize;
    std::printf ("[   info   ] first sound at frame %lld, %lld into its block\n", static_cast<long long> (onset),
                 static_cast<long long> (onset % blockSize));

    // The same blocks from a plug-in without an editor, the host playing the note: channel 1,
    // velocity 101, at offset 0 of the block in which the mouse's note began to sound.
    std::vector<float> reference;
    std::string error;
    // Rendering happens on a fresh thread, since the random numbers belong to the thread and must
    // start from the same state as on the renderer's. The join lets the lambda use the locals by
    // reference.
    std::thread ([&]
    {
        auto other = loadOnNewThread (error);
        // Leaves the reference empty, which the assertion after the join reports together with the
        // error.
        if (other == nullptr)
            return;
        std::vector<float> left (static_cast<size_t> (blockSize)), right (static_cast<size_t> (blockSize));
        float* outputs[] = { left.data(), right.data() };
        const TimedMidiEvent noteOn = midi (0, 0x90, 69, 101);
        // Silent blocks before the note are rendered too, so both plug-ins have processed the same
        // number of frames when it arrives. The last block may run past releaseFrame: for 31000
        // frames, 61 blocks give 31232, and the surplus is cut off below.
        for (int64_t block = 0; block * blockSize < releaseFrame; ++block)
        {
            const bool withNote = block == noteBlock;
            other->processBlock (outputs, blockSize, withNote ? &noteOn : nullptr, withNote ? 1 : 0,
                                 VstPluginHost::ProcessMode::replacing);
            // Only the left channel is kept, to match channel 0 of the recording.
            reference.insert (reference.end(), left.begin(), left.end());
        }
    }).join();
    ASSERT_FALSE (reference.empty()) << error;

    const auto played = renderer->copy (0, 0, releaseFrame);
    reference.resize (played.size());
    int64_t firstDifference = -1;
    // Samples must be equal bit for bit in value, with no tolerance, and the search stops at the
    // first that differs; -1 means none did.
    for (size_t i = 0; i < played.size() && firstDifference < 0; ++i)
        if (played[i] != reference[i])
            firstDifference = static_cast<int64_t> (i);
    EXPECT_EQ (firstDifference, -1) << "the mouse's note differs from the host's from frame " << firstDifference
                                    << " (its block starts at " << noteBlock * blockSize << ")";
}
