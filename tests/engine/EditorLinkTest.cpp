// The link between the processor and its editor: the hook-up, keyboard presses queued by
// handleMessage and drained into the next block at offset 0, and the key display with its
// command messages.
#include "OrganFixture.h"

#include "editor/DemoEditorComponent.h"
#include "editor/KeyboardNoteMessage.h"
#include "support/MessagePump.h"
#include "support/MouseEvents.h"

namespace
{
    /** Stands in for the editor's keyboard to count the processor's repaint commands. */
    struct CountingPiano : VirtualPiano
    {
        // With 87 keys numbered from 0 and key 0 standing for note 24, the range ends at note 110,
        // as the display test's loop assumes.
        CountingPiano() : VirtualPiano (87, 2) {}
        void handleCommandMessage (int commandId) override
        {
            // The base handler is not called, so a command is only counted here.
            ++commands;
            lastCommand = commandId;
        }
        // Key states are indexed from the lowest key, so note 60 is read from key 36. Notes below
        // 24 would give a negative index.
        bool isDown (int note) const { return getKeyState (note - 24).isDown != 0; }
        int commands = 0;
        int lastCommand = -1;
    };

    // Plays the host's part for the editor: the fixture owns it and sets activeEditor by hand.
    // Registration with the keyboard is left to the processor, which does it on a prepare or a
    // block that finds an active editor.
    struct EditorLink : ::testing::Test
    {
        OrganDriver d;
        std::unique_ptr<DemoEditorComponent> editor;

        // Calling this with an editor already open replaces it: the new one is created before
        // reset deletes the old, and activeEditor then moves straight from one to the other
        // without being null in between.
        void openEditor()
        {
            editor.reset (static_cast<DemoEditorComponent*> (d.organ->createEditor()));
            d.organ->activeEditor = editor.get();
        }

        void closeEditor()
        {
            // The processor may already be gone, as in the last test. Otherwise its pointer is
            // cleared before the editor is deleted, so it never refers to a dead editor.
            if (d.organ != nullptr)
                d.organ->activeEditor = nullptr;
            editor.reset();
        }

        void TearDown() override
        {
            // Messages still pending are delivered while the editor and its keyboard exist.
            runMessageLoopUntilIdle();
            closeEditor();
        }

        /** Swaps the editor's keyboard for a counting one (put back before the editor goes). */
        struct KeyboardSwap
        {
            // Declare the swap after the counting keyboard: it is then destroyed first, and the
            // editor never keeps a pointer to a dead keyboard.
            KeyboardSwap (DemoEditorComponent& e, CountingPiano& c) : editor (e), original (e.keyboard) { e.keyboard = &c; }
            ~KeyboardSwap() { editor.keyboard = original; }
            DemoEditorComponent& editor;
            VirtualPiano* original;
        };

        void press (int note, int status)
        {
            // The note takes the real route through the keyboard's listeners, so nothing reaches
            // the queue unless the processor has registered. The message loop must run before the
            // queue is checked.
            editor->keyboard->sendNoteMessage (note, status);
            runMessageLoopUntilIdle();
        }

        std::vector<juce::uint8> queuedBytes (int index) const
        {
            // An index past the end yields an empty vector, so a missing message fails the
            // comparison instead of crashing the test.
            const juce::MidiMessage* m = d.organ->keyboardQueue.getMessage (index);
            if (m == nullptr)
                return {};
            return std::vector<juce::uint8> (m->getRawData(), m->getRawData() + m->getRawDataSize());
        }
    };

    using Bytes = std::vector<juce::uint8>;
}

