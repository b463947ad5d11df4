// Draws Morvane's artwork: the editor face, the release-knob filmstrip, the meter glass and the
// two button images. The output depends on nothing but this code and the two committed fonts, so
// running it again writes the same files.
//
//   morvane_artwork <resources folder>
//
// The fonts are read from the folder and the five images are (re)written into it.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cmath>
#include <functional>
#include <iostream>
#include <vector>

namespace
{
using juce::Colour;
using juce::Image;
using juce::Path;
using juce::Point;
using juce::Rectangle;

constexpr float pi = juce::MathConstants<float>::pi;

//==============================================================================
// Small drawing helpers

struct Fonts
{
    // Handles are null when a font could not be loaded. main stops in that case, so the painting
    // functions use them without checking.
    juce::Typeface::Ptr sans, mono;
};

// The height is in image pixels, so on the face, at two pixels per point, 18 means nine editor
// points. The extra kerning is a proportion of the font height.
juce::Font fontOf (const juce::Typeface::Ptr& typeface, float height, float extraKerning = 0.0f)
{
    return juce::Font (typeface).withHeight (height).withExtraKerningFactor (extraKerning);
}

/** Deterministic value noise in -1..1, independent of the order of the calls. */
float hashNoise (int x, int y, juce::uint32 seed)
{
    // The arithmetic is unsigned on purpose: it wraps modulo 2^32, which is well defined, where
    // signed overflow would not be. A different seed gives an unrelated pattern at the same
    // coordinates.
    auto h =
        static_cast<juce::uint32> (x) * 374761393u + static_cast<juce::uint32> (y) * 668265263u + seed * 2246822519u;
    // The shifts fold the high bits into the low ones, because the return line keeps only the low
    // 24.
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    // Twenty-four bits fit a float exactly. 0 maps to -1 and 0xffffff, about twice the divisor,
    // maps to about 1.
    return static_cast<float> (h & 0xffffffu) / static_cast<float> (0x7fffff) - 1.0f;
}

// Eases from 0 at edge0 to 1 at edge1 with a flat slope at both ends; a quarter of the way gives
// 0.0625 * 2.5 = 0.156. The edges must differ, since their distance is the divisor.
float smoothStep (float edge0, float edge1, float x)
{
    const auto t = juce::jlimit (0.0f, 1.0f, (x - edge0) / (edge1 - edge0));
    return t * t * (3.0f - 2.0f * t);
}

/** Three box passes along x and y: close to a gaussian blur of the given radius. */
void blurMask (std::vector<float>& mask, int width, int height, int radius)
{
    // A radius below one leaves the mask as it is.
    if (radius < 1)
        return;

    // Each line is copied here before it is overwritten, since the blur works in place and still
    // needs the old values. It is sized for the longer side so that rows and columns can share it.
    std::vector<float> line (static_cast<size_t> (juce::jmax (width, height)));
    // Blurs a set of parallel lines: count samples lie stride apart within a line, and
    // neighbouring lines start lineStride apart. The same code thus walks rows (stride 1) and
    // columns (stride equal to the width).
    const auto pass = [&] (int count, int stride, int lines, int lineStride)
    {
        for (int l = 0; l < lines; ++l)
        {
            auto* data = mask.data() + l * lineStride;
            for (int i = 0; i < count; ++i)
                line[(size_t) i] = data[i * stride];

            // The first window is centred on sample 0. Indices beyond the ends are clamped and
            // repeat the border value, so an evenly filled mask stays even right up to its edges.
            float sum = 0.0f;
            for (int i = -radius; i <= radius; ++i)
                sum += line[(size_t) juce::jlimit (0, count - 1, i)];

            for (int i = 0; i < count; ++i)
            {
                data[i * stride] = sum / static_cast<float> (2 * radius + 1);
                // The window slides by one sample, so the cost does not grow with the radius. With
                // radius 3 the window at i = 10 holds samples 7 to 13; for i = 11, sample 14 comes
                // in and 7 drops out.
                sum += line[(size_t) juce::jlimit (0, count - 1, i + radius + 1)]
                       - line[(size_t) juce::jlimit (0, count - 1, i - radius)];
            }
        }
    };

    // Three passes reach three times the radius: a radius of 5 spreads an edge over 15 pixels to
    // either side.
    for (int repeat = 0; repeat < 3; ++repeat)
    {
        pass (width, 1, height, width);
        pass (height, width, width, 1);
    }
}

/** Renders a path's coverage into a float mask of the image size. */
std::vector<float> coverageOf (const Path& path, int width, int height)
{
    // The image starts cleared and has one byte per pixel, so filling in opaque white leaves the
    // antialiased coverage itself as the pixel value. Whatever lies outside the image is clipped.
    Image image (Image::SingleChannel, width, height, true);
    {
        // The context is closed before the pixels are read below, so that its drawing has reached
        // the image by then.
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.fillPath (path);
    }

    std::vector<float> mask ((size_t) (width * height));
    const Image::BitmapData data (image, Image::BitmapData::readOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            mask[(size_t) (y * width + x)] = static_cast<float> (*data.getPixelPointer (x, y)) / 255.0f;
    return mask;
}

/** Blends a colour into an image through a mask (0..1 per pixel). */
void paintThroughMask (Image& image, const std::vector<float>& mask, Colour colour)
{
    // The mask must hold one value per image pixel, row by row with the same width; coverageOf
    // produces that layout.
    const auto width = image.getWidth();
    Image::BitmapData data (image, Image::BitmapData::readWrite);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < width; ++x)
        {
            // The colour's own alpha scales the mask: a shadow of alpha 0.8 at a mask value of 0.5
            // is blended with 0.4.
            const auto amount = mask[(size_t) (y * width + x)] * colour.getFloatAlpha();
            if (amount <= 0.0f)
                continue;
            const auto under = data.getPixelColour (x, y);
            // withAlpha replaces the colour's alpha, which is already part of the amount, so it is
            // not counted twice. The cap keeps a mask value slightly above one from leaving the
            // valid range.
            data.setPixelColour (x, y, under.overlaidWith (colour.withAlpha (juce::jmin (1.0f, amount))));
        }
}

/** A soft shadow cast by a shape (outside it) or into a recess (inside it). */
void drawShadow (Image& image, const Path& shape, Colour colour, int blurRadius, Point<float> offset, bool inside)
{
    const auto width = image.getWidth();
    const auto height = image.getHeight();

    // The caster is the shape that blocks the light. Its blurred, shifted coverage becomes the
    // shadow.
    Path caster;
    if (inside)
    {
        // For a recess, the surrounding plate casts the shadow: a large rectangle with the shape
        // cut out of it. Points in the shape lie within both outlines, which the even-odd rule
        // counts as a hole. The 200-pixel margin keeps the rectangle's outer edge away from the
        // image after the offset.
        caster.addRectangle (image.getBounds().toFloat().expanded (200.0f));
        caster.addPath (shape);
        caster.setUsingNonZeroWinding (false);
    }
    else
    {
        caster = shape;
    }
    // Moving the caster down also moves the hole down, so with an offset of 3 the plate covers a
    // strip along the recess's upper edge, and the shadow falls there.
    caster.applyTransform (juce::AffineTransform::translation (offset));

    auto mask = coverageOf (caster, width, height);
    blurMask (mask, width, height, blurRadius);

    // A cast shadow is hidden under the shape itself; a recess shadow stays inside it.
    const auto shapeMask = coverageOf (shape, width, height);
    // Partly covered edge pixels share the shadow in proportion: at a shape coverage of 0.25, an
    // outer shadow keeps 0.75 of its strength and an inner one 0.25.
    for (size_t i = 0; i < mask.size(); ++i)
        mask[i] *= inside ? shapeMask[i] : 1.0f - shapeMask[i];

    paintThroughMask (image, mask, colour);
}

/** Draws a single line of text whose glyphs get a fill, with an optional one-pixel emboss. */
void drawCaption (juce::Graphics& g, const juce::String& text, const juce::Font& font, Rectangle<float> area,
                  juce::Justification justification, Colour colour, float embossAlpha = 0.5f)
{
    // The emboss copies go down first so that the coloured text ends up on top. The default
    // strength gives black at 0.5 one pixel above and white at 0.06 one pixel below; a strength of
    // 0 draws the plain text alone.
    g.setFont (font);
    if (embossAlpha > 0.0f)
    {
        // Silk-screened print on dark metal: a faint shadow above, a faint light below.
        g.setColour (juce::Colours::black.withAlpha (embossAlpha));
        g.drawText (text, area.translated (0.0f, -1.0f), justification, false);
        g.setColour (juce::Colours::white.withAlpha (embossAlpha * 0.12f));
        g.drawText (text, area.translated (0.0f, 1.0f), justification, false);
    }
    g.setColour (colour);
    g.drawText (text, area, justification, false);
}

bool writeImage (const Image& image, const juce::File& file, juce::ImageFileFormat& format)
{
    // A FileOutputStream on an existing file starts at its end, so without the deletion the new
    // image would be appended to the old one.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    // The order matters: encoding is tried only once the stream has opened. Failures are reported
    // and returned, not thrown, so that main can go on with the next image.
    if (!stream.openedOk() || !format.writeImageToStream (image, stream))
    {
        std::cerr << "could not write " << file.getFullPathName() << "\n";
        return false;
    }
    stream.flush();
    // The file started empty, so the stream position is its size in bytes.
    std::cout << file.getFileName() << ": " << image.getWidth() << " x " << image.getHeight() << ", "
              << stream.getPosition() << " bytes\n";
    return true;
}

//==============================================================================
// Editor face: 1000 x 682 pixels, twice the editor's 500 x 341 points.

constexpr float faceScale = 2.0f;

// Turns editor points into face pixels: (17, 26, 50, 16) becomes (34, 52, 100, 32). Font heights,
// line widths and shadow offsets are not converted and are given in pixels directly.
Rectangle<float> editorRect (float x, float y, float w, float h)
{
    return { x * faceScale, y * faceScale, w * faceScale, h * faceScale };
}

// Takes the path by value, so the caller's copy stays in editor points and can be scaled again for
// a later step.
Path scaled (Path path)
{
    path.applyTransform (juce::AffineTransform::scale (faceScale));
    return path;
}

const Colour captionColour { 0xffb4bac3 };
const Colour legendColour { 0xff767e89 };

// The trace colours of the meter, so that the face's band legend matches the bars.
const std::array<Colour, 8> bandColours { Colour (0xffff00ff), Colour (0xffff00db), Colour (0xffff00b8),
                                          Colour (0xffff0091), Colour (0xffff006e), Colour (0xffff0047),
                                          Colour (0xffff0024), Colour (0xffff0000) };

/** Anodised graphite with a fine horizontal brush and a soft light from the upper left. */
void paintPanel (Image& face)
{
    const auto width = face.getWidth();
    const auto height = face.getHeight();

    // Brush streaks: per-row noise smeared along x.
    std::vector<float> streaks ((size_t) (width * height));
    // The raw noise of one row is kept apart from its average, since the sliding sum still needs
    // the unsmoothed values.
    std::vector<float> row ((size_t) width);
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
            row[(size_t) x] = hashNoise (x, y, 11u);
        // Averages 61 neighbours along x only, so a row has no link to the rows above and below,
        // and the noise turns into horizontal streaks. The sliding sum works as in blurMask.
        const int radius = 30;
        float sum = 0.0f;
        for (int i = -radius; i <= radius; ++i)
            sum += row[(size_t) juce::jlimit (0, width - 1, i)];
        for (int x = 0; x < width; ++x)
        {
            streaks[(size_t) (y * width + x)] = sum / (2.0f * radius + 1.0f);
            sum += row[(size_t) juce::jlimit (0, width - 1, x + radius + 1)]
                   - row[(size_t) juce::jlimit (0, width - 1, x - radius)];
        }
    }

