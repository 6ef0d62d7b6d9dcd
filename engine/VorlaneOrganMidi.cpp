// MIDI intake: the keyboard queue's notes join the block, then every event changes voices or
// controller state before any sample of the block is rendered. Audio thread, inside processLock.
#include "engine/VorlaneOrgan.h"

#include <cstdint>
#include <new>

#include "editor/DemoEditorComponent.h"

namespace
{
    constexpr float oneOver127 = 1.0f / 127.0f;     // bits 0x3c010204
    constexpr float msToSamples = 0.001f;           // bits 0x3a83126f
    constexpr float harmonicDecayScale = 0.0003f;   // bits 0x399d4952
    constexpr float attackReleaseScale = 0.2f * 0.001f;  // bits 0x3951b718, one ulp above the float nearest 0.0002
    constexpr float attackAttackScale = 0.00001f;   // bits 0x3727c5ac
    constexpr float attackDecayScale = 0.2f;        // bits 0x3e4ccccd
    constexpr float harmonicAttackBase = 0.3f;      // bits 0x3e99999a
    constexpr float retriggerScale = 0.05f;         // bits 0x3d4ccccd
    constexpr float retriggerAttackScale = 0.01f;   // bits 0x3c23d70a: 440 samples at 44100 Hz, not 441
    constexpr float pedalUpMainScale = 0.1f;        // bits 0x3dcccccd
    constexpr float pedalUpHarmonicScale = 0.03f;   // bits 0x3cf5c28f: 1322 at 44100 Hz
    constexpr float pedalUpAttackScale = 0.02f;     // bits 0x3ca3d70a
    constexpr float wheelScale = 1.0f / 8192.0f;    // 2^-13, bits 0x39000000

    /** Cut towards zero; 0 for a value outside int's range (or NaN), where a plain cast would be
        undefined. Only a rate no host announces gets there. */
    int truncateToInt (double x) noexcept
    {
        if (! (x > -2147483649.0 && x < 2147483648.0))
            return 0;
        return static_cast<int> (x);
    }

    /** trunc (a * rate * scale), evaluated left to right in double from float operands. */
    int samplesFor (double a, float rate, float scale) noexcept
    {
        return truncateToInt (a * static_cast<double> (rate) * static_cast<double> (scale));
    }

    int samplesFor (float rate, float scale) noexcept
    {
        return truncateToInt (static_cast<double> (rate) * static_cast<double> (scale));
    }

    /** 1 - note/127 in double, unrounded: the note's share of the long times. */
    double noteFall (int note) noexcept
    {
        return 1.0 - static_cast<double> (note) * static_cast<double> (oneOver127);
    }

    void startReleases (OrganVoice& v, std::int64_t t)
    {
        v.mainEnvelope.startRelease (t);
        v.harmonicEnvelope.startRelease (t);
        v.attackEnvelope.startRelease (t);
    }
}

void VorlaneOrgan::processMidi (MidiEventBuffer& midi)
{
    // Keyboard notes follow the host's events at offset 0, in the order they were played.
    for (int i = 0;; ++i)
    {
        const juce::MidiMessage* queued = keyboardQueue.getMessage (i);
        if (queued == nullptr)
            break;
        midi.addEvent (*queued, 0);
    }
    if (keyboardQueue.size() > 0)
        keyboardQueue.clear (true);

    DemoEditorComponent* editor = getEditor();
    VirtualPiano* keyboard = editor != nullptr ? editor->keyboard : nullptr;
    bool displayChanged = false;

    for (const auto event : midi)
    {
        // An event before the block (the wrapper never passes one on) acts at its first sample,
        // so that no voice renders before the work buffer.
        const int pos = juce::jmax (0, event.samplePosition);
        const juce::uint8* data = event.data;
        const int status = event.numBytes > 0 ? (data[0] & 0xf0) : 0;
        const int data1 = event.numBytes > 1 ? data[1] : 0;
        const int data2 = event.numBytes > 2 ? data[2] : 0;

        if (status == 0x90 && data2 > 0)
        {
            // Retrigger: only the oldest voice of this note is released, quickly.
            for (OrganVoice* v : voices)
            {
                if (v->noteMessage.getNoteNumber() != data1)
                    continue;

                const std::int64_t t = v->age + pos;
                v->releaseOffset = pos;
                v->mainEnvelope.releaseSamples = samplesFor (currentSampleRate, retriggerScale);
                v->mainEnvelope.startRelease (t);
                v->harmonicEnvelope.releaseSamples = samplesFor (currentSampleRate, retriggerScale);
                v->harmonicEnvelope.startRelease (t);
                v->attackEnvelope.releaseSamples = samplesFor (currentSampleRate, retriggerAttackScale);
                v->attackEnvelope.startRelease (t);
                break;
            }

            if (startVoice (event.getMessage(), data1, data2, pos))
            {
                if (keyboard != nullptr)
                    keyboard->setNoteState (data1, true);
                displayChanged = true;
            }
        }
        else if (status == 0x80 || status == 0x90)
        {
            for (OrganVoice* v : voices)
            {
                if (v->noteMessage.getNoteNumber() != data1)
                    continue;

                v->releaseOffset = pos;
                startReleases (*v, v->age + pos);

                if (keyboard != nullptr)
                    keyboard->setNoteState (data1, false);
                displayChanged = true;
            }
        }
        else if (status == 0xb0 && (data1 == 123 || data1 == 120))
        {
            // All notes off, all sound off: no release; the controller table keeps its values.
            voices.clear();

            if (keyboard != nullptr)
                keyboard->clearAllNotes();
            displayChanged = true;
        }
        else if (status == 0xd0)
        {
            pressureTarget = static_cast<float> (static_cast<double> (data1) * static_cast<double> (oneOver127));
        }
        else if (status == 0xe0)
        {
            const int wheel = data1 + 128 * data2;
            pitchBend = static_cast<float> (static_cast<double> (wheel - 8192) * static_cast<double> (wheelScale));
        }
        else if (status == 0xb0 && data1 < 128)   // a number byte of 128 or more is not MIDI: ignored
        {
            controllerValues[data1] = data2;

            // The modulation wheel drives the same release-time code as the pedal.
            if (data1 == 64 || data1 == 1)
                applySustain (data2 > 0, pos);
        }

        if (displayChanged && keyboard != nullptr)
            keyboard->postCommandMessage (0);
    }

    midi.clear();
}

