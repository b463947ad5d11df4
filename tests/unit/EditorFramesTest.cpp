// What the editor shows, frame by frame: the strip drawn from its kept layers, and a real window
// repainting only what changes, against every layer drawn afresh in the order the strip defines.

#include "editor/MorvaneAudioProcessorEditor.h"
#include "tests/support/ImageChecks.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TestSignals.h"
#include "tests/support/WindowGrab.h"
#include "tools/hosting/PluginWindow.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace
{
using Editor = MorvaneAudioProcessorEditor;

/** The strip's state as one paint uses it: the range and hue after that paint's step. */
struct PaintedState
{
    float rangeMin, rangeMax, huePhase;
};

/** The state a paint of the meter in its present state uses (what the paint will step to). */
PaintedState nextPaint (const ScrollMeter& meter)
{
    PaintedState state { meter.rangeMin, meter.rangeMax, meter.huePhase + 0.003f };
    ScrollMeter::advanceRange (meter.traces, state.rangeMin, state.rangeMax);
    if (state.huePhase > 1.0f)
        state.huePhase = 0.0f;
    return state;
}

/** The strip drawn layer by layer, every layer afresh, at the strip's own origin and at a pixel
    scale: the editor's face behind it (when given: the face over the whole editor, seen through
    the strip's place in it), the shade, the bars or the caption, the stretched glass, the
    highlight, the edges and the animated lines.
*/
juce::Image referenceStrip (const ScrollMeter& meter, const PaintedState& state, const juce::Component* editor,
                            float scale = 1.0f)
{
    const auto W = meter.getWidth();
    const auto H = meter.getHeight();
    const auto w = (float) W;
    const auto h = (float) H;
    juce::Image image (juce::Image::ARGB, juce::roundToInt (w * scale), juce::roundToInt (h * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));

    if (editor != nullptr)
    {
        const auto face = juce::ImageFileFormat::loadFrom (BinaryData::Morvane8_1000x682_jpg,
                                                           (size_t) BinaryData::Morvane8_1000x682_jpgSize);
        const juce::Graphics::ScopedSaveState saved (g);
        g.addTransform (juce::AffineTransform::translation (meter.getPosition().toFloat())
                            .followedBy (meter.getTransform())
                            .inverted());
        g.drawImage (face, 0, 0, editor->getWidth(), editor->getHeight(), 0, 0, face.getWidth(), face.getHeight(),
                     false);
    }
    g.setColour (juce::Colour::fromFloatRGBA (0.0f, 0.0f, 0.0f, 0.9f));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, w, h));

    if (meter.bypassed)
    {
        g.setColour (juce::Colour::fromFloatRGBA (0.15f, 0.15f, 0.15f, 0.75f));
        g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, w, h));
        g.setFont (juce::Font (meter.typeface).withHeight (20.0f));
        g.setColour (juce::Colour::fromFloatRGBA (0.2f, 1.0f, 1.0f, 0.3f));
        g.drawFittedText ("BYPASSED", 0, 0, W, H, juce::Justification::centred, 1, 0.0f);
    }
    else
    {
        const auto xOf = [&] (float v) { return ScrollMeter::positionToX (v, state.rangeMin, state.rangeMax, w); };
        const auto swell = [] (float delta) { return std::exp2 (0.37851155f * delta); };
        const auto bar = [&] (const ScrollMeter::Trace& t, float alpha, float centre, float width, float y)
        {
            g.setColour (t.colour.withAlpha (alpha));
            g.fillRect (juce::Rectangle<float> (centre - width / 2.0f, y, width, h - 2.0f * y));
        };
        for (int i = 0; i < ScrollMeter::numTraces; ++i)
            if (i != ScrollMeter::hiddenTrace)
            {
                const auto& t = meter.traces[(size_t) i];
                bar (t, 0.05f, (xOf (t.positions[0]) - w / 2.0f) * 4.0f + w / 2.0f, t.width * 4.0f * meter.widthScale,
                     0.0f);
            }
        for (int i = 0; i < ScrollMeter::numTraces; ++i)
            if (i != ScrollMeter::hiddenTrace)
            {
                const auto& t = meter.traces[(size_t) i];
                bar (t, 0.3f, xOf (t.positions[0]), meter.widthScale * t.width * swell (t.deltas[0]) + 2.0f, 1.0f);
            }
        for (int k = ScrollMeter::historyLength - 1; k >= 0; --k)
        {
            const auto level = (float) k * -0.16666667f + 1.0f;
            for (int i = 0; i < ScrollMeter::numTraces; ++i)
                if (i != ScrollMeter::hiddenTrace)
                {
                    const auto& t = meter.traces[(size_t) i];
                    bar (t, (level * level) * (level * level) * level, xOf (t.positions[(size_t) k]),
                         meter.widthScale * t.width * swell (t.deltas[(size_t) k]), 1.0f);
                }
        }
    }

    g.setColour (juce::Colours::white);
    g.drawImage (meter.overlay, 0, 0, W, H, 0, 0, meter.overlay.getWidth(),
                 (int) ((float) meter.overlay.getHeight() * 0.5f), false);
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.2f), w, 0.0f,
                                             juce::Colours::white.withAlpha (0.0f), w - h / 2.0f, h / 2.0f, false));
    g.fillRect (W - H, 1, H - 2, H - 2);
    g.setColour (juce::Colour::fromFloatRGBA (0.5f, 0.5f, 0.5f, 1.0f));
    g.fillRect (0, 0, 1, H);
    g.setColour (juce::Colour::fromFloatRGBA (0.4f, 0.4f, 0.4f, 1.0f));
    g.fillRect (W - 1, 0, 1, H);

    const auto hue = state.huePhase;
    g.setGradientFill (juce::ColourGradient (juce::Colour (hue, 0.2f, 0.5f, 0.7f), 0.0f, 0.0f,
                                             juce::Colour (hue, 0.2f, 0.5f, 0.0f), w, 0.0f, false));
    g.fillRect (2, 1, W - 4, 1);
    g.setGradientFill (juce::ColourGradient (juce::Colour (hue, 0.2f, 0.5f, 0.0f), 0.0f, 0.0f,
                                             juce::Colour (hue, 0.2f, 0.5f, 0.4f), w, 0.0f, false));
    g.fillRect (2, H - 2, W - 4, 1);
    return image;
}