    // The whole image is overwritten without reading what was there, so the panel has to be
    // painted before anything else on the face.
    Image::BitmapData data (face, Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
    {
        // Dividing by the size less one makes v run from exactly 0 in the top row to exactly 1 in
        // the bottom row, which takes the base level below from 0.168 to 0.106.
        const auto v = static_cast<float> (y) / static_cast<float> (height - 1);
        for (int x = 0; x < width; ++x)
        {
            const auto u = static_cast<float> (x) / static_cast<float> (width - 1);

            // Base: cool graphite, lighter at the top.
            auto level = 0.168f - 0.062f * v;

            // Light from the upper left, falling off smoothly.
            const auto dx = (u - 0.28f) * 1.5f;
            // The centre of the light lies at u = 0.28 and v = -0.15, just above the top edge, so
            // the glow only fades on its way down. It adds at most 0.035.
            const auto dy = (v + 0.15f);
            level += 0.035f * std::exp (-(dx * dx + dy * dy) * 2.2f);

            // Vignette toward the edges.
            const auto ex = (u - 0.5f) * 2.0f;
            const auto ey = (v - 0.5f) * 2.0f;
            // In a corner the weighted sum is 1 and the level drops by the full 16 percent; in the
            // middle of the left edge it is 0.6, which gives a drop of about 7 percent.
            level *= 1.0f - 0.16f * std::pow (ex * ex * 0.6f + ey * ey * 0.4f, 1.5f);

            // Brushed grain.
            level += 0.018f * streaks[(size_t) (y * width + x)] + 0.0045f * hashNoise (x, y, 23u);

            // One level drives all three channels. Slightly less red and more blue give the cool
            // tint.
            const auto r = juce::jlimit (0.0f, 1.0f, level * 0.96f);
            const auto g = juce::jlimit (0.0f, 1.0f, level * 1.00f);
            const auto b = juce::jlimit (0.0f, 1.0f, level * 1.09f);
            data.setPixelColour (x, y, Colour::fromFloatRGBA (r, g, b, 1.0f));
        }
    }
}

/** The chamfered edge of the face plate. */
void paintPlateEdge (juce::Graphics& g, Rectangle<float> bounds)
{
    // The bounds must start at x = 0, as those of the whole face do, because the bottom strip is
    // placed from there.
    g.setColour (juce::Colours::white.withAlpha (0.10f));
    // removeFromTop returns the upper strip and also shortens bounds by it. The bottom edge stays
    // put, so the next strip can still be measured from it.
    g.fillRect (bounds.removeFromTop (2.0f));
    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.fillRect (Rectangle<float> (0.0f, bounds.getBottom() - 2.0f, bounds.getWidth(), 2.0f));

    // Three points in from each side of the 500 x 341 editor: 3 + 494 + 3 and 3 + 335 + 3.
    const auto inner = editorRect (3.0f, 3.0f, 494.0f, 335.0f);
    juce::ColourGradient rim (juce::Colours::white.withAlpha (0.07f), 0.0f, inner.getY(),
                              juce::Colours::black.withAlpha (0.30f), 0.0f, inner.getBottom(), false);
    g.setGradientFill (rim);
    g.drawRoundedRectangle (inner, 8.0f, 1.5f);
}

/** A recess milled into the plate: darker floor, shadow under the upper lip, light on the lower lip. */
void paintRecess (Image& face, const Path& shape, Colour floor, float shadowStrength)
{
    {
        // This context is closed before drawShadow, which works on the pixels directly and has to
        // find the floor already painted.
        juce::Graphics g (face);
        g.setColour (floor);
        g.fillPath (shape);
    }
    drawShadow (face, shape, juce::Colours::black.withAlpha (shadowStrength), 5, { 0.0f, 3.0f }, true);

    juce::Graphics g (face);
    const auto bounds = shape.getBounds();
    // Dark at the top and light at the bottom reads as an edge sinking into the plate under light
    // from above. The stroke is centred on the outline, so half of it lies on the floor and half
    // on the plate.
    juce::ColourGradient lip (juce::Colours::black.withAlpha (0.5f), 0.0f, bounds.getY(),
                              juce::Colours::white.withAlpha (0.11f), 0.0f, bounds.getBottom(), false);
    g.setGradientFill (lip);
    g.strokePath (shape, juce::PathStrokeType (1.5f));
}

void paintReadoutBlock (Image& face, const Fonts& fonts)
{
    Path plate;
    // The plate goes down first, since the bezels and the print are drawn on its floor.
    plate.addRoundedRectangle (editorRect (10.0f, 8.0f, 119.0f, 51.0f), 10.0f);
    paintRecess (face, plate, Colour (0xff15171a), 0.85f);

    // Bezels around the two read-outs, which the editor draws at (17, 26) and (72, 26), 50 x 16.
    for (const auto x : { 17.0f, 72.0f })
    {
        Path bezel;
        // The bezel leaves 1.5 points around the read-out on each side: 50 + 3 wide, 16 + 3 high,
        // starting at 26 - 1.5.
        bezel.addRoundedRectangle (editorRect (x - 1.5f, 24.5f, 53.0f, 19.0f), 3.0f);
        // A white shadow shifted two pixels down leaves a thin light line under the lower edge. It
        // has to come before the fill, as it is masked to the outside of the bezel.
        drawShadow (face, bezel, juce::Colours::white.withAlpha (0.10f), 1, { 0.0f, 2.0f }, false);

        juce::Graphics g (face);
        g.setColour (Colour (0xff050607));
        g.fillPath (bezel);
        g.setColour (juce::Colours::black);
        g.fillRect (editorRect (x, 26.0f, 50.0f, 16.0f));
    }

    juce::Graphics g (face);
    const auto captionFont = fontOf (fonts.sans, 18.0f, 0.16f);
    drawCaption (g, "IN", captionFont, editorRect (17.0f, 12.5f, 50.0f, 11.0f), juce::Justification::centred,
                 captionColour);
    drawCaption (g, "OUT", captionFont, editorRect (72.0f, 12.5f, 50.0f, 11.0f), juce::Justification::centred,
                 captionColour);

    const auto unitFont = fontOf (fonts.sans, 15.0f, 0.3f);
    // Runs from the left edge of the first read-out (17) to the right edge of the second (72 + 50
    // = 122), which centres the unit between them.
    const auto unitArea = editorRect (17.0f, 45.0f, 105.0f, 10.0f);
    drawCaption (g, "LUFS", unitFont, unitArea, juce::Justification::centred, legendColour.brighter (0.25f));

    // Hairlines either side of the unit, joining it to both read-outs.
    const auto textWidth = unitFont.getStringWidthFloat ("LUFS");
    // The area covers pixels 34 to 244, with its centre at 139. For a text 50 pixels wide, the
    // left line runs from 40 to 102 and the right one from 176 to 238, so both are 62 long and
    // stop 12 short of the text.
    const auto centre = unitArea.getCentreX();
    const auto lineY = unitArea.getCentreY() - 0.5f;
    g.setColour (legendColour.withAlpha (0.55f));
    g.fillRect (Rectangle<float> (unitArea.getX() + 6.0f, lineY,
                                  centre - textWidth * 0.5f - 12.0f - unitArea.getX() - 6.0f, 1.5f));
    g.fillRect (Rectangle<float> (centre + textWidth * 0.5f + 12.0f, lineY,
                                  unitArea.getRight() - 6.0f - (centre + textWidth * 0.5f + 12.0f), 1.5f));
}

void paintMeterWindow (Image& face, const Fonts& fonts)
{
    // The editor's meter covers (50, 85, 400, 34); its bezel surrounds it.
    Path bezel;
    // The bezel leaves seven points around the meter on all four sides; the black window below
    // leaves one, so a dark rim stays visible around what the editor draws. Moving the meter means
    // moving both.
    bezel.addRoundedRectangle (editorRect (43.0f, 78.0f, 414.0f, 48.0f), 12.0f);
    paintRecess (face, bezel, Colour (0xff131518), 0.9f);

    Path window;
    window.addRectangle (editorRect (49.0f, 84.0f, 402.0f, 36.0f));
    drawShadow (face, window, juce::Colours::white.withAlpha (0.09f), 1, { 0.0f, 2.0f }, false);
    {
        juce::Graphics g (face);
        g.setColour (Colour (0xff030304));
        g.fillPath (window);
    }

    juce::Graphics g (face);
    const auto legendFont = fontOf (fonts.sans, 13.0f, 0.3f);
    drawCaption (g, "GAIN CHANGE", legendFont, editorRect (50.0f, 127.5f, 120.0f, 8.0f),
                 juce::Justification::centredLeft, legendColour);
    drawCaption (g, "CLICK METER TO BYPASS", legendFont, editorRect (330.0f, 127.5f, 120.0f, 8.0f),
                 juce::Justification::centredRight, legendColour);

    // Small end marks: less gain to the left, more to the right.
    const auto markFont = fontOf (fonts.sans, 22.0f, 0.0f);
    // The mark is not ASCII, so it is spelled as UTF-8 bytes and decoded explicitly, which makes
    // it independent of the encoding the source is compiled with.
    drawCaption (g, juce::String::fromUTF8 ("\xe2\x88\x92"), markFont, editorRect (36.0f, 97.0f, 6.0f, 10.0f),
                 juce::Justification::centred, legendColour);
    drawCaption (g, "+", markFont, editorRect (458.0f, 97.0f, 6.0f, 10.0f), juce::Justification::centred, legendColour);
}

/** The knob's scale maps the parameter's skewed range onto 270 degrees, as the filmstrip does. */
float releaseAngle (float milliseconds)
{
    // 10 ms gives 0 and 300 ms gives 1. For 100 ms, (90 / 290) to the power 0.6 is about 0.496, an
    // angle of about -1 degree, almost straight up. Values below 10 would raise a negative number
    // to a fraction and give NaN.
    const auto proportion = std::pow ((milliseconds - 10.0f) / 290.0f, 0.6f);
    return (-135.0f + 270.0f * proportion) * pi / 180.0f;
}

void paintKnobWell (Image& face, const Fonts& fonts)
{
    // Knob centre in the editor: the 104-point frame drawn at (67, 213).
    const Point<float> centre (119.0f, 265.0f);

    Path collar;
    collar.addEllipse (centre.x - 50.0f, centre.y - 50.0f, 100.0f, 100.0f);
    paintRecess (face, scaled (collar), Colour (0xff0e0f11), 0.95f);

    Path well;
    well.addEllipse (centre.x - 46.0f, centre.y - 46.0f, 92.0f, 92.0f);
    {
        juce::Graphics g (face);
        const auto c = centre * faceScale;
        // A radial gradient whose second point lies 92 pixels from the centre, the well's radius
        // of 46 points, so the lighter colour is reached exactly at the wall.
        juce::ColourGradient floor (Colour (0xff060708), c.x, c.y, Colour (0xff111316), c.x, c.y + 92.0f, true);
        g.setGradientFill (floor);
        g.fillPath (scaled (well));
    }
    drawShadow (face, scaled (well), juce::Colours::black.withAlpha (0.9f), 6, { 0.0f, 4.0f }, true);

    juce::Graphics g (face);

    // Scale: minor ticks on round values, major ticks with labels.
    const std::array<float, 6> majors { 10.0f, 20.0f, 50.0f, 100.0f, 200.0f, 300.0f };
    const std::array<float, 19> minors { 12.0f, 14.0f, 16.0f, 18.0f,  25.0f,  30.0f,  35.0f,  40.0f,  45.0f, 60.0f,
                                         70.0f, 80.0f, 90.0f, 125.0f, 150.0f, 175.0f, 225.0f, 250.0f, 275.0f };

    // The radii are in points and the thickness is in pixels. The black line one pixel higher goes
    // first, so the coloured one lies over it and seems engraved.
    const auto tick = [&] (float value, float inner, float outer, float thickness, Colour colour)
    {
        const auto angle = releaseAngle (value);
        // The angle counts clockwise from straight up while y grows downward, hence sine for x and
        // negative cosine for y: 0 degrees gives (0, -1).
        const Point<float> direction (std::sin (angle), -std::cos (angle));
        const auto from = (centre + direction * inner) * faceScale;
        const auto to = (centre + direction * outer) * faceScale;
        g.setColour (juce::Colours::black.withAlpha (0.5f));
        g.drawLine ({ from.translated (0.0f, -1.0f), to.translated (0.0f, -1.0f) }, thickness);
        g.setColour (colour);
        g.drawLine ({ from, to }, thickness);
    };

    for (const auto value : minors)
        tick (value, 52.5f, 55.0f, 2.0f, legendColour);
    for (const auto value : majors)
        tick (value, 52.5f, 57.5f, 2.6f, captionColour);

    // Labels sit just outside the ticks: the box of each label touches a circle of radius 59.
    const auto labelFont = fontOf (fonts.sans, 14.0f, 0.04f);
    const auto labelCentre = [&] (float value, const juce::String& text)
    {
        const auto angle = releaseAngle (value);
        const Point<float> direction (std::sin (angle), -std::cos (angle));
        // The font measures in face pixels, so the width is divided by the scale before it joins
        // distances in points.
        const auto halfWidth = labelFont.getStringWidthFloat (text) / faceScale * 0.5f;
        const auto halfHeight = 3.0f;
        // The last two terms are the label box's half extent in this direction, which keeps wide
        // and narrow labels equally clear of the ticks ending at 57.5. Straight up, only the half
        // height counts: 59.5 + 3 = 62.5. Sideways, it is the half width.
        const auto distance = 59.5f + std::abs (direction.x) * halfWidth + std::abs (direction.y) * halfHeight;
        return centre + direction * distance;
    };
    for (const auto value : majors)
    {
        const auto text = juce::String (juce::roundToInt (value));
        const auto at = labelCentre (value, text);
        drawCaption (g, text, labelFont, editorRect (at.x - 12.0f, at.y - 5.0f, 24.0f, 10.0f),
                     juce::Justification::centred, captionColour);
    }

    drawCaption (g, "RELEASE", fontOf (fonts.sans, 16.0f, 0.28f), editorRect (79.0f, 318.0f, 80.0f, 10.0f),
                 juce::Justification::centred, captionColour);
    // Repeats the placement of the last label to put the unit next to it, so the two stay together
    // if the scale is changed.
    const auto end = labelCentre (300.0f, "300");
    drawCaption (g, "ms", fontOf (fonts.sans, 12.0f, 0.1f), editorRect (end.x + 8.0f, end.y - 3.5f, 14.0f, 8.0f),
                 juce::Justification::centredLeft, legendColour);
}

/** Magnitude (0..1) of one band of an idealised crossover, for the legend's curves. */
float bandShape (float frequency, float low, float high)
{
    // An edge of 0 means the band has none on that side, as in the lowest and highest band. At a
    // crossover the ratio is 1 and the magnitude 0.5, about -6 dB, where neighbours meet; an
    // octave further out it is 1 / 257, about -48 dB.
    const auto order = 8.0f;
    const auto lowSide = low > 0.0f ? 1.0f / (1.0f + std::pow (low / frequency, order)) : 1.0f;
    const auto highSide = high > 0.0f ? 1.0f / (1.0f + std::pow (frequency / high, order)) : 1.0f;
    return lowSide * highSide;
}

void paintBandLegend (Image& face, const Fonts& fonts)
{
    const auto area = editorRect (214.0f, 156.0f, 266.0f, 108.0f);
    Path screen;
    // A negative trim lengthens the screen by 22 pixels at the bottom, to make room for the
    // frequency labels printed below the plot area.
    screen.addRoundedRectangle (area.expanded (10.0f, 8.0f).withTrimmedBottom (-22.0f), 12.0f);
    paintRecess (face, screen, Colour (0xff17191c), 0.6f);

    juce::Graphics g (face);

    // Must stay in ascending order and hold one entry fewer than there are bands, since band n
    // lies between entries n - 1 and n.
    const std::array<float, 7> crossovers { 73.0f, 150.0f, 450.0f, 950.0f, 2200.0f, 4100.0f, 7700.0f };
    // A logarithmic axis from 20 Hz at the left to 20 kHz at the right, a ratio of 1000. About 632
    // Hz falls in the middle.
    const auto xOf = [&] (float frequency)
    { return area.getX() + area.getWidth() * std::log (frequency / 20.0f) / std::log (1000.0f); };
    // Levels on a 36 dB scale, so the bands show their flat tops and steep skirts.
    const auto yOf = [&] (float magnitude)
    {
        // The lower bound keeps the logarithm finite when a magnitude is practically zero.
        const auto db = 20.0f * std::log10 (juce::jmax (1.0e-6f, magnitude));
        // 0 dB reaches 86 percent of the height and -36 dB lies on the base line, where lower
        // levels are held too. A crossover at -6 dB comes to 0.833 * 0.86, about 72 percent.
        return area.getBottom() - area.getHeight() * 0.86f * juce::jmax (0.0f, 1.0f + db / 36.0f);
    };

    // Grid: octave-ish verticals, faint.
    g.setColour (juce::Colours::white.withAlpha (0.045f));
    for (const auto f : { 50.0f, 100.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f })
        g.fillRect (Rectangle<float> (xOf (f), area.getY(), 1.0f, area.getHeight()));
    g.fillRect (Rectangle<float> (area.getX(), area.getBottom(), area.getWidth(), 1.0f));

    for (size_t band = 0; band < 8; ++band)
    {
        // The outer bands get 0 for the missing edge, which also keeps the index within the
        // crossover list.
        const auto low = band == 0 ? 0.0f : crossovers[band - 1];
        const auto high = band == 7 ? 0.0f : crossovers[band];

        Path curve;
        Path fill;
        // The fill starts and ends on the base line and is closed. The curve is kept as a separate
        // open path, so that stroking it does not outline the base.
        fill.startNewSubPath (area.getX(), area.getBottom());
        for (int i = 0; i <= 400; ++i)
        {
            // Equal steps in log frequency, matching the axis, so the 401 points are evenly spaced
            // across the plot.
            const auto f = 20.0f * std::pow (1000.0f, static_cast<float> (i) / 400.0f);
            const Point<float> p (xOf (f), yOf (bandShape (f, low, high)));
            if (i == 0)
                curve.startNewSubPath (p);
            else
                curve.lineTo (p);
            fill.lineTo (p);
        }
        fill.lineTo (area.getRight(), area.getBottom());
        fill.closeSubPath();

        const auto colour = bandColours[band].withMultipliedSaturation (0.6f).withMultipliedBrightness (0.78f);
        g.setColour (colour.withAlpha (0.05f));
        g.fillPath (fill);
        g.setColour (colour.withAlpha (0.5f));
        g.strokePath (curve, juce::PathStrokeType (2.2f, juce::PathStrokeType::curved));
    }

    const auto labelFont = fontOf (fonts.sans, 12.0f, 0.05f);
    for (const auto f : crossovers)
    {
        // 450 is printed as "450" and 2200 as "2.2k".
        const auto text = f < 1000.0f ? juce::String (juce::roundToInt (f)) : juce::String (f / 1000.0f, 1) + "k";
        drawCaption (g, text, labelFont, Rectangle<float> (xOf (f) - 30.0f, area.getBottom() + 7.0f, 60.0f, 14.0f),
                     juce::Justification::centred, legendColour, 0.0f);
    }
    drawCaption (g, "BANDS", fontOf (fonts.sans, 12.0f, 0.3f),
                 Rectangle<float> (area.getX(), area.getY() - 2.0f, 100.0f, 14.0f), juce::Justification::centredLeft,
                 legendColour, 0.0f);
    drawCaption (g, "Hz", labelFont, Rectangle<float> (area.getRight() - 40.0f, area.getY() - 2.0f, 40.0f, 14.0f),
                 juce::Justification::centredRight, legendColour, 0.0f);
}

void paintBranding (Image& face, const Fonts& fonts)
{
    juce::Graphics g (face);

    // Product name, top right, in brushed silver.
    const auto nameFont = fontOf (fonts.sans, 74.0f, -0.01f);
    const auto nameArea = editorRect (250.0f, 9.0f, 234.0f, 38.0f);
    g.setFont (nameFont);
    // The shadow is drawn first, three pixels lower, so the silver letters cover all but its lower
    // edge.
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.drawText ("Morvane", nameArea.translated (0.0f, 3.0f), juce::Justification::centredRight, false);
    juce::ColourGradient silver (Colour (0xfff2f4f7), 0.0f, nameArea.getY() + 14.0f, Colour (0xff8e96a1), 0.0f,
                                 nameArea.getBottom() - 10.0f, false);
    silver.addColour (0.55, Colour (0xffc9ced5));
    // Text takes the current fill, so the gradient runs through the letters from the light top to
    // the darker bottom.
    g.setGradientFill (silver);
    g.drawText ("Morvane", nameArea, juce::Justification::centredRight, false);

    drawCaption (g, "EIGHT-BAND DYNAMICS", fontOf (fonts.sans, 14.0f, 0.42f), editorRect (250.0f, 50.0f, 233.0f, 9.0f),
                 juce::Justification::centredRight, legendColour.brighter (0.15f));

    // Maker, bottom right, with a fine rule.
    const auto makerFont = fontOf (fonts.sans, 22.0f, 0.06f);
    const auto makerArea = editorRect (300.0f, 311.0f, 180.0f, 11.0f);
    drawCaption (g, "Halvorn", makerFont, makerArea, juce::Justification::centredRight, captionColour);
    const auto makerWidth = makerFont.getStringWidthFloat ("Halvorn");
    g.setColour (legendColour.withAlpha (0.5f));
    // The rule starts at the left edge of the band plot (214 points) and ends 16 pixels before the
    // name, so its length follows the measured text. The first editorRect only converts that x
    // position to pixels.
    g.fillRect (Rectangle<float> (editorRect (214.0f, 0, 0, 0).getX(), makerArea.getCentreY() - 0.5f,
                                  makerArea.getRight() - makerWidth - 16.0f - editorRect (214.0f, 0, 0, 0).getX(),
                                  1.5f));
}

Image drawFace (const Fonts& fonts)
{
    // No alpha channel is needed, as the panel fills the whole image and the result is stored as a
    // JPEG.
    Image face (Image::RGB, 1000, 682, true);
    paintPanel (face);
    {
        juce::Graphics g (face);
        paintPlateEdge (g, face.getBounds().toFloat());
    }
    // These functions take the image, not a shared context, because their shadows change pixels
    // directly between drawing steps. They have to follow the panel, which overwrites everything.
    paintReadoutBlock (face, fonts);
    paintMeterWindow (face, fonts);
    paintKnobWell (face, fonts);
    paintBandLegend (face, fonts);
    paintBranding (face, fonts);
    return face;
}

//==============================================================================
// Knob filmstrip: 256 frames of 155 x 155, minimum at the top, drawn at twice the size and
// averaged down.

constexpr int frameSize = 155;
// One frame per step of the position, which drawKnobStrip takes from 0 to 1 in 255 steps. With 155
// rows each, the strip is 39680 pixels high.
constexpr int frameCount = 256;
constexpr int superSize = frameSize * 2;

Image averagedDown (const Image& big)
{
    // Both images must be ARGB, because their pixels are accessed as PixelARGB below. An odd last
    // row or column would be dropped by the halving.
    Image small (Image::ARGB, big.getWidth() / 2, big.getHeight() / 2, true);
    const Image::BitmapData source (big, Image::BitmapData::readOnly);
    Image::BitmapData destination (small, Image::BitmapData::writeOnly);
    for (int y = 0; y < small.getHeight(); ++y)
        for (int x = 0; x < small.getWidth(); ++x)
        {
            std::array<int, 4> sum {};
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i)
                {
                    const auto* p =
                        reinterpret_cast<const juce::PixelARGB*> (source.getPixelPointer (2 * x + i, 2 * y + j));
                    // PixelARGB holds colours already multiplied by alpha, so plain sums weight
                    // each pixel by its opacity, and transparent neighbours do not tint the edge
                    // of the knob.
                    sum[0] += p->getAlpha();
                    sum[1] += p->getRed();
                    sum[2] += p->getGreen();
                    sum[3] += p->getBlue();
                }
            auto* out = reinterpret_cast<juce::PixelARGB*> (destination.getPixelPointer (x, y));
            // Adding 2 before dividing by 4 rounds to the nearest value: 255, 255, 0 and 0 sum to
            // 510 and give 512 / 4 = 128, not 127.
            out->setARGB ((juce::uint8) ((sum[0] + 2) / 4), (juce::uint8) ((sum[1] + 2) / 4),
                          (juce::uint8) ((sum[2] + 2) / 4), (juce::uint8) ((sum[3] + 2) / 4));
        }
    return small;
}

