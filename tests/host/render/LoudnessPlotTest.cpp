// The loudness picture puts each series where its values say, in its own colour.

#include "tools/render/LoudnessPlot.h"

#include <gtest/gtest.h>

namespace
{
using namespace morvane::render;

// A trace point stands for 100 ms, so 100 points make a 10 s picture. Both series get the same
// length.
LoudnessTrace constantTrace (double lufs, double ratio, size_t points)
{
    LoudnessTrace trace;
    trace.shortTermLufs.assign (points, lufs);
    trace.peakToLoudnessDb.assign (points, ratio);
    return trace;
}

/** Rows in column x whose pixel is close to the colour. */
std::vector<int> rowsOfColour (const juce::Image& image, int x, juce::Colour colour)
{
    std::vector<int> rows;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        // The three channel differences are summed, so slightly blended pixels still count while
        // another series' colour does not. The components are widened to int before subtracting,
        // so a negative difference does not wrap.
        const auto pixel = image.getPixelAt (x, y);
        if (std::abs (pixel.getRed() - colour.getRed()) + std::abs (pixel.getGreen() - colour.getGreen())
                + std::abs (pixel.getBlue() - colour.getBlue())
            < 30)
            rows.push_back (y);
    }
    return rows;
}
} // namespace

TEST (LoudnessPlot, AxesHoldTheValuesInWholeSteps)
{
    // The highest value, -14.2, goes up to the next multiple of 5, which is -10. The lowest, -75,
    // is held at the floor of -70, and the NaN has no effect on either end.
    const auto axis = axisFor ({ -23.4, -14.2 }, { -70.0 - 5.0, std::nan ("") }, 5.0, 20.0, -70.0);
    EXPECT_EQ (axis.low, -70.0) << "values below the floor are cut at it";
    EXPECT_EQ (axis.high, -10.0);

    // The values span only 1, so the axis is widened to the minimum of 20 and must still contain
    // both of them.
    const auto narrow = axisFor ({ 12.0 }, { 13.0 }, 5.0, 20.0, 0.0);
    EXPECT_EQ (narrow.high - narrow.low, 20.0);
    EXPECT_LE (narrow.low, 12.0);
    EXPECT_GE (narrow.high, 13.0);
}

TEST (LoudnessPlot, DrawsInputAndOutputAtTheirValues)
{
    auto input = constantTrace (-20.0, 16.0, 100);
    auto output = constantTrace (-12.0, 9.0, 100);
    // A gap in the output (silence) must leave its stretch undrawn.
    for (size_t i = 60; i < 80; ++i)
        output.shortTermLufs[i] = output.peakToLoudnessDb[i] = std::nan ("");

    const LoudnessPlotStyle style;
    const auto image = drawLoudnessPlot (input, output, "test", style);
    ASSERT_EQ (image.getWidth(), style.width);
    ASSERT_EQ (image.getHeight(), style.height);

    // Named copies rather than structured bindings: C++17 lambdas cannot capture those.
    const auto axes = plotAxes (input, output, style);
    const auto& loudness = axes.first;
    const auto& ratio = axes.second;
    // Maps a time to an image column. The 10 s is the length of the 100-point traces, so 3.3 s
    // lies 33 % across the panel and 7.0 s falls inside the gap from 6 to 8 s.
    auto columnAt = [&] (double seconds) {
        return juce::roundToInt (loudness.area.getX() + static_cast<float> (seconds / 10.0) * loudness.area.getWidth());
    };

    struct Expectation
    {
        const PlotAxis& axis;
        double value;
        juce::Colour colour;
    };
    for (const auto& e : { Expectation { loudness, -20.0, style.input }, Expectation { loudness, -12.0, style.output },
                           Expectation { ratio, 16.0, style.input }, Expectation { ratio, 9.0, style.output } })
    {
        const auto rows = rowsOfColour (image, columnAt (3.3), e.colour);
        ASSERT_FALSE (rows.empty()) << e.value;
        const auto expectedY = e.axis.yFor (e.value);
        // A drawn line is several pixels thick, and the same colour may occur elsewhere in the
        // column, so one matching row within 2 pixels is enough.
        const bool near =
            std::any_of (rows.begin(), rows.end(), [&] (int y) { return std::abs (y - expectedY) <= 2.0f; });
        EXPECT_TRUE (near) << "value " << e.value << " expected near row " << expectedY;
    }

    const auto inGap = rowsOfColour (image, columnAt (7.0), style.output);
    // Restricts the gap check to the two plot areas, so the output colour may still appear outside
    // them in this column.
    auto insidePanel = [&] (int y)
    {
        return (y >= loudness.area.getY() && y <= loudness.area.getBottom())
               || (y >= ratio.area.getY() && y <= ratio.area.getBottom());
    };
    EXPECT_TRUE (std::none_of (inGap.begin(), inGap.end(), insidePanel)) << "nothing drawn in the output's gap";
}
