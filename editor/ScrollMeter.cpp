#include "editor/ScrollMeter.h"

#include "editor/KestLookAndFeel.h"
#include "editor/ScaledImage.h"

#include <BinaryData.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace
{
struct TraceStyle
{
    float red, green, blue, width;
};

// Bands 0..7 of the mid channel run from magenta to red, their side channels are amber; the
// side-chain engine is cyan and the output engine yellow.
constexpr std::array<TraceStyle, ScrollMeter::numTraces> traceStyles { {
    { 1.0f, 0.0f, 1.0f, 4.0f },  { 1.0f, 0.0f, 0.86f, 3.8f }, { 1.0f, 0.0f, 0.72f, 3.5f }, { 1.0f, 0.0f, 0.57f, 3.2f },
    { 1.0f, 0.0f, 0.43f, 2.9f }, { 1.0f, 0.0f, 0.28f, 2.6f }, { 1.0f, 0.0f, 0.14f, 2.3f }, { 1.0f, 0.0f, 0.0f, 2.0f },
    { 1.0f, 0.8f, 0.0f, 2.0f },  { 1.0f, 0.8f, 0.0f, 1.86f }, { 1.0f, 0.8f, 0.0f, 1.72f }, { 1.0f, 0.8f, 0.0f, 1.57f },
    { 1.0f, 0.8f, 0.0f, 1.43f }, { 1.0f, 0.8f, 0.0f, 1.28f }, { 1.0f, 0.8f, 0.0f, 1.14f }, { 1.0f, 0.8f, 0.0f, 1.0f },
    { 0.0f, 1.0f, 1.0f, 3.0f },  { 0.2f, 0.8f, 0.8f, 2.0f },  { 1.0f, 1.0f, 0.0f, 5.0f },  { 0.8f, 0.8f, 0.2f, 3.0f },
} };

/** 1.3 raised to a delta: how much a rising or falling value widens or narrows its bar. */
float swell (float delta) { return std::exp2 (0.37851155f * delta); }

/** The strip as screen readers know it: a toggle button whose press is a click on the strip. */
class BypassAccessibilityHandler : public juce::AccessibilityHandler
{
public:
    explicit BypassAccessibilityHandler (ScrollMeter& m)
        : juce::AccessibilityHandler (
            m, juce::AccessibilityRole::toggleButton,
            juce::AccessibilityActions()
                .addAction (juce::AccessibilityActionType::press, [&m] { m.sendChangeMessage(); })
                .addAction (juce::AccessibilityActionType::toggle, [&m] { m.sendChangeMessage(); }))
        , meter (m)
    {
    }

    juce::AccessibleState getCurrentState() const override
    {
        const auto state = juce::AccessibilityHandler::getCurrentState().withCheckable();
        return meter.bypassed ? state.withChecked() : state;
    }

private:
    ScrollMeter& meter;
};
} // namespace

ScrollMeter::ScrollMeter()
    : overlay (
        juce::ImageFileFormat::loadFrom (BinaryData::meter460x115_png, (size_t) BinaryData::meter460x115_pngSize))
    , typeface (juce::Typeface::createSystemTypefaceFor (BinaryData::NotoSansMonoBold_ttf,
                                                         (size_t) BinaryData::NotoSansMonoBold_ttfSize))
{
    for (size_t i = 0; i < traces.size(); ++i)
    {
        const auto& style = traceStyles[i];
        traces[i].colour = juce::Colour::fromFloatRGBA (style.red, style.green, style.blue, 1.0f);
        traces[i].width = style.width;
    }

    setTitle ("Bypass");
    setWantsKeyboardFocus (true);
    // A click does not show the focus frame; Tab does.
    setMouseClickGrabsKeyboardFocus (false);
}

ScrollMeter::~ScrollMeter() = default;

//==============================================================================
void ScrollMeter::updateTrace (Trace& trace, float raw)
{
    const auto old = trace.positions[0];
    const auto smoothed = 0.95f * old + 0.05f * raw;
    const auto delta = juce::dsp::FastMathApproximations::tanh (smoothed - old);

    trace.positions[0] = smoothed;
    trace.deltas[0] = delta;
    for (size_t i = historyLength - 1; i > 0; --i)
    {
        trace.positions[i] = trace.positions[i - 1];
        trace.deltas[i] = trace.deltas[i - 1];
    }
}

void ScrollMeter::advanceRange (const std::array<Trace, numTraces>& traces, float& rangeMin, float& rangeMax)
{
    for (const auto& trace : traces)
    {
        if (trace.positions[0] < rangeMin)
            rangeMin = trace.positions[0];
        if (trace.positions[0] > rangeMax)
            rangeMax = trace.positions[0];
    }
    rangeMin += 0.0015f;
    rangeMax -= 0.0003f;
}

