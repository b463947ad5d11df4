#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Morvane's look: controls drawn from the embedded artwork (a 256-frame knob filmstrip and two
    button images) and text set in the embedded Inter Bold and Noto Sans Mono Bold fonts.

    Everything not overridden here is LookAndFeel_V4's.
*/
class KestLookAndFeel : public juce::LookAndFeel_V4
{
public:
    KestLookAndFeel();

    //==============================================================================
    /** Inter Bold, whatever font is asked for. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

    void drawBubble (juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>& tip,
                     const juce::Rectangle<float>& body) override;

    juce::Font getAlertWindowMessageFont() override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    /** Noto Sans Mono Bold; every other font getter gives Inter Bold. */
    juce::Font getLabelFont (juce::Label&) override;

    /** The filmstrip knob: one frame of the strip, chosen by the slider's proportional position. */
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    /** Inter Bold at the popup menu's height, times the scale the slider is shown at. */
    juce::Font getSliderPopupFont (juce::Slider&) override;

    //==============================================================================
    /** The frame of a strip of frameCount frames shown at a proportional position 0..1: frame 0
        only at 0, at least frame 1 above it, the last frame at 1.
    */
    static int filmstripFrameIndex (int frameCount, float sliderPos);

    /** Where a knob frame goes inside a slider area: the largest square, one pixel up and left of
        centre, its side an even number of pixels.
    */
    struct KnobPlacement
    {
        float radius = 0.0f;
        juce::Rectangle<int> destination;
    };
    static KnobPlacement knobPlacement (int x, int y, int width, int height);

    /** The mark of keyboard focus: the read-outs' cyan. */
    static juce::Colour focusColour() { return juce::Colour::fromFloatRGBA (0.2f, 1.0f, 1.0f, 0.85f); }

    //==============================================================================
    /** Inter Bold, built once from the embedded font and shared by every Inter getter. */
    juce::Typeface::Ptr defaultTypeface;
    /** Noto Sans Mono Bold, built on the first getLabelFont call. */
    juce::Typeface::Ptr labelTypeface;

    juce::Colour darkColour { 0xff212121 };
    juce::Colour greyColour { 0xff616161 };

private:
    /** The knob frame last drawn, at the window's pixel scale, kept until the frame changes. */
    struct ScaledFrame
    {
        juce::Image image;
        int index = -1;
        int frameCount = 0;
        int size = 0;
        float scale = 0.0f;
    };
    ScaledFrame knobFrame;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestLookAndFeel)
};
