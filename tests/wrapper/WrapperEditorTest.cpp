// The editor holder in a real X11 window (run under Xvfb; skipped without a display).
#include "FakeHost.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace
{
// The test's connection and JUCE's are used from different threads.
const bool xlibThreadsReady = XInitThreads() != 0;

// Hosts install an X error handler; without one Xlib ends the process on any error. JUCE asks
// for window-manager atoms that a bare Xvfb lacks (BadAtom on property requests), as it does in
// every plug-in: harmless, but fatal under the default handler.
int ignoreXError (Display*, XErrorEvent*)
{
    // Xlib ignores the value; returning at all is what keeps the process running.
    return 0;
}

struct WindowSize { unsigned width = 0, height = 0; };

/** The test's own X connection and a mapped top-level window standing in for the host's. */
class HostWindow
{
public:
    HostWindow()
    {
        // The handler belongs to the whole process, not to one connection, so it covers JUCE's
        // connection too.
        XSetErrorHandler (ignoreXError);
        display = XOpenDisplay (nullptr);
        // Leaves display null, which the destructor and the fixture's SetUp both check.
        if (display == nullptr)
            return;
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 800, 600, 0, 0, 0);
        XMapWindow (display, window);
        // Waits until the server has handled the requests, so the window exists before its number
        // is used on another connection.
        XSync (display, False);
    }

    ~HostWindow()
    {
        if (display == nullptr)
            return;
        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }

    std::vector<Window> children() const
    {
        XSync (display, False);
        Window root = 0, parent = 0, *list = nullptr;
        unsigned count = 0;
        std::vector<Window> result;
        // When the query fails the result stays empty, just as for a window without children.
        if (XQueryTree (display, window, &root, &parent, &list, &count) != 0)
            result.assign (list, list + count);
        // Xlib allocated the list, and it is null when there are no children.
        if (list != nullptr)
            XFree (list);
        return result;
    }

    /** Waits up to a second for the server to show the expected number of children. */
    std::vector<Window> childrenOnceThereAre (size_t expected) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (1);
        auto result = children();
        // The child window comes and goes through JUCE's connection, so its change may reach the
        // server a little later. After the deadline the last list is returned as it is, and
        // callers still have to check its size.
        while (result.size() != expected && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            result = children();
        }
        return result;
    }

    WindowSize sizeOf (Window child) const
    {
        Window root = 0;
        int x = 0, y = 0;
        unsigned w = 0, h = 0, border = 0, depth = 0;
        // The sizes start at 0 and stay so if the request fails, which a comparison with the
        // expected size then shows.
        XGetGeometry (display, child, &root, &x, &y, &w, &h, &border, &depth);
        return { w, h };
    }

    // An X window is a number, but the wrapper takes the parent through a pointer argument.
    void* handle() const { return reinterpret_cast<void*> (static_cast<uintptr_t> (window)); }

    Display* display = nullptr;
    Window window = 0;
};

TestEditor* activeTestEditor()
{
    // Needs a living processor, since last is dereferenced. Null when no editor is active or it is
    // not a TestEditor.
    return dynamic_cast<TestEditor*> (TestProcessor::last->activeEditor);
}

std::thread::id messageThreadId()
{
    std::thread::id id;
    // The call returns only after the lambda has run, so id can be captured by reference and read
    // right away.
    PluginMessageThread::callAndWait ([&id] { id = std::this_thread::get_id(); });
    return id;
}
} // namespace

class WrapperEditor : public WrapperFixture
{
protected:
    void SetUp() override
    {
        // Comes first because it resets the configuration that open() reads.
        WrapperFixture::SetUp();
        // Skipping here leaves effect null and host empty. TearDown still runs, and both of its
        // steps accept that.
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        host = std::make_unique<HostWindow>();
        ASSERT_NE (host->display, nullptr);
        open();
    }

    void TearDown() override
    {
        // The plug-in closes before the host's window goes: destroying a parent window destroys
        // its children too, which would take the editor's window from under it.
        WrapperFixture::TearDown();
        host.reset();
    }

    // The display travels in the value argument and the window in the pointer.
    intptr_t openEditor() { return dispatch (vst::effEditOpen, 0, reinterpret_cast<intptr_t> (host->display), host->handle()); }

