// The audio thread allocates only where a voice starts or ends. This binary's malloc family is
// interposed (the plug-in's operator new lands in malloc too) and counts calls made on the thread
// that renders, while it is inside the plug-in's block calls (effProcessEvents and
// processReplacing), block by block, through a scripted piece: silence, notes, held notes, every
// controller the instrument knows, releases, silent tails.
//
// Blocks with note-ons start voices and are not counted. While released voices die away a block
// may remove one: such a block frees memory (the deleted voice), so there allocations are
// allowed in blocks that also free. Every other block must allocate nothing.
//
// The sanitizers own malloc themselves: there the interposition is left out and the test skips.
#include "framework/vst/VstAbi.h"
#include "host/MidiSequence.h"
#include "host/VstPluginHost.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORLANE_MALLOC_OWNED_BY_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORLANE_MALLOC_OWNED_BY_SANITIZER 1
#endif

namespace
{
// Constant-initialised thread-locals of the executable: reading them allocates nothing.
thread_local bool counting = false;
thread_local long allocationCount = 0;
thread_local long freeCount = 0;
} // namespace

#ifndef VORLANE_MALLOC_OWNED_BY_SANITIZER
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

void* malloc (size_t size)
{
    if (counting)
        ++allocationCount;
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    if (counting)
        ++allocationCount;
    return __libc_calloc (count, size);
}

void* realloc (void* p, size_t size)
{
    if (counting)
        ++allocationCount;
    return __libc_realloc (p, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    if (counting)
        ++allocationCount;
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    if (counting)
        ++allocationCount;
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return 12;   // ENOMEM
    *result = p;
    return 0;
}

void free (void* p)
{
    if (counting && p != nullptr)
        ++freeCount;
    __libc_free (p);
}
}
#endif

namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 512;

enum class Rule
{
    noAllocation,      // starts and ends no voice
    startsVoices,      // note-ons: not counted
    mayEndVoices,      // release tails: allocating is allowed in a block that frees (a voice removed)
};

struct Phase
{
    const char* what;
    int blocks;
    std::vector<std::vector<uint8_t>> eventsInFirstBlock;   // at frame 100 of the phase's first block
    Rule rule;
};

std::vector<std::vector<uint8_t>> chord (uint8_t status, uint8_t velocity)
{
    std::vector<std::vector<uint8_t>> events;
    for (int i = 0; i < 8; ++i)
        events.push_back ({ status, static_cast<uint8_t> (36 + (i * 60 + 3) / 7), velocity });
    return events;
}

const std::vector<Phase>& phases()
{
    static const std::vector<Phase> list = {
        { "silence before any note", 20, {}, Rule::noAllocation },
        { "eight note-ons", 1, chord (0x90, 100), Rule::startsVoices },
        { "eight held voices, through the attack gate's closing", 40, {}, Rule::noAllocation },
        { "pitch wheel while held", 1, { { 0xe0, 0x00, 0x50 } }, Rule::noAllocation },
        { "modulation wheel while held", 1, { { 0xb0, 1, 100 } }, Rule::noAllocation },
        { "channel pressure while held", 1, { { 0xd0, 90 } }, Rule::noAllocation },
        { "sustain pedal down while held", 1, { { 0xb0, 64, 127 } }, Rule::noAllocation },
        { "sustain pedal up with the keys still down", 1, { { 0xb0, 64, 0 } }, Rule::noAllocation },
        { "a controller without a role of its own", 1, { { 0xb0, 7, 90 } }, Rule::noAllocation },
        { "held voices after the controller moves", 20, {}, Rule::noAllocation },
        { "eight note-offs", 1, chord (0x80, 64), Rule::noAllocation },
        { "release tails until the voices are removed", 90, {}, Rule::mayEndVoices },
        { "silence after the voices ended", 40, {}, Rule::noAllocation },
        { "channel pressure in silence", 1, { { 0xd0, 100 } }, Rule::noAllocation },
        { "silence after channel pressure", 20, {}, Rule::noAllocation },
    };
    return list;
}

struct BlockCount { long allocations = 0, frees = 0; };
} // namespace

