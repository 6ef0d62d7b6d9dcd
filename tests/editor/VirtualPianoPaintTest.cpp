// Painting of the on-screen keyboard into its cached image: key rectangles and colours, dirty
// keys only and always as a fresh paint would draw them, and a new image after a resize.
#include <gtest/gtest.h>

#include "editor/VirtualPiano.h"
#include "support/MessagePump.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
    constexpr juce::uint32 aquamarine = 0xff7fffd4;  // fill of a new image
    constexpr juce::uint32 ivory = 0xfffffff0;
    constexpr juce::uint32 pressedWhite = 0xffdcdcc8;
    constexpr juce::uint32 brown = 0xffa52a2a;
    constexpr juce::uint32 black = 0xff000000;
    constexpr juce::uint32 releasedHighlight = 0xffa0a0a0;
    constexpr juce::uint32 pressedHighlight = 0xff808080;
    // Differs from each colour listed above, so a pixel that still has it after a paint was not
    // drawn over.
    constexpr juce::uint32 marker = 0xff123456;

    struct Pixel { int x, y; juce::uint32 argb; const char* why; };

    std::string hex (juce::uint32 v)
    {
        char text[16];
        std::snprintf (text, sizeof (text), "%08x", (unsigned) v);
        return text;
    }

    // Uses EXPECT and not ASSERT, so one run reports every wrong pixel of a case, each with its
    // position and reason.
    void expectPixels (const juce::Image& image, std::initializer_list<Pixel> pixels, const char* context)
    {
        for (const auto& p : pixels)
            EXPECT_EQ (hex (image.getPixelAt (p.x, p.y).getARGB()), hex (p.argb))
                << context << ": (" << p.x << ", " << p.y << ") " << p.why;
    }

    // Calls paint directly, with no parent or window involved. The paint brings the keyboard's
    // cached image up to date and copies it to this target, so a test can look at the returned
    // picture or at getCachedImage(). The target is RGB, so pixels read from it are opaque and
    // compare with the 0xff colours above.
    juce::Image render (VirtualPiano& piano)
    {
        juce::Image target (juce::Image::RGB, piano.getWidth(), piano.getHeight(), true);
        juce::Graphics g (target);
        piano.paint (g);
        return target;
    }

    // 12 keys (one octave, 7 white) at 112 by 80 make whiteW = 16, halfW = 8, quarterW = 4 and
    // edgeH = 4: whole-pixel edges, so colours can be compared exactly. Black bodies are 9 wide
    // at x = 12, 28, 60, 76, 92; released highlights 4 wide, pressed ones 5, both 2 px in.
    struct OctaveCase
    {
        // Key indices from 0, not notes; the test adds 24. An initializer_list does not own its
        // elements: they live as long as the case they are written in, which is why the loop takes
        // the cases by reference.
        std::initializer_list<int> pressedKeys;
        std::initializer_list<Pixel> pixels;
        const char* why;
    };
}

