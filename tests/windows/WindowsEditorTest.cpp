// The Windows module's editor opened through JUCE's VST3 host in a real window, with audio
// running, and read back from the screen: what a user of a Windows DAW sees.

// Windows' headers first, without their min and max macros.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "tests/support/HostedModule.h"
#include "tests/support/ImageChecks.h"
#include "tests/support/TestSignals.h"
#include "tools/hosting/PluginWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdio>

using morvane::hosting::PluginWindow;
using morvane::testing::countDifferences;
using morvane::testing::countPixels;
using morvane::testing::meanLevel;
using morvane::testing::runMessageLoopFor;
using morvane::testing::runMessageLoopUntil;

namespace
{
// Where the editor puts its parts at 500 x 341.
const juce::Rectangle<int> releaseKnob { 67, 213, 105, 105 };
const juce::Rectangle<int> gainMeter { 50, 85, 400, 34 };
const juce::Rectangle<int> inputReadOut { 17, 26, 50, 16 };
const juce::Rectangle<int> outputReadOut { 72, 26, 50, 16 };

/** What the screen shows of a window, copied with GDI as a screenshot tool copies it.

    JUCE paints what changed at the display's vertical blank, which Wine's DXGI does not report (its
    WaitForVBlank answers E_NOTIMPL), so under Wine the window is first made to paint everything as
    it is now; the plug-in's editor then draws its current state. Wine shows a window's painting on
    the X display a little later, while the message loop runs. */
juce::Image screenshot (PluginWindow& window, juce::Rectangle<int> area)
{
    RedrawWindow (static_cast<HWND> (window.getWindowHandle()), nullptr, nullptr,
                  RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    runMessageLoopFor (250);

    const auto width = area.getWidth(), height = area.getHeight();
    juce::Image image (juce::Image::RGB, width, height, true);

    HDC screen = GetDC (nullptr);
    HDC memory = CreateCompatibleDC (screen);
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof (BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection (screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);

    if (bitmap != nullptr)
    {
        const auto previous = SelectObject (memory, bitmap);
        if (BitBlt (memory, 0, 0, width, height, screen, area.getX(), area.getY(), SRCCOPY))
        {
            GdiFlush();
            const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
            const auto* pixels = static_cast<const juce::uint32*> (bits);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    data.setPixelColour (x, y, juce::Colour (0xff000000 | pixels[y * width + x]));
        }
        SelectObject (memory, previous);
        DeleteObject (bitmap);
    }

    DeleteDC (memory);
    ReleaseDC (nullptr, screen);
    return image;
}

/** Audio for the plug-in while the message loop runs, so that its meters and read-outs move. */
void playFor (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& music, int& position, int milliseconds)
{
    constexpr int block = 480; // 10 ms at 48 kHz
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;

    for (int elapsed = 0; elapsed < milliseconds; elapsed += 10)
    {
        if (position + block > music.getNumSamples())
            position = 0;
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, music, ch, position, block);
        position += block;
        instance.processBlock (buffer, midi);
        runMessageLoopFor (10);
    }
}

void setParameter (juce::AudioPluginInstance& instance, int index, float value)
{
    instance.getParameters()[index]->setValueNotifyingHost (value);
}
} // namespace

TEST (WindowsEditor, OpensAt500By341AndDrawsItsFaceMetersAndReadOuts)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr)
        << "needs a display (the Windows tests run under Wine and xvfb-run)";

    const auto instance = morvane::testing::loadPreparedModule (48000.0, 480, 2);
    ASSERT_NE (instance, nullptr);
    auto music = morvane::testing::makeMusicLikeSignal (48000.0, 4.0);
    int position = 0;

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 500);
    EXPECT_EQ (editor->getHeight(), 341);
    auto window = std::make_unique<PluginWindow> (*editor, juce::Point<int> (40, 40));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return editor->isShowing(); }, 5000));

    // Music for long enough that the loudness read-outs have figures and the bars stand out.
    playFor (*instance, music, position, 3000);
    const auto area = editor->getScreenBounds();
    ASSERT_EQ (area.getWidth(), 500);
    ASSERT_EQ (area.getHeight(), 341);
    const auto playing = screenshot (*window, area);
    morvane::testing::saveArtefact (playing, "editor-windows");

    // The face is the background image scaled to half: compare areas no child covers.
    const auto face =
        juce::ImageFileFormat::loadFrom (juce::File (MORVANE_RESOURCES_DIR).getChildFile ("Morvane8_1000x682.jpg"));
    ASSERT_TRUE (face.isValid());
    for (const auto part : { juce::Rectangle<int> (360, 15, 120, 35), juce::Rectangle<int> (220, 160, 250, 100),
                             juce::Rectangle<int> (0, 150, 40, 150) })
    {
        EXPECT_NEAR (meanLevel (playing, part), meanLevel (face, part * 2), 3.0) << part.toString();
    }
    EXPECT_GT (meanLevel (playing, { 360, 15, 120, 35 }), 40.0) << "the product name is on the face";

    // Coloured bars in the meter, and cyan figures (text drawn by Windows) in both read-outs.
    const auto barColours = [] (juce::Colour c) { return c.getSaturation() > 0.6f && c.getBrightness() > 0.35f; };
    const auto cyan = [] (juce::Colour c)
    { return c.getGreen() > 100 && c.getBlue() > 100 && c.getRed() < c.getGreen() / 2; };
    EXPECT_GT (countPixels (playing, gainMeter, barColours), 100);
    EXPECT_GT (countPixels (playing, inputReadOut, cyan), 20);
    EXPECT_GT (countPixels (playing, outputReadOut, cyan), 20);

    // The knob follows the host's "Release", and nothing but the knob changes with it (the meter's
    // lines move with every paint).
    setParameter (*instance, 0, 0.0f);
    runMessageLoopFor (300);
    const auto atMinimum = screenshot (*window, area);
    setParameter (*instance, 0, 1.0f);
    runMessageLoopFor (300);
    const auto atMaximum = screenshot (*window, area);
    EXPECT_GT (countDifferences (atMinimum, atMaximum, releaseKnob), 150);
    auto outsideKnob = juce::RectangleList<int> (atMinimum.getBounds());
    outsideKnob.subtract (releaseKnob);
    outsideKnob.subtract (gainMeter);
    for (const auto& part : outsideKnob)
        EXPECT_EQ (countDifferences (atMinimum, atMaximum, part), 0) << part.toString();

    // The plug-in's bypass puts the caption in place of the bars.
    setParameter (*instance, 1, 1.0f);
    runMessageLoopFor (300);
    const auto bypassed = screenshot (*window, area);
    morvane::testing::saveArtefact (bypassed, "editor-windows-bypassed");
    const auto captionColour = [] (juce::Colour c)
    { return c.getGreen() > c.getRed() + 15 && c.getBlue() > c.getRed() + 15 && c.getRed() < 90; };
    EXPECT_EQ (countPixels (bypassed, gainMeter, barColours), 0);
    EXPECT_GT (countPixels (bypassed, gainMeter.reduced (120, 4), captionColour), 50);

    // Closed and opened again, as a user does.
    window.reset();
    editor.reset();
    EXPECT_EQ (instance->getActiveEditor(), nullptr);
    runMessageLoopFor (50);

    editor.reset (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    window = std::make_unique<PluginWindow> (*editor, juce::Point<int> (40, 40));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return editor->isShowing(); }, 5000));
    playFor (*instance, music, position, 100);
    window.reset();
    editor.reset();
    EXPECT_EQ (instance->getActiveEditor(), nullptr);
    instance->releaseResources();
}

