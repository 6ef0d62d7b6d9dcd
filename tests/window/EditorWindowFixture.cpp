/*
 * Builds and dismantles the surroundings of each real-window test and provides helpers for the
 * mouse, pitch, threads, mappings and screenshots. SetUp creates the X11 host first, since the
 * pointer has to be parked in its window, then loads the plug-in and wraps a renderer around it
 * without starting it. Tests open the editor and start the renderer themselves. The renderer
 * refers to the plug-in and the host idles its editor, so TearDown takes them apart in a fixed
 * order.
 */
#include "window/EditorWindowFixture.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

bool xdotool (const std::string& arguments)
{
    // The command goes through a shell, so arguments must already be valid shell text. Only exit
    // status 0 counts as success, and a missing xdotool gives false like any other failure.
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

TimedMidiEvent midi (int64_t frame, uint8_t status, uint8_t data1, uint8_t data2)
{
    return TimedMidiEvent::message (frame, status, data1, data2);
}

double pitchContrast (const std::vector<float>& samples, double sampleRate, int note)
{
    // One semitone is a factor of about 1.0595, so note 69 at 440 Hz is compared with about 415.3
    // and 466.2 Hz.
    const double semitone = std::pow (2.0, 1.0 / 12.0);
    const double own = powerAt (samples, sampleRate, noteFrequency (note));
    const double below = powerAt (samples, sampleRate, noteFrequency (note) / semitone);
    const double above = powerAt (samples, sampleRate, noteFrequency (note) * semitone);
    // The floor keeps the division defined when both neighbours have no power at all.
    return own / std::max (1e-30, std::max (below, above));
}

int threadsOfThisProcess()
{
    int count = 0;
    if (DIR* tasks = opendir ("/proc/self/task"))
    {
        // The directory has one numbered entry per thread; the test on the dot leaves out "." and
        // "..". The result is 0 when the directory cannot be opened.
        while (const dirent* entry = readdir (tasks))
            if (entry->d_name[0] != '.')
                ++count;
        closedir (tasks);
    }
    return count;
}

bool isPlugInMapped()
{
    // Only the file name is compared, so a relative build path still matches the full path in the
    // maps.
    const char* slash = std::strrchr (VORLANE_PLUGIN_PATH, '/');
    const std::string name = slash != nullptr ? slash + 1 : VORLANE_PLUGIN_PATH;
    bool mapped = false;
    if (std::FILE* maps = std::fopen ("/proc/self/maps", "r"))
    {
        char line[4096];
        while (std::fgets (line, sizeof (line), maps) != nullptr)
            mapped = mapped || std::strstr (line, name.c_str()) != nullptr;
        std::fclose (maps);
    }
    return mapped;
}

void saveArtefact (const Screenshot& shot, const std::string& name)
{
    EXPECT_TRUE (shot.savePng (artefactPath (name))) << "could not write " << artefactPath (name);
}

//==============================================================================
void EditorInWindow::SetUp()
{
    // A skip or a failed assertion here leaves later members null, and TearDown still runs, hence
    // its check of host.
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    ASSERT_EQ (std::system ("command -v xdotool >/dev/null 2>&1"), 0) << "xdotool is needed";

    host = std::make_unique<HostX11Thread> (320, 200);
    ASSERT_TRUE (host->isReady()) << "no X display";
    ASSERT_TRUE (moveMouseTo (host->getWindow(), 5, 5));
    loadPlugIn();
}

void EditorInWindow::TearDown()
{
    // A test that stopped at an assertion may have left the button down, which would carry over
    // into the next one.
    xdotool ("mouseup 1");
    // Rendering ends before the editor closes, and the editor closes on the host's thread while
    // the plug-in still exists.
    renderer.reset();
    if (host != nullptr)
        host->closeEditor();
    plugin.reset();
    host.reset();
}

std::unique_ptr<VstPluginHost> EditorInWindow::loadOnNewThread (std::string& error)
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

void EditorInWindow::loadPlugIn()
{
    std::string error;
    plugin = loadOnNewThread (error);
    ASSERT_NE (plugin, nullptr) << error;
    renderer = std::make_unique<PacedRenderer> (*plugin);
}

void EditorInWindow::openEditor()
{
    vst::ERect rect {};
    ASSERT_TRUE (host->openEditor (*plugin, rect));
    EXPECT_EQ (rect.left, 0);
    EXPECT_EQ (rect.top, 0);
    ASSERT_EQ (rect.right - rect.left, editorpicture::editorWidth);
    ASSERT_EQ (rect.bottom - rect.top, editorpicture::editorHeight);
}

void EditorInWindow::suspendAndResume()
{
    // The renderer stops first so that no block is processed while the mains are switched.
    renderer->stop();
    plugin->setMainsOn (false);
    plugin->setMainsOn (true);
    renderer->start();
}

void EditorInWindow::pressAt (int x, int y)
{
    ASSERT_TRUE (moveMouseTo (host->getWindow(), x, y));
    ASSERT_TRUE (xdotool ("mousedown 1"));
}

void EditorInWindow::release()
{
    ASSERT_TRUE (xdotool ("mouseup 1"));
}
