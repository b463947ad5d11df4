#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace morvane
{
/** Whether two pixel scales are the same but for rounding (a scale that reaches a context through
    a transform and its inverse comes back a few units in the last place away).
*/
inline bool isSameScale (float a, float b) { return std::abs (a - b) <= 1.0e-4f * juce::jmax (1.0f, std::abs (a)); }

/** A copy of something unchanging, drawn once at a window's pixel scale so that each paint only
    copies it: width by height points (at least one pixel each way), transparent until painted.
*/
inline juce::Image makeScaledImage (int width, int height, float scale,
                                    juce::Image::PixelFormat format = juce::Image::ARGB)
{
    return juce::Image (format, juce::jmax (1, juce::roundToInt ((float) width * scale)),
                        juce::jmax (1, juce::roundToInt ((float) height * scale)), true);
}

/** Runs painter (juce::Graphics&) on the image made by makeScaledImage, in points. */
template <typename Painter>
void paintScaledImage (juce::Image& image, float scale, Painter&& painter)
{
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    painter (g);
}

/** Draws an image made at the given pixel scale with its top left at (x, y) in points: at scale 1 a
    plain copy, otherwise a pixel-for-pixel placement (nearest pixels, never a blend of them: the
    image is already at the window's pixels, and a place a fraction of a pixel off is rounded).
*/
inline void drawScaledImage (juce::Graphics& g, const juce::Image& image, float scale, int x, int y)
{
    if (scale == 1.0f)
    {
        g.drawImageAt (image, x, y);
        return;
    }
    const juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / scale).translated ((float) x, (float) y));
}
} // namespace morvane
