#pragma once

// Reads back what the X server shows in a window, for tests of what reaches the screen.

#include <juce_gui_basics/juce_gui_basics.h>

namespace morvane::testing
{
/** The window's pixels as the X server holds them, once it has carried out every request sent so
    far; an invalid image if they cannot be read.
*/
juce::Image grabWindow (juce::ComponentPeer&, int width, int height);

/** Replaces the X server's resource database (what xrdb loads, where Xft.dpi is set); returns the
    text it held.
*/
juce::String replaceXResources (const juce::String& resources);
} // namespace morvane::testing