float ScrollMeter::positionToX (float value, float rangeMin, float rangeMax, float width)
{
    return (value - (rangeMin - 1.0f)) * width / ((rangeMax + 1.0f) - (rangeMin - 1.0f));
}

//==============================================================================
void ScrollMeter::mouseDown (const juce::MouseEvent&) { sendChangeMessage(); }

bool ScrollMeter::keyPressed (const juce::KeyPress& key)
{
    const auto toggles =
        key == juce::KeyPress (juce::KeyPress::spaceKey) || key == juce::KeyPress (juce::KeyPress::returnKey);
    if (!toggles)
        return false;
    markFocus();
    sendChangeMessage();
    return true;
}

void ScrollMeter::markFocus()
{
    if (!focusMarked)
    {
        focusMarked = true;
        repaint();
    }
}

void ScrollMeter::focusGained (FocusChangeType cause)
{
    focusMarked = cause == focusChangedByTabKey;
    repaint();
}

void ScrollMeter::focusLost (FocusChangeType)
{
    focusMarked = false;
    repaint();
}

void ScrollMeter::setBypassed (bool shouldBeBypassed)
{
    if (bypassed == shouldBeBypassed)
        return;
    bypassed = shouldBeBypassed;
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

std::unique_ptr<juce::AccessibilityHandler> ScrollMeter::createAccessibilityHandler()
{
    return std::make_unique<BypassAccessibilityHandler> (*this);
}

template <typename Visitor>
void ScrollMeter::forEachBar (float w, float h, Visitor&& visit) const
{
    const auto xOf = [this, w] (float value) { return positionToX (value, rangeMin, rangeMax, w); };

    // Glow: a faint wide band that spreads four times as far from the middle as the bar.
    for (int i = 0; i < numTraces; ++i)
    {
        if (i == hiddenTrace)
            continue;
        const auto& trace = traces[(size_t) i];
        const auto centre = (xOf (trace.positions[0]) - w / 2.0f) * 4.0f + w / 2.0f;
        const auto barWidth = trace.width * 4.0f * widthScale;
        visit (trace.colour.withAlpha (0.05f), juce::Rectangle<float> (centre - barWidth / 2.0f, 0.0f, barWidth, h));
    }

    // Body: the newest value, widened by its delta.
    for (int i = 0; i < numTraces; ++i)
    {
        if (i == hiddenTrace)
            continue;
        const auto& trace = traces[(size_t) i];
        const auto centre = xOf (trace.positions[0]);
        const auto barWidth = widthScale * trace.width * swell (trace.deltas[0]) + 2.0f;
        visit (trace.colour.withAlpha (0.3f),
               juce::Rectangle<float> (centre - barWidth / 2.0f, 1.0f, barWidth, h - 2.0f));
    }

    // Trail, oldest first, fading with the fifth power of its age.
    for (int k = historyLength - 1; k >= 0; --k)
    {
        const auto level = (float) k * -0.16666667f + 1.0f;
        const auto alpha = (level * level) * (level * level) * level;
        for (int i = 0; i < numTraces; ++i)
        {
            if (i == hiddenTrace)
                continue;
            const auto& trace = traces[(size_t) i];
            const auto centre = xOf (trace.positions[(size_t) k]);
            const auto barWidth = widthScale * trace.width * swell (trace.deltas[(size_t) k]);
            visit (trace.colour.withAlpha (alpha),
                   juce::Rectangle<float> (centre - barWidth / 2.0f, 1.0f, barWidth, h - 2.0f));
        }
    }
}

void ScrollMeter::paintBars (juce::Graphics& g, float w, float h) const
{
    forEachBar (w, h,
                [&g] (juce::Colour colour, juce::Rectangle<float> bar)
                {
                    // The oldest trail is fully transparent: filling it would change no pixel.
                    if (colour.getAlpha() == 0)
                        return;
                    g.setColour (colour);
                    g.fillRect (bar);
                });
}

juce::RectangleList<int> ScrollMeter::barColumns (float w, float h) const
{
    // Every pixel a bar's edges can reach, and one more each side; close neighbours are merged.
    constexpr auto fillsPerTrace = (size_t) historyLength + 2; // glow, body and trail
    std::array<juce::Range<float>, (size_t) numTraces * fillsPerTrace> spans;
    size_t count = 0;
    forEachBar (w, h,
                [&] (juce::Colour, juce::Rectangle<float> bar)
                {
                    // A value that is not finite takes the whole strip.
                    if (!std::isfinite (bar.getX()) || !std::isfinite (bar.getRight()))
                        spans[count++] = { 0.0f, w };
                    else
                        spans[count++] = { juce::jlimit (0.0f, w, std::floor (bar.getX()) - 1.0f),
                                           juce::jlimit (0.0f, w, std::ceil (bar.getRight()) + 1.0f) };
                });

    std::sort (spans.begin(), spans.begin() + (std::ptrdiff_t) count,
               [] (auto a, auto b) { return a.getStart() < b.getStart(); });
    juce::RectangleList<int> columns;
    const auto height = (int) h;
    auto current = juce::Range<float>();
    for (size_t i = 0; i < count; ++i)
    {
        if (spans[i].isEmpty())
            continue;
        if (!current.isEmpty() && spans[i].getStart() <= current.getEnd() + 4.0f)
        {
            current = current.getUnionWith (spans[i]);
            continue;
        }
        if (!current.isEmpty())
            columns.addWithoutMerging ({ (int) current.getStart(), 0, (int) (current.getLength()), height });
        current = spans[i];
    }
    if (!current.isEmpty())
        columns.addWithoutMerging ({ (int) current.getStart(), 0, (int) (current.getLength()), height });
    return columns;
}

void ScrollMeter::resized() { layers = {}; }

void ScrollMeter::setBackdrop (std::function<void (juce::Graphics&)> painter)
{
    backdrop = std::move (painter);
    setOpaque (backdrop != nullptr);
    layers = {};
    repaint();
}

const ScrollMeter::Layers& ScrollMeter::layersAt (float scale)
{
    if (morvane::isSameScale (layers.scale, scale) && layers.glass.isValid())
        return layers;

    // Each layer is drawn at the strip's own origin, as a paint of the strip alone draws it.
    const auto W = getWidth();
    const auto H = getHeight();
    const auto w = (float) W;
    const auto h = (float) H;
    // The opaque layers are RGB: drawing those is a copy, not a blend.
    const auto image = [&] (juce::Image::PixelFormat format = juce::Image::ARGB)
    { return morvane::makeScaledImage (W, H, scale, format); };
    const auto draw = [scale] (juce::Image& target, auto&& painter)
    { morvane::paintScaledImage (target, scale, painter); };

    layers = {};
    layers.scale = scale;
    layers.glass = image();
    draw (layers.glass,
          [&] (juce::Graphics& g)
          {
              g.setColour (juce::Colours::white);
              g.drawImage (overlay, 0, 0, W, H, 0, 0, overlay.getWidth(), (int) ((float) overlay.getHeight() * 0.5f),
                           false);
          });

    auto highlight = image();
    draw (highlight,
          [&] (juce::Graphics& g)
          {
              const juce::ColourGradient gradient (juce::Colours::white.withAlpha (0.2f), w, 0.0f,
                                                   juce::Colours::white.withAlpha (0.0f), w - h / 2.0f, h / 2.0f,
                                                   false);
              g.setGradientFill (gradient);
              g.fillRect (W - H, 1, H - 2, H - 2);
          });
    // At 100 % only the square is kept; at other scales its edges do not fall on whole pixels, and
    // the layer is kept whole so that it lies where a paint of the strip puts it.
    if (scale == 1.0f)
    {
        layers.highlight = highlight.getClippedImage ({ W - H, 1, H - 2, H - 2 });
        layers.highlightAt = { W - H, 1 };
    }
    else
    {
        layers.highlight = highlight;
    }

    if (backdrop != nullptr)
    {
        layers.under = image (juce::Image::RGB);
        draw (layers.under,
              [&] (juce::Graphics& g)
              {
                  {
                      const juce::Graphics::ScopedSaveState state (g);
                      backdrop (g);
                  }
                  g.setColour (juce::Colour::fromFloatRGBA (0.0f, 0.0f, 0.0f, 0.9f));
                  g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, w, h));
              });
        layers.still = image (juce::Image::RGB);
        draw (layers.still,
              [&] (juce::Graphics& g)
              {
                  drawLayer (g, layers.under, {}, getLocalBounds());
                  paintOverlay (g, layers, getLocalBounds());
              });
    }
    return layers;
}

