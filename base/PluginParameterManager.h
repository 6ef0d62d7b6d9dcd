#pragma once

#include <juce_events/juce_events.h>

class AudioFilterBase;

/** One parameter: where its raw value lives and the range that maps onto the host's 0..1. */
struct ParameterRecord
{
    float* value = nullptr;   // engine variable holding the raw value; not owned; null = unbound
    juce::String name;        // empty until bound
    float minimum = 0.0f;     // raw value at normalised 0
    float maximum = 0.0f;     // raw value at normalised 1

    bool isBound() const noexcept { return value != nullptr; }
};

/** The parameter store: one record per parameter, mapped between raw values (in each
    parameter's own minimum..maximum range) and the host's normalised 0..1 scale.

    Every change is announced with sendChangeMessage(), which the framework delivers to the
    listeners later, on the message thread, whatever thread made the change.

    Threads: parameter reads and writes may come on the audio thread, program and state work on
    the message thread. The store takes no lock: records are made once, in the instrument's
    constructor, and a raw value is one float read or written whole.

    Every indexed operation checks 0 <= index < getNumParameters(); an index out of range and an
    unbound record get the same fallback answer (0.0, "Unknown Parameter", or no action). */
class PluginParameterManager : public juce::ChangeBroadcaster
{
public:
    /** owner is the processor that owns this store; programs report their values through it. */
    explicit PluginParameterManager (AudioFilterBase* owner);
    ~PluginParameterManager() override;   // deletes the records, last first

    /** Deletes every record (last first), then makes n new unbound ones; n <= 0 leaves none. */
    void setNumParameters (int n);

    /** Removes every record, deleting each (last first) when deleteObjects is true. */
    void clear (bool deleteObjects);

    /** Binds record index to an engine variable, which must outlive the store. Refused (false,
        record unchanged) for an index out of range, a null variable, or maximum == minimum,
        since the mapping divides by maximum - minimum. */
    bool bindParameter (int index, float* value, const juce::String& name,
                        float minimum, float maximum);

    int getNumParameters() const noexcept;                   // bound or not
    juce::String getParameterName (int index) const;          // "Unknown Parameter" out of range

    /** (raw - minimum) / (maximum - minimum) in double, rounded to float; not clamped. */
    float getParameter (int index) const;

    /** The raw value widened to double, formatted as "%.9g" would ("0.5", "0.100000001"). */
    juce::String getParameterValueText (int index) const;

    /** raw = (maximum - minimum) * normalised + minimum in double, stored as float (not clamped),
        then one change broadcast. Nothing at all, not even a broadcast, when unbound. */
    void setParameter (int index, float normalised);

    /** Appends 4 bytes per record in index order: the float32 raw value, 0.0 when unbound. */
    void appendValuesTo (juce::MemoryBlock& dest) const;

    /** Applies a program's block of float32 raw values in parameter order. Only whole values
        inside sizeInBytes are read and values beyond the record count are ignored. Each value for
        a bound record is stored, broadcast, and passed to owner->setParameterAndNotifyHost as
        (x - minimum) / (maximum - minimum) (double, rounded to float), which sets it again through
        the processor and tells the host. One more broadcast follows at the end, always.
        Message thread. */
    void setValuesFrom (const float* values, int sizeInBytes);

    /** Change listeners, under the store's own lock. The framework's own list expects the
        message thread alone, but the editor is registered from the audio thread or the resume
        thread (the processor's hook-up) and removed on the message thread; broadcasts are
        delivered under the same lock, so once removeChangeListener returns, no callback reaches
        that listener. The lock is innermost: nothing else is taken while it is held.
        A listener is added only once. Any thread. */
    void addChangeListener (juce::ChangeListener* listener);
    void removeChangeListener (juce::ChangeListener* listener);
    void removeAllChangeListeners();

    AudioFilterBase* owner;                    // not owned
    juce::OwnedArray<ParameterRecord> records; // parameter i is record i; owned

private:
    /** The one listener of the framework's own list: hands each broadcast on to ours. */
    struct BroadcastRelay final : juce::ChangeListener
    {
        explicit BroadcastRelay (PluginParameterManager& s) noexcept : store (s) {}
        void changeListenerCallback (juce::ChangeBroadcaster*) override;
        PluginParameterManager& store;
    };

    BroadcastRelay relay { *this };
    juce::CriticalSection listenerLock;
    juce::Array<juce::ChangeListener*> listeners;   // guarded by listenerLock

    const ParameterRecord* boundRecord (int index) const noexcept;  // null when out of range or unbound

    JUCE_DECLARE_NON_COPYABLE (PluginParameterManager)
};
