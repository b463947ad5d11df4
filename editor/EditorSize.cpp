// Xlib's headers for the resource query (they only come into this file: their macros clash).
#if !defined(_WIN32) && !defined(__APPLE__)
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "editor/EditorSize.h"

namespace morvane
{
float displayScaleFromXResources (const juce::String& resources)
{
    // The last "Xft.dpi:" line wins, as in Xlib's own reading of the database.
    auto dpi = 0.0;
    for (const auto& line : juce::StringArray::fromLines (resources))
    {
        const auto trimmed = line.trim();
        if (!trimmed.startsWith ("Xft.dpi"))
            continue;
        const auto value = trimmed.fromFirstOccurrenceOf ("Xft.dpi", false, false).trimStart();
        if (!value.startsWithChar (':'))
            continue;
        const auto text = value.substring (1).trim();
        if (text.containsOnly ("0123456789.") && text.isNotEmpty())
            dpi = text.getDoubleValue();
    }
    if (!(dpi > 0.0))
        return 1.0f;
    return (float) juce::jlimit (1.0, 4.0, dpi / 96.0);
}

float desktopDisplayScale()
{
#if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstance();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return 1.0f;

    // Read afresh from the root window (Xlib's own copy is the one from when the display opened).
    juce::String resources;
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        const auto* x11 = juce::X11Symbols::getInstance();
        const juce::XWindowSystemUtilities::GetXProperty property (display, x11->xDefaultRootWindow (display),
                                                                   XA_RESOURCE_MANAGER, 0, 1 << 16, false, XA_STRING);
        if (property.success && property.data != nullptr && property.actualFormat == 8)
            resources = juce::String::fromUTF8 (reinterpret_cast<const char*> (property.data), (int) property.numItems);
    }
    return displayScaleFromXResources (resources);
#else
    return 1.0f;
#endif
}
} // namespace morvane