/** Radii of the knob, in supersampled pixels. */
struct KnobGeometry
{
    // The radii must keep the order cap < knurl < skirt < centre. The ring from cap to knurl shows
    // the bevel, knurl to skirt the ridges, and the 31 pixels beyond the skirt hold the shadow.
    float centre = superSize * 0.5f;
    float skirt = 124.0f; // outer edge of the knurled skirt
    float knurl = 108.0f; // where the knurling starts
    float cap = 100.0f;   // spun top cap
};

Image drawKnobBase (const KnobGeometry& k)
{
    Image base (Image::ARGB, superSize, superSize, true);

    // Contact shadow and a wider soft shadow, lit from above.
    Path disc;
    disc.addEllipse (k.centre - k.skirt, k.centre - k.skirt, 2.0f * k.skirt, 2.0f * k.skirt);
    {
        // Returns the blurred coverage of the knob's disc moved down by dy. The wider shadow
        // reaches 124 + 7 + 3 * 7 = 152 pixels from the centre and so still fits the frame's 155.
        const auto blurredOffset = [&] (float dy, int radius)
        {
            Path moved (disc);
            moved.applyTransform (juce::AffineTransform::translation (0.0f, dy));
            auto mask = coverageOf (moved, superSize, superSize);
            blurMask (mask, superSize, superSize, radius);
            return mask;
        };
        const auto wide = blurredOffset (7.0f, 7);
        auto mask = blurredOffset (3.0f, 3);
        // Both shadows are merged into one mask and painted once. Where both are full the sum is
        // 1.05, hence the cap.
        for (size_t i = 0; i < mask.size(); ++i)
            mask[i] = juce::jmin (1.0f, wide[i] * 0.55f + mask[i] * 0.5f);
        paintThroughMask (base, mask, juce::Colours::black);
    }

    juce::Graphics g (base);
    // Skirt body: dark metal, lit from the top.
    juce::ColourGradient body (Colour (0xff5b6068), k.centre, k.centre - k.skirt, Colour (0xff16181b), k.centre,
                               k.centre + k.skirt, false);
    body.addColour (0.45, Colour (0xff2c2f34));
    g.setGradientFill (body);
    g.fillPath (disc);

    g.setColour (juce::Colours::black.withAlpha (0.8f));
    g.strokePath (disc, juce::PathStrokeType (2.0f));
    return base;
}

