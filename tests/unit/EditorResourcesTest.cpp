// The embedded artwork and fonts: geometry the drawing code relies on, and that JUCE reads them.

#include "tests/support/ImageChecks.h"

#include <BinaryData.h>
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// loadFrom works out the format from the bytes, so one helper reads both the JPEG and the PNGs.
// Data it can't read gives an invalid image, not an exception, which is why the tests look at
// isValid() before they rely on pixels.
juce::Image decode (const char* data, int size) { return juce::ImageFileFormat::loadFrom (data, (size_t) size); }

/** Centre of the pixels brighter than a threshold (the knob's pointer inlay), relative to the frame centre. */
juce::Point<float> brightCentroid (const juce::Image& frame, int threshold)
{
    // Each pixel that passes weighs the same however bright it is: the result is the plain mean of
    // positions, not a mean weighted by brightness.
    double sx = 0.0, sy = 0.0;
    int n = 0;
    const juce::Image::BitmapData data (frame, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < frame.getHeight(); ++y)
        for (int x = 0; x < frame.getWidth(); ++x)
        {
            const auto c = data.getPixelColour (x, y);
            // All three channels must exceed the threshold, so a strongly coloured highlight
            // doesn't count, and neither does a partly transparent edge pixel. The comparison is
            // strict: with 215, a channel of 215 is out and 216 is in.
            if (c.getAlpha() == 255 && c.getRed() > threshold && c.getGreen() > threshold && c.getBlue() > threshold)
            {
                // The half takes the pixel's centre. In a frame 155 wide, column 77 gives 77.5,
                // exactly half the width, so the middle column counts as x = 0.
                sx += x + 0.5;
                sy += y + 0.5;
                ++n;
            }
        }
    // With no bright pixel there is no mean, and the origin stands in for a division by zero. The
    // sweep test still fails then, as (0, 0) meets none of its lower-left, top or lower-right
    // limits.
    if (n == 0)
        return {};
    return { (float) (sx / n - frame.getWidth() / 2.0), (float) (sy / n - frame.getHeight() / 2.0) };
}
} // namespace

TEST (EditorResources, ImagesHaveTheSizesTheDrawingCodeAssumes)
{
    struct Case
    {
        const char* name;
        const char* data;
        int size;
        int width, height;
    };
    // The strip's height is 256 square frames of 155 pixels: 256 × 155 = 39680.
    const Case cases[] = {
        { "background", BinaryData::Morvane8_1000x682_jpg, BinaryData::Morvane8_1000x682_jpgSize, 1000, 682 },
        { "knob strip", BinaryData::LC05_strip_155_png, BinaryData::LC05_strip_155_pngSize, 155, 39680 },
        { "meter overlay", BinaryData::meter460x115_png, BinaryData::meter460x115_pngSize, 460, 115 },
        { "button on", BinaryData::SmallButtOn_png, BinaryData::SmallButtOn_pngSize, 69, 50 },
        { "button off", BinaryData::SmallButtOff_png, BinaryData::SmallButtOff_pngSize, 69, 50 },
    };

    for (const auto& c : cases)
    {
        const auto image = decode (c.data, c.size);
        // An unreadable image ends the test here, while a wrong size is reported and the remaining
        // images are still checked.
        ASSERT_TRUE (image.isValid()) << c.name;
        EXPECT_EQ (image.getWidth(), c.width) << c.name;
        EXPECT_EQ (image.getHeight(), c.height) << c.name;
    }

    const auto background = decode (BinaryData::Morvane8_1000x682_jpg, BinaryData::Morvane8_1000x682_jpgSize);
    EXPECT_FALSE (background.hasAlphaChannel()) << "the face is an opaque JPEG";
    // Looks at the embedded bytes themselves, not at what the decoder made of them: a JPEG begins
    // with FF D8.
    EXPECT_EQ (juce::String (BinaryData::Morvane8_1000x682_jpg, 2), juce::String ("\xff\xd8", 2));
}

TEST (EditorResources, KnobStripHoldsAFullSweepFromMinimumAtTheTop)
{
    const auto strip = decode (BinaryData::LC05_strip_155_png, BinaryData::LC05_strip_155_pngSize);
    ASSERT_TRUE (strip.isValid());
    // Frames are square and stacked downwards, so the width is also the frame height. A remainder
    // would mean a cut-off frame, which the integer division below would round away.
    ASSERT_EQ (strip.getHeight() % strip.getWidth(), 0);
    EXPECT_EQ (strip.getHeight() / strip.getWidth(), 256);

    // Frame 128 starts at row 128 × 155 = 19840, and frame 255 at 39525, ending on the strip's
    // last row, 39679.
    const auto frame = [&] (int index) { return strip.getClippedImage ({ 0, index * 155, 155, 155 }); };

    // The knob is a body on a transparent background.
    const auto first = frame (0);
    EXPECT_EQ (first.getPixelAt (0, 0).getAlpha(), 0);
    // Pixel 77 is the middle one of 0 to 154.
    EXPECT_EQ (first.getPixelAt (77, 77).getAlpha(), 255);

    // The bright pointer inlay sweeps clockwise from lower left through the top to lower right.
    const auto minimum = brightCentroid (frame (0), 215);
    const auto middle = brightCentroid (frame (128), 215);
    const auto maximum = brightCentroid (frame (255), 215);
    // Offsets are in pixels from the frame centre with y growing downwards, so a negative x with a
    // positive y is lower left, and a negative y is above the centre.
    EXPECT_LT (minimum.x, -15.0f);
    EXPECT_GT (minimum.y, 15.0f);
    // 256 frames have no exact middle one (it would be 127.5), so frame 128 may sit slightly off
    // the vertical.
    EXPECT_NEAR (middle.x, 0.0f, 3.0f);
    EXPECT_LT (middle.y, -25.0f);
    EXPECT_GT (maximum.x, 15.0f);
    EXPECT_GT (maximum.y, 15.0f);

    // Neighbouring frames differ: every step of the parameter moves the knob.
    EXPECT_GT (morvane::testing::countDifferences (frame (100), frame (101), { 0, 0, 155, 155 }), 0);
}

