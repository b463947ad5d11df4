// JUCE's X11 declarations, for the error handler (kept out of the header: Xlib's macros clash).
#if !defined(_WIN32) && !defined(__APPLE__)
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "tools/hosting/PluginWindow.h"

namespace morvane::hosting
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
int ignoreXError (::Display*, XErrorEvent*) { return 0; }
using ErrorHandler = int (*) (::Display*, XErrorEvent*);
} // namespace
#endif

PluginWindow::PluginWindow (juce::Component& editor, juce::Point<int> topLeft)
    : juce::DocumentWindow ("Morvane", juce::Colours::black, juce::DocumentWindow::closeButton)
{
    setUsingNativeTitleBar (true);
    setContentNonOwned (&editor, true);
    setTopLeftPosition (topLeft);
    setVisible (true);
}

#if JUCE_LINUX || JUCE_BSD
IgnoringXErrors::IgnoringXErrors()
    : previousHandler ((void*) juce::X11Symbols::getInstance()->xSetErrorHandler (ignoreXError))
{
}

IgnoringXErrors::~IgnoringXErrors()
{
    juce::X11Symbols::getInstance()->xSetErrorHandler ((ErrorHandler) previousHandler);
}
#else
// Other systems do not end a process on a window-system error.
IgnoringXErrors::IgnoringXErrors()
    : previousHandler (nullptr)
{
}

IgnoringXErrors::~IgnoringXErrors() = default;
#endif
} // namespace morvane::hosting
