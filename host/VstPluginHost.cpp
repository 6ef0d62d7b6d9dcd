/*
 * Loads a VST 2.x shared object, runs one instance of it and answers its callbacks. Loading checks
 * the file, the entry point and the returned record before registering the instance, so callbacks
 * made during start-up already find their host. Blocks then go through one path that fills the
 * inputs, lays out the events, refreshes the transport time and calls the plug-in; longer renders
 * and the closing controller block reuse it. Callbacks arrive at a static function, which looks up
 * the instance by its record. Neither mutex is held while the plug-in runs, since its callbacks
 * take the same locks.
 */
#include "host/VstPluginHost.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

namespace
{
constexpr intptr_t hostVstVersion = 2400;
constexpr intptr_t processLevelUser = 1;
constexpr intptr_t processLevelRealtime = 2;
constexpr double hostTempo = 120.0;   // bpm; the offline transport has no tempo of its own

// Plug-ins call back with their record; during the entry call there is none yet, so the
// instance being loaded on this thread answers.
std::mutex registryLock;
// Guarded by registryLock. An entry is added once the record has passed its checks and removed
// after effClose, so callbacks made while opening or closing still reach their host.
std::vector<std::pair<const vst::AEffect*, VstPluginHost*>> registry;
thread_local VstPluginHost* hostBeingLoaded = nullptr;
// Per thread, so an editor thread asking for the process level during a block is told user level
// while the audio thread is told realtime.
thread_local bool insideAudioCall = false;
// Backs the pointer returned for audioMasterGetTime: it outlives the callback and keeps its values
// until the same thread asks again.
thread_local vst::VstTimeInfo timeInfoAnswer {};

// A record that is not registered falls through to the instance being loaded on this thread, so a
// plug-in that already passes its record during the entry call is answered too. The result is null
// when neither matches.
VstPluginHost* findHost (const vst::AEffect* effect)
{
    if (effect != nullptr)
    {
        std::lock_guard<std::mutex> guard (registryLock);
        for (const auto& entry : registry)
            if (entry.first == effect)
                return entry.second;
    }
    return hostBeingLoaded;
}

const char* const hostCanDos[] = { "sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo",
                                   "sizeWindow", "supplyIdle" };
} // namespace

VstPluginHost::VstPluginHost (const Settings& s) : settings (s)
{
    updateTimeInfo();
}

