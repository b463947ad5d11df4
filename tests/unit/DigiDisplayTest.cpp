// The numeric read-out: black box, cyan text, glass highlight and the two side edges.

#include "editor/DigiDisplay.h"
#include "tests/support/ImageChecks.h"

#include <gtest/gtest.h>

using morvane::testing::countPixels;

namespace
{
juce::Image render (DigiDisplay& display)
{
    return display.createComponentSnapshot (display.getLocalBounds(), true, 1.0f);
}

bool isCyan (juce::Colour c) { return c.getGreen() > 100 && c.getBlue() > 100 && c.getRed() < c.getGreen() / 2; }
} // namespace

TEST (DigiDisplay, HighlightSquareSitsAtTheRightEndOneBelowTheTop)
{
    EXPECT_EQ (DigiDisplay::highlightArea (50, 16), juce::Rectangle<int> (34, 1, 14, 14));
    EXPECT_EQ (DigiDisplay::highlightArea (100, 30), juce::Rectangle<int> (70, 1, 28, 28));
}

TEST (DigiDisplay, EmptyTextPaintsBoxHighlightAndEdgesOnly)
{
    DigiDisplay display;
    display.setSize (50, 16);
    const auto image = render (display);
    morvane::testing::saveArtefact (image, "digi-display-empty");

    for (int y = 0; y < 16; ++y)
    {
        EXPECT_EQ (image.getPixelAt (0, y), juce::Colour (0xff666666)) << "left edge, row " << y;
        EXPECT_EQ (image.getPixelAt (49, y), juce::Colour (0xff4c4c4c)) << "right edge, row " << y;
    }

    // The highlight is brightest at the top right of its square and stops at the square's edges.
    EXPECT_GT (image.getPixelAt (47, 1).getBrightness(), 0.15f);
    EXPECT_EQ (image.getPixelAt (48, 1), juce::Colour (0xff000000)) << "right of the square";
    EXPECT_EQ (image.getPixelAt (47, 0), juce::Colour (0xff000000)) << "above the square";

    // Everywhere else, and with no text, the box is plain opaque black.
    EXPECT_EQ (countPixels (image, { 1, 0, 33, 16 }, [] (juce::Colour c) { return c != juce::Colour (0xff000000); }),
               0);
    EXPECT_EQ (countPixels (image, image.getBounds(), isCyan), 0);
}

TEST (DigiDisplay, TextIsCentredInCyanAndOnlyChangesThroughSetText)
{
    DigiDisplay display;
    display.setSize (50, 16);
    display.setText ("-14.2");
    EXPECT_EQ (display.getText(), "-14.2");

    const auto image = render (display);
    morvane::testing::saveArtefact (image, "digi-display-text");

    const auto left = countPixels (image, { 1, 0, 24, 16 }, isCyan);
    const auto right = countPixels (image, { 25, 0, 24, 16 }, isCyan);
    EXPECT_GT (left, 10);
    EXPECT_GT (right, 10);
    EXPECT_EQ (countPixels (image, { 1, 0, 5, 16 }, isCyan), 0) << "centred, not left-aligned";

    // The typeface is the embedded Noto Sans Mono Bold.
    ASSERT_NE (display.typeface, nullptr);
    EXPECT_EQ (display.typeface->getName(), "Noto Sans Mono");
}
