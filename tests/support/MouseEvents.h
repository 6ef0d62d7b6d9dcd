#pragma once

// Mouse events for calling a component's mouse callbacks directly, in component pixels, with
// the left button down.
#include <juce_gui_basics/juce_gui_basics.h>

inline juce::MouseEvent mouseAt (juce::Component& c, int x, int y)
{
    const juce::Point<float> pos ((float) x, (float) y);
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                             juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY,
                             &c, &c, now, pos, now, 1, false);
}
