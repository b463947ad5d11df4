// The editor on screen at 150 % and 200 %, by the size choice and by the desktop's Xft.dpi: the
// same layout as the 100 % frame scaled up, and sharper than that frame scaled up as a bitmap
// (what a host that scales a fixed-size editor shows).

#include "editor/MorvaneAudioProcessorEditor.h"
#include "tests/support/BlockRunner.h"
#include "tests/support/ImageChecks.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TestSignals.h"
#include "tests/support/WindowGrab.h"
#include "tools/hosting/PluginWindow.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
using Editor = MorvaneAudioProcessorEditor;
using morvane::testing::bestShift;
using morvane::testing::detailEnergy;
using morvane::testing::meanDifference;
using morvane::testing::runMessageLoopFor;
using morvane::testing::runMessageLoopUntil;
using morvane::testing::scaledUp;

/** A processor that has played some music, so that bars and read-outs show something. */
struct PlayedProcessor
{
    PlayedProcessor()
    {
        processor.prepareToPlay (48000.0, 512);
        morvane::testing::processInBlocks (processor, morvane::testing::makeMusicLikeSignal (48000.0, 2.0, 2), { 512 });
        auto* release = processor.getParameterState().getParameter ("release");
        release->setValueNotifyingHost (release->convertTo0to1 (120.0f));
    }

    MorvaneAudioProcessor processor;
};

/** The editor of the processor at a size, in a window, as the X server shows it after one paint
    of a fixed state (the meter's range and colour as the 100 % frame has them).
*/
juce::Image frameOnScreen (MorvaneAudioProcessor& processor, int size)
{
    processor.setEditorSize (size);
    std::unique_ptr<Editor> editor (dynamic_cast<Editor*> (processor.createEditorIfNeeded()));
    if (editor == nullptr)
        return {};
    editor->stopTimer();
    for (int tick = 0; tick < 20; ++tick)
        static_cast<juce::Timer&> (*editor).timerCallback(); // both read-outs get their figures

    auto window = std::make_unique<morvane::hosting::PluginWindow> (*editor, juce::Point<int> (0, 0));
    auto* meter = dynamic_cast<ScrollMeter*> (editor->getChildComponent (2));
    if (!runMessageLoopUntil ([&] { return editor->isShowing() && meter->huePhase > 0.0f; }, 5000))
        return {};
    runMessageLoopFor (200);

    meter->rangeMin = -6.0f;
    meter->rangeMax = 4.0f;
    meter->huePhase = 0.25f;
    editor->repaint();
    runMessageLoopUntil ([&] { return meter->huePhase != 0.25f; }, 2000);
    runMessageLoopFor (100);
    auto frame = morvane::testing::grabWindow (*editor->getPeer(), editor->getWidth(), editor->getHeight());

    window.reset();
    editor.reset();
    return frame;
}

/** The parts of the 100 % frame that are checked, named. The meter leaves out its two animated
    lines and the bars' ends of the range (the range closes in a little with every paint).
*/
struct Part
{
    const char* name;
    juce::Rectangle<int> area;
};

std::vector<Part> partsOfTheFace()
{
    const auto layout = Editor::layoutFor (500, 341);
    return { { "knob", layout.releaseSlider },
             { "meter", layout.scrollMeter.reduced (0, 3) },
             { "input read-out", layout.inputDisplay },
             { "output read-out", layout.outputDisplay },
             { "captions IN OUT LUFS", { 10, 8, 125, 55 } },
             { "product name", { 360, 15, 120, 35 } },
             { "face", { 220, 160, 250, 100 } },
             { "left edge", { 0, 150, 40, 150 } } };
}

