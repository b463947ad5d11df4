/*
 * Draws a text box in layers and offers the same text to accessibility clients. setText stores the
 * string and announces the change; the handler made by createAccessibilityHandler then fetches the
 * value through ReadOutValue, which asks the display each time and holds no copy. Painting reads
 * the same string but is not triggered here.
 */
#include "editor/DigiDisplay.h"

#include <BinaryData.h>

namespace
{
class ReadOutValue : public juce::AccessibilityTextValueInterface
{
public:
    explicit ReadOutValue (const DigiDisplay& d)
        : display (d)
    {
    }

    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override { return display.getAccessibleValue(); }
    void setValueAsString (const juce::String&) override {}

private:
    // A reference, so the display has to outlive this object.
    const DigiDisplay& display;
};
} // namespace

DigiDisplay::DigiDisplay()
    : typeface (juce::Typeface::createSystemTypefaceFor (BinaryData::NotoSansMonoBold_ttf,
                                                         (size_t) BinaryData::NotoSansMonoBold_ttfSize))
{
    // Every paint covers the whole box in opaque black first: what lies behind needs no painting.
    setOpaque (true);
}

DigiDisplay::~DigiDisplay() = default;

void DigiDisplay::setText (juce::String newText)
{
    text = std::move (newText);
    // The handler can be null, for instance while the component is in no window. The text is
    // stored first, so a client reacting to the event reads the new value.
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

juce::String DigiDisplay::getAccessibleValue() const
{
    // Checks characters, not their order. With the unit "LUFS", "-14.0" reads as "-14.0 LUFS"
    // while "-inf" stays as it is; empty text gets no unit.
    const auto isNumber = text.isNotEmpty() && text.containsOnly ("-+.0123456789");
    return isNumber && unit.isNotEmpty() ? text + " " + unit : text;
}

std::unique_ptr<juce::AccessibilityHandler> DigiDisplay::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::label, juce::AccessibilityActions {},
        juce::AccessibilityHandler::Interfaces { std::make_unique<ReadOutValue> (*this) });
}

juce::Rectangle<int> DigiDisplay::highlightArea (int width, int height)
{
    // A 100 by 20 box gives x 80 to 97 and y 1 to 18, clear of the edge line at x 99.
    return { width - height, 1, height - 2, height - 2 };
}

void DigiDisplay::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    const auto w = bounds.getWidth();
    const auto h = bounds.getHeight();

    g.setColour (juce::Colour (0xff000000));
    g.fillRect (bounds);

    g.setFont (juce::Font (typeface).withHeight (15.0f));
    g.setColour (juce::Colour::fromFloatRGBA (0.2f, 1.0f, 1.0f, 0.9f));
    g.drawText (text, bounds, juce::Justification::centred, true);

    // Fades diagonally from the top right corner: at 100 by 20 from (100, 0) to (90, 10), and
    // fully transparent beyond.
    const juce::ColourGradient highlight (juce::Colours::white.withAlpha (0.3f), (float) w, 0.0f,
                                          juce::Colours::white.withAlpha (0.0f), (float) w - (float) h / 2.0f,
                                          (float) h / 2.0f, false);
    g.setGradientFill (highlight);
    g.fillRect (highlightArea (w, h));

    // The edges come last, so they lie over the text.
    g.setColour (juce::Colour::fromFloatRGBA (0.4f, 0.4f, 0.4f, 1.0f));
    g.fillRect (0, 0, 1, h);
    g.setColour (juce::Colour::fromFloatRGBA (0.3f, 0.3f, 0.3f, 1.0f));
    g.fillRect (w - 1, 0, 1, h);
}