TEST (VirtualPianoPaint, KeyRectanglesAndColours)
{
    // A black body starts a quarter white key left of the boundary between its neighbours: 16 - 4
    // = 12 for C sharp, and 64 - 4 = 60 for F sharp, since the boundary at 48 has none. The 1.33
    // is a third of quarterW. Rows cut by it are left out of the table because they are blends:
    // the released highlight ends at 45.33, so row 45 is skipped, and the body ends at 53.33, so
    // row 53 is. A pressed white key has a shadow only if the white key before it is up.
    const OctaveCase cases[] = {
        { {},
          { { 0, 60, black, "key 0's extra line over its left edge" },
            { 1, 60, ivory, "released body" },
            { 16, 60, brown, "a released key's one-pixel left line" },
            { 48, 30, brown, "E to F: no black key, the line runs up to the top strip" },
            { 8, 3, black, "top strip, edgeH = 4 rows" },
            { 8, 4, ivory, "below the top strip" },
            { 8, 75, ivory, "above the bottom strip" },
            { 8, 76, black, "bottom strip, edgeH = 4 rows" },
            { 110, 60, ivory, "last key's body" },
            { 111, 60, black, "the last key's closing rectangle at width - 1" },
            { 13, 30, black, "black body left of the highlight" },
            { 14, 30, releasedHighlight, "released highlight from bx + 2" },
            { 17, 30, releasedHighlight, "released highlight is 4 wide" },
            { 18, 30, black, "black body right of the released highlight" },
            { 20, 30, black, "body is halfW + 1 = 9 wide" },
            { 21, 30, ivory, "right of the body" },
            { 16, 44, releasedHighlight, "released highlight to y = 1.33 + 44" },
            { 16, 46, black, "body below the highlight" },
            { 16, 52, black, "body to y = 1.33 + 52" },
            { 17, 54, ivory, "below the body" },
            { 64, 30, releasedHighlight, "F sharp: a gained a second width after D sharp" } },
          "all released" },
        { { 5 },
          { { 48, 60, black, "shadow after a released white key" },
            { 51, 60, black, "shadow is quarterW = 4 wide" },
            { 52, 60, pressedWhite, "pressed body" },
            { 56, 3, black, "top strip stays" },
            { 56, 78, pressedWhite, "no bottom strip on a pressed key" },
            { 56, 79, black, "a one-pixel bottom line instead" } },
          "F pressed, E released" },
        { { 4, 5 },
          { { 48, 60, brown, "after a pressed white key only the one-pixel line" },
            { 49, 60, pressedWhite, "no shadow" },
            { 33, 60, black, "E's own shadow after the released D" },
            { 36, 60, pressedWhite, "E's body past its shadow" } },
          "E and F pressed" },
        { { 0 },
          { { 0, 60, black, "key 0's extra line" },
            { 3, 60, black, "the first key has nothing before it: shadow" },
            { 4, 60, pressedWhite, "pressed body" } },
          "first C pressed" },
        { { 1 },
          { { 13, 30, black, "body left of the highlight" },
            { 14, 30, pressedHighlight, "pressed highlight from bx + 2" },
            { 18, 30, pressedHighlight, "pressed highlight is 5 wide" },
            { 19, 30, black, "body right of it" },
            { 16, 1, black, "pressed highlight starts at y = 2" },
            { 16, 49, pressedHighlight, "pressed highlight to y = 2 + 48" },
            { 16, 51, black, "body below it" } },
          "C sharp pressed" },
    };

    // Each case has its own keyboard, so no pressed key or cached pixel carries over to the next.
    for (const auto& c : cases)
    {
        VirtualPiano piano (12, 2);
        piano.setSize (112, 80);
        for (int k : c.pressedKeys)
            piano.setNoteState (24 + k, true);

        expectPixels (render (piano), c.pixels, c.why);
    }
}

TEST (VirtualPianoPaint, EditorKeyboardFractionalPositions)
{
    VirtualPiano piano (87, 2);
    // 640 / 51 gives white keys 12.54902 wide, so key edges fall inside pixel columns and are
    // drawn partly covered.
    piano.setSize (640, 80);
    const juce::Image image = render (piano);

    // The first black key's body starts at bx = 12.54902 - 3.137255 = 9.411765: column 9 is
    // about 59 % covered, so it is a blend between ivory and black.
    const int blend = image.getPixelAt (9, 30).getRed();
    // Ivory's red is 255 and black's is 0, so the blend is 255 * (1 - 0.588) = 105. The tolerance
    // of 8 leaves room for the renderer's rounding.
    EXPECT_NEAR (blend, 105, 8) << "column 9 is 0.588 black over ivory";

    // These columns are covered completely by one colour, so they can be compared exactly. The
    // highlight starts half a quarterW into the body: 9.41 + 1.57 = 10.98. The body ends at 9.41 +
    // 6.27 + 1 = 16.68.
    expectPixels (image, {
        { 8, 30, ivory, "left of the first black key" },
        { 12, 30, releasedHighlight, "highlight from 10.98 to 14.12" },
        { 15, 30, black, "body to 16.68" },
        { 11, 52, black, "body height 80 * 0.65 = 52 from 1.046" },
        { 11, 54, ivory, "below the body" },
        { 5, 3, black, "edgeH = 80 * 0.05 = 4.0" },
        { 5, 4, ivory, "" },
        { 5, 75, ivory, "" },
        { 5, 76, black, "" },
        { 633, 60, ivory, "the last key, a D, at 627.45" },
        { 639, 60, black, "its closing rectangle at x = 639" },
    }, "editor keyboard");
}

TEST (VirtualPianoPaint, LastBlackKeyIsNeverDrawn)
{
    // 11 keys end on A sharp; W = 7 keeps room for a white key that does not exist.
    VirtualPiano piano (11, 2);
    // 112 / 7 makes white keys 16 wide. The six that exist end at x = 96, so column 104 lies in
    // the empty seventh place, while A covers 80 to 95 and includes column 94.
    piano.setSize (112, 80);
    const juce::Image image = render (piano);

    expectPixels (image, {
        { 94, 30, ivory, "A's body, where the A sharp would lie" },
        { 104, 30, aquamarine, "never drawn: the new image's fill" },
    }, "11 keys");
    // A paint resets the flag of a key it draws. This key is skipped, so its flag outlives the
    // paint, unlike that of A next to it.
    EXPECT_EQ (piano.getKeyState (10).isDirty, 1) << "the last black key stays dirty";
    EXPECT_EQ (piano.getKeyState (9).isDirty, 0);
}

