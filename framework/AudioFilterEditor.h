#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class AudioFilterBase;

/** The framework's editor base: a component made with the processor that owns it. The wrapper's
    window holder owns the editor and deletes it before the processor. Message thread only. */
class AudioFilterEditor : public juce::Component
{
public:
    explicit AudioFilterEditor (AudioFilterBase* ownerFilter) noexcept : ownerFilter (ownerFilter) {}
    ~AudioFilterEditor() override = default;

    AudioFilterBase* getOwnerFilter() const noexcept { return ownerFilter; }

private:
    AudioFilterBase* const ownerFilter;

    JUCE_DECLARE_NON_COPYABLE (AudioFilterEditor)
};