TEST_F (EditorLink, aPressAndAReleaseReachTheNextBlockAtOffsetZeroAfterTheHostsEvents)
{
    openEditor();
    d.prepare (44100, 512);   // hooks the editor up
    EXPECT_TRUE (d.organ->editorHooked);

    press (60, 0x90);
    press (60, 0x80);
    ASSERT_EQ (d.organ->keyboardQueue.size(), 2);
    // 0.8 * 127 is 101.6, and the fraction is dropped. The low four bits of 0x90 are 0, which is
    // channel 1.
    EXPECT_EQ (queuedBytes (0), (Bytes { 0x90, 60, 101 })) << "channel 1, velocity 0.8 as 101";
    EXPECT_EQ (queuedBytes (1), (Bytes { 0x80, 60, 0 }));

    // Added after both presses were queued, yet it must become voice 0: at equal offsets the
    // host's events go before the keyboard's, whatever their order of arrival.
    d.noteOn (72, 100, 0);   // the host's event at 0 comes first
    d.block (512);
    EXPECT_EQ (d.organ->keyboardQueue.size(), 0) << "drained";
    ASSERT_EQ (d.numVoices(), 2);
    EXPECT_EQ (d.voice (0).noteMessage.getNoteNumber(), 72);
    const OrganVoice& played = d.voice (1);
    EXPECT_EQ (played.noteMessage.getNoteNumber(), 60);
    EXPECT_EQ (played.noteMessage.getVelocity(), 101);
    EXPECT_EQ (played.noteMessage.getChannel(), 1);
    EXPECT_EQ (played.releaseOffset, 0) << "the release follows the press at offset 0";
    EXPECT_TRUE (played.mainEnvelope.isReleased);
}

TEST_F (EditorLink, pressesComeOnlyFromTheOpenKeyboardReleasesFromAnyKeyboard)
{
    openEditor();
    d.prepare (44100, 512);
    CountingPiano stranger;

    struct Case { int status; void* sender; bool withEditor; bool queued; const char* why; };
    const Case cases[] = {
        { 0x90, editor->keyboard, true, true, "the open keyboard's press" },
        { 0x80, editor->keyboard, true, true, "the open keyboard's release" },
        { 0xa0, editor->keyboard, true, false, "status 0xA0 from the open keyboard" },
        { 0xb0, editor->keyboard, true, false, "status 0xB0" },
        { 0x90, &stranger, true, false, "a press from another keyboard" },
        { 0x90, nullptr, true, false, "a press with no sender" },
        { 0x90, editor->keyboard, false, false, "a press with no editor open" },
        { 0x80, &stranger, true, true, "a release from a keyboard of an earlier editor" },
        { 0x80, editor->keyboard, false, true, "a release from a keyboard gone with its editor" },
        { 0x80, nullptr, false, false, "a release with no sender" },
    };
    // handleMessage is called directly, so these cases test its own filter and not the
    // registration. The editor object stays alive throughout; only activeEditor changes, which
    // keeps the sender pointers valid.
    for (const auto& c : cases)
    {
        d.organ->activeEditor = c.withEditor ? editor.get() : nullptr;
        d.organ->handleMessage (KeyboardNoteMessage (c.status, 60, 0, c.sender));
        EXPECT_EQ (d.organ->keyboardQueue.size(), c.queued ? 1 : 0) << c.why;
        // Emptied after each case, so the expected size is 0 or 1 regardless of earlier cases.
        d.organ->keyboardQueue.clear (true);
    }
    // With the editor active again, only the message's type can be the reason it is ignored.
    d.organ->activeEditor = editor.get();
    d.organ->handleMessage (juce::Message());
    EXPECT_EQ (d.organ->keyboardQueue.size(), 0) << "a message of another kind";
}

