/*
 * Turns key presses and screen reader requests into slider changes, and shows a ring while focus
 * came by the keyboard. keyPressed gets its target from valueAfterKey, and both it and
 * KnobValue::setValue send the change synchronously inside a drag gesture, so listeners hear
 * begin, change and end in that order. focusMarked links the focus callbacks and keyPressed to
 * paint.
 */
#include "editor/Knob.h"

#include "editor/KestLookAndFeel.h"

#include <cmath>

namespace
{
/** A slider's value range to screen readers, with its value in the knob's words. */
class KnobValue : public juce::AccessibilityValueInterface
{
public:
    explicit KnobValue (Knob& k)
        : knob (k)
    {
    }

    bool isReadOnly() const override { return false; }
    double getCurrentValue() const override { return knob.getValue(); }

    void setValue (double newValue) override
    {
        // Must live until setValue has returned: an asynchronous notification would arrive after
        // the gesture had ended.
        const juce::Slider::ScopedDragNotification gesture (knob);
        knob.setValue (newValue, juce::sendNotificationSync);
    }

    juce::String getCurrentValueAsString() const override
    {
        return knob.accessibleValueText != nullptr ? knob.accessibleValueText (knob.getValue())
                                                   : knob.getTextFromValue (knob.getValue());
    }

    void setValueAsString (const juce::String& text) override { setValue (knob.getValueFromText (text)); }

    AccessibleValueRange getRange() const override
    {
        return { { knob.getMinimum(), knob.getMaximum() }, knob.getInterval() };
    }

private:
    Knob& knob;
};

class KnobAccessibilityHandler : public juce::AccessibilityHandler
{
public:
    explicit KnobAccessibilityHandler (Knob& knob)
        : juce::AccessibilityHandler (knob, juce::AccessibilityRole::slider, juce::AccessibilityActions {},
                                      { std::make_unique<KnobValue> (knob) })
    {
    }
};
} // namespace

Knob::Knob()
{
    setWantsKeyboardFocus (true);
    // A click or drag does not show the focus ring; Tab does.
    setMouseClickGrabsKeyboardFocus (false);
}

double Knob::valueAfterKey (const juce::KeyPress& key)
{
    const auto current = getValue();
    if (key.getModifiers().isAnyModifierKeyDown())
        return current;
    if (key == juce::KeyPress::homeKey)
        return getMinimum();
    if (key == juce::KeyPress::endKey)
        return getMaximum();

    const auto step = [&]
    {
        if (key == juce::KeyPress::upKey || key == juce::KeyPress::rightKey)
            return smallStep;
        if (key == juce::KeyPress::downKey || key == juce::KeyPress::leftKey)
            return -smallStep;
        if (key == juce::KeyPress::pageUpKey)
            return largeStep;
        if (key == juce::KeyPress::pageDownKey)
            return -largeStep;
        return 0.0;
    }();
    if (step == 0.0)
        return current;

    // The step is a share of the travel, not of the value, so a skewed range still turns evenly.
    // On a linear 0..200 range at 50, an arrow key goes from 0.25 to 0.26, which is 52.
    const auto position = juce::jlimit (0.0, 1.0, valueToProportionOfLength (current) + step);
    auto next = snapValue (proportionOfLengthToValue (position), juce::Slider::notDragging);
    const auto interval = getInterval();
    if (interval > 0.0)
    {
        // On the interval's grid, and never stuck on a step the grid rounds away.
        next = getMinimum() + interval * std::round ((next - getMinimum()) / interval);
        // With a 0..10 range and an interval of 1, an arrow key at 5 aims at 5.1, which rounds
        // back to 5; this makes it 6.
        if (step > 0.0 && next <= current)
            next = current + interval;
        if (step < 0.0 && next >= current)
            next = current - interval;
    }
    // The forced step can pass the end: at 10 it gives 11, brought back to 10.
    return juce::jlimit (getMinimum(), getMaximum(), next);
}

bool Knob::keyPressed (const juce::KeyPress& key)
{
    if (!isEnabled())
        return false;

    const auto next = valueAfterKey (key);
    // Home and End are used up even when the knob is already there. An arrow key at the end of the
    // travel, or a key held with a modifier, is left to the parent, which is how the editor's size
    // keys get through.
    const auto moves = key == juce::KeyPress::homeKey || key == juce::KeyPress::endKey || next != getValue();
    if (!moves || key.getModifiers().isAnyModifierKeyDown())
        return false;

    markFocus();
    // One gesture per key, begun and ended as a drag with the mouse begins and ends it.
    const ScopedDragNotification gesture (*this);
    setValue (next, juce::sendNotificationSync);
    return true;
}

void Knob::markFocus()
{
    if (!focusMarked)
    {
        focusMarked = true;
        repaint();
    }
}

void Knob::focusGained (FocusChangeType cause)
{
    // Focus gained in another way clears the mark until a key moves the knob.
    focusMarked = cause == focusChangedByTabKey;
    repaint();
}

void Knob::focusLost (FocusChangeType)
{
    focusMarked = false;
    repaint();
}

void Knob::paint (juce::Graphics& g)
{
    juce::Slider::paint (g);
    if (!showsFocus())
        return;

    // A thin cyan ring, the read-outs' colour, around the knob's artwork.
    const auto placement = KestLookAndFeel::knobPlacement (0, 0, getWidth(), getHeight());
    g.setColour (KestLookAndFeel::focusColour());
    // Inset by half the line's width, so the stroke stays inside the artwork's square.
    g.drawEllipse (placement.destination.toFloat().reduced (0.75f), 1.5f);
}

std::unique_ptr<juce::AccessibilityHandler> Knob::createAccessibilityHandler()
{
    return std::make_unique<KnobAccessibilityHandler> (*this);
}
