// Fuzz target: the host interface. Each input opens one instance of the real instrument through
// the VST 2.x wrapper (in-process: the entry point's own call, JuceVSTWrapper::createEffect with
// createFilterInstance), then plays a random sequence of host calls on its effect record:
// dispatcher requests with any index, value, opt and null or real pointers; setParameter and
// getParameter with any index and value; events with any status and data bytes and any offset;
// blocks of any length in both process modes. Then mains off and close.
//
// Checked: every output sample finite and both channels identical; every text answer ends with
// a NUL inside the host's buffer and writes nothing past the longest buffer the interface knows
// (64 characters and the NUL); nothing crashes, reads or writes outside its memory (sanitizers).
#include "FuzzSupport.h"

#include <cstddef>
#include <new>

#include "framework/PluginIdentity.h"
#include "framework/vst/JuceVSTWrapper.h"

#include <algorithm>
#include <vector>

namespace
{
    constexpr int maxFrames = 4096;
    constexpr int maxOperations = 64;
    constexpr int hostTextBuffer = 65;      // 64 characters and the NUL: the longest text answer
    constexpr uint8_t canary = 0xa5;

    intptr_t fuzzHost (vst::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float)
    {
        if (opcode == vst::audioMasterVersion)
            return 2400;
        return 0;   // no time info, no other answers: as a minimal host
    }

    constexpr float sampleRates[] = { 44100.0f, 48000.0f, 96000.0f, 22050.0f, 8000.0f, 192000.0f };
    constexpr intptr_t blockSizes[] = { 1, 7, 64, 512, 1024, 4096 };

    // Every opcode the wrapper knows except open and close (the sequence's frame) and editor
    // open (it needs a display), plus some it does not.
    constexpr int32_t opcodes[] = {
        vst::effSetProgram, vst::effGetProgram, vst::effSetProgramName, vst::effGetProgramName,
        vst::effGetParamLabel, vst::effGetParamDisplay, vst::effGetParamName, vst::effSetSampleRate,
        vst::effSetBlockSize, vst::effMainsChanged, vst::effEditGetRect, vst::effEditClose,
        vst::effEditIdle, vst::effGetChunk, vst::effSetChunk, vst::effProcessEvents,
        vst::effCanBeAutomated, vst::effGetProgramNameIndexed, vst::effGetPlugCategory,
        vst::effGetEffectName, vst::effGetVendorString, vst::effGetProductString,
        vst::effGetVendorVersion, vst::effCanDo, vst::effGetTailSize, vst::effIdle,
        vst::effKeysRequired, vst::effGetVstVersion, vst::effStartProcess, vst::effStopProcess,
        9, 20, 42, 77, 1000, -1 };

    int32_t anyIndex (FuzzInput& in)
    {
        switch (in.pick (4))
        {
            case 0:  return in.pick (40) - 4;                          // around the real range
            case 1:  return static_cast<int32_t> (in.u32());           // anything
            case 2:  return in.byte() % 2 == 0 ? INT32_MIN : INT32_MAX;
            default: return 0;
        }
    }

    class Session
    {
    public:
        explicit Session (vst::AEffect* e) : effect (e) {}

        intptr_t dispatch (int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f)
        {
            return effect->dispatcher (effect, opcode, index, value, ptr, opt);
        }

        void request (FuzzInput& in)
        {
            const int32_t opcode = opcodes[in.pick (static_cast<int> (std::size (opcodes)))];
            const int32_t index = anyIndex (in);
            const bool nullPointer = in.pick (8) == 0;

            switch (opcode)
            {
                case vst::effSetSampleRate:
                    dispatch (opcode, 0, 0, nullptr, in.pick (4) == 0 ? in.rawFloat() : sampleRates[in.pick (6)]);
                    return;
                case vst::effSetBlockSize:
                    dispatch (opcode, 0, in.pick (4) == 0 ? static_cast<intptr_t> (static_cast<int64_t> (in.u32()) << (in.pick (2) * 32))
                                                          : blockSizes[in.pick (6)]);
                    return;
                case vst::effMainsChanged:
                    dispatch (opcode, 0, in.pick (2));
                    return;
                case vst::effProcessEvents:
                    events (in, nullPointer);
                    return;
                case vst::effSetChunk:
                {
                    // The host never claims more bytes than it hands over; fewer is allowed.
                    std::vector<uint8_t> chunk (in.pick (64) * in.pick (8));
                    chunk.resize (in.take (chunk.data(), chunk.size()));
                    const auto claimed = static_cast<intptr_t> (chunk.size()) - (in.pick (4) == 0 ? in.pick (5) : 0);
                    dispatch (opcode, 0, claimed, nullPointer || chunk.empty() ? nullptr : chunk.data());
                    return;
                }
                case vst::effGetChunk:
                {
                    void* data = nullptr;
                    const auto size = dispatch (opcode, in.pick (2), 0, nullPointer ? nullptr : &data);
                    if (! nullPointer)
                    {
                        FUZZ_CHECK (size >= 4 && data != nullptr, "a chunk has at least its 4-byte count");
                        std::vector<uint8_t> copy (static_cast<const uint8_t*> (data), static_cast<const uint8_t*> (data) + size);
                        dispatch (vst::effSetChunk, 0, static_cast<intptr_t> (copy.size()), copy.data());
                    }
                    return;
                }
                case vst::effEditGetRect:
                {
                    vst::ERect* rect = nullptr;
                    if (dispatch (opcode, 0, 0, nullPointer ? nullptr : &rect) != 0 && ! nullPointer)
                        FUZZ_CHECK (rect != nullptr && rect->right > rect->left, "a known rect has a width");
                    return;
                }
                case vst::effCanDo:
                case vst::effSetProgramName:
                {
                    char text[40] {};
                    in.take (reinterpret_cast<uint8_t*> (text), static_cast<size_t> (in.pick (39)));
                    dispatch (opcode, index, 0, nullPointer ? nullptr : text);
                    return;
                }
                default:
                    textRequest (opcode, index, nullPointer, in);
            }
        }

