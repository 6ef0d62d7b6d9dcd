/*
 * Maps the host's 0..1 values onto engine variables reached through bound pointers, and announces
 * changes. The records must first be made with setNumParameters and then bound; until then reads
 * fall back and writes do nothing. A change message goes to the framework's listener list, whose
 * relay passes it on to the store's own locked list.
 */
#include "base/PluginParameterManager.h"

#include <charconv>
#include <cstring>

#include "framework/AudioFilterBase.h"

namespace
{
    const char* const unknownParameterText = "Unknown Parameter";

    // Inverse of the mapping in setParameter: in a range of 20 to 220, raw 70 gives 50 / 200 =
    // 0.25. The record must be bound, since bindParameter is what rules out a zero divisor. A
    // reversed range, minimum above maximum, works too.
    double normalisedFromRaw (const ParameterRecord& record, float raw) noexcept
    {
        const double minimum = static_cast<double> (record.minimum);
        const double maximum = static_cast<double> (record.maximum);
        return (static_cast<double> (raw) - minimum) / (maximum - minimum);
    }

    // "%.9g" without the locale: std::to_chars in general form with a precision is defined as
    // printf in the C locale, so a host that sets a comma locale still gets "0.5".
    juce::String formatLikeNineDigitG (double value)
    {
        // Nine significant digits with sign and exponent, such as -1.23456789e+10, fit well within
        // 31 characters. The last byte is held back for the closing 0, which to_chars does not
        // write.
        char text[32] {};
        const auto result = std::to_chars (text, text + sizeof (text) - 1, value,
                                           std::chars_format::general, 9);
        *result.ptr = 0;
        return juce::String (text);
    }
}

PluginParameterManager::PluginParameterManager (AudioFilterBase* ownerToUse)
    : owner (ownerToUse)
{
    // The qualified name reaches the framework's list. The plain name would put the relay into the
    // store's own list, and no broadcast would get through.
    juce::ChangeBroadcaster::addChangeListener (&relay);
}

PluginParameterManager::~PluginParameterManager()
{
    // The relay is a member and is destroyed before the base class, so it leaves the base's list
    // while both still exist.
    juce::ChangeBroadcaster::removeChangeListener (&relay);
    records.clear (true);
}

void PluginParameterManager::addChangeListener (juce::ChangeListener* listener)
{
    // The relay calls each stored pointer without a null test, so null must not get in.
    if (listener == nullptr)
        return;

    const juce::ScopedLock sl (listenerLock);
    listeners.addIfNotAlreadyThere (listener);
}

void PluginParameterManager::removeChangeListener (juce::ChangeListener* listener)
{
    const juce::ScopedLock sl (listenerLock);
    listeners.removeAllInstancesOf (listener);
}

void PluginParameterManager::removeAllChangeListeners()
{
    const juce::ScopedLock sl (listenerLock);
    listeners.clear();
}

void PluginParameterManager::BroadcastRelay::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Message thread. The lock is re-entrant, so a callback may add or remove listeners: walk a
    // copy, and call each listener only while it is still registered.
    const juce::ScopedLock sl (store.listenerLock);
    const auto registered = store.listeners;

    for (auto* listener : registered)
        if (store.listeners.contains (listener))
            listener->changeListenerCallback (&store);
}

void PluginParameterManager::setNumParameters (int n)
{
    // Bindings go with the old records: every parameter has to be bound again after this call.
    records.clear (true);

    for (int i = 0; i < n; ++i)
        records.add (new ParameterRecord());
}

void PluginParameterManager::clear (bool deleteObjects)
{
    // With false the records are only forgotten, so the caller must already hold their pointers to
    // delete them.
    records.clear (deleteObjects);
}

bool PluginParameterManager::bindParameter (int index, float* value, const juce::String& name,
                                            float minimum, float maximum)
{
    if (index < 0 || index >= records.size() || value == nullptr || maximum == minimum)
        return false;

    // Binding an index again replaces the earlier binding. The variable keeps its present value,
    // even one outside the range.
    auto* record = records.getUnchecked (index);
    record->value = value;
    record->name = name;
    record->minimum = minimum;
    record->maximum = maximum;
    return true;
}

int PluginParameterManager::getNumParameters() const noexcept
{
    return records.size();
}

const ParameterRecord* PluginParameterManager::boundRecord (int index) const noexcept
{
    if (index < 0 || index >= records.size())
        return nullptr;

    const auto* record = records.getUnchecked (index);
    return record->isBound() ? record : nullptr;
}

juce::String PluginParameterManager::getParameterName (int index) const
{
    // Only the range is tested, not the binding: an unbound record answers with its own name,
    // which is empty.
    if (index < 0 || index >= records.size())
        return unknownParameterText;

    return records.getUnchecked (index)->name;
}

float PluginParameterManager::getParameter (int index) const
{
    const auto* record = boundRecord (index);

    if (record == nullptr)
        return 0.0f;

    return static_cast<float> (normalisedFromRaw (*record, *record->value));
}

juce::String PluginParameterManager::getParameterValueText (int index) const
{
    const auto* record = boundRecord (index);

    if (record == nullptr)
        return unknownParameterText;

    return formatLikeNineDigitG (static_cast<double> (*record->value));
}

void PluginParameterManager::setParameter (int index, float normalised)
{
    const auto* record = boundRecord (index);

    if (record == nullptr)
        return;

    // In a range of 20 to 220, normalised 0.25 stores 200 * 0.25 + 20 = 70, and 1.5 stores 320.
    const double minimum = static_cast<double> (record->minimum);
    const double maximum = static_cast<double> (record->maximum);
    *record->value = static_cast<float> (((maximum - minimum) * static_cast<double> (normalised)) + minimum);

    // Sent even when the value is unchanged. The framework merges messages still pending, so
    // listeners cannot count changes by callbacks.
    sendChangeMessage();
}

void PluginParameterManager::appendValuesTo (juce::MemoryBlock& dest) const
{
    for (int i = 0; i < records.size(); ++i)
    {
        const auto* record = records.getUnchecked (i);
        // The 0 for an unbound record holds its place: parameter i stays at byte 4 * i, where
        // setValuesFrom looks for it.
        const float raw = record->isBound() ? *record->value : 0.0f;
        dest.append (&raw, sizeof (raw));   // little-endian float32 on every target we build
    }
}

void PluginParameterManager::setValuesFrom (const float* values, int sizeInBytes)
{
    // The division drops a partial value at the end: 10 bytes give 2 values. Null or empty input
    // gives 0, leaving only the closing broadcast.
    const int wholeValues = values != nullptr && sizeInBytes > 0
                                ? sizeInBytes / static_cast<int> (sizeof (float)) : 0;

    // Parameters beyond a short block keep their present values.
    for (int i = 0; i < records.size() && i < wholeValues; ++i)
    {
        const auto* record = boundRecord (i);

        // The index still advances, so an unbound record's 4 bytes are passed over and later
        // values stay in step.
        if (record == nullptr)
            continue;

        // A block from a chunk need not be aligned for float.
        float x;
        std::memcpy (&x, reinterpret_cast<const char*> (values) + i * static_cast<int> (sizeof (float)), sizeof (x));

        *record->value = x;
        sendChangeMessage();

        // The owner takes normalised values, so x is mapped back: 70 in a range of 20 to 220 goes
        // out as 0.25.
        if (owner != nullptr)
            owner->setParameterAndNotifyHost (i, static_cast<float> (normalisedFromRaw (*record, x)));
    }

    sendChangeMessage();
}
