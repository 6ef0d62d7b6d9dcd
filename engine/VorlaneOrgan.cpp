#include "engine/VorlaneOrgan.h"

#include "editor/DemoEditorComponent.h"
#include "editor/KeyboardNoteMessage.h"

namespace
{
    /** The stored rate cut to a whole number towards zero. A rate outside int's range (or NaN)
        gives 0, where a plain cast would be undefined; no host announces one. */
    int wholeNumberRate (float rate) noexcept
    {
        if (! (rate > -2147483648.0f && rate < 2147483648.0f))
            return 0;
        return static_cast<int> (rate);
    }

    constexpr int keyboardVelocity = 101;   // velocity 0.8 as the keyboard's note-on byte
}

AudioFilterBase* createFilterInstance()
{
    return new VorlaneOrgan();
}

VorlaneOrgan::VorlaneOrgan()
{
    parameterManager->setNumParameters (27);
    sliceMidi.ensureSize (4096);   // room for a long block's slice events without allocating
}

VorlaneOrgan::~VorlaneOrgan()
{
    workBuffer.reset();
    // The members go in reverse order: the shapes free their tables, the voice list deletes the
    // remaining voices last first, the vibrato frees its buffer, the queue deletes its messages.
}

void VorlaneOrgan::getFilterProperties (FilterProperties& p)
{
    p.uniqueId = 0x524E5132;   // 'R' 'N' 'Q' '2', first character in the top byte
    p.numInputChannels = 2;
    p.numOutputChannels = 2;
    p.latencySamples = 0;
    p.isSynth = true;
    p.wantsMidi = true;
    p.producesMidi = false;
    p.hasNoTail = false;
}

void VorlaneOrgan::prepareToProcess (double newSampleRate, int samplesPerBlock)
{
    const juce::ScopedLock sl (processLock);

    // Exact, in double: only the whole-number part of the last rate is compared, so a
    // fractional rate counts as a change every time; NaN compares unequal.
    const bool rateChanged = ! (static_cast<double> (wholeNumberRate (currentSampleRate)) == newSampleRate);
    currentSampleRate = static_cast<float> (newSampleRate);

    // A host that announces no block size still gets one sample, and one that announces more
    // than the ceiling gets the ceiling; blocks then run in slices of the buffer.
    const int workFrames = juce::jlimit (1, maxBufferFrames, samplesPerBlock);

    if (rateChanged || workBuffer == nullptr || workBuffer->getNumSamples() < workFrames)
    {
        workBuffer.reset();
        workBuffer = std::make_unique<SampleBuffer> (1, workFrames);
        workBuffer->clear();
    }
    reserveVoiceLanes();

    if (activeEditor != nullptr)
    {
        hookUpEditor();
        editorHooked = true;
    }

    // What grows with the rate is sized for at most the highest real rate, so a rate announced
    // beyond it costs no more memory than that.
    const int wholeRate = juce::jmin (wholeNumberRate (currentSampleRate), static_cast<int> (maxSampleRate));

    // Ten seconds of delay; never less than one sample, which processSample needs. Out of memory,
    // the work buffer goes too: blocks then stay silent and never reach a vibrato without buffer.
    if (rateChanged || vibrato.buffer == nullptr)
    {
        try { vibrato.setLength (juce::jmax (1, 10 * juce::jmax (0, wholeRate))); }
        catch (...) { workBuffer.reset(); throw; }
    }

    sineShape.setSampleRate (wholeRate);
    oddHarmonicsShape.setSampleRate (wholeRate);
    buildLaneTable();

    pressureSmoothed = 0.0f;
    pressureTarget = 0.0f;
}

void VorlaneOrgan::stopProcessing()
{
    const juce::ScopedLock sl (processLock);
    workBuffer.reset();
}

AudioFilterEditor* VorlaneOrgan::createEditor()
{
    {
        // Every editor is a new one: the first block (or resume) that finds it hooks it up.
        const juce::ScopedLock sl (processLock);
        editorHooked = false;
    }
    return new DemoEditorComponent (this);
}

DemoEditorComponent* VorlaneOrgan::getEditor() const noexcept
{
    // createEditor makes every editor this processor has.
    return static_cast<DemoEditorComponent*> (activeEditor);
}

void VorlaneOrgan::hookUpEditor()
{
    DemoEditorComponent* editor = getEditor();
    if (editor == nullptr)
        return;

    if (editor->keyboard != nullptr)
        editor->keyboard->addListener (this);

    parameterManager->addChangeListener (editor);   // ChangeBroadcaster adds a listener only once
}

void VorlaneOrgan::handleMessage (const juce::Message& message)
{
    const auto* note = dynamic_cast<const KeyboardNoteMessage*> (&message);
    if (note == nullptr)
        return;

    // Presses come only from the open editor's keyboard. A release comes from any keyboard that
    // this processor was hooked up to (only those post to it), also one that has gone since:
    // a keyboard deleted with a key held sends that key's release as its last message, and
    // dropping it would leave the voice held for good.
    DemoEditorComponent* editor = getEditor();
    const bool fromOpenKeyboard = editor != nullptr && note->pointerParameter == static_cast<void*> (editor->keyboard);
    const bool isRelease = note->intParameter1 == KeyboardNoteMessage::noteOffStatus;
    if (! fromOpenKeyboard && ! (isRelease && note->pointerParameter != nullptr))
        return;

    const juce::ScopedLock sl (processLock);

    const int noteNumber = note->intParameter2 & 127;
    juce::MidiMessage* midi = nullptr;

    if (note->intParameter1 == KeyboardNoteMessage::noteOnStatus)
        midi = new juce::MidiMessage (0x90, noteNumber, keyboardVelocity, 0.0);
    else if (note->intParameter1 == KeyboardNoteMessage::noteOffStatus)
        midi = new juce::MidiMessage (0x80, noteNumber, 0, 0.0);
    else
        return;

    keyboardQueue.add (midi);
}