// Each check fills error and returns nullptr. Once the host object exists, returning early
// destroys it, and with effect still null the destructor skips stopInstance and at most unloads
// the library.
std::unique_ptr<VstPluginHost> VstPluginHost::load (const std::string& path, const Settings& settings,
                                                    std::string& error)
{
    struct stat status {};
    if (::stat (path.c_str(), &status) != 0)
    {
        error = "cannot open plug-in '" + path + "': " + std::strerror (errno);
        return nullptr;
    }
    // Opening a directory read-only succeeds on Linux, so the open below would not catch this
    // case.
    if (S_ISDIR (status.st_mode))
    {
        error = "'" + path + "' is a directory, not a plug-in";
        return nullptr;
    }
    // Opened only to learn whether the file is readable, so that a permission problem is reported
    // with its own errno text instead of as a loader failure.
    const int fd = ::open (path.c_str(), O_RDONLY);
    if (fd < 0)
    {
        error = "cannot read plug-in '" + path + "': " + std::strerror (errno);
        return nullptr;
    }
    ::close (fd);

    // Without a slash dlopen would search the library path instead of the current folder.
    const std::string loadPath = path.find ('/') == std::string::npos ? "./" + path : path;
    ::dlerror();
    // RTLD_NOW makes unresolved symbols fail here, where they can be reported, rather than in the
    // middle of a later call. RTLD_LOCAL keeps this plug-in's symbols from resolving references in
    // libraries loaded afterwards.
    void* library = ::dlopen (loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        const char* reason = ::dlerror();
        error = "'" + path + "' is not a loadable shared object"
              + (reason != nullptr ? std::string (": ") + reason : std::string());
        return nullptr;
    }

    auto entry = reinterpret_cast<vst::EntryProc> (::dlsym (library, "VSTPluginMain"));
    if (entry == nullptr)
        entry = reinterpret_cast<vst::EntryProc> (::dlsym (library, "main"));
    if (entry == nullptr)
    {
        ::dlclose (library);
        error = "'" + path + "' has no VST entry point (neither VSTPluginMain nor main)";
        return nullptr;
    }

    // The constructor is private, which rules out std::make_unique here.
    std::unique_ptr<VstPluginHost> host (new VstPluginHost (settings));
    host->library = library;   // unloaded by the destructor from here on

    // Set only around the entry call: plug-ins commonly ask for the host version inside it, before
    // any record exists to look up.
    hostBeingLoaded = host.get();
    vst::AEffect* record = entry (&VstPluginHost::hostCallback);
    hostBeingLoaded = nullptr;

    // Nothing was created, so the library may go: the host's destructor closes it on return.
    if (record == nullptr)
    {
        error = "the entry point of '" + path + "' returned no effect";
        return nullptr;
    }
    if (record->magic != vst::effectMagic)
    {
        char text[160];
        std::snprintf (text, sizeof (text), "bad magic number 0x%08x (a VST 2.x effect has 0x%08x)",
                       static_cast<unsigned> (record->magic), static_cast<unsigned> (vst::effectMagic));
        error = "'" + path + "' returned a record with a " + text;
        // A record we cannot close may still have live threads behind it: keep its code loaded.
        host->library = nullptr;
        return nullptr;
    }
    // Channel counts size the host's buffers; a record outside these is not one we can drive.
    constexpr int32_t maxChannels = 256;
    // Zero channels or parameters are accepted, and so are 256 channels, but 257 are refused. The
    // process pointers are not tested here; processBlock checks the one it needs on each call.
    if (record->dispatcher == nullptr || record->numInputs < 0 || record->numInputs > maxChannels
        || record->numOutputs < 0 || record->numOutputs > maxChannels || record->numParams < 0)
    {
        error = "'" + path + "' returned an effect record that cannot be driven";
        host->library = nullptr;
        return nullptr;
    }

    // From here on the destructor also stops and closes the instance.
    host->effect = record;
    record->user = host.get();
    {
        // The inner scope releases the lock before startInstance. The calls made there can call
        // back into findHost, which locks the same non-recursive mutex and would otherwise
        // deadlock.
        std::lock_guard<std::mutex> guard (registryLock);
        registry.emplace_back (record, host.get());
    }
    host->startInstance();
    return host;
}

// Buffers are sized before the first dispatch, and opening comes before any other request. Sample
// rate and block size are set while mains are still off, and parameters are read before they go
// on, so parametersAtLoad shows the state before any processing.
void VstPluginHost::startInstance()
{
    const int block = settings.maxBlockSize;
    // Channels lie one after another, each maxBlockSize frames long: with blocks of 512, channel 1
    // starts at float 512. A plug-in without inputs still gets one channel, so the pointer array
    // is never empty.
    inputStorage.assign (static_cast<size_t> (std::max (1, effect->numInputs)) * static_cast<size_t> (block), 0.0f);
    inputPointers.resize (static_cast<size_t> (std::max (1, effect->numInputs)));
    for (size_t i = 0; i < inputPointers.size(); ++i)
        inputPointers[i] = inputStorage.data() + i * static_cast<size_t> (block);
    blockOutputs.assign (static_cast<size_t> (std::max (1, effect->numOutputs)), nullptr);
    // Gives eventsBlock a valid empty record from the start.
    prepareEvents (nullptr, 0, 0);

    dispatch (vst::effOpen);
    pluginVstVersion = static_cast<int32_t> (dispatch (vst::effGetVstVersion));
    dispatch (vst::effSetSampleRate, 0, 0, nullptr, static_cast<float> (settings.sampleRate));
    dispatch (vst::effSetBlockSize, 0, block);
    for (int i = 0; i < effect->numParams; ++i)
        parametersAtLoad.push_back ({ getParameterName (i), getParameter (i) });
    setMainsOn (true);
}

