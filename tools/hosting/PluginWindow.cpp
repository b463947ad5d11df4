// JUCE's X11 declarations, for the error handler (kept out of the header: Xlib's macros clash).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "tools/hosting/PluginWindow.h"

namespace morvane::hosting
{
namespace
{
int ignoreXError (::Display*, XErrorEvent*) { return 0; }
using ErrorHandler = int (*) (::Display*, XErrorEvent*);
} // namespace

PluginWindow::PluginWindow (juce::Component& editor, juce::Point<int> topLeft)
    : juce::DocumentWindow ("Morvane", juce::Colours::black, juce::DocumentWindow::closeButton)
{
    setUsingNativeTitleBar (true);
    setContentNonOwned (&editor, true);
    setTopLeftPosition (topLeft);
    setVisible (true);
}

IgnoringXErrors::IgnoringXErrors()
    : previousHandler ((void*) juce::X11Symbols::getInstance()->xSetErrorHandler (ignoreXError))
{
}

IgnoringXErrors::~IgnoringXErrors()
{
    juce::X11Symbols::getInstance()->xSetErrorHandler ((ErrorHandler) previousHandler);
}
} // namespace morvane::hosting