Image drawKnobCap (const KnobGeometry& k)
{
    // The cap is drawn once and laid unrotated into all the frames: its rings are the same at each
    // angle, and its sheen must stay with the fixed light while the knob turns.
    Image cap (Image::ARGB, superSize, superSize, true);
    const auto lightAngle = -2.3f; // upper left, in screen angles

    // Fine concentric rings of a spun finish: noise along the radius only.
    std::vector<float> rings (1024);
    for (size_t i = 0; i < rings.size(); ++i)
        rings[i] = hashNoise (static_cast<int> (i), 0, 41u);

    Image::BitmapData data (cap, Image::BitmapData::writeOnly);
    for (int y = 0; y < superSize; ++y)
        for (int x = 0; x < superSize; ++x)
        {
            // Distances are measured from pixel centres, which keeps the disc symmetric about the
            // middle of the image.
            const auto dx = static_cast<float> (x) + 0.5f - k.centre;
            const auto dy = static_cast<float> (y) + 0.5f - k.centre;
            const auto r = std::sqrt (dx * dx + dy * dy);
            // Fades the edge over one pixel in place of a path's antialiasing: a radius of 99.5 is
            // fully covered, 100 half, and 100.5 not at all.
            const auto coverage = juce::jlimit (0.0f, 1.0f, k.cap + 0.5f - r);
            if (coverage <= 0.0f)
                continue;

            const auto phi = std::atan2 (dy, dx);
            // Four table entries per pixel of radius. The cap uses about the first 400, and the
            // clamp keeps a larger radius within the table.
            const auto ringIndex = juce::jlimit (0, 1023, static_cast<int> (r * 4.0f));

            // Anisotropic sheen of spun metal: bright where the rings face the light, twice round.
            const auto sheen = std::pow (0.5f + 0.5f * std::cos (2.0f * (phi - lightAngle)), 3.0f);
            auto level = 0.30f + 0.30f * sheen;
            level += 0.05f * (1.0f - r / k.cap);         // slightly domed
            level += 0.018f * rings[(size_t) ringIndex]; // spun rings

            // The rim rolls off into the bevel.
            level *= 1.0f - 0.35f * smoothStep (k.cap - 8.0f, k.cap, r);

            const auto l = juce::jlimit (0.0f, 1.0f, level);
            // The partial coverage goes into the alpha, so the bevel drawn beneath shows through
            // at the rim.
            data.setPixelColour (x, y,
                                 Colour::fromFloatRGBA (l * 0.97f, l, l * 1.04f, 1.0f).withMultipliedAlpha (coverage));
        }
    return cap;
}

