// The look-and-feel: filmstrip frame choice and placement, the fonts, the button images.

#include "editor/KestLookAndFeel.h"
#include "tests/support/ImageChecks.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <cmath>

using morvane::testing::countDifferences;
using morvane::testing::countPixels;

// The expected frames fit the ceiling of position times 255, the last index of a 256-frame strip.
// 0.5 gives 127.5 and so frame 128, the smallest positive float already gives frame 1, and only an
// exact 0 stays at frame 0.
TEST (KestLookAndFeel, FilmstripFrameIndexRoundsUpSoOnlyZeroShowsTheFirstFrame)
{
    struct Case
    {
        float position;
        int frame;
    };
    // The largest float below the one nearest 1/255. Times 255 it is still under 1, so it rounds
    // up to frame 1, while its upper neighbour in the table goes on to frame 2. The pair pins the
    // step between two frames to one float.
    const auto justBelowOneStep = std::nextafter (1.0f / 255.0f, 0.0f);
    const Case cases[] = {
        { 0.0f, 0 },
        { std::numeric_limits<float>::denorm_min(), 1 },
        { 0.5f / 255.0f, 1 },
        { justBelowOneStep, 1 },
        // The float nearest 1/255 lies a little above it, so in double precision it already rounds up.
        { 1.0f / 255.0f, 2 },
        { 0.5f, 128 },
        { std::nextafter (1.0f, 0.0f), 255 },
        { 1.0f, 255 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (KestLookAndFeel::filmstripFrameIndex (256, c.position), c.frame) << c.position;
}

// The expected radius is half the smaller side less 0.5: 105 gives 52, 100 gives 49.5. The frame's
// side is twice the truncated radius, so 49.5 gives 2 * 49 = 98 and not 99. Each coordinate is the
// area's origin less 1, plus half its side, less the radius, truncated toward zero.
TEST (KestLookAndFeel, KnobPlacementUsesTheSmallerHalfSide)
{
    struct Case
    {
        int x, y, width, height;
        float radius;
        juce::Rectangle<int> destination;
    };
    const Case cases[] = {
        { 0, 0, 105, 105, 52.0f, { 0, 0, 104, 104 } },   // the editor's knob
        { 0, 0, 200, 100, 49.5f, { 49, 0, 98, 98 } },    // wide area: x = (int) (0 - 1 + 100 - 49.5)
        { 10, 20, 200, 100, 49.5f, { 59, 19, 98, 98 } }, // 19.5 truncates to 19, while -0.5 above gave 0
        { 0, 0, 100, 200, 49.5f, { 0, 49, 98, 98 } },
    };

    for (const auto& c : cases)
    {
        const auto placement = KestLookAndFeel::knobPlacement (c.x, c.y, c.width, c.height);
        EXPECT_FLOAT_EQ (placement.radius, c.radius) << c.width << " x " << c.height;
        EXPECT_EQ (placement.destination, c.destination) << c.width << " x " << c.height;
    }
}

// Draws the knob through the look-and-feel and compares it, pixel for pixel, with a frame cut
// straight from the strip. This ties the frame index and the placement together in one real paint
// call.
TEST (KestLookAndFeel, RotarySliderDrawsTheChosenFrameOfTheStrip)
{
    KestLookAndFeel lookAndFeel;
    juce::Slider slider;
    const auto strip =
        juce::ImageCache::getFromMemory (BinaryData::LC05_strip_155_png, BinaryData::LC05_strip_155_pngSize);

    const auto viaLookAndFeel = [&] (float position)
    {
        // The image starts fully transparent, so a pixel with any alpha was painted by the call
        // under test. The edge checks at the end of the loop rely on this.
        juce::Image image (juce::Image::ARGB, 105, 105, true);
        juce::Graphics g (image);
        lookAndFeel.drawRotarySlider (g, 0, 0, 105, 105, position, 0.0f, 1.0f, slider);
        return image;
    };
    const auto frameDrawnDirectly = [&] (int frame)
    {
        juce::Image image (juce::Image::ARGB, 105, 105, true);
        juce::Graphics g (image);
        // Frames are 155 x 155 and stacked downwards, so frame 128 starts at row 155 * 128 =
        // 19840. Drawing it into 104 x 104 repeats the scaling of the look-and-feel, without which
        // no exact match would be possible.
        g.drawImage (strip, 0, 0, 104, 104, 0, 155 * frame, 155, 155, false);
        return image;
    };

    struct Case
    {
        float position;
        int frame;
    };
    for (const auto c : { Case { 0.0f, 0 }, Case { 0.5f, 128 }, Case { 1.0f, 255 } })
    {
        const auto drawn = viaLookAndFeel (c.position);
        EXPECT_EQ (countDifferences (drawn, frameDrawnDirectly (c.frame), drawn.getBounds()), 0) << c.position;
        // The neighbouring frame must look different, otherwise the equality above would also hold
        // for an index that is off by one. Frame 255 has no successor, so it is compared with 254.
        EXPECT_GT (countDifferences (drawn, frameDrawnDirectly (c.frame + (c.frame < 255 ? 1 : -1)), drawn.getBounds()),
                   0)
            << c.position;
        // Nothing lands in the 105th row or column: the frame is 104 x 104 at the origin.
        EXPECT_EQ (countPixels (drawn, { 104, 0, 1, 105 }, [] (juce::Colour p) { return p.getAlpha() > 0; }), 0);
        EXPECT_EQ (countPixels (drawn, { 0, 104, 105, 1 }, [] (juce::Colour p) { return p.getAlpha() > 0; }), 0);
    }
}

TEST (KestLookAndFeel, LabelsUseNotoSansMonoAndEverythingElseInter)
{
    KestLookAndFeel lookAndFeel;
    juce::Label label;
    juce::TextButton button;
    juce::ComboBox box;
    juce::Slider slider;
    // The knob of an editor shown at 150 %: its value bubble grows with it.
    juce::Slider scaledSlider;
    // The popup font has to follow the scale of the slider's transform and ignore its translation:
    // 14 * 1.5 = 21, the height expected in the last case.
    scaledSlider.setTransform (juce::AffineTransform::scale (1.5f).translated (0.5f, 0.0f));

    // This has to run before the first getLabelFont call, which creates the typeface and keeps it
    // in labelTypeface.
    EXPECT_EQ (lookAndFeel.labelTypeface, nullptr) << "built on first use";
    const auto labelFont = lookAndFeel.getLabelFont (label);
    EXPECT_EQ (labelFont.getTypefacePtr()->getName(), "Noto Sans Mono");
    EXPECT_NE (lookAndFeel.labelTypeface, nullptr);

    struct Case
    {
        const char* getter;
        juce::Font font;
        float height;
    };
    const Case cases[] = {
        { "getTextButtonFont", lookAndFeel.getTextButtonFont (button, 50), 10.0f },
        { "getAlertWindowMessageFont", lookAndFeel.getAlertWindowMessageFont(), 14.0f },
        { "getPopupMenuFont", lookAndFeel.getPopupMenuFont(), 14.0f },
        { "getComboBoxFont", lookAndFeel.getComboBoxFont (box), 14.0f },
        { "getSliderPopupFont", lookAndFeel.getSliderPopupFont (slider), 14.0f },
        { "getSliderPopupFont at 150 %", lookAndFeel.getSliderPopupFont (scaledSlider), 21.0f },
    };
    for (const auto& c : cases)
    {
        // The typeface itself is asked for its name and style, not the Font, so a font that merely
        // requests Inter but resolves to another face fails here.
        EXPECT_EQ (c.font.getTypefacePtr()->getName(), "Inter") << c.getter;
        EXPECT_EQ (c.font.getTypefacePtr()->getStyle(), "Bold") << c.getter;
        EXPECT_FLOAT_EQ (c.font.getHeight(), c.height) << c.getter;
    }

    // Whatever font is asked for, the answer is Inter Bold.
    EXPECT_EQ (
        lookAndFeel.getTypefaceForFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 12.0f, 0))->getName(),
        "Inter");
}

