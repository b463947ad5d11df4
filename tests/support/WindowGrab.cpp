// Kept apart from the tests: Xlib's macros (None, Bool) clash with names in JUCE and GoogleTest.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "tests/support/WindowGrab.h"

namespace morvane::testing
{
juce::Image grabWindow (juce::ComponentPeer& peer, int width, int height)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const auto* x11 = juce::X11Symbols::getInstance();
    // Waits until the server has carried out the requests sent so far, so the grab shows finished
    // drawing. False keeps queued events for the message loop.
    x11->xSync (display, False);
    auto* grabbed = x11->xGetImage (display, (::Drawable) peer.getNativeHandle(), 0, 0, (unsigned int) width,
                                    (unsigned int) height, AllPlanes, ZPixmap);
    if (grabbed == nullptr)
        return {};

    juce::Image image (juce::Image::RGB, width, height, true);
    // The pixel value is taken as 0xRRGGBB, which holds for a visual with eight bits per colour in
    // that order; the OR makes it opaque.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint32) (0xff000000 | XGetPixel (grabbed, x, y))));
    x11->xDestroyImage (grabbed);
    return image;
}

juce::String replaceXResources (const juce::String& resources)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const auto* x11 = juce::X11Symbols::getInstance();
    const auto root = x11->xDefaultRootWindow (display);
    juce::String previous;
    {
        // The inner scope frees the property's data before the new text is written; the string has
        // copied it by then. If there is no such property, the result stays empty.
        const juce::XWindowSystemUtilities::GetXProperty property (display, root, XA_RESOURCE_MANAGER, 0, 1 << 16,
                                                                   false, XA_STRING);
        if (property.success && property.data != nullptr)
            previous = juce::String::fromUTF8 (reinterpret_cast<const char*> (property.data), (int) property.numItems);
    }
    const auto text = resources.toStdString();
    // Format 8 means the length counts bytes; the terminating null is not stored.
    x11->xChangeProperty (display, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*> (text.data()), (int) text.size());
    x11->xSync (display, False);
    return previous;
}
} // namespace morvane::testing