Image drawKnobFrame (const Image& base, const Image& cap, const KnobGeometry& k, float position)
{
    Image frame (Image::ARGB, superSize, superSize, true);
    juce::Graphics g (frame);
    g.drawImageAt (base, 0, 0);

    // The same 270-degree sweep as releaseAngle, so the pointer meets the scale printed on the
    // face. A change to one needs the same change to the other.
    const auto rotation = (-135.0f + 270.0f * position) * pi / 180.0f;
    const auto lightAngle = -2.3f;

    // Knurling: ridges that turn with the knob and catch the fixed light.
    constexpr int ridges = 72;
    for (int i = 0; i < ridges; ++i)
    {
        // The 72 ridges stand 5 degrees apart. Starting from the rotation makes them turn with the
        // pointer.
        const auto angle = rotation + 2.0f * pi * static_cast<float> (i) / ridges;
        const Point<float> direction (std::sin (angle), -std::cos (angle));
        // Converts from clockwise-from-up to the atan2 convention in which the light angle is
        // given; comparing them directly would put the highlights in the wrong place.
        const auto screenAngle = std::atan2 (direction.y, direction.x);
        const auto lit = 0.5f + 0.5f * std::cos (screenAngle - lightAngle);
        const auto from = Point<float> (k.centre, k.centre) + direction * (k.knurl + 1.0f);
        const auto to = Point<float> (k.centre, k.centre) + direction * (k.skirt - 1.5f);
        // A vector at right angles to the ridge, 2.2 pixels long, so the light line runs beside
        // the dark groove and not on top of it.
        const Point<float> side (-direction.y * 2.2f, direction.x * 2.2f);

        g.setColour (juce::Colours::black.withAlpha (0.55f));
        g.drawLine ({ from, to }, 2.6f);
        g.setColour (juce::Colours::white.withAlpha (0.06f + 0.22f * lit * lit));
        g.drawLine ({ from + side, to + side }, 1.6f);
    }

    // Bevel between skirt and cap.
    Path bevel;
    bevel.addEllipse (k.centre - k.knurl, k.centre - k.knurl, 2.0f * k.knurl, 2.0f * k.knurl);
    // The gradient runs opposite to the skirt's, dark at the top and light at the bottom, which
    // sets the ring off as a slope.
    juce::ColourGradient bevelFill (Colour (0xff101113), k.centre, k.centre - k.knurl, Colour (0xff3a3e44), k.centre,
                                    k.centre + k.knurl, false);
    g.setGradientFill (bevelFill);
    g.fillPath (bevel);

    // Comes after the bevel, which is a full disc and would otherwise hide the cap.
    g.drawImageAt (cap, 0, 0);

    // Upper rim catches the light.
    Path rim;
    // The arc's angles are clockwise from the top, so it reaches about 109 degrees down either
    // side. It does not turn with the knob, as the light is fixed.
    rim.addCentredArc (k.centre, k.centre, k.cap - 1.0f, k.cap - 1.0f, 0.0f, -1.9f, 1.9f, true);
    g.setColour (juce::Colours::white.withAlpha (0.28f));
    g.strokePath (rim, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // Pointer: an engraved groove with a bright inlay.
    const Point<float> direction (std::sin (rotation), -std::cos (rotation));
    const Point<float> centre (k.centre, k.centre);
    Path pointer;
    // Runs from 30 pixels off the centre to 9 short of the cap's edge. It is stroked twice, 11 and
    // then 5 wide, which leaves 3 pixels of dark groove on each side of the inlay.
    pointer.startNewSubPath (centre + direction * 30.0f);
    pointer.lineTo (centre + direction * (k.cap - 9.0f));
    const auto stroke = [&] (float thickness)
    { return juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded); };
    g.setColour (juce::Colours::black.withAlpha (0.75f));
    g.strokePath (pointer, stroke (11.0f));
    g.setColour (Colour (0xffe8fbff));
    g.strokePath (pointer, stroke (5.0f));
    return averagedDown (frame);
}