TEST (VirtualPianoPaint, OnlyDirtyKeysAreRedrawn)
{
    VirtualPiano piano (87, 2);
    piano.setSize (640, 80);
    // The first paint draws all keys and resets their flags; without it the marker would be
    // painted over by the next one.
    render (piano);

    // Mark the whole cached image; a key that is not redrawn keeps the mark.
    juce::Image cache = piano.getCachedImage();
    ASSERT_FALSE (cache.isNull());
    // A juce::Image is a handle to shared pixels, so clearing this copy marks the keyboard's own
    // cached image.
    cache.clear (cache.getBounds(), juce::Colour (marker));

    expectPixels (render (piano), { { 300, 40, marker, "nothing dirty: the paint only copies" } },
                  "clean keyboard");

    // Note 28 is key 4, the third white key, from 2 * 12.549 = 25.10. Its body runs under D sharp,
    // and F's left line or shadow depends on whether E is down, so F is redrawn too. Drawing F
    // covers part of F sharp, which therefore has to follow. Row 60 below the black keys shows the
    // white ones, row 30 the black ones.
    piano.setNoteState (28, true);  // E: flags D sharp, E, F, F sharp
    expectPixels (render (piano), {
        { 19, 60, marker, "D (key 2) is not redrawn" },
        { 31, 60, pressedWhite, "E (key 4) at 25.10 .. 37.65" },
        { 44, 60, ivory, "F (key 5) at 37.65 .. 50.20" },
        { 25, 30, releasedHighlight, "D sharp (key 3) redrawn over E" },
        { 50, 30, releasedHighlight, "F sharp (key 6) redrawn over F" },
        { 56, 60, marker, "G (key 7) is not redrawn" },
        { 63, 30, marker, "G sharp (key 8) is not redrawn" },
        { 5, 60, marker, "key 0 is not redrawn" },
    }, "after pressing E");
}

