// The host's requests beyond blocks: strings, parameters, programs, chunks, the editor, and
// what the plug-in asked of the host.
#include "host/VstPluginHost.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

namespace
{
// The search for the terminator stops at size, so a buffer the plug-in filled completely is still
// read within its bounds.
std::string terminated (const char* buffer, size_t size)
{
    return std::string (buffer, strnlen (buffer, size));
}
} // namespace

// With a documented length of 8, bytes 0 to 8 may change (eight characters and the NUL) and bytes
// 9 to 1023 must still hold the canary. The buffer is far larger than the limit so that a moderate
// overrun is reported rather than corrupting memory.
VstPluginHost::StringAnswer VstPluginHost::askString (int32_t opcode, int32_t index, int documentedLength)
{
    constexpr unsigned char canary = 0xa5;
    std::vector<char> buffer (1024, static_cast<char> (canary));
    dispatch (opcode, index, 0, buffer.data());

    StringAnswer result;
    const size_t limit = std::min (buffer.size(), static_cast<size_t> (std::max (0, documentedLength)) + 1);
    result.withinLength = std::all_of (buffer.begin() + static_cast<std::ptrdiff_t> (limit), buffer.end(),
                                       [] (char c) { return static_cast<unsigned char> (c) == canary; });
    // Without a NUL anywhere the text stays empty. An untouched buffer gives an empty text that
    // counts as within length.
    const auto nul = std::find (buffer.begin(), buffer.end(), '\0');
    if (nul != buffer.end())
        result.text.assign (buffer.begin(), nul);
    return result;
}

std::string VstPluginHost::getParameterName (int index)
{
    // Zeroed first, so a plug-in that writes nothing yields an empty name.
    char name[256] = {};
    dispatch (vst::effGetParamName, index, 0, name);
    return terminated (name, sizeof (name));
}

std::string VstPluginHost::getParameterDisplay (int index)
{
    char text[256] = {};
    dispatch (vst::effGetParamDisplay, index, 0, text);
    return terminated (text, sizeof (text));
}

float VstPluginHost::getParameter (int index)
{
    return effect->getParameter != nullptr ? effect->getParameter (effect, index) : 0.0f;
}

void VstPluginHost::setParameter (int index, float value)
{
    if (effect->setParameter != nullptr)
        effect->setParameter (effect, index, value);
}

void VstPluginHost::setProgram (int index)
{
    dispatch (vst::effSetProgram, 0, index);
}

// Copies the bytes at once, because the memory behind the pointer belongs to the plug-in.
std::vector<uint8_t> VstPluginHost::getChunk (bool preset)
{
    void* data = nullptr;
    const intptr_t size = dispatch (vst::effGetChunk, preset ? 1 : 0, 0, &data);
    if (size <= 0 || data == nullptr)
        return {};
    const auto* bytes = static_cast<const uint8_t*> (data);
    return std::vector<uint8_t> (bytes, bytes + size);
}

void VstPluginHost::setChunk (const std::vector<uint8_t>& chunk, bool preset)
{
    // The plug-in is given the member's storage, not the caller's vector, which may be gone right
    // after this call. The next setChunk replaces it.
    chunkGiven = chunk;
    dispatch (vst::effSetChunk, preset ? 1 : 0, static_cast<intptr_t> (chunkGiven.size()), chunkGiven.data());
}

// The program is selected first so that the chunk, arriving second, has the last word on the
// state.
void VstPluginHost::restoreSavedState (const std::vector<uint8_t>& chunk)
{
    setProgram (0);
    setChunk (chunk);
    setMainsOn (true);   // hosts resume again here without a suspend in between
}

// Swaps the list out under the lock, so no event is lost or returned twice when a callback arrives
// meanwhile.
std::vector<VstPluginHost::AutomationEvent> VstPluginHost::takeAutomation()
{
    std::lock_guard<std::mutex> guard (callbackLock);
    return std::exchange (automation, {});
}

void VstPluginHost::getRequestedWindowSize (int& width, int& height)
{
    std::lock_guard<std::mutex> guard (callbackLock);
    width = windowWidth;
    height = windowHeight;
}

// The plug-in stores the address of its own rectangle in answer, which is copied out. If it stores
// none, rect is left untouched.
bool VstPluginHost::editorGetRect (vst::ERect& rect)
{
    vst::ERect* answer = nullptr;
    dispatch (vst::effEditGetRect, 0, 0, &answer);
    if (answer == nullptr)
        return false;
    rect = *answer;
    return true;
}

// The display travels in the integer argument and the window id in the pointer argument. A nonzero
// answer means the editor opened.
bool VstPluginHost::editorOpen (unsigned long parentWindow, void* display)
{
    return dispatch (vst::effEditOpen, 0, reinterpret_cast<intptr_t> (display),
                     reinterpret_cast<void*> (parentWindow)) != 0;
}

void VstPluginHost::editorIdle() { dispatch (vst::effEditIdle); }
void VstPluginHost::editorClose() { dispatch (vst::effEditClose); }
