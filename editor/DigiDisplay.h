#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A small numeric read-out: one line of cyan monospaced text, centred in a black box with a
    faint glass highlight at its right end and two thin side edges.

    It knows nothing of the processor; its owner formats the text, sets it and repaints. Screen
    readers know it as a label with the component's title and the text as its value (a number
    followed by the unit).
*/
class DigiDisplay : public juce::Component
{
public:
    DigiDisplay();
    ~DigiDisplay() override;

    /** Replaces the text and tells accessibility clients; the caller repaints. */
    void setText (juce::String newText);
    /** What a screen reader reads as the value: the text, with the unit after a number. */
    juce::String getAccessibleValue() const;
    const juce::String& getText() const noexcept { return text; }

    void paint (juce::Graphics&) override;

    /** The square of side h - 2 at the right end, one pixel below the top, that carries the highlight. */
    static juce::Rectangle<int> highlightArea (int width, int height);

    /** Noto Sans Mono Bold, built from the embedded font. */
    juce::Typeface::Ptr typeface;
    /** The unit of the numbers shown, for screen readers ("LUFS"). */
    juce::String unit;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    juce::String text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DigiDisplay)
};
