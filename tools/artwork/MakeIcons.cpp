// Draws the application's desktop icon from the editor's artwork: the Release knob, a frame from
// the middle of its filmstrip, on a rounded tile in the colours of the editor's face, at the sizes
// of the hicolor icon theme. The Debian package installs the result.
//
//   morvane_icons <resources folder> <output folder>   writes <output>/<N>x<N>/apps/morvane.png

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
constexpr int knobFrames = 256;
constexpr int knobSize = 155;
constexpr int sizes[] = { 16, 22, 24, 32, 48, 64, 128 };

/** Shrinks by halves, then once to the size: each step averages, so no detail aliases. */
juce::Image shrunk (juce::Image image, int size)
{
    while (image.getWidth() / 2 >= size)
        image = image.rescaled (image.getWidth() / 2, image.getHeight() / 2, juce::Graphics::highResamplingQuality);
    return image.getWidth() == size ? image : image.rescaled (size, size, juce::Graphics::highResamplingQuality);
}

/** The icon drawn large, at four times the largest size, to be shrunk to each size. */
juce::Image drawIcon (const juce::Image& knobStrip)
{
    constexpr int large = 512;
    juce::Image icon (juce::Image::ARGB, large, large, true);
    juce::Graphics g (icon);
    const auto tile = juce::Rectangle<float> (0.0f, 0.0f, large, large).reduced (large * 0.03f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3a3c41), tile.getTopLeft(), juce::Colour (0xff1d1e21),
                                             tile.getBottomRight(), false));
    g.fillRoundedRectangle (tile, large * 0.18f);
    g.setColour (juce::Colour (0xff55585f));
    g.drawRoundedRectangle (tile.reduced (large * 0.006f), large * 0.175f, large * 0.012f);

    // The knob turned a little past the middle, as it sits at the default Release.
    const int frame = knobFrames * 9 / 16;
    const auto knob = knobStrip.getClippedImage ({ 0, frame * knobSize, knobSize, knobSize });
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (knob, tile.reduced (large * 0.05f), juce::RectanglePlacement::centred);
    return icon;
}

/** Writes the image as a PNG file, in place of any file of that name, creating its folder. */
bool writePng (const juce::Image& image, const juce::File& file)
{
    if (!file.getParentDirectory().createDirectory() || (file.exists() && !file.deleteFile()))
        return false;
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream (image, stream);
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 3)
    {
        std::cerr << "usage: morvane_icons <resources folder> <output folder>\n";
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto resources = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);

    const auto strip = juce::ImageFileFormat::loadFrom (resources.getChildFile ("LC05_strip_155.png"));
    if (strip.getWidth() != knobSize || strip.getHeight() != knobSize * knobFrames)
    {
        std::cerr << "morvane_icons: no knob filmstrip of " << knobFrames << " frames in "
                  << resources.getFullPathName() << "\n";
        return 1;
    }

    const auto icon = drawIcon (strip);
    for (const auto size : sizes)
    {
        const auto file = output.getChildFile (juce::String (size) + "x" + juce::String (size) + "/apps/morvane.png");
        if (!writePng (shrunk (icon, size), file))
        {
            std::cerr << "morvane_icons: cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
    }
    return 0;
}
