// The on-screen keyboard without painting: key arithmetic, the mouse mapping and the note
// messages it posts, and the key states the processor sets.
#include <gtest/gtest.h>

#include "editor/KeyboardNoteMessage.h"
#include "editor/VirtualPiano.h"
#include "support/MessagePump.h"
#include "support/MouseEvents.h"

#include <memory>
#include <set>
#include <vector>

namespace
{
    // The editor's keyboard: 87 keys from note 24, 640 by 80 pixels.
    struct EditorKeyboard : ::testing::Test
    {
        // The size is set in the constructor's body, which runs after the member below has been
        // built.
        EditorKeyboard() { piano.setSize (640, 80); }
        VirtualPiano piano { 87, 2 };
    };

    struct ReceivedNote
    {
        // The message's three integer parameters in order. The third is expected to be 0 in every
        // message.
        int status, note, zero;
        // The address of the keyboard that posted the message. It is only compared, so it may
        // belong to a keyboard that is already deleted.
        void* sender;
        // Lets whole vectors be compared, which checks the number and order of the messages along
        // with their contents.
        bool operator== (const ReceivedNote& o) const
        {
            return status == o.status && note == o.note && zero == o.zero && sender == o.sender;
        }
    };

    // GoogleTest finds this through the argument's namespace and uses it to print mismatches, with
    // the status in hex as in the tables (0x90). The stream is set back to decimal for the numbers
    // that follow.
    std::ostream& operator<< (std::ostream& os, const ReceivedNote& n)
    {
        return os << "{0x" << std::hex << n.status << std::dec << ", " << n.note << ", " << n.zero
                  << ", " << n.sender << "}";
    }

    // Records every KeyboardNoteMessage delivered to it.
    struct RecordingListener : juce::MessageListener
    {
        // Runs on the message loop, not inside the mouse call. The values are copied because the
        // message object belongs to the queue; messages of other types are ignored.
        void handleMessage (const juce::Message& message) override
        {
            if (auto* m = dynamic_cast<const KeyboardNoteMessage*> (&message))
                received.push_back ({ m->intParameter1, m->intParameter2, m->intParameter3, m->pointerParameter });
        }

        std::vector<ReceivedNote> received;
    };

    enum class Gesture { down, drag, up, exit, gone };  // gone: the keyboard is deleted
    // Positions are in the keyboard's own coordinates; they are not used for gone.
    struct Step { Gesture gesture; int x, y; };

    // Goes through keys 0 to numKeys - 1, so numKeys must not exceed the keyboard's key count.
    std::set<int> dirtyKeys (const VirtualPiano& piano, int numKeys)
    {
        std::set<int> dirty;
        for (int k = 0; k < numKeys; ++k)
            if (piano.getKeyState (k).isDirty != 0)
                dirty.insert (k);
        return dirty;
    }

    // Clears every dirty flag the way the message thread does: by painting.
    void paintOnce (VirtualPiano& piano)
    {
        // The picture is thrown away; only the effect of the paint on the flags is wanted.
        juce::Image target (juce::Image::RGB, piano.getWidth(), piano.getHeight(), true);
        juce::Graphics g (target);
        piano.paint (g);
    }
}