TEST_F (EditorLink, aKeyHeldWhileTheEditorClosesIsReleasedInTheNextBlock)
{
    openEditor();
    d.prepare (44100, 512);
    editor->keyboard->mouseDown (mouseAt (*editor->keyboard, 332, 70));   // note 69, held
    runMessageLoopUntilIdle();
    d.block (512);
    ASSERT_EQ (d.numVoices(), 1);
    EXPECT_FALSE (d.voice (0).mainEnvelope.isReleased);

    // activeEditor is already null when the release is handled, so it is accepted only because
    // releases, unlike presses, need no open editor. Without that the note would sound on.
    closeEditor();   // no mouse-up ever comes
    runMessageLoopUntilIdle();
    ASSERT_EQ (d.organ->keyboardQueue.size(), 1);
    EXPECT_EQ (queuedBytes (0), (Bytes { 0x80, 69, 0 }));

    d.block (512);
    ASSERT_EQ (d.numVoices(), 1);
    EXPECT_TRUE (d.voice (0).mainEnvelope.isReleased) << "released at the next block";
    EXPECT_EQ (d.voice (0).releaseOffset, 0);
    // The limit of 400 blocks, about 4.6 seconds, makes a voice that never ends fail the test
    // rather than hang it.
    for (int i = 0; i < 400 && d.numVoices() > 0; ++i)
        d.block (512);
    EXPECT_EQ (d.numVoices(), 0) << "and removed once it has died away";
}

TEST_F (EditorLink, hookUpRegistersOnceAndEveryNewEditorPlaysFromTheNextBlock)
{
    openEditor();
    press (60, 0x90);
    EXPECT_EQ (d.organ->keyboardQueue.size(), 0) << "not yet registered with the keyboard";

    d.prepare (44100, 512);
    d.prepare (44100, 512);
    d.block (512);
    d.block (512);
    press (61, 0x90);
    // A second registration would deliver the press twice and give a size of 2.
    EXPECT_EQ (d.organ->keyboardQueue.size(), 1) << "two resumes and two blocks, one registration";
    d.block (512);

    // Closed and opened again between blocks, without a resume.
    closeEditor();
    d.block (512);
    openEditor();
    press (62, 0x90);
    EXPECT_EQ (d.organ->keyboardQueue.size(), 0) << "the new keyboard waits for the next block";
    d.block (512);
    press (63, 0x90);
    EXPECT_EQ (d.organ->keyboardQueue.size(), 1) << "a reopened editor plays from the next block";
    d.block (512);

    // Replaced by a new editor with no block in between (a host that opens without closing).
    openEditor();
    // No block ran while activeEditor was null, so the processor has to notice a different editor,
    // not merely a missing one.
    d.block (512);
    press (64, 0x90);
    EXPECT_EQ (d.organ->keyboardQueue.size(), 1) << "the replacing editor plays from the next block";
    d.block (512);
    press (64, 0x80);
    EXPECT_EQ (d.organ->keyboardQueue.size(), 1) << "still registered once";
}

TEST_F (EditorLink, theFirstBlockThatFindsAnEditorHooksItUp)
{
    d.prepare (44100, 512);
    openEditor();
    EXPECT_FALSE (d.organ->editorHooked);
    d.block (512);
    EXPECT_TRUE (d.organ->editorHooked);
    press (60, 0x90);
    EXPECT_EQ (d.organ->keyboardQueue.size(), 1);
}

TEST_F (EditorLink, aHostNoteOffAtZeroComesBeforeAQueuedPressOfTheSameNote)
{
    openEditor();
    d.prepare (44100, 512);
    d.noteOn (60, 100);
    d.block (512);

    // Queued before the host's note-off is added, but handled after it. In the opposite order the
    // note-off would release the new voice as well, and voice 1 would not be held.
    press (60, 0x90);
    d.noteOff (60, 0);
    d.block (512);

    ASSERT_EQ (d.numVoices(), 2);
    EXPECT_EQ (d.voice (0).releaseOffset, 0);
    // 2205 samples are 50 ms at 44.1 kHz. A plain note-off gives this envelope 4410, so the
    // shorter length shows that the retrigger came last.
    EXPECT_EQ (d.voice (0).mainEnvelope.releaseSamples, 2205) << "then retriggered by the keyboard's note-on";
    // A held voice carries an offset just past the block, here 512 + 1, so no sample of the block
    // reaches it.
    EXPECT_EQ (d.voice (1).releaseOffset, 513) << "the keyboard's voice is held";
    EXPECT_EQ (d.voice (1).noteMessage.getVelocity(), 101);
}