        /** Any other request, with a canary-filled text buffer as its pointer (or null). */
        void textRequest (int32_t opcode, int32_t index, bool nullPointer, FuzzInput& in)
        {
            uint8_t buffer[256];
            std::memset (buffer, canary, sizeof (buffer));
            const auto value = static_cast<intptr_t> (static_cast<int32_t> (in.u32()));
            dispatch (opcode, index, value, nullPointer ? nullptr : buffer, in.rawFloat());

            if (nullPointer || buffer[0] == canary)
                return;   // nothing written: not a text answer

            bool terminated = false;
            for (int i = 0; i < hostTextBuffer && ! terminated; ++i)
                terminated = buffer[i] == 0;
            FUZZ_CHECK (terminated, "a text answer has no NUL within 64 characters");
            for (size_t i = hostTextBuffer; i < sizeof (buffer); ++i)
                FUZZ_CHECK (buffer[i] == canary, "a text answer wrote past the longest host buffer");
        }

        /** Up to 47 events in one record, as hosts hand them: the record's header followed by
            numEvents pointers (the interface declares room for two; the rest follow it). */
        void events (FuzzInput& in, bool nullPointer)
        {
            const int count = in.pick (48);
            std::vector<vst::VstMidiEvent> midi (static_cast<size_t> (count));
            std::vector<std::max_align_t> storage (1 + (sizeof (vst::VstEvents) + sizeof (vst::VstEvent*) * static_cast<size_t> (count))
                                                         / sizeof (std::max_align_t));
            auto* list = new (storage.data()) vst::VstEvents {};
            vst::VstEvent** slots = list->events;

            for (int i = 0; i < count; ++i)
            {
                auto& e = midi[static_cast<size_t> (i)];
                e = {};
                e.type = in.pick (16) == 0 ? vst::kVstSysExType : vst::kVstMidiType;
                e.byteSize = sizeof (vst::VstMidiEvent);
                e.deltaFrames = in.pick (8) == 0 ? static_cast<int32_t> (in.u32()) : in.u16() % (maxFrames + 64);
                for (auto& b : e.midiData)
                    b = static_cast<char> (in.byte());
                slots[i] = in.pick (32) == 0 ? nullptr : reinterpret_cast<vst::VstEvent*> (&e);
            }

            list->numEvents = count;
            if (in.pick (16) == 0)
                list->numEvents = -count - 1;   // a host that miscounts downwards
            dispatch (vst::effProcessEvents, 0, 0, nullPointer ? nullptr : list);
        }

        void block (FuzzInput& in)
        {
            const int frames = in.pick (4) == 0 ? 1 + static_cast<int> (in.u16() % maxFrames) : 1 + in.pick (64);
            const bool accumulate = in.pick (2) == 0;
            for (auto& channel : outputs)
                std::fill (channel.begin(), channel.end(), 0.0f);
            float* outs[2] = { outputs[0].data(), outputs[1].data() };
            float* ins[2] = { inputs[0].data(), inputs[1].data() };

            if (accumulate)
                effect->process (effect, ins, outs, frames);
            else
                effect->processReplacing (effect, ins, outs, frames);

            FUZZ_CHECK (allFinite (outs[0], frames), "an output sample is not finite");
            FUZZ_CHECK (std::memcmp (outs[0], outs[1], sizeof (float) * static_cast<size_t> (frames)) == 0,
                        "the two output channels differ");
        }

        void parameter (FuzzInput& in)
        {
            const int32_t index = anyIndex (in);
            if (in.pick (2) == 0)
                effect->setParameter (effect, index, in.rawFloat());
            else
                (void) effect->getParameter (effect, index);
        }

    private:
        vst::AEffect* effect;
        std::vector<float> outputs[2] { std::vector<float> (maxFrames), std::vector<float> (maxFrames) };
        std::vector<float> inputs[2] { std::vector<float> (maxFrames), std::vector<float> (maxFrames) };
    };

    vst::AEffect* openInstance()
    {
        return JuceVSTWrapper::createEffect (fuzzHost, createFilterInstance, pluginIdentity);
    }
}

// Every input opens and closes its own instance, so the framework's message thread starts and
// stops with it: an instance kept open across inputs would have to be closed from an exit
// handler, after some of JUCE's function-local statics are already gone.

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzInput in (data, size);
    vst::AEffect* effect = openInstance();
    FUZZ_CHECK (effect != nullptr, "the entry point gives a record");

    Session session (effect);
    session.dispatch (vst::effOpen);
    session.dispatch (vst::effSetSampleRate, 0, 0, nullptr, sampleRates[in.pick (6)]);
    session.dispatch (vst::effSetBlockSize, 0, blockSizes[in.pick (6)]);
    session.dispatch (vst::effMainsChanged, 0, 1);

    for (int op = 0; op < maxOperations && ! in.empty(); ++op)
    {
        switch (in.pick (4))
        {
            case 0:  session.request (in); break;
            case 1:  session.parameter (in); break;
            default: session.block (in); break;
        }
    }

    session.dispatch (vst::effMainsChanged, 0, 0);
    session.dispatch (vst::effClose);
    return 0;
}
