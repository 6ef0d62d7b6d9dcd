#include "framework/vst/JuceVSTWrapper.h"

#include <cstring>
#include <limits>

namespace
{
// Host text buffers, in bytes without the terminating NUL. Parameter names keep the interface's
// 8; value texts get 64, as hosts allocate that much and the processor's texts need more than 8.
constexpr int parameterNameChars = vst::kVstMaxParamStrLen;
constexpr int parameterDisplayChars = 64;
constexpr int programNameChars = vst::kVstMaxProgNameLen;
constexpr int effectNameChars = vst::kVstMaxEffectNameLen;
constexpr int productNameChars = vst::kVstMaxProductStrLen;
constexpr int vendorNameChars = vst::kVstMaxVendorStrLen;

/** Writes text as 8-bit text, one byte per character, at most maxChars bytes and a NUL. Names
    and texts hold only U+0001..U+00FF (they come from 8-bit text); anything above is '?'. */
void copyToHost (const juce::String& text, char* dest, int maxChars)
{
    int n = 0;
    for (auto p = text.getCharPointer(); n < maxChars && ! p.isEmpty(); ++n)
    {
        const juce::juce_wchar c = p.getAndAdvance();
        dest[n] = static_cast<char> (c <= 0xff ? c : '?');
    }
    dest[n] = 0;
}

/** Reads a host's 8-bit text, one character per byte (byte b is U+00bb), up to its NUL or
    maxChars bytes, whichever comes first: never past a buffer of maxChars + 1 bytes. */
juce::String textFromHost (const char* text, int maxChars)
{
    juce::juce_wchar characters[vst::kVstMaxVendorStrLen + 1] {};
    int n = 0;
    while (n < maxChars && n < vst::kVstMaxVendorStrLen && text[n] != 0)
    {
        characters[n] = static_cast<unsigned char> (text[n]);
        ++n;
    }
    return juce::String (juce::CharPointer_UTF32 (characters), static_cast<size_t> (n));
}

/** The identity's own 8-bit names into a host buffer: at most maxChars bytes and a NUL; 1, or 0
    for a null buffer. */
intptr_t copyIdentityText (const char* name, char* dest, int maxChars)
{
    if (dest == nullptr)
        return 0;
    int n = 0;
    for (; n < maxChars && name[n] != 0; ++n)
        dest[n] = name[n];
    dest[n] = 0;
    return 1;
}

intptr_t dispatcherThunk (vst::AEffect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) noexcept
{
    auto* wrapper = JuceVSTWrapper::fromEffect (e);
    if (wrapper == nullptr)
        return 0;

    try
    {
        if (opcode == vst::effClose)
        {
            wrapper->closeInstance();
            delete wrapper;
            return 1;
        }
        return wrapper->dispatch (opcode, index, value, ptr, opt);
    }
    catch (...)
    {
        return 0;   // nothing may unwind into the host
    }
}

// The other four entries catch everything too: the host is C, and an exception reaching its
// audio thread ends the session.

void processThunk (vst::AEffect* e, float** inputs, float** outputs, int32_t frames) noexcept
{
    try
    {
        if (auto* wrapper = JuceVSTWrapper::fromEffect (e))
            wrapper->processBlock (inputs, outputs, frames, true);
    }
    catch (...) {}
}

void processReplacingThunk (vst::AEffect* e, float** inputs, float** outputs, int32_t frames) noexcept
{
    try
    {
        if (auto* wrapper = JuceVSTWrapper::fromEffect (e))
            wrapper->processBlock (inputs, outputs, frames, false);
    }
    catch (...) {}
}

void setParameterThunk (vst::AEffect* e, int32_t index, float value) noexcept
{
    try
    {
        if (auto* wrapper = JuceVSTWrapper::fromEffect (e))
            wrapper->setParameter (index, value);
    }
    catch (...) {}
}

float getParameterThunk (vst::AEffect* e, int32_t index) noexcept
{
    try
    {
        auto* wrapper = JuceVSTWrapper::fromEffect (e);
        return wrapper != nullptr ? wrapper->getParameter (index) : 0.0f;
    }
    catch (...)
    {
        return 0.0f;
    }
}
} // namespace

