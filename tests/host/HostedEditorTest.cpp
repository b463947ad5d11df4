// The plug-in's editor opened through the built bundles in a real window, as a DAW opens it.

#include "tests/support/HostedModule.h"
#include "tests/support/MessageLoop.h"
#include "tools/hosting/PluginWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <juce_gui_basics/juce_gui_basics.h>

using morvane::hosting::PluginWindow;
using morvane::testing::loadBuiltPlugin;
using morvane::testing::runMessageLoopFor;
using morvane::testing::runMessageLoopUntil;

namespace
{
/** A hosted VST3 state (JUCE's host keeps the plug-in's own state in "IComponent") with the
    plug-in's own root rewritten: given attributes set (an empty value removes one).
*/
juce::MemoryBlock withRootAttribute (const juce::MemoryBlock& hosted, const juce::String& name,
                                     const juce::String& value)
{
    auto outer = juce::AudioProcessor::getXmlFromBinary (hosted.getData(), (int) hosted.getSize());
    if (outer == nullptr || outer->getChildByName ("IComponent") == nullptr)
        return {};
    auto* component = outer->getChildByName ("IComponent");
    juce::MemoryBlock blob;
    blob.fromBase64Encoding (component->getAllSubText());
    // The plug-in's own part (copyXmlToBinary's frame), then what JUCE's client adds after it.
    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (blob.getData(), 4));
    const auto ours = (size_t) (8 + length + 1);
    if (ours > blob.getSize())
        return {};
    auto root = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) ours);
    if (root == nullptr)
        return {};
    if (value.isEmpty())
        root->removeAttribute (name);
    else
        root->setAttribute (name, value);
    juce::MemoryBlock rewritten;
    juce::AudioProcessor::copyXmlToBinary (*root, rewritten);
    rewritten.append (juce::addBytesToPointer (blob.getData(), ours), blob.getSize() - ours);

    component->deleteAllTextElements();
    component->addTextElement (rewritten.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*outer, result);
    return result;
}
} // namespace

/** The editor's size on this display: 500 x 341, or scaled by Xft.dpi when the CTest entry that
    runs this on a display of its own sets it (tests/support/with-xft-dpi).
*/
juce::Point<int> expectedEditorSize()
{
    const auto* dpi = std::getenv ("MORVANE_TEST_XFT_DPI");
    const auto scale = dpi != nullptr ? std::atof (dpi) / 96.0 : 1.0;
    return { juce::roundToInt (500.0 * scale), juce::roundToInt (341.0 * scale) };
}

TEST (HostedEditor, OpensInAWindowAtItsSizeAndClosesCleanlyManyTimes)
{
    const auto size = expectedEditorSize();
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr)
        << "needs an X display (the test suite runs under xvfb-run)";
    const morvane::hosting::IgnoringXErrors ignoringXErrors;

    // The VST3, and the LV2 whose UI is the same editor.
    for (const bool lv2 : { false, true })
    {
        SCOPED_TRACE (lv2 ? "LV2" : "VST3");
        const auto instance = loadBuiltPlugin (lv2);
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (48000.0, 512);

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;

        for (int round = 0; round < 20; ++round)
        {
            SCOPED_TRACE ("round " + std::to_string (round));
            std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            EXPECT_EQ (instance->getActiveEditor(), editor.get());
            EXPECT_EQ (editor->getWidth(), size.x);
            EXPECT_EQ (editor->getHeight(), size.y);

            auto window = std::make_unique<PluginWindow> (*editor, juce::Point<int> (40, 40));

            // Shown: the host embeds the plug-in's own window in its editor, still at that size.
            ASSERT_TRUE (runMessageLoopUntil (
                [&] {
                    return editor->isShowing() && editor->getNumChildComponents() == 1
                           && editor->getChildComponent (0)->isShowing();
                },
                5000));
            EXPECT_EQ (editor->getChildComponent (0)->getBounds(), juce::Rectangle<int> (0, 0, size.x, size.y));
            EXPECT_EQ (window->getContentComponent()->getBounds().getWidth(), size.x);
            EXPECT_EQ (window->getContentComponent()->getBounds().getHeight(), size.y);

            // Audio keeps flowing while the editor is open; its timer runs meanwhile.
            for (int block = 0; block < 4; ++block)
            {
                buffer.clear();
                instance->processBlock (buffer, midi);
                runMessageLoopFor (10);
            }

            // JUCE's LV2 host embeds the plug-in's window in an XEmbedComponent, which answers a
            // resize of it with an asynchronous call into itself that does not check that it still
            // exists (JUCE 7.0.5): let every pending message run before the editor goes.
            while (juce::dispatchNextMessageOnSystemQueue (true))
            {
            }
            window.reset();
            editor.reset();
            EXPECT_EQ (instance->getActiveEditor(), nullptr);
            runMessageLoopFor (10);
        }

        instance->releaseResources();
    }
}

TEST (HostedEditor, ASessionsEditorSizeResizesTheHostsWindowAndOutlivesTheEditor)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr)
        << "needs an X display (the test suite runs under xvfb-run)";
    const morvane::hosting::IgnoringXErrors ignoringXErrors;
    const auto instance = loadBuiltPlugin (false);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 512);

    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    const auto at150 = withRootAttribute (saved, "editorSize", "150");
    const auto atDefault = withRootAttribute (saved, "editorSize", {});
    ASSERT_FALSE (at150.isEmpty());

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    auto window = std::make_unique<PluginWindow> (*editor, juce::Point<int> (40, 40));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return editor->isShowing(); }, 5000));
    EXPECT_EQ (editor->getWidth(), 500);

    // A session restored while the editor is open: the plug-in resizes its editor, the host's
    // window follows through JUCE's editor resizing.
    const auto windowHolds = [&] (int width, int height)
    {
        const auto content = window->getContentComponent()->getBounds();
        return editor->getWidth() == width && editor->getHeight() == height && content.getWidth() == width
               && content.getHeight() == height;
    };
    instance->setStateInformation (at150.getData(), (int) at150.getSize());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return windowHolds (750, 512); }, 5000))
        << editor->getWidth() << " x " << editor->getHeight();

    // Closed and opened again at that size; saved with the session.
    window.reset();
    editor.reset();
    editor.reset (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 750);
    EXPECT_EQ (editor->getHeight(), 512);
    window = std::make_unique<PluginWindow> (*editor, juce::Point<int> (40, 40));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return windowHolds (750, 512); }, 5000));
    juce::MemoryBlock again;
    instance->getStateInformation (again);
    EXPECT_EQ (withRootAttribute (again, "editorSize", "150"), again) << "saved with the size it has";

    // A session of an earlier build (no size) brings it back to 100 %.
    instance->setStateInformation (atDefault.getData(), (int) atDefault.getSize());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return windowHolds (500, 341); }, 5000))
        << editor->getWidth() << " x " << editor->getHeight();

    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
    window.reset();
    editor.reset();
    instance->releaseResources();
}
