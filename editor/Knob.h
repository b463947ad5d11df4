#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A rotary slider that the keyboard drives as well as the mouse: arrow keys move it by a
    hundredth of its travel, Page Up and Page Down by a tenth, Home and End to its ends (always by
    at least one step of its interval), each change sent as one gesture, as a click would.

    It marks keyboard focus with a ring when focus came by the keyboard, and tells accessibility
    clients its value in the words of accessibleValueText.
*/
class Knob : public juce::Slider
{
public:
    Knob();

    /** The value as a screen reader says it; the slider's own text when empty. */
    std::function<juce::String (double)> accessibleValueText;

    /** The share of the travel an arrow key and a page key move the knob. */
    static constexpr double smallStep = 0.01;
    static constexpr double largeStep = 0.1;

    /** The value one key press leads to from the present one, or the present value for a key that
        does not move the knob.
    */
    double valueAfterKey (const juce::KeyPress&);

    /** True while the knob has keyboard focus that came by the keyboard. */
    bool showsFocus() const noexcept { return focusMarked && hasKeyboardFocus (false); }
    /** Marks the focus as keyboard focus (the editor calls it when Tab brings focus here). */
    void markFocus();

    bool keyPressed (const juce::KeyPress&) override;
    void paint (juce::Graphics&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    bool focusMarked = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};
