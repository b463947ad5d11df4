#pragma once

// Mouse events made by hand, as the window system delivers them to a component.

#include <juce_gui_basics/juce_gui_basics.h>

namespace morvane::testing
{
/** A press of the main mouse source on component at position (in its coordinates), with the
    given buttons held and click count.
*/
inline juce::MouseEvent mouseEventOn (juce::Component& component, juce::Point<float> position, int clicks = 1,
                                      juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier)
{
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    return { source,     position,   buttons, 1.0f,     0.0f, 0.0f,   0.0f, 0.0f,
             &component, &component, now,     position, now,  clicks, false };
}
} // namespace morvane::testing