// Paints the button in two stages, background and text, so that the background can be checked
// against the bare image before the text covers part of it.
TEST (KestLookAndFeel, ButtonsShowTheirOnOrOffImageUnderTheText)
{
    KestLookAndFeel lookAndFeel;
    juce::TextButton button ("BYP.");
    button.setLookAndFeel (&lookAndFeel);
    button.setClickingTogglesState (true);

    // Renders the one shared button after setting its size and toggle state. Each call sets both
    // again, so the order of the calls below does not matter.
    const auto render = [&] (int width, int height, bool on, bool withText)
    {
        button.setSize (width, height);
        button.setToggleState (on, juce::dontSendNotification);
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        // The red background colour must leave no trace: the results are compared with the plain
        // images, which know nothing of it.
        lookAndFeel.drawButtonBackground (g, button, juce::Colours::red, false, false);
        if (withText)
            lookAndFeel.drawButtonText (g, button, false, false);
        return image;
    };
    // Draws the image unscaled at the origin of a transparent 69 x 50 canvas, the size of the
    // rendered button, so a shifted or rescaled background shows up as differing pixels.
    const auto expectedImage = [] (const char* data, int size)
    {
        const auto source = juce::ImageCache::getFromMemory (data, size);
        juce::Image image (juce::Image::ARGB, 69, 50, true);
        juce::Graphics g (image);
        g.drawImageAt (source, 0, 0);
        return image;
    };

    const auto on = render (69, 50, true, false);
    const auto off = render (69, 50, false, false);
    EXPECT_EQ (countDifferences (on, expectedImage (BinaryData::SmallButtOn_png, BinaryData::SmallButtOn_pngSize),
                                 on.getBounds()),
               0);
    EXPECT_EQ (countDifferences (off, expectedImage (BinaryData::SmallButtOff_png, BinaryData::SmallButtOff_pngSize),
                                 off.getBounds()),
               0);

    // The text goes over the image, red when on.
    const auto reddish = [] (juce::Colour c) { return c.getRed() > c.getGreen() + 60 && c.getRed() > 150; };
    // The on image may hold reddish pixels of its own, so the count with text is compared with the
    // count without it and not with zero.
    EXPECT_GT (countPixels (render (69, 50, true, true), { 0, 0, 69, 50 }, reddish),
               countPixels (on, { 0, 0, 69, 50 }, reddish));
    EXPECT_GT (countDifferences (render (69, 50, false, true), off, { 0, 0, 69, 50 }), 0);

    // The button does not own its look-and-feel, so the pointer is taken back before either object
    // goes out of scope.
    button.setLookAndFeel (nullptr);
}