vst::AEffect* JuceVSTWrapper::createEffect (vst::HostCallback host, FilterFactory factory,
                                            const PluginIdentity& identity) noexcept
{
    if (host == nullptr || factory == nullptr)
        return nullptr;

    try
    {
        if (host (nullptr, vst::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
            return nullptr;

        std::unique_ptr<JuceVSTWrapper> wrapper (new JuceVSTWrapper (host, factory, identity));
        if (wrapper->filter == nullptr)
            return nullptr;

        return &wrapper.release()->effect;
    }
    catch (...)
    {
        return nullptr;
    }
}

JuceVSTWrapper::JuceVSTWrapper (vst::HostCallback hostCallback, FilterFactory factory,
                                const PluginIdentity& pluginIdentity)
    : host (hostCallback), identity (pluginIdentity)
{
    filter.reset (factory());   // after the message thread: the processor may need JUCE's messaging
    if (filter == nullptr)
        return;

    effect.magic = vst::effectMagic;
    effect.dispatcher = dispatcherThunk;
    effect.process = processThunk;
    effect.setParameter = setParameterThunk;
    effect.getParameter = getParameterThunk;
    effect.processReplacing = processReplacingThunk;
    effect.ioRatio = 1.0f;
    effect.object = this;

    // Counts are read once, here; a chunk that brings programs later does not change them.
    effect.numParams = filter->getNumParameters();
    effect.numPrograms = filter->getNumPrograms();

    filter->setNativeCallbacks (this);
    auto& properties = filter->properties;
    filter->getFilterProperties (properties);

    effect.flags |= vst::effFlagsHasEditor;
    effect.uniqueID = properties.uniqueId;

    if (properties.wantsMidi)
        callHost (vst::audioMasterWantMidi, 0, 1, nullptr, 0.0f);

    effect.numInputs = properties.numInputChannels;
    effect.numOutputs = properties.numOutputChannels;

    effect.flags &= ~(vst::effFlagsHasClip | vst::effFlagsHasVu);
    effect.flags |= vst::effFlagsCanReplacing;
    if (properties.isSynth)
        effect.flags |= vst::effFlagsIsSynth;
    else
        effect.flags &= ~vst::effFlagsIsSynth;
    if (properties.hasNoTail)
        effect.flags |= vst::effFlagsNoSoundInStop;
    else
        effect.flags &= ~vst::effFlagsNoSoundInStop;
    effect.initialDelay = properties.latencySamples;
    effect.flags |= vst::effFlagsProgramChunks;
    effect.version = 1;

    hostMidi.ensureSize (midiReserveBytes);
    clampedMidi.ensureSize (midiReserveBytes);
}

JuceVSTWrapper::~JuceVSTWrapper()
{
    // Normally closeInstance has emptied both on the message thread already.
    if (editorHolder != nullptr || filter != nullptr)
        closeInstance();
}

JuceVSTWrapper* JuceVSTWrapper::fromEffect (vst::AEffect* e) noexcept
{
    if (e == nullptr || e->magic != vst::effectMagic || e->dispatcher != dispatcherThunk)
        return nullptr;
    return static_cast<JuceVSTWrapper*> (e->object);
}

intptr_t JuceVSTWrapper::dispatch (int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    auto* text = static_cast<char*> (ptr);

    switch (opcode)
    {
        case vst::effOpen:                  return 0;
        case vst::effSetSampleRate:         return setSampleRate (opt);
        case vst::effSetBlockSize:          return setBlockSize (value);
        case vst::effMainsChanged:          return mainsChanged (value != 0);
        case vst::effProcessEvents:         return processEvents (static_cast<const vst::VstEvents*> (ptr));
        case vst::effGetParamName:          return getParameterName (index, text);
        case vst::effGetParamDisplay:       return getParameterDisplay (index, text);
        case vst::effGetParamLabel:         return getParameterLabel (text);
        case vst::effGetProgram:            return getProgram();
        case vst::effSetProgram:            return setProgram (value);
        case vst::effGetProgramName:        return getProgramName (text);
        case vst::effSetProgramName:        return setProgramName (text);
        case vst::effGetProgramNameIndexed: return getProgramNameIndexed (index, text);
        case vst::effGetChunk:              return getChunk (static_cast<void**> (ptr));
        case vst::effSetChunk:              return setChunk (ptr, value);
        case vst::effGetEffectName:         return getEffectName (text);
        case vst::effGetProductString:      return getProductString (text);
        case vst::effGetVendorString:       return getVendorString (text);
        case vst::effGetVendorVersion:      return getVendorVersion();
        case vst::effCanDo:                 return canDo (text);
        case vst::effGetPlugCategory:       return getPlugCategory();
        case vst::effKeysRequired:          return keysRequired();
        case vst::effGetVstVersion:         return getVstVersion();
        case vst::effEditGetRect:           return editGetRect (static_cast<vst::ERect**> (ptr));
        case vst::effEditOpen:              return editOpen (ptr);
        case vst::effEditClose:             return editClose();
        case vst::effEditIdle:              return editIdle();
        default:                            return 0;
    }
}

void JuceVSTWrapper::setParameter (int32_t index, float value)
{
    if (filter != nullptr)
        filter->setParameter (index, value);
}

float JuceVSTWrapper::getParameter (int32_t index)
{
    return filter != nullptr ? filter->getParameter (index) : 0.0f;
}

void JuceVSTWrapper::informHostOfParameterChange (int index, float newValue)
{
    callHost (vst::audioMasterAutomate, index, 0, nullptr, newValue);
}

intptr_t JuceVSTWrapper::callHost (int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    if (host == nullptr)
        return 0;

    // A host may answer a callback made on the message thread by closing the editor at once;
    // the editor whose code made the call must outlive it (see editClose).
    const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    if (onMessageThread)
        ++hostCallDepth;

    const auto result = host (&effect, opcode, index, value, ptr, opt);

    if (onMessageThread)
        --hostCallDepth;
    return result;
}

intptr_t JuceVSTWrapper::getParameterName (int32_t index, char* text)
{
    if (text == nullptr)
        return 0;
    copyToHost (filter->getParameterName (index), text, parameterNameChars);
    return 0;
}

intptr_t JuceVSTWrapper::getParameterDisplay (int32_t index, char* text)
{
    if (text == nullptr)
        return 0;
    copyToHost (filter->getParameterValueText (index), text, parameterDisplayChars);
    return 0;
}

intptr_t JuceVSTWrapper::getParameterLabel (char* text)
{
    if (text != nullptr)
        text[0] = 0;
    return 0;
}

intptr_t JuceVSTWrapper::getProgram()
{
    return filter->getCurrentProgram();
}

intptr_t JuceVSTWrapper::setProgram (intptr_t program)
{
    // Signed comparison with the count read at construction, as the interface's classes do;
    // values beyond int's range are not cut into a different index.
    if (program < effect.numPrograms && program >= std::numeric_limits<int32_t>::min())
        filter->setCurrentProgram (static_cast<int> (program));
    return 0;
}

intptr_t JuceVSTWrapper::getProgramName (char* text)
{
    if (text == nullptr)
        return 0;
    copyToHost (filter->getProgramName (filter->getCurrentProgram()), text, programNameChars);
    return 0;
}

intptr_t JuceVSTWrapper::setProgramName (const char* text)
{
    if (text != nullptr)
        filter->renameProgram (filter->getCurrentProgram(), textFromHost (text, programNameChars));
    return 0;
}

intptr_t JuceVSTWrapper::getProgramNameIndexed (int32_t index, char* text)
{
    if (text == nullptr || index < 0 || index >= filter->getNumPrograms())
        return 0;
    copyToHost (filter->getProgramName (index), text, programNameChars);
    return 1;
}

intptr_t JuceVSTWrapper::getChunk (void** data)
{
    if (data == nullptr)
        return 0;

    // Bank and single-program requests get the same chunk; it stays valid until the next
    // request or the close.
    chunk.reset();
    filter->saveState (chunk);
    *data = chunk.getData();
    return static_cast<intptr_t> (chunk.getSize());
}

intptr_t JuceVSTWrapper::setChunk (const void* data, intptr_t size)
{
    if (data != nullptr && size > 0 && size <= std::numeric_limits<int>::max())
        filter->loadState (data, static_cast<int> (size));
    return 0;
}

intptr_t JuceVSTWrapper::getEffectName (char* text)
{
    return copyIdentityText (identity.effectName, text, effectNameChars);
}

intptr_t JuceVSTWrapper::getProductString (char* text)
{
    return copyIdentityText (identity.effectName, text, productNameChars);   // the product is the effect
}

intptr_t JuceVSTWrapper::getVendorString (char* text)
{
    return copyIdentityText (identity.vendorName, text, vendorNameChars);
}

intptr_t JuceVSTWrapper::getVendorVersion()
{
    return identity.vendorVersion;
}

intptr_t JuceVSTWrapper::canDo (const char* text)
{
    if (text == nullptr)
        return 0;

    const auto& p = filter->properties;
    struct Answer { const char* text; intptr_t answer; };
    const Answer answers[] = {
        { "receiveVstEvents",      p.wantsMidi ? 1 : -1 },
        { "receiveVstMidiEvents",  p.wantsMidi ? 1 : -1 },
        { "sendVstEvents",         p.producesMidi ? 1 : -1 },
        { "sendVstMidiEvent",      p.producesMidi ? 1 : -1 },
        { "receiveVstTimeInfo",    1 },
        { "conformsToWindowRules", 1 },
    };

    for (const auto& a : answers)
        if (std::strcmp (text, a.text) == 0)   // whole text, byte for byte
            return a.answer;
    return 0;
}

intptr_t JuceVSTWrapper::getPlugCategory()
{
    return filter->properties.isSynth ? vst::kPlugCategSynth : vst::kPlugCategEffect;
}

intptr_t JuceVSTWrapper::keysRequired()
{
    return filter->properties.keysRequired ? 0 : 1;
}

intptr_t JuceVSTWrapper::getVstVersion()
{
    return identity.vstVersion;
}