Image drawKnobStrip()
{
    const KnobGeometry geometry;
    // The parts that do not turn are prepared once and shared by the 256 frames; only the ridges
    // and the pointer depend on the position.
    const auto base = drawKnobBase (geometry);
    const auto cap = drawKnobCap (geometry);

    Image strip (Image::ARGB, frameSize, frameSize * frameCount, true);
    juce::Graphics g (strip);
    for (int i = 0; i < frameCount; ++i)
    {
        // Dividing by one less than the count makes the last frame exactly 1, the end of the
        // travel.
        const auto frame = drawKnobFrame (base, cap, geometry, static_cast<float> (i) / (frameCount - 1));
        g.drawImageAt (frame, 0, i * frameSize);
    }
    return strip;
}

//==============================================================================
// Meter glass: black, its alpha ribbed and darker toward the left. Only the top half is shown,
// so each half carries the whole shading.

Image drawMeterGlass()
{
    constexpr int width = 460;
    constexpr int height = 115;
    constexpr float halfHeight = 57.5f;
    constexpr float ribPeriod = 9.0f;

    Image glass (Image::ARGB, width, height, true);
    Image::BitmapData data (glass, Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
    {
        // Restarts the shading at half height, so the top half alone shows a complete lens. t runs
        // from near 0 to near 1 within a half.
        const auto t = std::fmod (static_cast<float> (y) + 0.5f, halfHeight) / halfHeight;
        // 1 at the upper and lower edge of a half and 0 in its middle; the cube keeps the
        // darkening close to the edges.
        const auto edge = std::pow (std::abs (2.0f * t - 1.0f), 3.0f); // cylinder-lens shading
        for (int x = 0; x < width; ++x)
        {
            const auto u = static_cast<float> (x) / static_cast<float> (width - 1);
            // The ribs repeat every nine pixels. The cosine below turns the phase into a smooth 0
            // to 1 and back, and squaring it later narrows the dark grooves.
            const auto phase = std::fmod (static_cast<float> (x), ribPeriod) / ribPeriod;
            const auto rib = 0.5f - 0.5f * std::cos (2.0f * pi * phase);

            // Falls from 0.60 at the left edge to 0.16 at the right, before the grooves and edges
            // are added.
            auto alpha = 0.60f - 0.44f * std::pow (u, 0.75f); // darker toward the left
            alpha += 0.16f * rib * rib;                       // grooves between ribs
            alpha += 0.30f * edge;
            alpha += 0.01f * hashNoise (x, y, 61u);
            // At the left, a groove at an edge adds up to more than 1 (0.60 + 0.16 + 0.30). The
            // limit of 0.94 lets a little of what lies beneath show through even there.
            data.setPixelColour (x, y, Colour::fromFloatRGBA (0.0f, 0.0f, 0.0f, juce::jlimit (0.0f, 0.94f, alpha)));
        }
    }
    return glass;
}

//==============================================================================
// Buttons: 69 x 50 hardware keys with a status lamp, lit when on.

Image drawButton (bool on)
{
    constexpr int width = 69;
    constexpr int height = 50;
    const auto scale = 4.0f;
    // Drawn at four times the final size and reduced at the end. Measures multiplied by scale are
    // in final pixels, while the shadow's blur radius counts the enlarged ones.
    Image big (Image::ARGB, width * 4, height * 4, true);

    const auto body = Rectangle<float> (3.0f, 2.0f, 63.0f, 45.0f) * scale;
    Path key;
    key.addRoundedRectangle (body, 6.0f * scale);

    {
        Path shadowShape (key);
        drawShadow (big, shadowShape, juce::Colours::black.withAlpha (0.8f), 6, { 0.0f, 1.5f * scale }, false);
    }

    juce::Graphics g (big);
    // The off key is lighter at the top, like a raised surface. The on key is darker at the top,
    // as if pressed in.
    juce::ColourGradient face (on ? Colour (0xff25282c) : Colour (0xff474c53), 0.0f, body.getY(),
                               on ? Colour (0xff30343a) : Colour (0xff25282c), 0.0f, body.getBottom(), false);
    g.setGradientFill (face);
    g.fillPath (key);

    g.setColour (juce::Colours::white.withAlpha (on ? 0.05f : 0.16f));
    // The light outline sits slightly lower than the dark one drawn over it, so that a thin
    // highlight stays visible inside the upper edge.
    g.strokePath (key, juce::PathStrokeType (1.0f * scale), juce::AffineTransform::translation (0.0f, 0.8f * scale));
    g.setColour (juce::Colours::black.withAlpha (0.85f));
    g.strokePath (key, juce::PathStrokeType (1.0f * scale));

    // Status lamp across the top of the key.
    const auto lamp = Rectangle<float> (22.0f, 7.0f, 25.0f, 3.5f) * scale;
    if (on)
    {
        // The glow fades to the same red at zero alpha, so only its strength changes, not its hue.
        // It is drawn before the lamp, which then sits on top.
        juce::ColourGradient glow (Colour (0x99ff4040), lamp.getCentreX(), lamp.getCentreY(), Colour (0x00ff4040),
                                   lamp.getCentreX(), lamp.getCentreY() + 9.0f * scale, true);
        g.setGradientFill (glow);
        g.fillEllipse (lamp.expanded (5.0f * scale, 4.0f * scale));
    }
    g.setColour (on ? Colour (0xffff5a5a) : Colour (0xff3a1416));
    g.fillRoundedRectangle (lamp, 1.75f * scale);
    g.setColour (juce::Colours::white.withAlpha (on ? 0.5f : 0.08f));
    // The reflection is inset by two pixels at both ends of the lamp: it is moved right by 2 and
    // shortened by 4, and so covers 24 to 45 of the lamp's 22 to 47.
    g.fillRoundedRectangle (
        lamp.withHeight (1.2f * scale).translated (2.0f * scale, 0.5f * scale).withTrimmedRight (4.0f * scale),
        0.6f * scale);

    return big.rescaled (width, height, juce::Graphics::highResamplingQuality);
}
} // namespace