/** The frame at a scale against the 100 % frame: layout (each part where it should be) and
    sharpness (each part's detail against the 100 % frame scaled up). Prints the figures.
*/
void compareWithTheFrameAt100 (const juce::Image& base, const juce::Image& frame, float scale, const char* how)
{
    ASSERT_TRUE (base.isValid());
    ASSERT_TRUE (frame.isValid());
    EXPECT_EQ (frame.getBounds(), Editor::boundsFor (scale));
    const auto bitmap = scaledUp (base, frame.getBounds());
    const auto label = juce::String (how) + " " + juce::String (juce::roundToInt (scale * 100.0f)) + " %";
    morvane::testing::saveArtefact (frame, "editor-" + juce::String (how).toLowerCase().replaceCharacters (" .", "--")
                                               + "-" + juce::String (juce::roundToInt (scale * 100.0f)));

    std::printf ("%s: part, offset from the 100 %% frame scaled up (pixels), mean difference from it "
                 "(levels), detail energy of the frame / of the 100 %% frame scaled up = ratio\n",
                 label.toRawUTF8());
    for (const auto& part : partsOfTheFace())
    {
        SCOPED_TRACE (std::string (part.name) + " at " + label.toStdString());
        const auto area = (part.area.toFloat() * scale).getSmallestIntegerContainer().reduced (1);
        // Where it should be: its contents lie where the 100 % frame scaled up has them (to the
        // pixel; a part with little detail by its mean), and show the same picture.
        const auto shift = bestShift (frame, bitmap, area);
        const auto difference = meanDifference (frame, bitmap, area);
        const auto sharp = detailEnergy (frame, area);
        const auto soft = detailEnergy (bitmap, area);
        if (soft > 5.0)
        {
            EXPECT_LE (std::abs (shift.x), 1);
            EXPECT_LE (std::abs (shift.y), 1);
        }
        EXPECT_LT (difference, 16.0);
        // Sharp: at least as much fine detail as the 100 % frame scaled up.
        std::printf ("  %-22s %+d,%+d  %6.2f  %9.1f / %9.1f = %5.2f\n", part.name, shift.x, shift.y, difference, sharp,
                     soft, sharp / juce::jmax (soft, 1.0e-9));
        EXPECT_GE (sharp, soft);
    }
    std::fflush (stdout);
}

bool hasDisplay() { return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr; }
} // namespace

TEST (EditorSharpness, AtTheSizeChoiceTheLayoutIsThe100FrameScaledAndSharper)
{
    // Run by CTest on an X server of its own at 96 dpi (tests/support/with-xft-dpi): another
    // test's window over this one would be read back with it.
    const auto* dpiText = std::getenv ("MORVANE_TEST_XFT_DPI");
    if (dpiText == nullptr || std::atof (dpiText) != 96.0)
        GTEST_SKIP() << "runs on a display of its own at 96 dpi (the EditorOnScreen.At96Dpi test)";
    ASSERT_TRUE (hasDisplay());
    const morvane::hosting::IgnoringXErrors ignoringXErrors;

    PlayedProcessor played;
    const auto base = frameOnScreen (played.processor, 100);
    morvane::testing::saveArtefact (base, "editor-size-choice-100");
    for (const auto size : { 150, 200 })
        compareWithTheFrameAt100 (base, frameOnScreen (played.processor, size), (float) size / 100.0f, "size choice");
}

TEST (EditorSharpness, AtTheDesktopsXftDpiTheLayoutIsThe100FrameScaledAndSharper)
{
    // Run by CTest on an X server of its own whose resources set Xft.dpi, as a desktop's do
    // (tests/support/with-xft-dpi).
    const auto* dpiText = std::getenv ("MORVANE_TEST_XFT_DPI");
    if (dpiText == nullptr || std::atof (dpiText) == 96.0)
        GTEST_SKIP() << "runs on a display of its own with Xft.dpi set (the EditorOnScreen tests)";
    ASSERT_TRUE (hasDisplay());
    const morvane::hosting::IgnoringXErrors ignoringXErrors;
    const auto dpi = std::atof (dpiText);
    const auto scale = (float) dpi / 96.0f;

    PlayedProcessor played;
    const auto frame = frameOnScreen (played.processor, 100);
    EXPECT_EQ (frame.getBounds(), Editor::boundsFor (scale)) << "opened at the desktop's scale";

    // The same editor on the same display set to 96 dpi, for the 100 % frame.
    const auto resources = morvane::testing::replaceXResources ("Xft.dpi:\t96\n");
    const auto base = frameOnScreen (played.processor, 100);
    morvane::testing::replaceXResources (resources);
    EXPECT_EQ (base.getBounds(), Editor::boundsFor (1.0f));

    compareWithTheFrameAt100 (base, frame, scale, "Xft.dpi");
}
