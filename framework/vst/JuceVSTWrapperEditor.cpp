// The editor requests and the close, carried out on the framework's message thread.
#include "framework/vst/JuceVSTWrapper.h"

#include <algorithm>

namespace
{
vst::ERect rectForSize (int width, int height)
{
    const auto clampToShort = [] (int v) { return static_cast<int16_t> (std::clamp (v, 0, 32767)); };
    return { 0, 0, clampToShort (height), clampToShort (width) };
}
} // namespace

intptr_t JuceVSTWrapper::editGetRect (vst::ERect** rect)
{
    if (rect == nullptr)
        return 0;

    bool known = false;
    PluginMessageThread::callAndWait ([this, &known]
    {
        if (editorHolder != nullptr)
        {
            editorRect = rectForSize (editorHolder->getWidth(), editorHolder->getHeight());
            known = true;
            return;
        }

        // Asked before the editor is open: a passing editor tells its size; it is never shown
        // and never becomes the active editor.
        std::unique_ptr<AudioFilterEditor> probe (filter->createEditor());
        if (probe != nullptr)
        {
            editorRect = rectForSize (probe->getWidth(), probe->getHeight());
            known = true;
        }
    });

    if (! known)
        return 0;

    *rect = &editorRect;
    return 1;
}

intptr_t JuceVSTWrapper::editOpen (void* hostWindow)
{
    // On Linux ptr holds the parent's X11 window id (value holds the host's Display*, which is
    // not needed: our own connection reaches the same server).
    const auto window = static_cast<unsigned long> (reinterpret_cast<uintptr_t> (hostWindow));
    if (window == 0)
        return 0;

    bool opened = false;
    PluginMessageThread::callAndWait ([this, window, &opened] { opened = openEditorOnMessageThread (window); });
    return opened ? 1 : 0;
}

intptr_t JuceVSTWrapper::editClose()
{
    PluginMessageThread::callAndWait ([this]
    {
        // Called back from inside a host callback that the editor's own code made (a parameter
        // change, say): deleting the editor now would pull it from under that code, so the
        // timer deletes it once the call has returned.
        if (hostCallDepth > 0 && editorHolder != nullptr)
            editorDeletePending = true;
        else
            deleteEditorOnMessageThread();
    });
    return 0;
}

intptr_t JuceVSTWrapper::editIdle()
{
    // The loop runs on its own; idle only waits until what is queued now has been handled.
    PluginMessageThread::callAndWait ([] {});
    return 0;
}

bool JuceVSTWrapper::openEditorOnMessageThread (unsigned long hostWindow)
{
    deleteEditorOnMessageThread();

    if (! EditorCompWrapper::hasDisplay())
        return false;

    std::unique_ptr<AudioFilterEditor> editor (filter->createEditor());
    if (editor == nullptr)
        return false;

    auto* editorPtr = editor.get();
    editorHolder = std::make_unique<EditorCompWrapper> (std::move (editor));

    {
        const juce::ScopedLock lock (filter->processLock);
        filter->activeEditor = editorPtr;
    }

    if (! editorHolder->attachToHost (hostWindow))
    {
        deleteEditorOnMessageThread();
        return false;
    }

    startTimer (timerIntervalMs);
    return true;
}

void JuceVSTWrapper::deleteEditorOnMessageThread()
{
    stopTimer();
    editorDeletePending = false;

    if (editorHolder == nullptr)
        return;

    {
        const juce::ScopedLock lock (filter->processLock);
        filter->activeEditor = nullptr;
    }
    editorHolder.reset();
}

void JuceVSTWrapper::timerCallback()
{
    if (editorDeletePending && hostCallDepth == 0)
        deleteEditorOnMessageThread();
}

void JuceVSTWrapper::closeInstance()
{
    // On the message thread, so that no message (a keyboard note, a change broadcast) is being
    // delivered to the processor while it goes. Falls back to this thread if none runs.
    const auto close = [this]
    {
        if (filter != nullptr)
        {
            deleteEditorOnMessageThread();
            filter->setNativeCallbacks (nullptr);
            filter.reset();
        }
        stopTimer();
    };

    if (! PluginMessageThread::callAndWait (close))
        close();
}
