#pragma once

// Small helpers for tests that render components: keep the pictures, measure regions of them.

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <functional>

namespace morvane::testing
{
/** Writes an image as a PNG into the build's test-artefacts folder; returns the file. */
inline juce::File saveArtefact (const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::File (MORVANE_TEST_ARTEFACTS_DIR);
    folder.createDirectory();
    auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat().writeImageToStream (image, stream);
    return file;
}

/** Number of pixels in an area for which the predicate holds. */
inline int countPixels (const juce::Image& image, juce::Rectangle<int> area,
                        const std::function<bool (juce::Colour)>& predicate)
{
    int count = 0;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (predicate (data.getPixelColour (x, y)))
                ++count;
    return count;
}

/** Mean brightness (0..255, the mean of red, green and blue) over an area. */
inline double meanLevel (const juce::Image& image, juce::Rectangle<int> area)
{
    double sum = 0.0;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = data.getPixelColour (x, y);
            sum += (c.getRed() + c.getGreen() + c.getBlue()) / 3.0;
        }
    return area.isEmpty() ? 0.0 : sum / (double) (area.getWidth() * area.getHeight());
}

/** Number of pixels that differ between two images of the same size inside an area. */
inline int countDifferences (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int count = 0;
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    area = area.getIntersection (a.getBounds()).getIntersection (b.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (da.getPixelColour (x, y) != db.getPixelColour (x, y))
                ++count;
    return count;
}

/** An image scaled up as a host scales a fixed-size editor's bitmap (smooth resampling). */
inline juce::Image scaledUp (const juce::Image& image, juce::Rectangle<int> to)
{
    juce::Image scaled (juce::Image::RGB, to.getWidth(), to.getHeight(), true);
    juce::Graphics g (scaled);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (image, 0, 0, to.getWidth(), to.getHeight(), 0, 0, image.getWidth(), image.getHeight());
    return scaled;
}

inline double luminance (const juce::Image::BitmapData& data, int x, int y)
{
    const auto c = data.getPixelColour (x, y);
    return 0.2126 * c.getRed() + 0.7152 * c.getGreen() + 0.0722 * c.getBlue();
}

/** The energy of the finest detail in an area: mean squared difference of neighbouring pixels'
    luminance, across and down.
*/
inline double detailEnergy (const juce::Image& image, juce::Rectangle<int> area)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    area = area.getIntersection (image.getBounds().withTrimmedRight (1).withTrimmedBottom (1));
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto here = luminance (data, x, y);
            const auto across = luminance (data, x + 1, y) - here;
            const auto down = luminance (data, x, y + 1) - here;
            sum += across * across + down * down;
        }
    return area.isEmpty() ? 0.0 : sum / (double) (area.getWidth() * area.getHeight());
}

/** Mean of |a - b| over an area, in levels of luminance. */
inline double meanDifference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    area = area.getIntersection (a.getBounds()).getIntersection (b.getBounds());
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            sum += std::abs (luminance (da, x, y) - luminance (db, x, y));
    return area.isEmpty() ? 0.0 : sum / (double) (area.getWidth() * area.getHeight());
}

/** The shift of the frame's area (within 3 pixels each way) that brings it closest to the same
    area of another picture: where its contents lie against that picture's.
*/
inline juce::Point<int> bestShift (const juce::Image& frame, const juce::Image& picture, juce::Rectangle<int> area)
{
    juce::Image shifted (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
    auto best = juce::Point<int>();
    auto bestDifference = 1.0e30;
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx)
        {
            {
                juce::Graphics g (shifted);
                g.drawImageAt (frame.getClippedImage (area.translated (dx, dy)), 0, 0);
            }
            const auto difference =
                meanDifference (shifted, picture.getClippedImage (area).createCopy(), shifted.getBounds());
            if (difference < bestDifference)
            {
                bestDifference = difference;
                best = { dx, dy };
            }
        }
    return best;
}

} // namespace morvane::testing