void ScrollMeter::drawLayer (juce::Graphics& g, const juce::Image& layer, juce::Point<int> at,
                             juce::Rectangle<int> area) const
{
    const auto scale = layers.scale;
    g.setOpacity (1.0f);
    if (scale != 1.0f)
    {
        const auto placed = (layer.getBounds().toFloat() / scale + at.toFloat()).getSmallestIntegerContainer();
        const juce::Graphics::ScopedSaveState state (g);
        if (area.contains (placed) || g.reduceClipRegion (area))
            morvane::drawScaledImage (g, layer, scale, at.x, at.y);
        return;
    }

    // Only the part inside the area, as an image of exactly that size: the renderer then copies it
    // without building a clip of its own, which costs more than the copy.
    const auto placed = layer.getBounds() + at;
    const auto part = area.getIntersection (placed);
    if (part == placed)
        g.drawImageAt (layer, at.x, at.y);
    else if (!part.isEmpty())
        g.drawImageAt (layer.getClippedImage (part - at), part.getX(), part.getY());
}

void ScrollMeter::paintOverlay (juce::Graphics& g, const Layers& layered, juce::Rectangle<int> area) const
{
    const auto W = getWidth();
    const auto H = getHeight();

    // Glass over everything: the top half of the overlay, stretched; then the highlight.
    drawLayer (g, layered.glass, {}, area);
    drawLayer (g, layered.highlight, layered.highlightAt, area);

    g.setColour (juce::Colour::fromFloatRGBA (0.5f, 0.5f, 0.5f, 1.0f));
    g.fillRect (juce::Rectangle<int> (0, 0, 1, H).getIntersection (area));
    g.setColour (juce::Colour::fromFloatRGBA (0.4f, 0.4f, 0.4f, 1.0f));
    g.fillRect (juce::Rectangle<int> (W - 1, 0, 1, H).getIntersection (area));
}