TEST (AudioThreadAllocation, onlyBlocksThatStartOrEndVoicesAllocate)
{
#ifdef VORLANE_MALLOC_OWNED_BY_SANITIZER
    GTEST_SKIP() << "the sanitizer owns malloc: allocations are not counted in this build";
#endif
    std::vector<std::vector<BlockCount>> counts (phases().size());
    std::string error;
    bool loaded = false;

    std::thread audio ([&]
    {
        VstPluginHost::Settings settings;
        settings.sampleRate = rate;
        settings.maxBlockSize = blockSize;
        auto host = VstPluginHost::load (VORLANE_PLUGIN_PATH, settings, error);
        if (host == nullptr || ! host->canProcessReplacing())
            return;
        loaded = true;
        vst::AEffect* effect = host->getEffect();

        // Everything the blocks need is made before the first counted call.
        std::vector<float> storage (static_cast<size_t> ((effect->numInputs + effect->numOutputs) * blockSize), 0.0f);
        std::vector<float*> inputs, outputs;
        for (int c = 0; c < effect->numInputs; ++c)
            inputs.push_back (storage.data() + c * blockSize);
        for (int c = 0; c < effect->numOutputs; ++c)
            outputs.push_back (storage.data() + (effect->numInputs + c) * blockSize);
        std::vector<vst::VstMidiEvent> midi (8);
        std::vector<intptr_t> record ((offsetof (vst::VstEvents, events) + 10 * sizeof (vst::VstEvent*)) / sizeof (intptr_t) + 1);
        auto* events = reinterpret_cast<vst::VstEvents*> (record.data());
        auto** slots = reinterpret_cast<vst::VstEvent**> (reinterpret_cast<char*> (events) + offsetof (vst::VstEvents, events));

        for (size_t p = 0; p < phases().size(); ++p)
        {
            const Phase& phase = phases()[p];
            counts[p].resize (static_cast<size_t> (phase.blocks));
            for (int b = 0; b < phase.blocks; ++b)
            {
                events->numEvents = 0;
                if (b == 0)
                    for (const auto& bytes : phase.eventsInFirstBlock)
                    {
                        vst::VstMidiEvent& m = midi[static_cast<size_t> (events->numEvents)];
                        m = vst::VstMidiEvent {};
                        m.type = vst::kVstMidiType;
                        m.byteSize = static_cast<int32_t> (sizeof (m));
                        m.deltaFrames = 100;
                        for (size_t i = 0; i < bytes.size(); ++i)
                            m.midiData[i] = static_cast<char> (bytes[i]);
                        slots[events->numEvents++] = reinterpret_cast<vst::VstEvent*> (&m);
                    }
                allocationCount = 0;
                freeCount = 0;
                counting = true;
                host->dispatch (vst::effProcessEvents, 0, 0, events);
                effect->processReplacing (effect, inputs.data(), outputs.data(), blockSize);
                counting = false;
                counts[p][static_cast<size_t> (b)] = { allocationCount, freeCount };
            }
        }
    });
    audio.join();
    ASSERT_TRUE (loaded) << error;

    long noteOnAllocations = 0, tailFrees = 0;
    for (size_t p = 0; p < phases().size(); ++p)
    {
        const Phase& phase = phases()[p];
        for (size_t b = 0; b < counts[p].size(); ++b)
        {
            const BlockCount& c = counts[p][b];
            if (phase.rule == Rule::startsVoices)
                noteOnAllocations += c.allocations;
            else if (phase.rule == Rule::mayEndVoices && c.frees > 0)
                tailFrees += c.frees;
            else
                EXPECT_EQ (c.allocations, 0) << phase.what << ", block " << b << " of the phase: "
                                             << c.allocations << " allocations, " << c.frees << " frees";
        }
    }
    // The counter must see the plug-in's allocations, and the tail must be long enough to
    // end the voices; otherwise the zero counts above prove nothing.
    EXPECT_GE (noteOnAllocations, 8) << "eight voices started without an allocation counted: is malloc interposed?";
    EXPECT_GE (tailFrees, 8) << "the eight released voices were not all removed within the tail phase";
}