namespace
{
    /** Pixels where two images of one size differ, the largest channel difference and the
        first such pixel, as text; empty when they are equal. */
    std::string differences (const juce::Image& got, const juce::Image& fresh)
    {
        // Both images must have the same size: the loops take their bounds from the first one
        // only. BitmapData gives direct access to the pixels, which matters for 51200 of them in
        // each comparison.
        const juce::Image::BitmapData a (got, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData b (fresh, juce::Image::BitmapData::readOnly);
        int count = 0, largest = 0, firstX = -1, firstY = -1;

        for (int y = 0; y < got.getHeight(); ++y)
            for (int x = 0; x < got.getWidth(); ++x)
            {
                const auto p = a.getPixelColour (x, y), q = b.getPixelColour (x, y);
                if (p == q)
                    continue;
                // The scan goes row by row, so the first difference is the topmost one, and the
                // leftmost in its row.
                if (count++ == 0)
                    firstX = x, firstY = y;
                // The channels are unsigned bytes but are promoted to int before the subtraction,
                // so a negative difference is kept and abs can be applied.
                largest = std::max ({ largest, std::abs (p.getRed() - q.getRed()),
                                      std::abs (p.getGreen() - q.getGreen()), std::abs (p.getBlue() - q.getBlue()) });
            }

        // The callers compare with "", so a failure prints the description itself.
        if (count == 0)
            return {};
        return std::to_string (count) + " pixels differ, by up to " + std::to_string (largest) + ", the first at ("
               + std::to_string (firstX) + ", " + std::to_string (firstY) + ")";
    }

    /** A keyboard that was never redrawn: these notes pressed, one paint. */
    juce::Image freshPaint (const std::vector<bool>& down)
    {
        VirtualPiano fresh (87, 2);
        fresh.setSize (640, 80);
        // The vector is indexed by key, and key 0 is note 24. It must hold 87 entries.
        for (int k = 0; k < 87; ++k)
            if (down[static_cast<size_t> (k)])
                fresh.setNoteState (24 + k, true);
        render (fresh);
        // Returns the cached image and not the picture from render, because the tests compare
        // cache with cache. The handle keeps the pixels alive after the keyboard is gone.
        return fresh.getCachedImage();
    }
}

TEST (VirtualPianoPaint, RedrawnKeysLookAsAFreshPaintOfTheSameKeys)
{
    // The editor's keyboard, whose keys have fractional edges.
    VirtualPiano piano (87, 2);
    piano.setSize (640, 80);
    // The model of what is held: it is updated with each change below, and a fresh keyboard is
    // built from it for the comparison.
    std::vector<bool> down (87, false);
    // Draws everything once, so the later paints redraw only the keys that changed.
    render (piano);

    // Repetition exposes edges that are blended onto their own earlier result. A column covered
    // 0.588 by black goes from 255 to 105 at the first draw, but would fall to 43 at a second draw
    // over it, and on towards 0.
    for (int i = 0; i < 50; ++i)
    {
        piano.setNoteState (69, true);
        render (piano);
        piano.setNoteState (69, false);
        render (piano);
    }
    EXPECT_EQ (differences (piano.getCachedImage(), freshPaint (down)), "") << "after 50 presses of A4";

    // Random runs of presses and releases (also of keys that are down or up already), with a
    // paint after every few changes; the keys carry over from one run to the next.
    juce::Random random (0x5eed14);
    // The seed is fixed, so a failing run can be repeated with the same sequence.
    for (int run = 0; run < 300; ++run)
    {
        const int paints = 1 + random.nextInt (4);
        for (int p = 0; p < paints; ++p)
        {
            // About one paint in forty starts with everything released at once, which mixes
            // clearAllNotes into the single changes.
            if (random.nextInt (40) == 0)
            {
                piano.clearAllNotes();
                std::fill (down.begin(), down.end(), false);
            }

            // One to six changes gather before a paint, so neighbouring keys can be dirty together
            // or change twice unseen.
            const int changes = 1 + random.nextInt (6);
            for (int c = 0; c < changes; ++c)
            {
                const int k = random.nextInt (87);
                const bool isDown = random.nextBool();
                piano.setNoteState (24 + k, isDown);
                down[static_cast<size_t> (k)] = isDown;
            }
            render (piano);
        }

        // Compared once per run, not after each paint, since it builds and paints a whole second
        // keyboard.
        const auto difference = differences (piano.getCachedImage(), freshPaint (down));
        // Stops at the first failing run: the keyboard is kept, so wrong pixels could show up
        // again in later runs.
        ASSERT_EQ (difference, "") << "after run " << run;
    }
}

TEST (VirtualPianoPaint, ResizeMakesANewImageWithEveryKey)
{
    VirtualPiano piano (87, 2);
    piano.setSize (640, 80);
    piano.setNoteState (28, true);
    // Leaves no key dirty at the old size. All that is drawn after the resize is therefore due to
    // the resize itself.
    render (piano);
    ASSERT_EQ (piano.getCachedImage().getWidth(), 640);

    piano.setSize (320, 40);
    EXPECT_TRUE (piano.getCachedImage().isNull()) << "resized drops the image";

    // The key states survive the resize and only the image is made anew, so E has to come out
    // pressed. Row 30 lies below the black keys, whose bodies end near 26.5 at this height.
    const juce::Image image = render (piano);
    const juce::Image cache = piano.getCachedImage();
    EXPECT_EQ (cache.getWidth(), 320);
    EXPECT_EQ (cache.getHeight(), 40);
    EXPECT_FALSE (cache.hasAlphaChannel()) << "the cached image is RGB";

    // whiteW = 320 / 51 = 6.2745: E at 12.55 .. 18.82, F from 18.82, the last D at 313.73.
    expectPixels (image, {
        { 16, 30, pressedWhite, "E is still pressed at the new size" },
        { 22, 30, ivory, "F redrawn released" },
        { 316, 30, ivory, "the last key redrawn" },
        { 319, 30, black, "the closing rectangle at the new width - 1" },
        { 9, 1, black, "edgeH = 2 at height 40" },
        { 9, 2, ivory, "" },
    }, "after the resize");
}

TEST (VirtualPianoPaint, OnlyCommandZeroRepaints)
{
    // As a child the keyboard is buffered by the framework: what it shows changes only once it
    // is repainted.
    juce::Component parent;
    // The parent is declared before the keyboard, so the keyboard is destroyed first and takes
    // itself out of the parent.
    parent.setSize (640, 80);
    VirtualPiano piano (87, 2);
    parent.addAndMakeVisible (piano);
    piano.setBounds (0, 0, 640, 80);

    // Takes the snapshot of the parent, so that the keyboard is drawn as a child. Column 31 lies
    // in E, which covers 25.10 to 37.65.
    const auto eColour = [&] { return hex (parent.createComponentSnapshot (parent.getLocalBounds()).getPixelAt (31, 60).getARGB()); };
    // This first look also fills the framework's buffer. Without it the keyboard would be painted
    // for the first time after the key press and show it without any command.
    EXPECT_EQ (eColour(), hex (ivory));

    piano.setNoteState (28, true);
    EXPECT_EQ (eColour(), hex (ivory)) << "key states alone do not repaint";

    // Posted commands arrive through the message queue, so the loop has to run before the result
    // can be checked.
    piano.postCommandMessage (1);
    runMessageLoopUntilIdle();
    EXPECT_EQ (eColour(), hex (ivory)) << "command 1 is ignored";

    piano.postCommandMessage (0);
    runMessageLoopUntilIdle();
    EXPECT_EQ (eColour(), hex (pressedWhite)) << "command 0 repaints";
}
