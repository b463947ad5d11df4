/*
 * Draws two stacked panels over a shared time scale, short-term loudness above and the
 * peak-to-loudness ratio below, each with one line for the input and one for the output.
 * plotAxes() first settles the value ranges and rectangles; grids, curves, title and legend are
 * then painted in that order. A PlotAxis carries both range and rectangle, so grid lines and
 * curves go through the same yFor() and stay aligned.
 */
#include "tools/render/LoudnessPlot.h"

#include <cmath>

namespace morvane::render
{
namespace
{
// The margins hold text: value labels on the left, title and legend at the top. The gap must fit
// the upper panel's time labels, which end 20 pixels below it, and the lower panel's name, which
// starts 24 above it.
constexpr float marginLeft = 70.0f, marginRight = 24.0f, marginTop = 56.0f, marginBottom = 44.0f, panelGap = 56.0f;

// At a height of 720 each panel is (720 - 56 - 44 - 56) / 2 = 282 high, so they span 56 to 338 and
// 394 to 676.
juce::Rectangle<float> panelArea (const LoudnessPlotStyle& style, int index)
{
    const auto plotHeight = (static_cast<float> (style.height) - marginTop - marginBottom - panelGap) / 2.0f;
    const auto top = marginTop + static_cast<float> (index) * (plotHeight + panelGap);
    return { marginLeft, top, static_cast<float> (style.width) - marginLeft - marginRight, plotHeight };
}

// The longer trace sets the scale, so neither runs past the right edge.
double traceSeconds (const LoudnessTrace& a, const LoudnessTrace& b)
{
    return std::max (a.hopSeconds * static_cast<double> (a.shortTermLufs.size()),
                     b.hopSeconds * static_cast<double> (b.shortTermLufs.size()));
}

// Takes the smallest step that gives at most 12 intervals: for 200 s, 15 would give 13.3, so the
// answer is 30. Beyond 7200 s it is 1200.
double niceTimeStep (double seconds)
{
    for (const double step : { 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0 })
        if (seconds / step <= 12.0)
            return step;
    return 1200.0;
}

void drawSeries (juce::Graphics& g, const std::vector<double>& values, double hopSeconds, double totalSeconds,
                 const PlotAxis& axis, juce::Colour colour)
{
    juce::Path path;
    bool penDown = false;
    for (size_t i = 0; i < values.size(); ++i)
    {
        const auto value = values[i];
        // Points without a value lift the pen, so the next finite one starts a new sub-path and
        // the gap stays open. The start of each trace, before a whole window has been seen, is
        // such a gap.
        if (!std::isfinite (value))
        {
            penDown = false;
            continue;
        }
        // A point describes the audio up to the end of its hop, hence i + 1: with 0.1 s hops,
        // index 29 lies at 3.0 s.
        const auto t = hopSeconds * static_cast<double> (i + 1);
        const auto x = axis.area.getX() + static_cast<float> (t / totalSeconds) * axis.area.getWidth();
        // Values outside the axis run along its edge: -80 on an axis that starts at -70 is drawn
        // at the bottom.
        const auto y = axis.yFor (juce::jlimit (axis.low, axis.high, value));
        if (penDown)
            path.lineTo (x, y);
        else
            path.startNewSubPath (x, y);
        penDown = true;
    }
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void drawPanel (juce::Graphics& g, const PlotAxis& axis, double valueStep, const juce::String& name,
                const juce::String& unit, double totalSeconds, const LoudnessPlotStyle& style)
{
    const auto area = axis.area;
    g.setColour (style.grid);
    g.drawRect (area, 1.0f);
    g.setFont (13.0f);
    // The small allowance keeps the top line when repeated addition lands just above axis.high.
    // Labels are rounded to whole numbers, so the step should be whole too.
    for (double v = axis.low; v <= axis.high + 1.0e-9; v += valueStep)
    {
        const auto y = axis.yFor (v);
        g.setColour (style.grid);
        g.drawHorizontalLine (juce::roundToInt (y), area.getX(), area.getRight());
        g.setColour (style.text);
        g.drawText (juce::String (juce::roundToInt (v)),
                    juce::Rectangle<float> (0.0f, y - 8.0f, area.getX() - 8.0f, 16.0f),
                    juce::Justification::centredRight);
    }

    const auto timeStep = niceTimeStep (totalSeconds);
    // Divides by totalSeconds, which the caller keeps at 1 or more. The last line need not meet
    // the right edge: 65 s gets lines at 0, 10 and so on up to 60.
    for (double t = 0.0; t <= totalSeconds + 1.0e-9; t += timeStep)
    {
        const auto x = area.getX() + static_cast<float> (t / totalSeconds) * area.getWidth();
        g.setColour (style.grid);
        g.drawVerticalLine (juce::roundToInt (x), area.getY(), area.getBottom());
        g.setColour (style.text);
        g.drawText (juce::String (juce::roundToInt (t)) + " s",
                    juce::Rectangle<float> (x - 30.0f, area.getBottom() + 4.0f, 60.0f, 16.0f),
                    juce::Justification::centred);
    }

    g.setColour (style.text);
    g.setFont (15.0f);
    g.drawText (name + " (" + unit + ")",
                juce::Rectangle<float> (area.getX(), area.getY() - 24.0f, area.getWidth(), 20.0f),
                juce::Justification::centredLeft);
}
} // namespace

float PlotAxis::yFor (double value) const
{
    // On an axis from -40 to -20, the value -25 gives 0.75, three quarters of the way up; the
    // subtraction is there because y grows downwards. Needs high to differ from low.
    const auto proportion = (value - low) / (high - low);
    return area.getBottom() - static_cast<float> (proportion) * area.getHeight();
}

PlotAxis axisFor (const std::vector<double>& a, const std::vector<double>& b, double step, double minimumSpan,
                  double lowestShown)
{
    // Starting from opposite infinities lets the first finite value set both ends, and leaves
    // lowest infinite if there is none.
    double lowest = std::numeric_limits<double>::infinity(), highest = -lowest;
    for (const auto* values : { &a, &b })
        for (const auto value : *values)
            if (std::isfinite (value))
            {
                // Only the low end is held at lowestShown, so a fade down to -90 does not stretch
                // a loudness axis whose limit is -70.
                lowest = std::min (lowest, std::max (value, lowestShown));
                highest = std::max (highest, value);
            }

    PlotAxis axis;
    // Happens when neither trace has a finite value, as with audio shorter than the 3-second
    // window; the loudness axis then runs from -70 to -50.
    if (!std::isfinite (lowest))
    {
        axis.low = lowestShown;
        axis.high = lowestShown + minimumSpan;
        return axis;
    }
    // Both ends move outwards to whole steps: with a step of 5, values from -23.4 to -14.2 give
    // -25 to -10.
    axis.low = std::floor (lowest / step) * step;
    axis.high = std::ceil (highest / step) * step;
    if (axis.high - axis.low < minimumSpan)
    {
        // That range of 15 lacks one step to reach a span of 20. Half the missing steps, rounded
        // down, go below and the rest above, so the axis becomes -25 to -5. The small subtraction
        // stops a rounding error from adding another step.
        const auto missingSteps = std::ceil ((minimumSpan - (axis.high - axis.low)) / step - 1.0e-9);
        const auto below = std::floor (missingSteps / 2.0);
        axis.low -= below * step;
        axis.high += (missingSteps - below) * step;
    }
    return axis;
}

std::pair<PlotAxis, PlotAxis> plotAxes (const LoudnessTrace& input, const LoudnessTrace& output,
                                        const LoudnessPlotStyle& style)
{
    // The step of 5 matches the valueStep given to drawPanel(), which puts grid lines on both ends
    // of each axis.
    auto loudness = axisFor (input.shortTermLufs, output.shortTermLufs, 5.0, 20.0, -70.0);
    auto ratio = axisFor (input.peakToLoudnessDb, output.peakToLoudnessDb, 5.0, 20.0, 0.0);
    loudness.area = panelArea (style, 0);
    ratio.area = panelArea (style, 1);
    return { loudness, ratio };
}

juce::Image drawLoudnessPlot (const LoudnessTrace& input, const LoudnessTrace& output, const juce::String& title,
                              const LoudnessPlotStyle& style)
{
    juce::Image image (juce::Image::RGB, style.width, style.height, true);
    juce::Graphics g (image);
    g.fillAll (style.background);

    const auto [loudnessAxis, ratioAxis] = plotAxes (input, output, style);
    // The minimum of 1 second keeps the divisions by totalSeconds valid when both traces are
    // empty.
    const auto totalSeconds = std::max (traceSeconds (input, output), 1.0);

    drawPanel (g, loudnessAxis, 5.0, "Short-term loudness", "LUFS", totalSeconds, style);
    drawPanel (g, ratioAxis, 5.0, "Peak to short-term loudness ratio", "dB", totalSeconds, style);

    // Curves come after the panels so the grid lies beneath them, and output after input so that
    // it stays visible where the two coincide.
    drawSeries (g, input.shortTermLufs, input.hopSeconds, totalSeconds, loudnessAxis, style.input);
    drawSeries (g, output.shortTermLufs, output.hopSeconds, totalSeconds, loudnessAxis, style.output);
    drawSeries (g, input.peakToLoudnessDb, input.hopSeconds, totalSeconds, ratioAxis, style.input);
    drawSeries (g, output.peakToLoudnessDb, output.hopSeconds, totalSeconds, ratioAxis, style.output);

    g.setColour (style.text);
    g.setFont (18.0f);
    // At a width of 1200 the title's box ends at 870, clear of the legend, which starts at 956.
    g.drawText (title, juce::Rectangle<float> (marginLeft, 8.0f, static_cast<float> (style.width) - 400.0f, 24.0f),
                juce::Justification::centredLeft);

    // Legend, top right.
    const auto legendRight = static_cast<float> (style.width) - marginRight;
    g.setFont (14.0f);
    // Two entries of 110 pixels each fill the 220. An entry is a 24-pixel swatch, a gap of 6 and a
    // 70-pixel label, leaving 10 before the next.
    float x = legendRight - 220.0f;
    for (const auto& [label, colour] : { std::pair<juce::String, juce::Colour> { "input", style.input },
                                         std::pair<juce::String, juce::Colour> { "output", style.output } })
    {
        g.setColour (colour);
        g.fillRect (x, 18.0f, 24.0f, 4.0f);
        g.setColour (style.text);
        g.drawText (label, juce::Rectangle<float> (x + 30.0f, 10.0f, 70.0f, 20.0f), juce::Justification::centredLeft);
        x += 110.0f;
    }
    return image;
}
} // namespace morvane::render