/** Pixels that a window would show differently: the premultiplied red, green and blue that reach
    the screen (alpha does not), for images of either format, by more than a tolerance in levels.
*/
int differences (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> leftOut = {}, int tolerance = 0)
{
    if (a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight();
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    const auto shown = [] (const juce::Image::BitmapData& data, int x, int y)
    {
        const auto* p = data.getPixelPointer (x, y);
        if (data.pixelFormat == juce::Image::RGB)
        {
            const auto* rgb = reinterpret_cast<const juce::PixelRGB*> (p);
            return (juce::uint32) ((rgb->getRed() << 16) | (rgb->getGreen() << 8) | rgb->getBlue());
        }
        return reinterpret_cast<const juce::PixelARGB*> (p)->getNativeARGB() & 0xffffffu;
    };
    // Levels of red, green and blue further apart than the tolerance.
    const auto apart = [tolerance] (juce::uint32 p, juce::uint32 q)
    {
        for (const auto shift : { 0, 8, 16 })
            if (std::abs ((int) ((p >> shift) & 255) - (int) ((q >> shift) & 255)) > tolerance)
                return true;
        return false;
    };
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (!leftOut.contains (x, y) && apart (shown (da, x, y), shown (db, x, y)))
                ++count;
    return count;
}

/** A component painted alone into a cleared ARGB image at a pixel scale, as a window's repaint of
    just its area paints it (a snapshot of an opaque component would use an RGB image, which
    blends differently).
*/
juce::Image paintedAlone (juce::Component& component, float scale = 1.0f)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) component.getWidth() * scale),
                       juce::roundToInt ((float) component.getHeight() * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    component.paintEntireComponent (g, true);
    return image;
}

/** The part of an image that a strip covers whole pixels of: its rows and columns up to the last
    whole one (at 125 % the strip's 34 rows are 42.5 pixels).
*/
juce::Rectangle<int> wholePixels (const juce::Component& strip, float scale, juce::Point<int> origin = {})
{
    return { origin.x, origin.y, (int) std::floor ((float) strip.getWidth() * scale),
             (int) std::floor ((float) strip.getHeight() * scale) };
}

