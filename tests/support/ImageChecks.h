#pragma once

// Small helpers for tests that render components: keep the pictures, measure regions of them.

#include <juce_graphics/juce_graphics.h>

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
} // namespace morvane::testing
