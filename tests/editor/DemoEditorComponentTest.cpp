// The editor panel: layout, background, title, and unregistering from the parameter store.
#include <gtest/gtest.h>

#include "base/PluginParameterManager.h"
#include "editor/DemoEditorComponent.h"
#include "engine/VorlaneOrgan.h"

#include <cstdio>
#include <memory>

namespace
{
    // Gives all eight ARGB digits with leading zeros, so a failed colour comparison prints
    // "ff87ceeb" and not a decimal number. Eight digits and the terminator fit easily in the 16
    // bytes.
    std::string hex (juce::uint32 v)
    {
        char text[16];
        std::snprintf (text, sizeof (text), "%08x", (unsigned) v);
        return text;
    }

    // The organ is declared before the editor because the editor is built with its address.
    // Members are destroyed in reverse order, so the editor also goes first at the end of a test,
    // while the organ still exists.
    struct EditorFixture : ::testing::Test
    {
        VorlaneOrgan organ;
        std::unique_ptr<DemoEditorComponent> editor = std::make_unique<DemoEditorComponent> (&organ);

        // Draws the editor with its children into an image whose (0, 0) is the editor's top left
        // corner, so pixel positions in the tests are editor coordinates.
        juce::Image snapshot() { return editor->createComponentSnapshot (editor->getLocalBounds()); }
    };

    // The other two blues are offsets from this one: the band is darker by 0x20 in red and 0x10 in
    // green and blue (87 to 67, ce to be, eb to db), the light edge lighter by 0x10, 0x20 and
    // 0x10. The title test relies on this order of the red values.
    constexpr juce::uint32 background = 0xff87ceeb;
    constexpr juce::uint32 band = 0xff67bedb;
    constexpr juce::uint32 lightEdge = 0xff97eefb;
    constexpr juce::uint32 darkEdge = 0xff000000;
}

TEST_F (EditorFixture, LayoutOfThePanel)
{
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 660, 155));
    ASSERT_NE (editor->keyboard, nullptr);
    // Leaves a margin of 10 pixels: 10 + 640 = 650 of 660 across, and 65 + 80 = 145 of 155 down.
    EXPECT_EQ (editor->keyboard->getBounds(), juce::Rectangle<int> (10, 65, 640, 80));
    // Seven full octaves are 84 keys with 49 white ones; the remaining three, C, C sharp and D,
    // add two more.
    EXPECT_EQ (editor->keyboard->getNumWhiteKeys(), 51) << "87 keys";
    EXPECT_EQ (editor->keyboard->whiteKeyIndexToNote (0), 24) << "base octave 2";
    EXPECT_TRUE (editor->keyboard->isVisible());

    juce::Label* title = nullptr;
    // The label is looked up by its component name. A child of that name which is not a label
    // makes the cast give null, and the assertion below stops the test before the pointer is used.
    for (auto* child : editor->getChildren())
        if (child->getName() == "TitleLabel")
            title = dynamic_cast<juce::Label*> (child);

    ASSERT_NE (title, nullptr) << "a label named TitleLabel";
    EXPECT_EQ (title->getText(), juce::String ("Electric Piano"));
    EXPECT_EQ (title->getBounds(), juce::Rectangle<int> (5, 7, 640, 40));
    EXPECT_TRUE (title->isVisible());
    EXPECT_FLOAT_EQ (title->getFont().getHeight(), 40.0f);
    EXPECT_TRUE (title->getFont().isBold());
    EXPECT_EQ (hex (title->findColour (juce::Label::textColourId).getARGB()), hex (lightEdge));
    // Zero is fully transparent, so the panel's own background shows through the label; the
    // title's pixel count depends on that.
    EXPECT_EQ (title->findColour (juce::Label::backgroundColourId).getARGB(), 0u);
    EXPECT_EQ (title->findColour (juce::Label::outlineColourId).getARGB(), 0u);
    // Index 0 is the back of the child order, so the title lies in front of the keyboard.
    EXPECT_EQ (editor->getIndexOfChildComponent (editor->keyboard), 0) << "keyboard first, title second";
}