// Needs the record, the registry entry and the loaded code to be still in place, because the
// plug-in runs and may call back throughout.
void VstPluginHost::stopInstance()
{
    if (mainsOn)
    {
        // What hosts send when the transport stops: pedal up, all notes off, reset controllers.
        std::vector<TimedMidiEvent> endOfPlay;
        // Three controllers on 16 channels make 48 events, delivered in one block of full length.
        for (uint8_t channel = 0; channel < 16; ++channel)
            for (uint8_t controller : { uint8_t { 64 }, uint8_t { 123 }, uint8_t { 121 } })
            {
                TimedMidiEvent event;
                event.bytes[0] = static_cast<uint8_t> (0xb0 | channel);
                event.bytes[1] = controller;
                event.size = 3;
                endOfPlay.push_back (event);
            }
        // The output of this last block is thrown away, but the plug-in still needs somewhere to
        // write. The zero fill also gives the accumulating call defined values to add to.
        std::vector<float> scratch (blockOutputs.size() * static_cast<size_t> (settings.maxBlockSize), 0.0f);
        std::vector<float*> outputs;
        for (size_t i = 0; i < blockOutputs.size(); ++i)
            outputs.push_back (scratch.data() + i * static_cast<size_t> (settings.maxBlockSize));
        processBlock (outputs.data(), settings.maxBlockSize, endOfPlay.data(), static_cast<int> (endOfPlay.size()),
                      canProcessReplacing() ? ProcessMode::replacing : ProcessMode::accumulating);
        setMainsOn (false);
    }
    dispatch (vst::effClose);
}

// The order matters: stop and close while callbacks can still be matched, then drop the registry
// entry, then unmap the code. Unloading earlier would leave the dispatcher pointing at unmapped
// memory.
VstPluginHost::~VstPluginHost()
{
    if (effect != nullptr)
    {
        stopInstance();   // the record is gone after effClose
        std::lock_guard<std::mutex> guard (registryLock);
        registry.erase (std::remove_if (registry.begin(), registry.end(),
                                        [this] (const auto& entry) { return entry.second == this; }),
                        registry.end());
        effect = nullptr;
    }
    if (library != nullptr)
        ::dlclose (library);
}

// Does not test effect: it is set only by load, after the dispatcher pointer has been checked.
intptr_t VstPluginHost::dispatch (int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    return effect->dispatcher (effect, opcode, index, value, ptr, opt);
}

// Both the flag and the pointer are required; a pointer without the flag does not count as
// support.
bool VstPluginHost::canProcessReplacing() const noexcept
{
    return (effect->flags & vst::effFlagsCanReplacing) != 0 && effect->processReplacing != nullptr;
}

// The flag records the last state sent, which is how stopInstance knows whether a closing block
// and a mains-off are due.
void VstPluginHost::setMainsOn (bool on)
{
    dispatch (vst::effMainsChanged, 0, on ? 1 : 0);
    mainsOn = on;
}