/** Runs one more block of audio through the processor, so that every engine and channel publishes
    a gain change that moves from tick to tick: music whose level swings by 30 dB every 20 blocks. */
void publishStep (MorvaneAudioProcessor& processor, int step)
{
    static const auto music = morvane::testing::makeMusicLikeSignal (48000.0, 4.0, 2, 0.9f);
    const auto start = (512 * step) % (music.getNumSamples() - 512);
    juce::AudioBuffer<float> block (2, 512);
    const auto gain = (step / 20) % 2 == 0 ? 1.0f : 0.03f;
    for (int ch = 0; ch < 2; ++ch)
        block.copyFromWithRamp (ch, 0, music.getReadPointer (ch, start), 512, gain, gain);
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
}

struct OpenEditor
{
    explicit OpenEditor (int size = 100)
    {
        processor.prepareToPlay (48000.0, 512);
        processor.setEditorSize (size);
        editor.reset (dynamic_cast<Editor*> (processor.createEditorIfNeeded()));
        if (editor == nullptr)
            return;
        editor->stopTimer(); // ticked by hand
        knob = dynamic_cast<juce::Slider*> (editor->getChildComponent (0));
        meter = dynamic_cast<ScrollMeter*> (editor->getChildComponent (2));
    }

    void tick (int step)
    {
        publishStep (processor, step);
        static_cast<juce::Timer&> (*editor).timerCallback();
    }

    MorvaneAudioProcessor processor;
    std::unique_ptr<Editor> editor;
    juce::Slider* knob = nullptr;
    ScrollMeter* meter = nullptr;
};

/** Sets the bypass parameter, as the host or a click on the strip does. */
void setBypass (MorvaneAudioProcessor& processor, bool on)
{
    auto* parameter = processor.getParameterState().getParameter ("bypass");
    parameter->setValueNotifyingHost (on ? 1.0f : 0.0f);
}
} // namespace

TEST (EditorFrames, TheStripDrawsWhatDrawingEveryLayerAfreshDraws)
{
    // At every size the editor offers, the strip at the face's pixel scale.
    for (const auto size : morvane::editorSizes)
    {
        SCOPED_TRACE ("size " + std::to_string (size) + " %");
        OpenEditor open (size);
        ASSERT_NE (open.meter, nullptr);
        const auto scale = (float) size / 100.0f;
        const auto area = wholePixels (*open.meter, scale);

        // The editor's strip (with the face behind it) through moving values, a bypass and back.
        for (int step = 0; step < 70; ++step)
        {
            SCOPED_TRACE ("step " + std::to_string (step));
            if (step == 30 || step == 36)
                setBypass (open.processor, step == 30);
            open.tick (step);

            const auto expected = referenceStrip (*open.meter, nextPaint (*open.meter), open.editor.get(), scale);
            EXPECT_EQ (
                differences (paintedAlone (*open.meter, scale).getClippedImage (area), expected.getClippedImage (area)),
                0);
        }
    }

    // A strip of its own, with nothing behind it, as its own tests draw it.
    ScrollMeter alone;
    alone.setSize (400, 34);
    for (int step = 0; step < 12; ++step)
    {
        SCOPED_TRACE ("alone, step " + std::to_string (step));
        Editor::updateTraces (
            alone, 2,
            [step] (int engine, int channel)
            { return -12.0f + 2.5f * (float) engine + 3.0f * std::sin (0.5f * (float) (step + channel)); });
        alone.bypassed = step >= 9;
        const auto expected = referenceStrip (alone, nextPaint (alone), nullptr);
        EXPECT_EQ (differences (paintedAlone (alone), expected), 0);
    }
}

class EditorFramesAtSize : public ::testing::TestWithParam<int>
{
};

