#pragma once

// Our own declarations of the VST 2.x binary interface, written from its published layout:
// the effect record, the opcode and flag numbers, the event and time-info records. Shared by
// the plug-in's wrapper and the project's host.

#include <cstdint>

namespace vst
{
struct AEffect;

using HostCallback = intptr_t (*) (AEffect* effect, int32_t opcode, int32_t index,
                                   intptr_t value, void* ptr, float opt);
using DispatcherProc = intptr_t (*) (AEffect* effect, int32_t opcode, int32_t index,
                                     intptr_t value, void* ptr, float opt);
using ProcessProc = void (*) (AEffect* effect, float** inputs, float** outputs, int32_t sampleFrames);
using ProcessDoubleProc = void (*) (AEffect* effect, double** inputs, double** outputs, int32_t sampleFrames);
using SetParameterProc = void (*) (AEffect* effect, int32_t index, float value);
using GetParameterProc = float (*) (AEffect* effect, int32_t index);
using EntryProc = AEffect* (*) (HostCallback host);

constexpr int32_t effectMagic = 0x56737450; // 'VstP'

/** The effect record, field for field in the interface's order. */
struct AEffect
{
    int32_t magic;
    DispatcherProc dispatcher;
    ProcessProc process;                 // accumulating process (older hosts)
    SetParameterProc setParameter;
    GetParameterProc getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;
    intptr_t reserved1;
    intptr_t reserved2;
    int32_t initialDelay;
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    void* object;                        // the plug-in's own pointer
    void* user;                          // the host's own pointer
    int32_t uniqueID;
    int32_t version;
    ProcessProc processReplacing;
    ProcessDoubleProc processDoubleReplacing;
    char future[56];
};

// Effect flags.
enum : int32_t
{
    effFlagsHasEditor = 1 << 0,
    effFlagsHasClip = 1 << 1,
    effFlagsHasVu = 1 << 2,
    effFlagsCanMono = 1 << 3,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12
};

// Requests from the host to the plug-in (dispatcher opcodes).
enum : int32_t
{
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditIdle = 19,
    effGetChunk = 23,
    effSetChunk = 24,
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effGetProgramNameIndexed = 29,
    effGetPlugCategory = 35,
    effSetBlockSizeAndSampleRate = 43,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effCanDo = 51,
    effGetTailSize = 52,
    effIdle = 53,
    effKeysRequired = 57,
    effGetVstVersion = 58,
    effStartProcess = 71,
    effStopProcess = 72
};

// Requests from the plug-in to the host (callback opcodes).
enum : int32_t
{
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    audioMasterWantMidi = 6,
    audioMasterGetTime = 7,
    audioMasterProcessEvents = 8,
    audioMasterIOChanged = 13,
    audioMasterSizeWindow = 15,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterCanDo = 37,
    audioMasterUpdateDisplay = 42,
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44
};

// Plug-in categories.
enum : int32_t
{
    kPlugCategUnknown = 0,
    kPlugCategEffect = 1,
    kPlugCategSynth = 2
};

// Host string buffer sizes, without the terminating NUL.
constexpr int kVstMaxParamStrLen = 8;
constexpr int kVstMaxProgNameLen = 24;
constexpr int kVstMaxEffectNameLen = 32;
constexpr int kVstMaxVendorStrLen = 64;
constexpr int kVstMaxProductStrLen = 64;

// Events.
enum : int32_t
{
    kVstMidiType = 1,
    kVstSysExType = 6
};

struct VstEvent
{
    int32_t type;
    int32_t byteSize;       // size of the record after these two fields
    int32_t deltaFrames;    // sample offset within the block
    int32_t flags;
    char data[16];
};

struct VstMidiEvent
{
    int32_t type;           // kVstMidiType
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    int32_t noteLength;
    int32_t noteOffset;
    char midiData[4];       // status and up to two data bytes, fourth byte 0
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

struct VstEvents
{
    int32_t numEvents;
    intptr_t reserved;
    VstEvent* events[2];    // numEvents entries in fact
};

/** The time-info record the host answers audioMasterGetTime with. */
struct VstTimeInfo
{
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    int32_t smpteOffset;
    int32_t smpteFrameRate;
    int32_t samplesToNextClock;
    int32_t flags;
};

enum : int32_t
{
    kVstTransportPlaying = 1 << 1,
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstTimeSigValid = 1 << 13
};

/** The editor's rectangle, as the host reads it after effEditGetRect. */
struct ERect
{
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

static_assert (sizeof (AEffect) == 192, "AEffect is 192 bytes on 64-bit");
static_assert (sizeof (VstTimeInfo) == 88, "VstTimeInfo is 88 bytes");
static_assert (sizeof (VstMidiEvent) == 32, "VstMidiEvent is 32 bytes");
static_assert (sizeof (VstEvent) == 32, "VstEvent is 32 bytes");
} // namespace vst
