#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace morvane
{
/** The sizes the editor offers, in percent of its 500 x 341 face, smallest first. */
inline constexpr std::array<int, 5> editorSizes { 75, 100, 125, 150, 200 };
inline constexpr int defaultEditorSize = 100;

constexpr bool isEditorSize (int percent)
{
    for (const auto size : editorSizes)
        if (size == percent)
            return true;
    return false;
}

/** The display scale that an X resource database (the text xrdb loads) sets through Xft.dpi, as
    Linux desktops do: dpi / 96, kept within 1..4; 1 when it sets none or nothing readable.
*/
float displayScaleFromXResources (const juce::String& resources);

/** The display scale the desktop sets through Xft.dpi in the X server's resources (Linux); 1
    without an X display and on other systems, whose hosts pass the scale themselves.
*/
float desktopDisplayScale();
} // namespace morvane