TEST_P (EditorFramesAtSize, AWindowShowsEachTickWhatAFullPaintOfTheSameStateShows)
{
    // Run by CTest on an X server of its own (tests/support/with-xft-dpi): another test's window
    // over this one would be read back with it.
    if (std::getenv ("MORVANE_TEST_XFT_DPI") == nullptr)
        GTEST_SKIP() << "runs on a display of its own (the EditorOnScreen.FramesAt96Dpi test)";
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr);
    const morvane::hosting::IgnoringXErrors ignoringXErrors;

    OpenEditor open (GetParam());
    const auto scale = (float) GetParam() / 100.0f;
    ASSERT_NE (open.meter, nullptr);
    auto& editor = *open.editor;
    editor.setTopLeftPosition (0, 0);
    editor.addToDesktop (0);
    editor.setVisible (true);
    auto* peer = editor.getPeer();
    ASSERT_NE (peer, nullptr);

    // Let the first paints and any exposure settle: nothing repaints while the timer is stopped.
    ASSERT_TRUE (morvane::testing::runMessageLoopUntil ([&] { return open.meter->huePhase > 0.0f; }, 5000));
    for (auto hue = -1.0f; hue != open.meter->huePhase;)
    {
        hue = open.meter->huePhase;
        morvane::testing::runMessageLoopFor (150);
    }

    // Where the strip shows in the window: its whole pixels, and every pixel it touches.
    const auto meterShown = open.meter->getBoundsInParent();
    const auto meterArea = wholePixels (*open.meter, scale, meterShown.getPosition());
    int disturbed = 0;
    for (int step = 0; step < 45; ++step)
    {
        SCOPED_TRACE ("step " + std::to_string (step));
        if (step == 25 || step == 29)
            setBypass (open.processor, step == 25);
        if (step == 33)
            open.knob->setValue (200.0, juce::sendNotificationSync); // the knob shows another frame

        // One tick, then exactly one paint of the window, which steps the strip once.
        open.tick (step);
        const auto before = PaintedState { open.meter->rangeMin, open.meter->rangeMax, open.meter->huePhase };
        const auto painted = nextPaint (*open.meter);
        ASSERT_TRUE (
            morvane::testing::runMessageLoopUntil ([&] { return open.meter->huePhase != before.huePhase; }, 2000));
        if (open.meter->huePhase != painted.huePhase)
        {
            ++disturbed; // the window system's own exposure paint joined in
            continue;
        }
        morvane::testing::runMessageLoopFor (20); // the blit's completion

        const auto window = morvane::testing::grabWindow (*peer, editor.getWidth(), editor.getHeight());
        ASSERT_TRUE (window.isValid());

        // A late exposure from a busy X server clears part of the window and repaints it on its
        // own soon after: the grab may then have caught the cleared part, and proves nothing.
        morvane::testing::runMessageLoopFor (40);
        if (open.meter->huePhase != painted.huePhase)
        {
            ++disturbed;
            continue;
        }

        // The strip as every layer drawn afresh would show it. At 100 % exactly; at other scales
        // the bars' columns are drawn through clip regions, whose edges JUCE's renderer may round
        // a level apart from a paint without them.
        const auto expectedStrip = referenceStrip (*open.meter, painted, &editor, scale);
        EXPECT_EQ (differences (window.getClippedImage (meterArea).createCopy(),
                                expectedStrip.getClippedImage (meterArea.withZeroOrigin()), {},
                                GetParam() == 100 ? 0 : 1),
                   0);

        // Around it, the window as a full paint of the same state: nothing left over from before.
        // (A full paint places the bars at the window's origin, where float positions round apart.)
        open.meter->rangeMin = before.rangeMin;
        open.meter->rangeMax = before.rangeMax;
        open.meter->huePhase = before.huePhase;
        const auto full = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
        EXPECT_EQ (differences (window, full, meterShown), 0);
        if (step % 10 == 0)
            morvane::testing::saveArtefact (window, "editor-window-" + std::to_string (GetParam()) + "-step-"
                                                        + std::to_string (step));
    }

    EXPECT_LE (disturbed, 10) << "too few steps showed one paint per tick";
    editor.removeFromDesktop();
}

INSTANTIATE_TEST_SUITE_P (EverySize, EditorFramesAtSize, ::testing::ValuesIn (morvane::editorSizes),
                          [] (const auto& size) { return "Percent" + std::to_string (size.param); });