// Builds the VstEvents record in reused storage that grows but never shrinks. Both vectors reach
// their size before any address is taken, because a later resize could move the MIDI records and
// leave the slots dangling.
void VstPluginHost::prepareEvents (const TimedMidiEvent* events, int numEvents, int numFrames)
{
    const size_t count = static_cast<size_t> (std::max (0, numEvents));
    midiEvents.resize (std::max (midiEvents.size(), count));
    // At least the declared record size, even for zero events. The byte count is then rounded up
    // to whole intptr_t units, which also give the alignment the pointers need: with 8-byte units,
    // 20 bytes take (20 + 7) / 8 = 3.
    const size_t bytes = std::max (sizeof (vst::VstEvents),
                                   offsetof (vst::VstEvents, events) + count * sizeof (vst::VstEvent*));
    eventsBlock.resize (std::max (eventsBlock.size(), (bytes + sizeof (intptr_t) - 1) / sizeof (intptr_t)));

    auto* block = reinterpret_cast<vst::VstEvents*> (eventsBlock.data());
    block->numEvents = static_cast<int32_t> (count);
    block->reserved = 0;
    // The record's pointer array runs on past its declared two entries.
    auto** slots = reinterpret_cast<vst::VstEvent**> (reinterpret_cast<char*> (block) + offsetof (vst::VstEvents, events));
    for (size_t i = 0; i < count; ++i)
    {
        vst::VstMidiEvent& midi = midiEvents[i];
        midi = vst::VstMidiEvent {};
        midi.type = vst::kVstMidiType;
        midi.byteSize = static_cast<int32_t> (sizeof (vst::VstMidiEvent));
        // Offsets outside the block would send a plug-in past its buffers.
        midi.deltaFrames = static_cast<int32_t> (std::clamp<int64_t> (events[i].frame, 0, std::max (0, numFrames - 1)));
        // Bytes beyond the event's size are sent as zero, whatever the source array holds there.
        for (int b = 0; b < 3; ++b)
            midi.midiData[b] = b < events[i].size ? static_cast<char> (events[i].bytes[b]) : 0;
        slots[i] = reinterpret_cast<vst::VstEvent*> (&midi);
    }
}

// Computes the whole record from samplePosition under the lock, so a callback on another thread
// copies either the old record or the new one, never a mixture.
void VstPluginHost::updateTimeInfo()
{
    std::lock_guard<std::mutex> guard (callbackLock);
    const double seconds = static_cast<double> (samplePosition) / settings.sampleRate;
    timeInfo = vst::VstTimeInfo {};
    timeInfo.samplePos = static_cast<double> (samplePosition);
    timeInfo.sampleRate = settings.sampleRate;
    timeInfo.nanoSeconds = seconds * 1.0e9;
    timeInfo.tempo = hostTempo;
    // Quarter notes since the start: at 44100 Hz, sample 132300 is 3 s, which is 3 * 120 / 60 = 6.
    // With four quarters to a bar, the bar start is floor (6 / 4) * 4 = 4.
    timeInfo.ppqPos = seconds * hostTempo / 60.0;
    timeInfo.barStartPos = std::floor (timeInfo.ppqPos / 4.0) * 4.0;
    timeInfo.timeSigNumerator = 4;
    timeInfo.timeSigDenominator = 4;
    timeInfo.flags = vst::kVstTransportPlaying | vst::kVstNanosValid | vst::kVstPpqPosValid
                   | vst::kVstTempoValid | vst::kVstTimeSigValid;
}

// Both refusals come before any state changes, so a false return leaves the position, the buffers
// and the previous events as they were. Zero frames is a valid length.
bool VstPluginHost::processBlock (float* const* outputs, int numFrames, const TimedMidiEvent* events,
                                  int numEvents, ProcessMode mode, const float* const* inputs)
{
    if (numFrames < 0 || numFrames > settings.maxBlockSize)
        return false;
    // Asking for replacing never falls back to accumulating, because the two treat the caller's
    // output buffer differently; the caller has to choose.
    const vst::ProcessProc process = mode == ProcessMode::replacing
                                         ? (canProcessReplacing() ? effect->processReplacing : nullptr)
                                         : effect->process;
    if (process == nullptr)
        return false;

    prepareEvents (events, numEvents, numFrames);
    // Filled afresh every block: a plug-in may have written into its inputs last time.
    std::fill (inputStorage.begin(), inputStorage.end(), 0.0f);
    if (inputs != nullptr)
        for (int c = 0; c < effect->numInputs; ++c)
            std::copy (inputs[c], inputs[c] + numFrames, inputPointers[static_cast<size_t> (c)]);
    for (int i = 0; i < effect->numOutputs; ++i)
        blockOutputs[static_cast<size_t> (i)] = outputs[i];
    // Has to precede the calls below: a plug-in asking for the time while it handles events or
    // renders must see the position of this block's first frame.
    updateTimeInfo();

    insideAudioCall = true;
    // Sent before the audio call so the events apply to this block, and sent even when there are
    // none.
    dispatch (vst::effProcessEvents, 0, 0, eventsBlock.data());
    process (effect, inputPointers.data(), blockOutputs.data(), numFrames);
    insideAudioCall = false;
    // Advanced only after the call, so the next block starts where this one ended.
    samplePosition += numFrames;
    return true;
}

