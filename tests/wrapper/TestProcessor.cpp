/*
 * Supplies a processor and an editor that answer from one shared configuration and write what is
 * asked of them into one shared call log. Tests set testConfig() first, drive the wrapper and then
 * compare the log's entries, so the wording of an entry matters to them. Counters of live objects
 * and a pointer to the newest processor let tests follow lifetimes from outside. Blocks are also
 * stored in detail unless recordBlocks is off.
 */
#include "TestProcessor.h"

#include <new>

void CallLog::add (std::string entry)
{
    const std::lock_guard<std::mutex> lock (mutex);
    log.push_back (std::move (entry));
}

std::vector<std::string> CallLog::entries() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return log;
}

void CallLog::clear()
{
    const std::lock_guard<std::mutex> lock (mutex);
    log.clear();
}

CallLog& callLog()
{
    static CallLog log;
    return log;
}

FilterProperties TestConfig::makeSynthProperties()
{
    FilterProperties p;
    p.uniqueId = 0x524E5132;
    p.numInputChannels = 2;
    p.numOutputChannels = 2;
    p.latencySamples = 0;
    p.isSynth = true;
    p.wantsMidi = true;
    return p;
}

TestConfig& testConfig()
{
    // Methods read this when they are called, so switching outOfMemory on affects a processor
    // already built. numParameters counts only at construction, where it sizes parameterValues.
    static TestConfig config;
    return config;
}

std::atomic<int> TestEditor::alive { 0 };
std::atomic<int> TestProcessor::alive { 0 };
TestProcessor* TestProcessor::last = nullptr;
std::thread::id TestProcessor::lastDestroyedOn;

TestEditor::TestEditor (AudioFilterBase* owner, int width, int height)
    : AudioFilterEditor (owner), createdOn (std::this_thread::get_id())
{
    setSize (width, height);
    ++alive;
    callLog().add ("editor created");
}

TestEditor::~TestEditor()
{
    --alive;
    callLog().add ("editor deleted");
}

void TestEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::darkgrey);
}

void TestEditor::turnKnob (int index, float value)
{
    // Goes through the owner, so the host's automation callback can run, and even ask for the
    // editor to close, before this call returns.
    getOwnerFilter()->setParameterAndNotifyHost (index, value);
}

// A negative numParameters gives no parameters; converted to size_t without the max, it would ask
// for a huge vector.
TestProcessor::TestProcessor()
    : parameterValues (static_cast<size_t> (std::max (0, testConfig().numParameters)), 0.0f)
{
    ++alive;
    last = this;
}

TestProcessor::~TestProcessor()
{
    --alive;
    lastDestroyedOn = std::this_thread::get_id();
    // A newer processor may have taken the pointer, and deleting an older one must not clear it.
    if (last == this)
        last = nullptr;
    callLog().add ("processor deleted");
}

void TestProcessor::getFilterProperties (FilterProperties& p)
{
    // Two wordings show whether the native callbacks were attached when the question came. The
    // entry is added before the throw, so a failing call shows up as well.
    callLog().add (getNativeCallbacks() != nullptr ? "getFilterProperties attached" : "getFilterProperties");
    if (testConfig().throwInGetFilterProperties)
        throw std::bad_alloc();
    p = testConfig().properties;
}

void TestProcessor::prepareToProcess (double rate, int samplesPerBlock)
{
    // Throws before anything is stored, so preparedRate and preparedBlockSize keep the values of
    // the last successful call.
    if (testConfig().outOfMemory)
    {
        callLog().add ("prepare failed");
        throw std::bad_alloc();
    }
    preparedRate = rate;
    preparedBlockSize = samplesPerBlock;
    // The values after "stored" are the inherited members as they stand now, so a test can tell
    // whether they were set before this call. For 44100 Hz and 512 samples with both set, the
    // entry is "prepare 44100 512 stored 44100 512".
    callLog().add ("prepare " + std::to_string (static_cast<int> (rate)) + " " + std::to_string (samplesPerBlock)
                   + " stored " + std::to_string (static_cast<int> (sampleRate)) + " " + std::to_string (blockSize));
}

void TestProcessor::stopProcessing()
{
    callLog().add ("stop");
}