TEST (KeyArithmetic, NotesAndNeighboursFollowTruncatingDivision)
{
    const VirtualPiano piano (87, 2);
    EXPECT_EQ (piano.getNumWhiteKeys(), 51);
    // Whole octaves: 84 keys are seven of them with seven white keys each.
    EXPECT_EQ (VirtualPiano (84, 2).getNumWhiteKeys(), 49);
    EXPECT_EQ (VirtualPiano (12, 2).getNumWhiteKeys(), 7);

    struct Case { int got, expected; const char* why; };
    // Each result is computed while the table is built, and the loop below only compares. White
    // index 50 is 50 / 7 = 7 octaves, remainder 1, which is D: 24 + 7 * 12 + 2 = 110. Index -15
    // goes two octaves down: 24 - 24 = 0. The results for negative indices matter because a drag
    // to the left of the keyboard produces them.
    const Case cases[] = {
        { piano.whiteKeyIndexToNote (0), 24, "white index 0 is the first C" },
        { piano.whiteKeyIndexToNote (50), 110, "the last white key is the D at 110" },
        { piano.whiteKeyIndexToNote (-1), 24, "-1 / 7 truncates to 0 and a negative remainder counts as C" },
        { piano.whiteKeyIndexToNote (-15), 0, "-15 / 7 = -2, remainder -1: octave 0" },
        { piano.blackKeyIndexToNote (0), 25, "black index 0 is the first C sharp" },
        { piano.blackKeyIndexToNote (35), 109, "black index 35 is the last A sharp" },
        { piano.blackKeyIndexToNote (36), 111, "one past the keyboard: the C sharp above it" },
        { piano.blackKeyIndexToNote (-5), 13, "-5 / 5 = -1, remainder 0: a C sharp an octave down" },
        { piano.blackKeyIndexToNote (-1), 24, "-1 / 5 truncates to 0, negative remainder gives offset 0" },
        { VirtualPiano::getNextWhiteKey (4), 5, "E to F has no black key between" },
        { VirtualPiano::getNextWhiteKey (5), 7, "F to G skips F sharp" },
        { VirtualPiano::getPreviousWhiteKey (5), 4, "F back to E" },
        { VirtualPiano::getPreviousWhiteKey (12), 11, "C back to B" },
        { VirtualPiano::getNextBlackKey (4), 6, "above E the next black key lies beyond F" },
        { VirtualPiano::getNextBlackKey (11), 13, "above B the next black key lies beyond C" },
        { VirtualPiano::getNextBlackKey (2), 3, "D sharp sits right above D" },
        { VirtualPiano::getPreviousBlackKey (0), -2, "below the first C: index -2" },
        { VirtualPiano::getPreviousBlackKey (5), 3, "below F the black key lies beyond E" },
        { VirtualPiano::getPreviousBlackKey (4), 3, "D sharp sits right below E" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.got, c.expected) << c.why;

    // 86 % 12 is 2, a D; 85 % 12 is 1, a C sharp.
    EXPECT_TRUE (VirtualPiano::isWhiteKey (86));
    EXPECT_FALSE (VirtualPiano::isWhiteKey (85));
    EXPECT_FALSE (VirtualPiano::isWhiteKey (-1)) << "a negative remainder is not a white key";
}

TEST_F (EditorKeyboard, BlackKeyZoneUsesTheDoublePrecisionFraction)
{
    // The zone includes its last row, so the product has to reach 52. As a float the fraction is
    // about 0.64999998, and its product with 80 can fall just short, which would turn row 52 into
    // a white-key row.
    EXPECT_EQ (piano.getBlackKeyIndexAt (13, 52), 0) << "80 * 0.65 is exactly 52: row 52 is still black-key zone";
    EXPECT_EQ (piano.getBlackKeyIndexAt (13, 53), -1);
    // Boundaries count from 0 at x 12.5, so boundary 2 is at 3 * 12.549 = 37.6, where E meets F.
    // The result -1 means that there is no black key here.
    EXPECT_EQ (piano.getBlackKeyIndexAt (38, 10), -1) << "no black key between E and F (boundary 2 at x 37.6)";
    // This is a real index and not the -1 for "none": blackKeyIndexToNote turns -5 into note 13,
    // as the drag to (-60, 10) in the next test shows. A check for any negative value would lose
    // that note.
    EXPECT_EQ (piano.getBlackKeyIndexAt (-60, 10), -5) << "left of the keyboard the index goes below -1";
}

TEST_F (EditorKeyboard, MouseGesturesPostTheNotesUnderThePointer)
{
    struct Case
    {
        std::vector<Step> steps;
        std::vector<std::pair<int, int>> expected;  // status, note
        const char* why;
    };

    // In the lower zone the note follows from x / 12.549: x 13 is white index 1, note 26, and x 30
    // is index 2, note 28. Status 0x90 is a note-on and 0x80 a note-off. A drag to another key
    // must send the off before the on, and the held note must be forgotten once released, or an
    // exit followed by a mouse-up would send it twice.
    const Case cases[] = {
        { { { Gesture::down, 13, 52 } }, { { 0x90, 25 } }, "row 52 is inside the black-key zone" },
        { { { Gesture::down, 13, 53 } }, { { 0x90, 26 } }, "row 53 is below it: the white key D" },
        { { { Gesture::down, 0, 10 } }, { { 0x90, 25 } }, "x 0 in the upper zone truncates to boundary 0" },
        { { { Gesture::down, 6, 10 } }, { { 0x90, 25 } }, "x 6, under half a white key, still boundary 0" },
        { { { Gesture::down, 0, 60 } }, { { 0x90, 24 } }, "lower zone at x 0: the first C" },
        { { { Gesture::down, 634, 10 }, { Gesture::up, 634, 10 } }, { { 0x90, 110 }, { 0x80, 110 } },
          "the right end's upper zone lies past the last black key: a press clamps to the last key 110" },
        { { { Gesture::down, 636, 20 } }, { { 0x90, 110 } }, "x 636 (646 in the editor), the upper zone" },
        { { { Gesture::down, 639, 10 } }, { { 0x90, 110 } }, "x 639, the last column" },
        { { { Gesture::down, 634, 10 }, { Gesture::drag, 634, 10 } }, { { 0x90, 110 } },
          "a drag there clamps to 110 as well: the same key, nothing more" },
        { { { Gesture::down, 13, 60 }, { Gesture::drag, -60, 10 } }, { { 0x90, 26 }, { 0x80, 26 }, { 0x90, 13 } },
          "far left the upper zone gives notes below the keyboard" },
        { { { Gesture::down, 13, 60 }, { Gesture::drag, -400, 60 } }, { { 0x90, 26 }, { 0x80, 26 }, { 0x90, 0 } },
          "only negative notes are clamped, to 0" },
        { { { Gesture::down, 13, 60 }, { Gesture::drag, 14, 61 } }, { { 0x90, 26 } },
          "a drag on the same key sends nothing" },
        { { { Gesture::down, 13, 60 }, { Gesture::drag, 30, 60 }, { Gesture::up, 30, 60 } },
          { { 0x90, 26 }, { 0x80, 26 }, { 0x90, 28 }, { 0x80, 28 } }, "a glide releases the old note first" },
        { { { Gesture::drag, 30, 60 } }, { { 0x90, 28 } }, "a drag without a held note only presses" },
        { { { Gesture::up, 13, 60 }, { Gesture::exit, 13, 60 } }, {}, "release with no held note sends nothing" },
        { { { Gesture::down, 13, 60 }, { Gesture::exit, 700, 60 }, { Gesture::up, 700, 60 } },
          { { 0x90, 26 }, { 0x80, 26 } }, "exit releases like up, and only once" },
        { { { Gesture::down, 13, 60 }, { Gesture::down, 30, 60 } }, { { 0x90, 26 }, { 0x90, 28 } },
          "a second press does not release the first note" },
        { { { Gesture::down, 13, 60 }, { Gesture::gone, 0, 0 } }, { { 0x90, 26 }, { 0x80, 26 } },
          "a keyboard deleted with a key held releases it as a mouse-up would" },
        { { { Gesture::down, 13, 60 }, { Gesture::drag, 30, 60 }, { Gesture::gone, 0, 0 } },
          { { 0x90, 26 }, { 0x80, 26 }, { 0x90, 28 }, { 0x80, 28 } }, "the note held after a glide" },
        { { { Gesture::down, 13, 60 }, { Gesture::up, 13, 60 }, { Gesture::gone, 0, 0 } },
          { { 0x90, 26 }, { 0x80, 26 } }, "deleted after the mouse-up: nothing more" },
    };

    for (const auto& c : cases)
    {
        // Held by pointer so that a gone step can delete the keyboard in the middle of a case.
        auto keyboard = std::make_unique<VirtualPiano> (87, 2);
        // Saved now, since the keyboard may no longer exist when the expected messages are put
        // together.
        void* const sender = keyboard.get();
        keyboard->setSize (640, 80);
        // Declared after the keyboard and therefore destroyed before it. In cases that end with a
        // key held, the release sent by the keyboard's destructor then finds no live listener.
        RecordingListener listener;
        keyboard->addListener (&listener);

        for (const auto& s : c.steps)
        {
            // Handled before mouseAt, which needs a live component. The break ends the steps, so
            // gone has to be the last one.
            if (s.gesture == Gesture::gone)
            {
                keyboard.reset();
                break;
            }

            const auto e = mouseAt (*keyboard, s.x, s.y);
            switch (s.gesture)
            {
                case Gesture::down: keyboard->mouseDown (e); break;
                case Gesture::drag: keyboard->mouseDrag (e); break;
                case Gesture::up:   keyboard->mouseUp (e); break;
                case Gesture::exit: keyboard->mouseExit (e); break;
                case Gesture::gone: break;
            }
        }

        // Nothing has been delivered until here. After a gone step, the messages arrive although
        // their sender is already deleted.
        runMessageLoopUntilIdle();

        std::vector<ReceivedNote> expected;
        for (const auto& [status, note] : c.expected)
            expected.push_back ({ status, note, 0, sender });

        EXPECT_EQ (listener.received, expected) << c.why;
    }
}

TEST_F (EditorKeyboard, EveryLiveListenerGetsOneMessagePerGesture)
{
    RecordingListener first, second;
    auto doomed = std::make_unique<RecordingListener>();

    piano.addListener (&first);
    // Placed between the other two, so the test also shows that a listener after the missing one
    // is still reached.
    piano.addListener (doomed.get());
    piano.addListener (&second);
    piano.addListener (&first);  // already there: not added twice

    // Deleted without being removed from the keyboard first.
    doomed.reset();  // a listener that no longer exists is skipped
    piano.mouseDown (mouseAt (piano, 13, 60));

    // Added after the press, so only the mouse-up is posted to it, and it is deleted before the
    // loop runs.
    auto lateDeleted = std::make_unique<RecordingListener>();
    piano.addListener (lateDeleted.get());
    piano.mouseUp (mouseAt (piano, 13, 60));
    lateDeleted.reset();  // deleted with a message still queued for it: the queue drops it

    runMessageLoopUntilIdle();

    // Exactly one press and one release for each listener: a second entry for the first one would
    // double its messages.
    const std::vector<ReceivedNote> both { { 0x90, 26, 0, &piano }, { 0x80, 26, 0, &piano } };
    EXPECT_EQ (first.received, both);
    EXPECT_EQ (second.received, both);
}

TEST_F (EditorKeyboard, NoListenersMeansNothingIsPosted)
{
    piano.mouseDown (mouseAt (piano, 13, 60));
    piano.mouseUp (mouseAt (piano, 13, 60));
    // With true the call returns at once when no message is waiting, and false reports that. The
    // queue must be empty when the test starts, as a message left by an earlier test would be
    // found here.
    EXPECT_FALSE (juce::dispatchNextMessageOnSystemQueue (true));
}

TEST_F (EditorKeyboard, SetNoteStateFlagsTheKeysWhosePixelsDependOnIt)
{
    struct Case { int note; std::set<int> dirty; const char* why; };
    // Expected sets hold key indices, the note minus 24. A white key affects more than itself
    // because black keys lie over its body, and the next white key's left side is drawn according
    // to its state. That neighbour's redraw in turn covers part of the black key beyond it. A
    // black key covers others but is not covered, so it needs only itself.
    const Case cases[] = {
        { 28, { 3, 4, 5, 6 }, "E: previous black 3, next black 6 beyond F, next white 5 and its black 6" },
        { 35, { 10, 11, 12, 13 }, "B: previous black 10, next black 13 beyond C, next white 12 and its black 13" },
        { 24, { 0, 1, 2, 3 }, "first C: no black key below it, next black 1, next white 2 and its black 3" },
        { 110, { 85, 86 }, "last key D: 87 and 88 lie beyond the keyboard" },
        { 25, { 1 }, "a black key flags only itself" },
        { 23, {}, "below the keyboard: nothing" },
        { 111, {}, "above the keyboard: nothing" },
    };

    for (const auto& c : cases)
    {
        // Needed in every round: the release at the end of the previous one has flagged keys
        // again.
        paintOnce (piano);
        ASSERT_TRUE (dirtyKeys (piano, 87).empty()) << "a paint leaves every key clean";

        piano.setNoteState (c.note, true);
        EXPECT_EQ (dirtyKeys (piano, 87), c.dirty) << c.why;

        const int k = c.note - 24;
        // Notes 23 and 111 give -1 and 87, which are no keys to ask about; the sweep after the
        // loop covers them.
        if (k >= 0 && k < 87)
        {
            EXPECT_EQ (piano.getKeyState (k).isDown, 1) << c.why;
            // Also brings the key back up, so the next case starts with nothing held.
            piano.setNoteState (c.note, false);
            EXPECT_EQ (piano.getKeyState (k).isDown, 0) << c.why;
        }
    }

    // Each key pressed above was released again, so a key found down here could only come from
    // note 23 or 111.
    for (int k = 0; k < 87; ++k)
        ASSERT_EQ (piano.getKeyState (k).isDown, 0) << "out-of-range notes touched key " << k;
}

TEST_F (EditorKeyboard, ClearAllNotesReleasesEveryKey)
{
    // Both ends of the keyboard, a black key and one in the middle.
    for (int note : { 24, 25, 60, 110 })
        piano.setNoteState (note, true);
    // Resets the flags set by the presses, so the dirty keys found below come from clearAllNotes
    // alone.
    paintOnce (piano);

    piano.clearAllNotes();

    for (int k = 0; k < 87; ++k)
    {
        EXPECT_EQ (piano.getKeyState (k).isDown, 0) << "key " << k;
        // Keys that were never down are flagged as well: the next paint redraws the whole
        // keyboard.
        EXPECT_EQ (piano.getKeyState (k).isDirty, 1) << "key " << k;
    }
}
