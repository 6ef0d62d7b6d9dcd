#pragma once

// A small processor and editor behind the wrapper, recording what the wrapper asks of them.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/AudioFilterBase.h"
#include "framework/AudioFilterEditor.h"

/** Everything the processor and its editor were asked, in order, from any thread. */
class CallLog
{
public:
    void add (std::string entry);
    std::vector<std::string> entries() const;
    void clear();

private:
    mutable std::mutex mutex;
    std::vector<std::string> log;
};

CallLog& callLog();

/** What the next TestProcessor reports and answers. Set before building a wrapper. */
struct TestConfig
{
    FilterProperties properties = makeSynthProperties();
    int numParameters = 3;
    std::vector<std::string> programNames;   // read afresh by getNumPrograms
    std::string parameterName = "ParameterNameLongerThanEight";
    std::string valueText = std::string (80, 'v');
    std::vector<char> savedState { 'S', 'T', 'A', 'T', 'E' };
    bool throwInGetFilterProperties = false;
    bool outOfMemory = false;                  // prepare, blocks and parameter calls throw std::bad_alloc
    bool recordBlocks = true;                  // false: blocks only write their output
    int editorWidth = 320, editorHeight = 120;

    static FilterProperties makeSynthProperties();
};

TestConfig& testConfig();

struct RecordedEvent { int position; std::vector<unsigned char> bytes; };

struct RecordedBlock
{
    int numSamples = 0;
    int inputChannels = 0;
    int outputChannels = 0;
    bool accumulate = false;
    bool lockHeld = false;
    bool editorActive = false;
    std::vector<RecordedEvent> events;
};

class TestEditor final : public AudioFilterEditor
{
public:
    TestEditor (AudioFilterBase* owner, int width, int height);
    ~TestEditor() override;

    void paint (juce::Graphics& g) override;

    /** Makes a parameter change as an editor control would, on the message thread. */
    void turnKnob (int index, float value);

    std::thread::id createdOn;
    static std::atomic<int> alive;
};

class TestProcessor final : public AudioFilterBase
{
public:
    TestProcessor();
    ~TestProcessor() override;

    void getFilterProperties (FilterProperties& p) override;
    void prepareToProcess (double rate, int samplesPerBlock) override;
    void stopProcessing() override;
    void processAudioBlock (const SampleBuffer& input, SampleBuffer& output, bool accumulateOutput,
                            MidiEventBuffer& midiMessages) override;
    AudioFilterEditor* createEditor() override;
    int getNumParameters() override;
    const juce::String getParameterName (int index) override;
    float getParameter (int index) override;
    const juce::String getParameterValueText (int index) override;
    void setParameter (int index, float newValue) override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void renameProgram (int index, const juce::String& newName) override;
    void saveState (juce::MemoryBlock& destData) override;
    void loadState (const void* data, int sizeInBytes) override;

    std::vector<RecordedBlock> blocks;      // audio thread; read by tests between blocks
    std::vector<char> loadedState;
    std::vector<float> parameterValues;
    double preparedRate = 0.0;
    int preparedBlockSize = 0;
    std::thread::id destroyedOn;

    static constexpr float blockOutput = 0.25f;   // what every block writes or adds
    static std::atomic<int> alive;
    static TestProcessor* last;                   // the most recently built one
    static std::thread::id lastDestroyedOn;
};

AudioFilterBase* makeTestProcessor();
AudioFilterBase* makeNoProcessor();
AudioFilterBase* throwBadAlloc();
