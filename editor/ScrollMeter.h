#pragma once

#include "dsp/EngineTable.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

/** The gain-trace strip: one coloured bar per dynamics engine and channel, placed by the engine's
    smoothed net gain change in dB, wider while the value rises and narrower while it falls, with a
    short fading trail.

    The scale ranges itself: it widens at once to take in every bar and closes in slowly. While
    bypassed the caption "BYPASSED" replaces the bars. A click anywhere is reported as a change
    message; the owner decides what it does. The owner writes the traces (see updateTrace) and
    repaints; the meter never reads the processor.

    To the keyboard and to screen readers the strip is the toggle button "Bypass": Space or Enter,
    or an accessibility client's press, reports a click as the mouse does. Keyboard focus that came
    by the keyboard is marked with a thin cyan frame.
*/
class ScrollMeter : public juce::Component, public juce::ChangeBroadcaster
{
public:
    /** Two channels of every engine. */
    static constexpr int numTraces = 2 * morvane::numEngines;
    static constexpr int historyLength = 6;

    /** One bar. Element 0 of positions is the smoothing state and element 1 repeats it; elements
        2..5 are the values of 1..4 updates ago. deltas has the same layout.
    */
    struct Trace
    {
        juce::Colour colour;
        float width = 0.0f;
        std::array<float, historyLength> positions {};
        std::array<float, historyLength> deltas {};
    };

    ScrollMeter();
    ~ScrollMeter() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;

    /** Shows the caption instead of the bars (or the bars again), and tells accessibility clients. */
    void setBypassed (bool shouldBeBypassed);

    /** True while the strip has keyboard focus that came by the keyboard. */
    bool showsFocus() const noexcept { return focusMarked && hasKeyboardFocus (false); }
    /** Marks the focus as keyboard focus (the editor calls it when Tab brings focus here). */
    void markFocus();

    /** Tells the strip what lies behind it: painter draws that in the strip's coordinates. The
        strip is then opaque and keeps the layers that never move (backdrop and shade, glass,
        highlight, edges) as images at the window's pixel scale, so that a paint redraws only the
        columns the bars cover and the two animated lines, with the same pixels as a full paint.
    */
    void setBackdrop (std::function<void (juce::Graphics&)> painter);

    //==============================================================================
    /** One update of a trace with a new value in dB: smoothing, tanh-limited delta, history shift. */
    static void updateTrace (Trace& trace, float raw);

    /** One paint's step of the auto range: take in every newest value, then close in slowly. */
    static void advanceRange (const std::array<Trace, numTraces>& traces, float& rangeMin, float& rangeMax);

    /** Horizontal position of a value: the range padded by 1 dB on each side fills the width. */
    static float positionToX (float value, float rangeMin, float rangeMax, float width);

    //==============================================================================
    bool bypassed = false;
    std::array<Trace, numTraces> traces;
    float widthScale = 1.0f;
    float rangeMin = -1.0f;
    float rangeMax = 1.0f;
    juce::Image overlay;
    juce::Typeface::Ptr typeface;
    /** Hue of the animated edge lines, advanced by every paint. */
    float huePhase = 0.0f;

    /** Engine 0's side-channel trace: it takes part in the range but is never drawn. */
    static constexpr int hiddenTrace = morvane::numBands;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** The unchanging layers at one pixel scale. */
    struct Layers
    {
        float scale = 0.0f;
        juce::Image glass;     // the top half of the overlay stretched over the strip
        juce::Image highlight; // the glass highlight square at the right end
        juce::Point<int> highlightAt;
        juce::Image under; // the backdrop under the shade (with a backdrop only)
        juce::Image still; // everything but the bars and the lines (with a backdrop only)
    };

    const Layers& layersAt (float scale);
    /** Calls visit (colour, rectangle) for every bar fill of a paint, in drawing order. */
    template <typename Visitor>
    void forEachBar (float w, float h, Visitor&& visit) const;
    void paintBars (juce::Graphics&, float w, float h) const;
    /** The part of a kept layer, placed with its top left at at, that lies inside area. */
    void drawLayer (juce::Graphics&, const juce::Image& layer, juce::Point<int> at, juce::Rectangle<int> area) const;
    /** Glass, highlight and edges, inside area: what lies over the bars or the caption. */
    void paintOverlay (juce::Graphics&, const Layers&, juce::Rectangle<int> area) const;
    /** The whole-pixel columns that this paint's bars touch, merged: full-height strips, left to
        right, with gaps between them.
    */
    juce::RectangleList<int> barColumns (float w, float h) const;

    std::function<void (juce::Graphics&)> backdrop;
    Layers layers;
    bool focusMarked = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScrollMeter)
};