void TestProcessor::processAudioBlock (const SampleBuffer& input, SampleBuffer& output, bool accumulateOutput,
                                       MidiEventBuffer& midiMessages)
{
    if (testConfig().outOfMemory)
        throw std::bad_alloc();

    // Leaves before anything is recorded or logged, so no strings, vectors or threads are made for
    // the block here.
    if (! testConfig().recordBlocks)
    {
        output.applyGain (0.0f);
        return;
    }

    RecordedBlock block;
    block.numSamples = output.getNumSamples();
    block.inputChannels = input.getNumChannels();
    block.outputChannels = output.getNumChannels();
    block.accumulate = accumulateOutput;
    block.editorActive = activeEditor != nullptr;

    // Held by the audio thread: another thread cannot take it now.
    std::atomic<bool> othersCouldLock { false };
    // Tried from a second thread because a re-entrant lock would let its own holder in again. The
    // join settles the flag before it is read and keeps the captured reference valid. The result
    // says that some thread holds the lock, not which one.
    std::thread ([this, &othersCouldLock] {
        if (processLock.tryEnter()) { othersCouldLock = true; processLock.exit(); }
    }).join();
    block.lockHeld = ! othersCouldLock;

    // The bytes are copied, since the record outlives the message buffer.
    for (const auto metadata : midiMessages)
        block.events.push_back ({ metadata.samplePosition,
                                  std::vector<unsigned char> (metadata.data, metadata.data + metadata.numBytes) });

    for (int c = 0; c < output.getNumChannels(); ++c)
    {
        float* samples = output.getSampleData (c);
        // With 0.5 already in the output, accumulating leaves 0.75 and replacing leaves 0.25, so a
        // test can tell the two apart.
        for (int i = 0; i < output.getNumSamples(); ++i)
            samples[i] = accumulateOutput ? samples[i] + blockOutput : blockOutput;
    }

    blocks.push_back (std::move (block));
    callLog().add ("block");
}

AudioFilterEditor* TestProcessor::createEditor()
{
    return new TestEditor (this, testConfig().editorWidth, testConfig().editorHeight);
}

int TestProcessor::getNumParameters()
{
    callLog().add ("getNumParameters");
    // Comes from the vector sized at construction, so a later change to numParameters is not seen,
    // unlike a change to programNames.
    return static_cast<int> (parameterValues.size());
}

const juce::String TestProcessor::getParameterName (int)
{
    return juce::String (testConfig().parameterName);
}

float TestProcessor::getParameter (int index)
{
    // The failure comes before the range check, so even a bad index throws when memory is said to
    // be short.
    if (testConfig().outOfMemory)
        throw std::bad_alloc();
    return index >= 0 && index < static_cast<int> (parameterValues.size()) ? parameterValues[static_cast<size_t> (index)] : 0.0f;
}

const juce::String TestProcessor::getParameterValueText (int)
{
    return juce::String (testConfig().valueText);
}

void TestProcessor::setParameter (int index, float newValue)
{
    if (testConfig().outOfMemory)
        throw std::bad_alloc();
    // Logged before the range check: a bad index leaves an entry but changes no value.
    callLog().add ("setParameter " + std::to_string (index));
    if (index >= 0 && index < static_cast<int> (parameterValues.size()))
        parameterValues[static_cast<size_t> (index)] = newValue;
}

int TestProcessor::getNumPrograms()
{
    callLog().add ("getNumPrograms");
    return static_cast<int> (testConfig().programNames.size());
}

int TestProcessor::getCurrentProgram()
{
    // No valid index, so getProgramName answers "Unknown Program" for it.
    return -1;
}

void TestProcessor::setCurrentProgram (int index)
{
    callLog().add ("setCurrentProgram " + std::to_string (index));
}

const juce::String TestProcessor::getProgramName (int index)
{
    const auto& names = testConfig().programNames;
    return index >= 0 && index < static_cast<int> (names.size()) ? juce::String (names[static_cast<size_t> (index)])
                                                                 : juce::String ("Unknown Program");
}

void TestProcessor::renameProgram (int index, const juce::String& newName)
{
    callLog().add ("renameProgram " + std::to_string (index) + " " + newName.toStdString());
}

void TestProcessor::saveState (juce::MemoryBlock& destData)
{
    // Logs the size that came in and then appends instead of replacing, so a test can see whether
    // the block was empty: the default five bytes added to a block of 8 make 13.
    callLog().add ("saveState into " + std::to_string (destData.getSize()) + " bytes");
    destData.append (testConfig().savedState.data(), testConfig().savedState.size());
}

void TestProcessor::loadState (const void* data, int sizeInBytes)
{
    callLog().add ("loadState " + std::to_string (sizeInBytes));
    const auto* bytes = static_cast<const char*> (data);
    // Replaces the earlier state with a copy, so the caller's data need not outlive the call. A
    // size of 0 leaves loadedState empty; the size must not be negative.
    loadedState.assign (bytes, bytes + sizeInBytes);
}

// Three outcomes of a factory for the wrapper to cope with: a processor, a null pointer and an
// exception.
AudioFilterBase* makeTestProcessor() { return new TestProcessor(); }
AudioFilterBase* makeNoProcessor() { return nullptr; }
AudioFilterBase* throwBadAlloc() { throw std::bad_alloc(); }