TEST (EditorResources, MeterOverlayIsRibbedBlackGlassDarkerToTheLeft)
{
    const auto overlay = decode (BinaryData::meter460x115_png, BinaryData::meter460x115_pngSize);
    ASSERT_TRUE (overlay.isValid());
    ASSERT_TRUE (overlay.hasAlphaChannel());

    int minAlpha = 255, maxAlpha = 0;
    for (int y = 0; y < overlay.getHeight(); ++y)
        for (int x = 0; x < overlay.getWidth(); ++x)
        {
            const auto c = overlay.getPixelAt (x, y);
            if (c.getAlpha() > 0)
            {
                // No channel can be negative, so the sum is 0 only for pure black. Asserting stops
                // at the first bad pixel instead of reporting up to 460 × 115 = 52900 of them.
                ASSERT_EQ (c.getRed() + c.getGreen() + c.getBlue(), 0) << "at " << x << ", " << y;
            }
            minAlpha = juce::jmin (minAlpha, (int) c.getAlpha());
            maxAlpha = juce::jmax (maxAlpha, (int) c.getAlpha());
        }
    EXPECT_GT (minAlpha, 0) << "glass covers the whole meter";
    EXPECT_LT (maxAlpha, 255) << "the traces must show through";

    // In the shown top half: mean alpha falls from left to right, and ribs make it rise and fall.
    const auto meanAlpha = [&] (int x0, int x1)
    {
        double sum = 0.0;
        // 57 rows are the top half of the 115, rounded down.
        for (int y = 0; y < 57; ++y)
            for (int x = x0; x < x1; ++x)
                sum += overlay.getPixelAt (x, y).getAlpha();
        return sum / (57.0 * (x1 - x0));
    };
    // The bands are 100 columns wide, at the left, in the middle and at the right edge, so that
    // each mean evens out the ribs inside it.
    EXPECT_GT (meanAlpha (0, 100), meanAlpha (180, 280) + 20.0);
    EXPECT_GT (meanAlpha (180, 280), meanAlpha (360, 460) + 10.0);

    int turns = 0;
    for (int x = 2; x < overlay.getWidth(); ++x)
    {
        const auto a = [&] (int px) { return (int) overlay.getPixelAt (px, 28).getAlpha(); };
        // The product of two successive steps is negative only when the direction flips: alphas
        // 100, 110, 104 give steps +10 and -6, one turn. A flat step makes the product 0, so a
        // plateau adds no turn.
        if ((a (x) - a (x - 1)) * (a (x - 1) - a (x - 2)) < 0)
            ++turns;
    }
    // A rib brings one rise and one fall, so more than 60 turns means about 30 ribs or more.
    EXPECT_GT (turns, 60) << "ribs across the strip";
}

TEST (EditorResources, JuceLoadsBothEmbeddedFonts)
{
    struct Case
    {
        const char* data;
        int size;
        const char* family;
    };
    const Case cases[] = {
        { BinaryData::InterBold_ttf, BinaryData::InterBold_ttfSize, "Inter" },
        { BinaryData::NotoSansMonoBold_ttf, BinaryData::NotoSansMonoBold_ttfSize, "Noto Sans Mono" },
    };

    for (const auto& c : cases)
    {
        // Both are TrueType files (glyf outlines), as their names say.
        const auto* bytes = reinterpret_cast<const unsigned char*> (c.data);
        // The bytes are put together most significant first, as font files store numbers. Reading
        // them as unsigned keeps values from 0x80 up from turning negative before the shift.
        EXPECT_EQ (bytes[0] << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3], 0x00010000) << c.family;

        const auto typeface = juce::Typeface::createSystemTypefaceFor (c.data, (size_t) c.size);
        ASSERT_NE (typeface, nullptr) << c.family;
        EXPECT_EQ (typeface->getName(), c.family);
        EXPECT_EQ (typeface->getStyle(), "Bold");

        // Every character the editor and its artwork show has an outline.
        for (const auto character : juce::String ("INOUTLUFSBYPASSED-0123456789.N/Ams"))
        {
            // A fresh path for each character, so that one glyph's outline can't hide another's
            // absence. The checked text has no space in it, as a space has no outline even in a
            // complete font.
            juce::Path outline;
            const auto font = juce::Font (typeface).withHeight (20.0f);
            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText (font, juce::String::charToString (character), 0.0f, 0.0f);
            glyphs.createPath (outline);
            EXPECT_FALSE (outline.isEmpty()) << c.family << " '" << juce::String::charToString (character) << "'";
        }
    }
}