TEST_F (EditorFixture, BackgroundEdgesAndBand)
{
    const juce::Image image = snapshot();
    ASSERT_EQ (image.getWidth(), 660);
    ASSERT_EQ (image.getHeight(), 155);

    struct Pixel { int x, y; juce::uint32 argb; const char* why; };
    // Most samples come in pairs on either side of a border, so an edge that moves by one pixel
    // fails. Where two edges meet, the colour also fixes which one is painted on top. Points on
    // the keyboard are offset by its position: (10, 100) here is (0, 35) in the keyboard.
    const Pixel pixels[] = {
        { 600, 50, background, "between the title and the band" },
        { 300, 54, background, "the last row above the band" },
        { 300, 55, band, "the band starts at y = 55" },
        { 5, 100, band, "band left of the keyboard" },
        { 655, 100, band, "band right of the keyboard" },
        { 300, 149, band, "the band's last row above the bottom edge" },
        { 1, 100, lightEdge, "left edge, 2 columns" },
        { 2, 100, band, "" },
        { 1, 149, lightEdge, "the left edge runs down to y = 150" },
        { 300, 4, lightEdge, "top edge, 5 rows" },
        { 658, 2, lightEdge, "the top edge reaches x = 658" },
        { 300, 5, background, "" },
        { 300, 150, darkEdge, "bottom edge, rows 150 to 154" },
        { 1, 152, darkEdge, "the bottom edge covers the left edge" },
        { 659, 2, darkEdge, "right edge, the last column, over the top edge" },
        { 659, 100, darkEdge, "" },
        { 9, 100, band, "left of the keyboard" },
        { 10, 100, darkEdge, "the keyboard's first column: key 0's line" },
        { 649, 100, darkEdge, "the keyboard's closing column" },
        { 650, 100, band, "right of the keyboard" },
        { 20, 64, band, "above the keyboard" },
        { 20, 65, darkEdge, "the keyboard's top strip" },
        { 20, 145, band, "below the keyboard" },
    };

    for (const auto& p : pixels)
        EXPECT_EQ (hex (image.getPixelAt (p.x, p.y).getARGB()), hex (p.argb))
            << "(" << p.x << ", " << p.y << ") " << p.why;
}

TEST_F (EditorFixture, TitleIsDrawnInsideItsLabel)
{
    const juce::Image image = snapshot();
    int titlePixels = 0, strayPixels = 0;

    // Stops at row 65, where the keyboard begins, as its ivory keys would count as tinted. The
    // band from row 55 is included but has red 0x67, far under the threshold.
    for (int y = 0; y < 65; ++y)
        for (int x = 0; x < 660; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            // Text pixels are background tinted towards the light text colour.
            const bool tinted = c.getRed() > 0x8b && c.getARGB() != lightEdge;
            // The half-open form of the label's bounds: 5 + 640 = 645 and 7 + 40 = 47. The light
            // edges (2 columns, 5 rows) end before it, so the exact light colour inside the label
            // can only be text.
            const bool inLabel = x >= 5 && x < 645 && y >= 7 && y < 47;
            if (tinted || (inLabel && c.getARGB() == lightEdge))
                ++(inLabel ? titlePixels : strayPixels);
        }

    EXPECT_GT (titlePixels, 1000) << "bold 40-pixel text leaves plenty of pixels";
    EXPECT_EQ (strayPixels, 0) << "nothing of the title outside (5, 7, 640, 40)";
}

TEST_F (EditorFixture, DestructorLeavesTheParameterStore)
{
    // Registers the editor here explicitly, so the test does not depend on the constructor having
    // done it.
    organ.parameterManager->addChangeListener (editor.get());
    // Destroys the editor ahead of the fixture's teardown, while the organ and its parameter store
    // are still there to send a message.
    editor.reset();

    // With the editor still registered this would call into freed memory (the sanitizer build
    // reports it); unregistered, the broadcast reaches nobody.
    organ.parameterManager->sendSynchronousChangeMessage();
    // No value is compared: getting past the broadcast is the result.
    SUCCEED();
}

TEST_F (EditorFixture, PictureWithPressedKeys)
{
    // Both ends of the keyboard (24 and 110), three white keys in the middle and two black ones,
    // 61 and 66.
    for (int note : { 24, 48, 52, 55, 61, 66, 110 })
        editor->keyboard->setNoteState (note, true);

    // The sampled column 182 lies past the shadow at the key's left side, which is 640 / 51 / 4 =
    // 3.1 wide and ends near 178.8. Row 60 lies below the black keys.
    const juce::Image image = snapshot();
    // Note 48 is white index 14, at 14 * 640 / 51 = 175.7 in the keyboard, which sits at (10, 65).
    EXPECT_EQ (hex (image.getPixelAt (10 + 182, 65 + 60).getARGB()), hex (0xffdcdcc8)) << "note 48 shows pressed";

    const juce::File dir (VORLANE_TEST_ARTEFACTS);
    ASSERT_TRUE (dir.createDirectory());
    const juce::File file = dir.getChildFile ("editor-pressed-keys.png");
    // A FileOutputStream on an existing file appends to it, so a picture left by an earlier run
    // has to go first.
    file.deleteFile();

    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    juce::PNGImageFormat png;
    ASSERT_TRUE (png.writeImageToStream (image, out));
}
