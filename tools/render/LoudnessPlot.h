#pragma once

#include "tools/render/LoudnessAnalyser.h"

#include <juce_graphics/juce_graphics.h>

namespace morvane::render
{
/** A value axis: the range shown, mapped onto a vertical pixel span (top is the high end). */
struct PlotAxis
{
    double low = 0.0, high = 1.0;
    juce::Rectangle<float> area;

    float yFor (double value) const;
};

/** Layout and colours of the loudness picture. */
struct LoudnessPlotStyle
{
    int width = 1200, height = 720;
    juce::Colour background { 0xff16181d };
    juce::Colour grid { 0xff30343c };
    juce::Colour text { 0xffd0d4da };
    juce::Colour input { 0xff8fa3b8 };
    juce::Colour output { 0xffff9a2e };
};

/** Picks a range in whole steps that holds every finite value, at least minimumSpan wide. */
PlotAxis axisFor (const std::vector<double>& a, const std::vector<double>& b, double step, double minimumSpan,
                  double lowestShown);

/** The two value axes as the picture lays them out: short-term loudness on top, PLR below. */
std::pair<PlotAxis, PlotAxis> plotAxes (const LoudnessTrace& input, const LoudnessTrace& output,
                                        const LoudnessPlotStyle& style);

/** Draws short-term loudness and peak-to-loudness ratio over time, input against output. */
juce::Image drawLoudnessPlot (const LoudnessTrace& input, const LoudnessTrace& output, const juce::String& title,
                              const LoudnessPlotStyle& style = {});
} // namespace morvane::render
