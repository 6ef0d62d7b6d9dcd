// The editor's life in a real X11 window: closed and opened again (playing from the next
// block), closed with a key held, and the plug-in closed and unloaded while its editor is open.
#include "window/EditorWindowFixture.h"

#include <chrono>
#include <cstdio>

using namespace std::chrono_literals;
using namespace editorpicture;

namespace
{
    const int noteX = keyboardX + 332, noteY = keyboardY + 70;   // note 69
    const int note = 69;
}

//==============================================================================
TEST_F (EditorInWindow, aReopenedEditorPlaysFromTheNextBlock)
{
    openEditor();
    renderer->start();   // the first block connects this editor
    ASSERT_TRUE (renderer->waitForFrames (renderer->framesFor (100ms), 2000ms));

    int64_t mark = renderer->getFramesRendered();
    pressAt (noteX, noteY);
    ASSERT_GE (renderer->waitForSound (mark, soundThreshold, 2000ms), 0) << "the first editor plays";
    release();
    ASSERT_TRUE (renderer->waitForFrames (renderer->getFramesRendered() + renderer->framesFor (2500ms), 5000ms));
    ASSERT_LT (peakOf (renderer->copy (0, renderer->getFramesRendered() - renderer->framesFor (200ms),
                                       renderer->getFramesRendered())), soundThreshold) << "died away";

    // Closed and opened again while the blocks go on: no suspend, no resume.
    host->closeEditor();
    EXPECT_TRUE (host->childWindows().empty()) << "closing removes the editor's window";
    openEditor();
    EXPECT_EQ (host->childWindows().size(), 1u) << "reopening embeds a new one";
    const auto reopened = captureUntil (host->getWindow(),
                                        [] (const Screenshot& s) { return showsPressed (s, {}); }, 2000ms);
    saveArtefact (reopened, "editor-reopened.png");
    EXPECT_EQ (colourText (reopened.at (330, 30)), colourText (backgroundColour)) << "the panel is drawn again";

    mark = renderer->getFramesRendered();
    pressAt (noteX, noteY);
    EXPECT_GE (renderer->waitForSound (mark, soundThreshold, 2000ms), 0) << "the reopened editor's press is heard";
    const auto pressed = captureUntil (host->getWindow(),
                                       [] (const Screenshot& s) { return showsPressed (s, { note }); }, 2000ms);
    saveArtefact (pressed, "editor-reopened-pressed.png");
    EXPECT_EQ (describeKeys (pressed), "{ 69 }") << "and its key lights";
    release();
    const auto released = captureUntil (host->getWindow(),
                                        [] (const Screenshot& s) { return showsPressed (s, {}); }, 2000ms);
    EXPECT_EQ (describeKeys (released), "{ }");

    // The host's notes light the new keyboard too.
    renderer->playInNextBlock ({ midi (0, 0x90, 64, 100) });
    auto hostNote = captureUntil (host->getWindow(), [] (const Screenshot& s) { return showsPressed (s, { 64 }); }, 2000ms);
    EXPECT_EQ (describeKeys (hostNote), "{ 64 }");
    renderer->playInNextBlock ({ midi (0, 0x80, 64, 0) });
    hostNote = captureUntil (host->getWindow(), [] (const Screenshot& s) { return showsPressed (s, {}); }, 2000ms);
    EXPECT_EQ (describeKeys (hostNote), "{ }");
}

//==============================================================================
TEST_F (EditorInWindow, aKeyHeldWhileTheEditorClosesIsReleased)
{
    openEditor();
    renderer->start();
    ASSERT_TRUE (renderer->waitForFrames (renderer->framesFor (100ms), 2000ms));

    int64_t mark = renderer->getFramesRendered();
    pressAt (noteX, noteY);   // and held through the close
    ASSERT_GE (renderer->waitForSound (mark, soundThreshold, 2000ms), 0);
    ASSERT_TRUE (renderer->waitForFrames (renderer->getFramesRendered() + renderer->framesFor (300ms), 2000ms));

    host->closeEditor();
    mark = renderer->getFramesRendered();
    // Two seconds and more after the close: far beyond the release of a note.
    ASSERT_TRUE (renderer->waitForFrames (mark + renderer->framesFor (2500ms), 5000ms));
    EXPECT_LT (peakOf (renderer->copy (0, mark + renderer->framesFor (2300ms), mark + renderer->framesFor (2500ms))),
               soundThreshold) << "the held note died away after the editor closed";
    release();

    openEditor();
    const auto shot = captureUntil (host->getWindow(), [] (const Screenshot& s) { return showsPressed (s, {}); }, 2000ms);
    EXPECT_EQ (describeKeys (shot), "{ }") << "the next editor shows nothing held";
}

//==============================================================================
TEST_F (EditorInWindow, unloadsCleanlyWithTheEditorOpenAndLoadsAgain)
{
    // Without the plug-in: this thread and the host's X11 thread.
    renderer.reset();
    plugin.reset();
    ASSERT_FALSE (isPlugInMapped());
    const int threadsWithoutPlugIn = threadsOfThisProcess();

    loadPlugIn();
    openEditor();
    renderer->start();
    const int64_t mark = renderer->getFramesRendered();
    pressAt (noteX, noteY);
    ASSERT_GE (renderer->waitForSound (mark, soundThreshold, 2000ms), 0);
    EXPECT_GT (threadsOfThisProcess(), threadsWithoutPlugIn + 1) << "the plug-in's message thread and our render thread";

    // The host closes the plug-in with the editor open and a key held: stop idling and the
    // blocks, then close and unload without closing the editor first.
    host->forgetEditor();
    renderer.reset();
    const auto start = std::chrono::steady_clock::now();
    plugin.reset();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start);
    std::printf ("[   info   ] close and unload with the editor open took %lld ms\n", static_cast<long long> (took.count()));
    EXPECT_LT (took.count(), 3000) << "the message thread stops within its 3000 ms";
    EXPECT_TRUE (host->childWindows().empty()) << "the editor's window went with the plug-in";
    EXPECT_FALSE (isPlugInMapped()) << "the shared object is unloaded";
    EXPECT_EQ (threadsOfThisProcess(), threadsWithoutPlugIn) << "no thread of the plug-in is left";
    release();

    // The module loads again in the same process and its editor works as before.
    loadPlugIn();
    openEditor();
    EXPECT_EQ (host->childWindows().size(), 1u);
    const auto shot = captureUntil (host->getWindow(),
                                    [] (const Screenshot& s) { return showsPressed (s, {}); }, 2000ms);
    saveArtefact (shot, "editor-after-reload.png");
    EXPECT_EQ (describeKeys (shot), "{ }");
    EXPECT_EQ (colourText (shot.at (330, 30)), colourText (backgroundColour));
}