// Splits the range into blocks: 1200 frames at a maximum of 512 become 512, 512 and 176. A length
// of zero calls nothing and returns true.
bool VstPluginHost::render (float* const* outputs, int64_t numFrames, const std::vector<TimedMidiEvent>& events,
                            ProcessMode mode, const float* const* inputs)
{
    std::vector<float*> offsetOutputs (blockOutputs.size(), nullptr);
    std::vector<const float*> offsetInputs (inputPointers.size(), nullptr);
    std::vector<TimedMidiEvent> blockEvents;
    size_t next = 0;
    for (int64_t start = 0; start < numFrames; start += settings.maxBlockSize)
    {
        const int frames = static_cast<int> (std::min<int64_t> (settings.maxBlockSize, numFrames - start));
        blockEvents.clear();
        // The index carries over between blocks, so each event is delivered at most once; this
        // relies on time order. An event at frame 600 waits for the block starting at 512 and
        // becomes frame 88 there.
        for (; next < events.size() && events[next].frame < start + frames; ++next)
        {
            TimedMidiEvent event = events[next];
            event.frame = std::max<int64_t> (0, event.frame - start);
            blockEvents.push_back (event);
        }
        for (int i = 0; i < effect->numOutputs; ++i)
            offsetOutputs[static_cast<size_t> (i)] = outputs[i] + start;
        for (int i = 0; inputs != nullptr && i < effect->numInputs; ++i)
            offsetInputs[static_cast<size_t> (i)] = inputs[i] + start;
        if (! processBlock (offsetOutputs.data(), frames, blockEvents.data(), static_cast<int> (blockEvents.size()), mode,
                            inputs != nullptr ? offsetInputs.data() : nullptr))
            return false;
    }
    return true;
}

// A caller with no matching host still gets the version number, and zero for everything else.
intptr_t VstPluginHost::hostCallback (vst::AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                      void* ptr, float opt)
{
    if (VstPluginHost* host = findHost (effect))
        return host->answer (opcode, index, value, ptr, opt);
    return opcode == vst::audioMasterVersion ? hostVstVersion : 0;
}

// May run on any thread, even inside a dispatch or process call. Shared fields are touched under
// callbackLock or are atomic; unknown opcodes answer 0.
intptr_t VstPluginHost::answer (int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    switch (opcode)
    {
        case vst::audioMasterVersion: return hostVstVersion;
        case vst::audioMasterAutomate:
        {
            std::lock_guard<std::mutex> guard (callbackLock);
            // Only recorded, not applied to the plug-in; the list grows until takeAutomation
            // empties it.
            automation.push_back ({ index, opt });
            return 1;
        }
        case vst::audioMasterIdle: return 1;
        case vst::audioMasterWantMidi: wantsMidi = true; return 1;
        case vst::audioMasterGetTime:
        {
            // Each calling thread gets its own copy, so a block's update never races a reader.
            std::lock_guard<std::mutex> guard (callbackLock);
            timeInfoAnswer = timeInfo;
            return reinterpret_cast<intptr_t> (&timeInfoAnswer);
        }
        case vst::audioMasterSizeWindow:
        {
            std::lock_guard<std::mutex> guard (callbackLock);
            windowWidth = index;
            windowHeight = static_cast<int> (value);
            return 1;
        }
        case vst::audioMasterGetSampleRate: return static_cast<intptr_t> (settings.sampleRate);
        case vst::audioMasterGetBlockSize: return settings.maxBlockSize;
        case vst::audioMasterGetCurrentProcessLevel:
            return insideAudioCall ? processLevelRealtime : processLevelUser;
        case vst::audioMasterCanDo:
            if (ptr != nullptr)
                for (const char* canDo : hostCanDos)
                    if (std::strcmp (static_cast<const char*> (ptr), canDo) == 0)
                        return 1;
            return 0;
        default: return 0;
    }
}
