#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/** The gain-trace strip: one coloured bar per dynamics engine and channel, placed by the engine's
    smoothed net gain change in dB, wider while the value rises and narrower while it falls, with a
    short fading trail.

    The scale ranges itself: it widens at once to take in every bar and closes in slowly. While
    bypassed the caption "BYPASSED" replaces the bars. A click anywhere is reported as a change
    message; the owner decides what it does. The owner writes the traces (see updateTrace) and
    repaints; the meter never reads the processor.
*/
class ScrollMeter : public juce::Component, public juce::ChangeBroadcaster
{
public:
    static constexpr int numTraces = 20;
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
    void mouseDown (const juce::MouseEvent&) override;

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
    static constexpr int hiddenTrace = 8;

private:
    void paintBars (juce::Graphics&, float w, float h) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScrollMeter)
};