bool VorlaneOrgan::startVoice (const juce::MidiMessage& noteOn, int note, int velocity, int pos)
{
    // An allocation failure drops the note; nothing else changes.
    OrganVoice* v = new (std::nothrow) OrganVoice();
    if (v == nullptr)
        return false;

    v->noteMessage = noteOn;
    v->startOffset = pos;
    v->releaseOffset = blockSize < INT32_MAX ? blockSize + 1 : INT32_MAX;   // past any offset of the block

    const float w = static_cast<float> (1.0 - static_cast<double> (velocity) * static_cast<double> (oneOver127));
    const double k = noteFall (note);
    const bool pedalDown = controllerValues[64] > 0;

    float decayMs, releaseMs, release2Ms;
    if (pedalDown)
    {
        decayMs = static_cast<float> (k * 12000.0 + 2000.0);
        release2Ms = static_cast<float> (k * 1000.0 + 500.0);
        releaseMs = static_cast<float> (k * 2000.0 + 750.0);
        v->sustained = true;
    }
    else
    {
        decayMs = static_cast<float> (k * 9000.0 + 1000.0);
        releaseMs = 100.0f;
        release2Ms = 30.0f;
    }

    v->mainEnvelope.decaySplit = 0.25f;
    v->harmonicEnvelope.decaySplit = 0.25f;
    v->attackEnvelope.decaySplit = 0.25f;

    const float rate = currentSampleRate;
    const double wd = static_cast<double> (w);
    v->mainEnvelope.setEnvelope (samplesFor (wd * 10.0 + 5.0, rate, msToSamples),
                                 samplesFor (static_cast<double> (decayMs), rate, msToSamples),
                                 0.0f,
                                 samplesFor (static_cast<double> (releaseMs), rate, msToSamples));
    v->harmonicEnvelope.setEnvelope (samplesFor (wd * 3.0 + static_cast<double> (harmonicAttackBase), rate, msToSamples),
                                     samplesFor (static_cast<double> (decayMs), rate, harmonicDecayScale),
                                     0.0f,
                                     samplesFor (static_cast<double> (release2Ms), rate, msToSamples));
    v->attackEnvelope.setEnvelope (samplesFor (rate, attackAttackScale),
                                   samplesFor (rate, attackDecayScale),
                                   0.0f,
                                   samplesFor (static_cast<double> (releaseMs), rate, attackReleaseScale));

    if (v->startOffset > v->releaseOffset)   // an event offset beyond blockSize + 1
        v->startOffset = 0;
    v->age = 0;

    const int oscillatorRate = truncateToInt (sampleRate);
    v->sineOscillator.setSampleRate (oscillatorRate);
    v->harmonicOscillator.setSampleRate (oscillatorRate);
    for (auto& partial : v->partialOscillators)
        partial.setSampleRate (oscillatorRate);

    if (! voices.add (v))
    {
        delete v;
        return false;
    }
    return true;
}

void VorlaneOrgan::applySustain (bool pedalDown, int pos)
{
    const float rate = currentSampleRate;

    for (OrganVoice* v : voices)
    {
        if (v->sustained == pedalDown)
            continue;

        // startRelease first, so a running release continues from the level it has reached.
        if (v->mainEnvelope.isReleased)
            startReleases (*v, v->age + pos);

        if (pedalDown)
        {
            const double r = noteFall (v->noteMessage.getNoteNumber()) * 2000.0 + 750.0;   // not rounded
            v->mainEnvelope.releaseSamples = samplesFor (r, rate, msToSamples);
            v->harmonicEnvelope.releaseSamples = samplesFor (r, rate, harmonicDecayScale);
            v->attackEnvelope.releaseSamples = samplesFor (r, rate, attackReleaseScale);
        }
        else
        {
            v->mainEnvelope.releaseSamples = samplesFor (rate, pedalUpMainScale);
            v->harmonicEnvelope.releaseSamples = samplesFor (rate, pedalUpHarmonicScale);
            v->attackEnvelope.releaseSamples = samplesFor (rate, pedalUpAttackScale);
        }
        v->sustained = pedalDown;
    }
}