namespace
{
/** The DPI Windows reports for the screen (Wine's LogPixels). */
int screenDpi()
{
    HDC screen = GetDC (nullptr);
    const auto dpi = GetDeviceCaps (screen, LOGPIXELSX);
    ReleaseDC (nullptr, screen);
    return dpi;
}

/** Makes this process aware of each monitor's DPI, as a DAW is. JUCE makes an application aware
    of it, and only an application: the test host counts as one from here on.
*/
void becomeDpiAwareAsADaw()
{
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
}
} // namespace

TEST (WindowsEditor, At192DpiItDrawsAtTwiceItsSizeAsSharpAsItsArtwork)
{
    // Run by CTest in a Wine prefix of its own whose LogPixels is 192, after the test above has
    // left its 100 % screenshot (the WindowsEditorAt192Dpi test).
    if (screenDpi() != 192)
        GTEST_SKIP() << "runs in a Wine prefix set to 192 dpi (the WindowsEditorAt192Dpi test)";
    becomeDpiAwareAsADaw();
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr);

    const auto instance = morvane::testing::loadPreparedModule (48000.0, 480, 2);
    ASSERT_NE (instance, nullptr);
    auto music = morvane::testing::makeMusicLikeSignal (48000.0, 4.0);
    int position = 0;

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    auto window = std::make_unique<PluginWindow> (*editor, juce::Point<int> (40, 40));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return editor->isShowing(); }, 5000));
    playFor (*instance, music, position, 3000);

    // The host's window is twice the size in pixels, and the plug-in fills it.
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto area = displays.logicalToPhysical (editor->getScreenBounds());
    std::printf ("at %d dpi: the display's scale %.2f, the editor %d x %d points, %d x %d pixels\n", screenDpi(),
                 displays.getPrimaryDisplay()->scale, editor->getWidth(), editor->getHeight(), area.getWidth(),
                 area.getHeight());
    ASSERT_EQ (area.getWidth(), 1000);
    ASSERT_EQ (area.getHeight(), 682);
    const auto frame = screenshot (*window, area);
    morvane::testing::saveArtefact (frame, "editor-windows-192dpi");

    // The 100 % screenshot of the test above, in this build's artefacts.
    const auto base =
        juce::ImageFileFormat::loadFrom (juce::File (MORVANE_TEST_ARTEFACTS_DIR).getChildFile ("editor-windows.png"));
    ASSERT_TRUE (base.isValid()) << "no 100 % screenshot: run WindowsEditor.OpensAt500By341... first";
    const auto bitmap = morvane::testing::scaledUp (base, frame.getBounds());

    // Every part where the 100 % frame scaled up has it, and with at least its detail. The
    // read-outs and bars move with the music: they are measured for detail only.
    struct Part
    {
        const char* name;
        juce::Rectangle<int> area;
        bool fixed;
    };
    const Part parts[] = { { "knob", releaseKnob, true },
                           { "meter", gainMeter.reduced (0, 3), false },
                           { "input read-out", inputReadOut, false },
                           { "output read-out", outputReadOut, false },
                           { "captions IN OUT LUFS", { 10, 8, 125, 55 }, true },
                           { "product name", { 360, 15, 120, 35 }, true },
                           { "face", { 220, 160, 250, 100 }, true },
                           { "left edge", { 0, 150, 40, 150 }, true } };
    std::printf ("Windows at 192 dpi: part, offset from the 100 %% frame scaled up (pixels), detail energy "
                 "of the frame / of the 100 %% frame scaled up = ratio\n");
    for (const auto& part : parts)
    {
        SCOPED_TRACE (part.name);
        const auto scaled = (part.area * 2).reduced (1);
        const auto sharp = morvane::testing::detailEnergy (frame, scaled);
        const auto soft = morvane::testing::detailEnergy (bitmap, scaled);
        auto shift = juce::Point<int>();
        if (part.fixed)
        {
            shift = morvane::testing::bestShift (frame, bitmap, scaled);
            if (soft > 5.0)
            {
                EXPECT_LE (std::abs (shift.x), 1);
                EXPECT_LE (std::abs (shift.y), 1);
            }
        }
        std::printf ("  %-22s %s  %9.1f / %9.1f = %5.2f\n", part.name,
                     part.fixed ? (juce::String::formatted ("%+d,%+d", shift.x, shift.y)).toRawUTF8() : "  -  ", sharp,
                     soft, sharp / juce::jmax (soft, 1.0e-9));
        EXPECT_GE (sharp, soft);
    }
    std::fflush (stdout);

    // Bars in the meter and figures in the read-outs, at their places twice as large.
    const auto barColours = [] (juce::Colour c) { return c.getSaturation() > 0.6f && c.getBrightness() > 0.35f; };
    const auto cyan = [] (juce::Colour c)
    { return c.getGreen() > 100 && c.getBlue() > 100 && c.getRed() < c.getGreen() / 2; };
    EXPECT_GT (countPixels (frame, gainMeter * 2, barColours), 400);
    EXPECT_GT (countPixels (frame, inputReadOut * 2, cyan), 80);
    EXPECT_GT (countPixels (frame, outputReadOut * 2, cyan), 80);

    window.reset();
    editor.reset();
    instance->releaseResources();
}