void ScrollMeter::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    const auto w = (float) bounds.getWidth();
    const auto h = (float) bounds.getHeight();
    const auto W = bounds.getWidth();
    const auto H = bounds.getHeight();
    const auto& layered = layersAt (g.getInternalContext().getPhysicalPixelScaleFactor());

    if (backdrop == nullptr)
    {
        g.setColour (juce::Colour::fromFloatRGBA (0.0f, 0.0f, 0.0f, 0.9f));
        g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, w, h));
    }

    advanceRange (traces, rangeMin, rangeMax);

    if (bypassed)
    {
        if (backdrop != nullptr)
            drawLayer (g, layered.under, {}, bounds);
        g.setColour (juce::Colour::fromFloatRGBA (0.15f, 0.15f, 0.15f, 0.75f));
        g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, w, h));
        g.setFont (juce::Font (typeface).withHeight (20.0f));
        g.setColour (juce::Colour::fromFloatRGBA (0.2f, 1.0f, 1.0f, 0.3f));
        g.drawFittedText ("BYPASSED", 0, 0, W, H, juce::Justification::centred, 1, 0.0f);
        paintOverlay (g, layered, bounds);
    }
    else if (backdrop == nullptr)
    {
        paintBars (g, w, h);
        paintOverlay (g, layered, bounds);
    }
    else if (layered.scale == 1.0f)
    {
        // What does not move is copied from its kept image in the gaps between the bars' columns
        // (full-height strips, sorted and apart); only the columns are drawn layer by layer.
        const auto columns = barColumns (w, h);
        auto gapStart = 0;
        for (const auto& column : columns)
        {
            drawLayer (g, layered.still, {}, { gapStart, 0, column.getX() - gapStart, H });
            drawLayer (g, layered.under, {}, column);
            gapStart = column.getRight();
        }
        drawLayer (g, layered.still, {}, { gapStart, 0, W - gapStart, H });
        // The bars lie inside their columns: they need no clipping of their own.
        paintBars (g, w, h);
        for (const auto& column : columns)
            paintOverlay (g, layered, column);
    }
    else
    {
        // At another pixel scale the same, through clip regions (a part of a layer does not map
        // onto whole pixels).
        const auto columns = barColumns (w, h);
        {
            const juce::Graphics::ScopedSaveState state (g);
            for (const auto& column : columns)
                g.excludeClipRegion (column);
            drawLayer (g, layered.still, {}, bounds);
        }
        const auto inColumns = [&] (auto&& paintLayers)
        {
            const juce::Graphics::ScopedSaveState state (g);
            if (g.reduceClipRegion (columns))
                paintLayers();
        };
        inColumns ([&] { drawLayer (g, layered.under, {}, bounds); });
        paintBars (g, w, h);
        inColumns ([&] { paintOverlay (g, layered, bounds); });
    }

    huePhase += 0.003f;
    if (huePhase > 1.0f)
        huePhase = 0.0f;

    const juce::ColourGradient topLine (juce::Colour (huePhase, 0.2f, 0.5f, 0.7f), 0.0f, 0.0f,
                                        juce::Colour (huePhase, 0.2f, 0.5f, 0.0f), w, 0.0f, false);
    g.setGradientFill (topLine);
    g.fillRect (2, 1, W - 4, 1);

    const juce::ColourGradient bottomLine (juce::Colour (huePhase, 0.2f, 0.5f, 0.0f), 0.0f, 0.0f,
                                           juce::Colour (huePhase, 0.2f, 0.5f, 0.4f), w, 0.0f, false);
    g.setGradientFill (bottomLine);
    g.fillRect (2, H - 2, W - 4, 1);

    if (showsFocus())
    {
        g.setColour (KestLookAndFeel::focusColour());
        g.drawRect (bounds, 1);
    }
}
