/*
 * Draws the editor's buttons, bubbles, menus, combo boxes and knobs from embedded images and two
 * flat greys, and hands out their fonts. Combo boxes and slider popups take their font from
 * getPopupMenuFont, so a change there reaches them too. For a knob, drawRotarySlider asks
 * knobPlacement for the square and filmstripFrameIndex for the frame, then copies the picture kept
 * in knobFrame. That one kept frame is shared by the sliders this object draws, so a slider whose
 * frame, size or scale differs replaces it.
 */
#include "editor/KestLookAndFeel.h"

#include "editor/ScaledImage.h"

#include <BinaryData.h>

#include <cmath>

// Built here because the font getters use defaultTypeface without a null check; labelTypeface
// alone is built on demand.
KestLookAndFeel::KestLookAndFeel()
    : defaultTypeface (
        juce::Typeface::createSystemTypefaceFor (BinaryData::InterBold_ttf, (size_t) BinaryData::InterBold_ttfSize))
{
}

//==============================================================================
int KestLookAndFeel::filmstripFrameIndex (int frameCount, float sliderPos)
{
    // Rounding up makes the smallest movement visible: with 256 frames, 0.001 gives 0.255 and so
    // frame 1, and 0.5 gives 127.5 and so frame 128. Nothing is clamped, so the caller must keep
    // sliderPos within 0..1.
    return (int) std::ceil ((double) (frameCount - 1) * (double) sliderPos);
}

KestLookAndFeel::KnobPlacement KestLookAndFeel::knobPlacement (int x, int y, int width, int height)
{
    // The shorter side sets the radius. An area of 106 x 60 at 0, 0 gives a radius of 29.5, a
    // destination at 22, 0 and a side of 58.
    const auto radius = juce::jmin ((float) width * 0.5f, (float) height * 0.5f) - 0.5f;
    const auto destX = (int) ((float) x - 1.0f + (float) width * 0.5f - radius);
    const auto destY = (int) ((float) y - 1.0f + (float) height * 0.5f - radius);
    // Truncated before it is doubled, which keeps the side even: 29.5 gives 58, where doubling
    // first would give 59.
    const auto size = 2 * (int) radius;
    return { radius, { destX, destY, size, size } };
}

//==============================================================================
juce::Typeface::Ptr KestLookAndFeel::getTypefaceForFont (const juce::Font&) { return defaultTypeface; }

void KestLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool, bool)
{
    // Only the toggle state picks the picture; hovering and pressing change nothing.
    const auto image =
        button.getToggleState()
            ? juce::ImageCache::getFromMemory (BinaryData::SmallButtOn_png, BinaryData::SmallButtOn_pngSize)
            : juce::ImageCache::getFromMemory (BinaryData::SmallButtOff_png, BinaryData::SmallButtOff_pngSize);
    g.drawImage (image, 0, 0, button.getWidth(), button.getHeight(), 0, 0, image.getWidth(), image.getHeight(), false);
}

juce::Font KestLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return juce::Font (defaultTypeface).withHeight (10.0f);
}

void KestLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto font = getTextButtonFont (button, button.getHeight());
    g.setFont (font);
    g.setColour (button.getToggleState() ? juce::Colour::fromFloatRGBA (1.0f, 0.4f, 0.4f, 1.0f)
                                         : juce::Colour::fromFloatRGBA (0.7f, 0.7f, 0.7f, 1.0f));

    // For an unconnected 40 x 20 button: yIndent is 4, cornerSize 10, fontHeight 6 and both side
    // indents 6, which leaves a text width of 28. A side connected to a neighbour gets an indent
    // of 4 instead.
    const auto yIndent = juce::jmin (4, button.proportionOfHeight (0.3f));
    const auto cornerSize = juce::jmin (button.getHeight(), button.getWidth()) / 2;
    const auto fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    const auto leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const auto rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const auto textWidth = button.getWidth() - leftIndent - rightIndent;

    // Shifted up and left of the usual indents, to sit on the artwork's key face.
    if (textWidth > 0)
        g.drawFittedText (button.getButtonText(), leftIndent - 7, yIndent - 2, textWidth,
                          button.getHeight() - yIndent * 2, juce::Justification::centred, 2, 0.0f);
}

void KestLookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent&, const juce::Point<float>&,
                                  const juce::Rectangle<float>& body)
{
    // The tip is ignored, so the bubble has no arrow.
    g.setColour (greyColour);
    g.fillRoundedRectangle (body, 2.0f);
}

juce::Font KestLookAndFeel::getAlertWindowMessageFont() { return juce::Font (defaultTypeface).withHeight (14.0f); }

void KestLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.setColour (greyColour);
    g.fillRect (0, 0, width, height);
    // Drawn after the fill, because the translucent border blends with the grey under it.
    g.setColour (darkColour.withAlpha (0.6f));
    g.drawRect (0, 0, width, height, 1);
}

juce::Font KestLookAndFeel::getPopupMenuFont() { return juce::Font (defaultTypeface); }

void KestLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                    juce::ComboBox& box)
{
    const auto cornerSize = box.findParentComponentOfClass<juce::ChoicePropertyComponent>() != nullptr ? 0.0f : 1.0f;
    g.setColour (darkColour);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, cornerSize);

    // The arrow is measured from the right edge, not from the button rectangle passed in: in a 100
    // x 20 box it runs from 73, 8 through 80, 13 to 87, 8.
    const auto h2 = height / 2;
    juce::Path arrow;
    arrow.startNewSubPath ((float) (width - 27), (float) (h2 - 2));
    arrow.lineTo ((float) (width - 20), (float) (h2 + 3));
    arrow.lineTo ((float) (width - 13), (float) (h2 - 2));

    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha (box.isEnabled() ? 0.9f : 0.2f));
    g.strokePath (arrow, juce::PathStrokeType (2.0f));
}

juce::Font KestLookAndFeel::getComboBoxFont (juce::ComboBox&) { return getPopupMenuFont(); }

void KestLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (1, 1, box.getWidth(), box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

juce::Font KestLookAndFeel::getLabelFont (juce::Label&)
{
    if (labelTypeface == nullptr)
        labelTypeface = juce::Typeface::createSystemTypefaceFor (BinaryData::NotoSansMonoBold_ttf,
                                                                 (size_t) BinaryData::NotoSansMonoBold_ttfSize);
    return juce::Font (labelTypeface);
}

void KestLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float,
                                        float, juce::Slider&)
{
    const auto placement = knobPlacement (x, y, width, height);
    const auto& destination = placement.destination;
    // Includes the transforms in force, so a knob enlarged by its transform is kept at the
    // resolution it is shown at.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto isKept = [&] (int frameIndex)
    {
        // A change in any of these makes the kept picture stale. The position is not among them,
        // as it is applied only in the final copy.
        return knobFrame.image.isValid() && knobFrame.index == frameIndex && knobFrame.size == destination.getWidth()
               && morvane::isSameScale (knobFrame.scale, scale);
    };

    // The frame scaled once to the window's pixels; repainting the same frame only copies it, and
    // needs the strip (which the image cache lets go of when unused) only to learn its frame count.
    // Before the first frame is kept the count is 0, and no frame is kept.
    if (!isKept (filmstripFrameIndex (knobFrame.frameCount, sliderPos)))
    {
        const auto strip =
            juce::ImageCache::getFromMemory (BinaryData::LC05_strip_155_png, BinaryData::LC05_strip_155_pngSize);
        // Frames are square and stacked downwards, so the strip's width is also the frame height.
        // A width of 0 means there is no image: returning here avoids a division by zero.
        const auto frameSize = strip.getWidth();
        if (frameSize <= 0)
            return;

        const auto frameCount = strip.getHeight() / frameSize;
        // Worked out again from the strip's own count, since the test above used the kept one.
        const auto frameIndex = filmstripFrameIndex (frameCount, sliderPos);
        // One pixel wider and taller than the frame: the scaled frame's edges then end where they
        // do inside the slider, not at the copy's border.
        const auto side = destination.getWidth() + 1;
        // The size kept is the destination's width, not side, because isKept compares it with the
        // destination.
        knobFrame = { morvane::makeScaledImage (side, side, scale), frameIndex, frameCount, destination.getWidth(),
                      scale };
        morvane::paintScaledImage (knobFrame.image, scale,
                                   [&] (juce::Graphics& scaled)
                                   {
                                       // The source row is the frame's index times its height: in
                                       // a strip 100 pixels wide, frame 3 starts at row 300.
                                       scaled.drawImage (strip, 0, 0, destination.getWidth(), destination.getHeight(),
                                                         0, frameSize * frameIndex, frameSize, frameSize, false);
                                   });
    }

    morvane::drawScaledImage (g, knobFrame.image, knobFrame.scale, destination.getX(), destination.getY());
}

juce::Font KestLookAndFeel::getSliderPopupFont (juce::Slider& slider)
{
    // The bubble is drawn in the editor's own coordinates: its text follows the knob's scale.
    const auto font = getPopupMenuFont();
    // A uniform scale of 1.5 has a determinant of 2.25, whose root is 1.5 again. The absolute
    // value keeps a mirrored slider from giving the root of a negative number.
    const auto scale = std::sqrt (std::abs (slider.getTransform().getDeterminant()));
    return font.withHeight (font.getHeight() * scale);
}