    std::unique_ptr<HostWindow> host;
};

TEST_F (WrapperEditor, getRectBeforeOpenTellsTheSizeWithoutKeepingAnEditor)
{
    vst::ERect* rect = nullptr;
    EXPECT_EQ (dispatch (vst::effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE (rect, nullptr);
    EXPECT_EQ (rect->top, 0);
    EXPECT_EQ (rect->left, 0);
    // 320 by 120 is the default editor size in TestConfig.
    EXPECT_EQ (rect->right, 320);
    EXPECT_EQ (rect->bottom, 120);
    // The size may be asked before an editor is open, but no editor may remain from the question.
    EXPECT_EQ (TestEditor::alive.load(), 0);
    EXPECT_EQ (processor().activeEditor, nullptr);
}

TEST_F (WrapperEditor, openEmbedsTheEditorInTheHostWindow)
{
    ASSERT_EQ (openEditor(), 1);

    auto* editor = activeTestEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->createdOn, messageThreadId()) << "made on the message thread";

    const auto children = host->childrenOnceThereAre (1);
    ASSERT_EQ (children.size(), 1u) << "the holder's window is a child of the host's";
    const auto size = host->sizeOf (children[0]);
    EXPECT_EQ (size.width, 320u);
    EXPECT_EQ (size.height, 120u);

    vst::ERect* rect = nullptr;
    EXPECT_EQ (dispatch (vst::effEditGetRect, 0, 0, &rect), 1);
    EXPECT_EQ (rect->right, 320);
    EXPECT_EQ (rect->bottom, 120);
    EXPECT_EQ (dispatch (vst::effEditIdle), 0);
}

TEST_F (WrapperEditor, closeClearsTheActiveEditorThenDeletesIt)
{
    ASSERT_EQ (openEditor(), 1);
    // Cleared after opening, so that the log holds only what the close causes.
    callLog().clear();
    dispatch (vst::effEditClose);

    EXPECT_EQ (processor().activeEditor, nullptr);
    EXPECT_EQ (TestEditor::alive.load(), 0);
    // Comparing the whole log also shows that the processor was not deleted or asked anything that
    // it logs.
    EXPECT_EQ (callLog().entries(), (std::vector<std::string> { "editor deleted" }));
    EXPECT_TRUE (host->childrenOnceThereAre (0).empty()) << "the holder's window is gone";
    EXPECT_EQ (dispatch (vst::effEditClose), 0) << "closing again does nothing";
}

TEST_F (WrapperEditor, reopenMakesAFreshEditorEachTime)
{
    for (int round = 0; round < 3; ++round)
    {
        // Adds the round to failure messages, since the same checks run three times.
        SCOPED_TRACE (round);
        ASSERT_EQ (openEditor(), 1);
        EXPECT_EQ (TestEditor::alive.load(), 1);
        EXPECT_EQ (host->childrenOnceThereAre (1).size(), 1u);
        dispatch (vst::effEditClose);
        EXPECT_EQ (TestEditor::alive.load(), 0);
    }

    ASSERT_EQ (openEditor(), 1);
    // A count of 1 after this, not 2, shows that the first editor was deleted. The second stays
    // open and is closed with the plug-in in TearDown.
    ASSERT_EQ (openEditor(), 1);   // open over an open editor replaces it
    EXPECT_EQ (TestEditor::alive.load(), 1);
    EXPECT_EQ (host->childrenOnceThereAre (1).size(), 1u);
}

TEST_F (WrapperEditor, blocksSeeTheEditorWhileItIsOpen)
{
    // Turns the plug-in on before any block is processed.
    dispatch (vst::effMainsChanged, 0, 1);
    std::vector<float> left (16), right (16);
    float* channels[] = { left.data(), right.data() };

    ASSERT_EQ (openEditor(), 1);
    // The same two arrays serve as input and output. This block runs with the editor open and the
    // next one after its close, giving one record of each kind.
    effect->processReplacing (effect, channels, channels, 16);
    dispatch (vst::effEditClose);
    effect->processReplacing (effect, channels, channels, 16);

    ASSERT_EQ (processor().blocks.size(), 2u);
    EXPECT_TRUE (processor().blocks[0].editorActive);
    EXPECT_FALSE (processor().blocks[1].editorActive);
}

TEST_F (WrapperEditor, openFromAnotherThreadThanTheOneThatMadeThePlugIn)
{
    intptr_t result = 0;
    // Joining at once means that result is written before it is read, and that the calls never
    // overlap.
    std::thread ([&] { result = openEditor(); }).join();
    EXPECT_EQ (result, 1);
    EXPECT_NE (activeTestEditor(), nullptr);
    std::thread ([&] { dispatch (vst::effEditClose); }).join();
    EXPECT_EQ (TestEditor::alive.load(), 0);
}

TEST_F (WrapperEditor, closingThePlugInWithTheEditorOpenDeletesTheEditorFirst)
{
    ASSERT_EQ (openEditor(), 1);
    callLog().clear();
    // close() also clears effect, so TearDown does not close the plug-in a second time.
    close();
    EXPECT_EQ (callLog().entries(), (std::vector<std::string> { "editor deleted", "processor deleted" }));
}

TEST_F (WrapperEditor, aCloseFromInsideTheEditorsOwnHostCallWaitsUntilItReturns)
{
    ASSERT_EQ (openEditor(), 1);
    // The handler closes the editor through the effect it is given, while the editor's own
    // turnKnob is still on the stack.
    FakeHost::get().onAutomate = [] (vst::AEffect* e, int32_t, float) {
        e->dispatcher (e, vst::effEditClose, 0, 0, nullptr, 0.0f);
    };

    bool aliveAfterCall = false;
    // Runs on the message thread, as a real control would. Deleting the editor during the call
    // would leave turnKnob returning into a destroyed object, so the close has to be put off.
    PluginMessageThread::callAndWait ([&] {
        auto* editor = activeTestEditor();
        editor->turnKnob (0, 0.5f);   // the host closes the editor from inside this call
        // The count is tested first, so the editor is touched only if it still exists.
        aliveAfterCall = TestEditor::alive.load() == 1 && editor->getOwnerFilter() != nullptr;
    });
    EXPECT_TRUE (aliveAfterCall);

    // The deletion happens some time after the call has returned, so the test polls for up to two
    // seconds instead of checking once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (2);
    while (TestEditor::alive.load() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_EQ (TestEditor::alive.load(), 0) << "the timer deletes it afterwards";
    EXPECT_EQ (processor().activeEditor, nullptr);
}

TEST_F (WrapperEditor, aMissingParentWindowOpensNothing)
{
    // The null pointer is the parent window here; the answer 0 means that no editor was opened.
    EXPECT_EQ (dispatch (vst::effEditOpen, 0, 0, nullptr), 0);
    EXPECT_EQ (TestEditor::alive.load(), 0);
    EXPECT_EQ (processor().activeEditor, nullptr);
}

TEST (WrapperNoDisplay, openAnswersZeroWithoutAnXServer)
{
    // The reverse of the fixture's condition, so this test runs just where the WrapperEditor tests
    // are skipped. It therefore builds and closes the plug-in by hand.
    if (std::getenv ("DISPLAY") != nullptr)
        GTEST_SKIP() << "a display is there";

    // Without the fixture nothing resets the configuration, and an earlier test may have changed
    // it.
    testConfig() = TestConfig();
    auto* effect = JuceVSTWrapper::createEffect (FakeHost::callback, makeTestProcessor, testIdentity);
    ASSERT_NE (effect, nullptr);
    // Not null, so this case differs from that of the missing parent window.
    const auto fakeWindow = reinterpret_cast<void*> (static_cast<uintptr_t> (0x400001));
    EXPECT_EQ (effect->dispatcher (effect, vst::effEditOpen, 0, 0, fakeWindow, 0.0f), 0);
    EXPECT_EQ (TestEditor::alive.load(), 0);
    EXPECT_EQ (TestProcessor::last->activeEditor, nullptr);

    vst::ERect* rect = nullptr;
    EXPECT_EQ (effect->dispatcher (effect, vst::effEditGetRect, 0, 0, &rect, 0.0f), 1) << "the size is known all the same";
    // Closes by hand, since no TearDown does it here; the count that follows shows that the
    // processor went with it.
    effect->dispatcher (effect, vst::effClose, 0, 0, nullptr, 0.0f);
    EXPECT_EQ (TestProcessor::alive.load(), 0);
}