// Exits with 2 for wrong usage, 1 when a font cannot be loaded or an image cannot be written, and
// 0 when all five images are in place.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: morvane_artwork <resources folder>\n";
        return 2;
    }

    // Declared before the fonts and images so that it is destroyed after them; JUCE has to stay
    // initialised as long as they are in use.
    const juce::ScopedJuceInitialiser_GUI juce;
    // A relative argument is resolved against the working directory, and an absolute path is taken
    // as it is.
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    // Returns a null handle when the file cannot be read, which the check below reports together
    // with the folder searched.
    const auto loadFont = [&] (const char* name)
    {
        juce::MemoryBlock data;
        if (!folder.getChildFile (name).loadFileAsData (data))
            return juce::Typeface::Ptr();
        return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    };
    const Fonts fonts { loadFont ("Inter-Bold.ttf"), loadFont ("NotoSansMono-Bold.ttf") };
    if (fonts.sans == nullptr || fonts.mono == nullptr)
    {
        std::cerr << "the fonts Inter-Bold.ttf and NotoSansMono-Bold.ttf must be in " << folder.getFullPathName()
                  << "\n";
        return 1;
    }

    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.92f);

    bool ok = writeImage (drawFace (fonts), folder.getChildFile ("Morvane8_1000x682.jpg"), jpeg);
    // The call stands before "&& ok", so that it runs even after an earlier failure. The other way
    // round, one failed image would skip the rest.
    ok = writeImage (drawKnobStrip(), folder.getChildFile ("LC05_strip_155.png"), png) && ok;
    ok = writeImage (drawMeterGlass(), folder.getChildFile ("meter460x115.png"), png) && ok;
    ok = writeImage (drawButton (true), folder.getChildFile ("SmallButtOn.png"), png) && ok;
    ok = writeImage (drawButton (false), folder.getChildFile ("SmallButtOff.png"), png) && ok;
    return ok ? 0 : 1;
}