// Uses the image cache as a witness: whether the strip is in it after a draw tells whether that
// draw had to load it.
TEST (KestLookAndFeel, RepaintingTheSameFrameNeedsNoStripButANewFrameDoes)
{
    KestLookAndFeel lookAndFeel;
    juce::Slider slider;
    // juce::ImageCache::getFromMemory files an image under the address of its data, so the same
    // address as a hash code looks the strip up without loading it.
    const auto stripHash = (juce::int64) (juce::pointer_sized_int) BinaryData::LC05_strip_155_png;
    const auto draw = [&] (float position)
    {
        juce::Image image (juce::Image::ARGB, 105, 105, true);
        juce::Graphics g (image);
        lookAndFeel.drawRotarySlider (g, 0, 0, 105, 105, position, 0.0f, 1.0f, slider);
        return image;
    };

    const auto first = draw (0.5f);
    // The image cache lets go of the decoded strip (4.8 MB of PNG) once nothing holds it.
    juce::ImageCache::releaseUnusedImages();
    // An empty cache entry also shows that the look-and-feel holds no reference to the strip after
    // painting. The rest of the test depends on this, hence the assertion.
    ASSERT_TRUE (juce::ImageCache::getFromHashCode (stripHash).isNull());

    // The same frame again, even at a slightly different position: no decoding, the same pixels.
    const auto again = draw (0.5f + 0.5f / 255.0f - 1.0e-4f);
    EXPECT_TRUE (juce::ImageCache::getFromHashCode (stripHash).isNull());
    EXPECT_EQ (countDifferences (first, again, first.getBounds()), 0);

    // Another frame needs the strip.
    EXPECT_GT (countDifferences (first, draw (0.75f), first.getBounds()), 0);
    EXPECT_FALSE (juce::ImageCache::getFromHashCode (stripHash).isNull());
}
