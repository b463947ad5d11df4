#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace morvane::hosting
{
/** A plain top-level window holding a hosted editor, as a host's plug-in window does; closing it
    does nothing (the host decides when the editor goes).
*/
struct PluginWindow : juce::DocumentWindow
{
    PluginWindow (juce::Component& editor, juce::Point<int> topLeft);

    void closeButtonPressed() override {}
};

/** Keeps X errors from ending the process while it lives, as host applications do: on a bare X
    server without a window manager, window-manager atoms such as WM_PROTOCOLS do not exist yet and
    JUCE's window set-up asks for them; Xlib's default handler would exit on that. Make one after
    JUCE has opened the display (JUCE installs handlers of its own then).
*/
class IgnoringXErrors
{
public:
    IgnoringXErrors();
    ~IgnoringXErrors();

private:
    void* previousHandler;
};
} // namespace morvane::hosting