TEST_F (EditorLink, keyDisplayAndCommandMessages)
{
    openEditor();
    d.prepare (44100, 512);
    CountingPiano counting;
    KeyboardSwap swap (*editor, counting);

    // The steps share one processor and build on each other: the fourth retriggers the note 60
    // started in the third, and the fifth releases the two voices this leaves. Reordering them
    // changes the expected values.
    struct Step { std::function<void (OrganDriver&)> events; int commands; std::vector<int> down; const char* why; };
    const Step steps[] = {
        { [] (OrganDriver&) {}, 0, {}, "no events, no commands" },
        { [] (OrganDriver& o) { o.controller (7, 1); o.noteOff (70); }, 0, {}, "nothing that changes the display" },
        { [] (OrganDriver& o) { o.noteOn (60, 100, 0); o.controller (7, 2, 5); o.controller (10, 3, 9); }, 3,
          { 60 }, "a note-on first, then two controllers: one command per event from the first change on" },
        { [] (OrganDriver& o) { o.controller (7, 2, 0); o.noteOn (60, 100, 4); }, 1, { 60 },
          "a retrigger keeps the key pressed; the controller before it posts nothing" },
        { [] (OrganDriver& o) { o.noteOff (60, 0); }, 1, {}, "one note-off releases both voices, clearing the key twice" },
        { [] (OrganDriver& o) { o.noteOn (64, 100); o.noteOn (67, 100); o.controller (123, 0, 3); }, 3, {},
          "all notes off clears every key" },
    };

    for (const auto& s : steps)
    {
        // Only the count restarts; pressed keys carry over from step to step.
        counting.commands = 0;
        s.events (d);
        d.block (512);
        // Commands are posted during the block and arrive only when the message loop runs.
        runMessageLoopUntilIdle();
        EXPECT_EQ (counting.commands, s.commands) << s.why;
        for (int note = 24; note <= 110; ++note)
        {
            const bool wantDown = std::find (s.down.begin(), s.down.end(), note) != s.down.end();
            EXPECT_EQ (counting.isDown (note), wantDown) << s.why << ", note " << note;
        }
    }
    EXPECT_EQ (counting.lastCommand, 0);
}

TEST_F (EditorLink, withoutAnOpenEditorNoKeyboardIsTouched)
{
    openEditor();
    CountingPiano counting;
    KeyboardSwap swap (*editor, counting);
    // Cleared before prepare, which would otherwise hook the editor up.
    d.organ->activeEditor = nullptr;   // made, but not (or no longer) the active one

    d.prepare (44100, 512);
    d.noteOn (60, 100);
    d.block (512);
    d.noteOff (60, 10);
    // The note-off at 10 alone would leave the voice fading for thousands of samples; controller
    // 120 removes it within this block, hence the count of 0 below.
    d.controller (120, 0, 20);
    d.block (512);
    runMessageLoopUntilIdle();

    EXPECT_EQ (counting.commands, 0);
    EXPECT_FALSE (counting.isDown (60));
    EXPECT_FALSE (d.organ->editorHooked);
    EXPECT_EQ (d.numVoices(), 0);
}

TEST_F (EditorLink, destroyingTheProcessorDeletesItsQueuedNotes)
{
    openEditor();
    d.prepare (44100, 512);
    // Even notes are pressed and odd ones released, giving six of each. No block follows, so all
    // twelve are still queued when the processor is destroyed.
    for (int note = 40; note < 52; ++note)
        d.organ->handleMessage (KeyboardNoteMessage (note % 2 == 0 ? 0x90 : 0x80, note, 0, editor->keyboard));
    EXPECT_EQ (d.organ->keyboardQueue.size(), 12);

    closeEditor();      // the window holder deletes the editor first
    // TearDown calls closeEditor again after this and relies on its null check.
    d.organ.reset();    // each queued message deleted once (the sanitizer build checks)
}
