#pragma once

// A Linux host around the instrument for the real-window tests: its X11 thread and window,
// an audio thread rendering in real time, and the mouse driven through xdotool.
#include "window/EditorPicture.h"
#include "window/HostX11Thread.h"
#include "window/PacedRenderer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

constexpr float soundThreshold = 1.0e-4f;   // far below a held note (rms about 0.04 to 0.1), above silence

/** Runs xdotool with these arguments; true when it succeeded. */
bool xdotool (const std::string& arguments);
/** Moves the pointer to a point of a window (window pixels). */
bool moveMouseTo (unsigned long window, int x, int y);

TimedMidiEvent midi (int64_t frame, uint8_t status, uint8_t data1, uint8_t data2);

/** How much a note stands out from its semitone neighbours: its power over the larger of theirs. */
double pitchContrast (const std::vector<float>& samples, double sampleRate, int note);

int threadsOfThisProcess();
/** True while any part of the plug-in's shared object is mapped into this process. */
bool isPlugInMapped();

/** Writes a screenshot into the test artefacts (a failure if it cannot). */
void saveArtefact (const Screenshot& shot, const std::string& name);

/** The host's window (320 by 200 until an editor sizes it) and its X11 thread, the plug-in
    loaded and resumed (no editor yet, so the first block that finds one connects it), and a
    renderer for it, not started. The pointer starts away from the keyboard. */
class EditorInWindow : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** Loads on a thread of its own: the engine's random numbers are per thread and start
        from the same state on every new thread, so a plug-in loaded (and prepared) this way
        and rendered from a new thread can be compared sample by sample with another one. */
    static std::unique_ptr<VstPluginHost> loadOnNewThread (std::string& error);
    void loadPlugIn();

    /** Opens the editor from the host's X11 thread; its rect must be 660 by 155. */
    void openEditor();
    /** Mains off, mains on, as hosts resume after a suspend (the render thread paused). */
    void suspendAndResume();
    /** Moves to an editor point and presses the left button there (held down). */
    void pressAt (int x, int y);
    void release();

    std::unique_ptr<HostX11Thread> host;
    std::unique_ptr<VstPluginHost> plugin;
    std::unique_ptr<PacedRenderer> renderer;
};
