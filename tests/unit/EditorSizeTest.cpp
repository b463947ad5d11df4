// The editor's size: the sizes it offers, the desktop's scale from Xft.dpi, the layout scaled as a
// whole onto whole pixels, and the size kept in the saved state across closing and sessions.

#include "editor/MorvaneAudioProcessorEditor.h"
#include "plugin/SavedState.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/MouseEvents.h"
#include "tools/hosting/PluginWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
using Editor = MorvaneAudioProcessorEditor;

// The caller owns the editor. With its timer stopped, the editor's periodic work runs only when a
// test calls tick(), so the checks don't depend on timing. Destroy the editor before calling this
// again for the same processor: createEditorIfNeeded returns one that is still open, and two
// pointers would then own it.
std::unique_ptr<Editor> openEditor (MorvaneAudioProcessor& processor)
{
    std::unique_ptr<Editor> editor (dynamic_cast<Editor*> (processor.createEditorIfNeeded()));
    if (editor != nullptr)
        editor->stopTimer(); // ticked by hand
    return editor;
}

// Goes through juce::Timer, where timerCallback() is public.
void tick (Editor& editor) { static_cast<juce::Timer&> (editor).timerCallback(); }

/** Where a child of the editor shows, in the editor's coordinates. */
juce::Rectangle<float> shownBounds (const juce::Component& child)
{
    // The position comes first and the child's transform after it, as JUCE applies them. A child
    // at x = 50 under a plain scale of 1.5 therefore shows at 75; the other order would leave it
    // at 50.
    return child.getLocalBounds().toFloat().transformedBy (
        juce::AffineTransform::translation (child.getPosition().toFloat()).followedBy (child.getTransform()));
}

juce::MemoryBlock savedState (MorvaneAudioProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

void restore (MorvaneAudioProcessor& processor, const juce::MemoryBlock& state)
{
    processor.setStateInformation (state.getData(), (int) state.getSize());
}

// The attributes are pasted into the tag as they stand, so they must be well-formed XML: parseXML
// returns null otherwise, and the result is dereferenced. An empty string gives a root without
// attributes. The release value of 80 lets a test see that the rest of the state was applied.
juce::MemoryBlock stateWithRoot (const juce::String& rootAttributes)
{
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (
        *juce::parseXML ("<PARAMETERS " + rootAttributes + R"(><PARAM id="release" value="80"/></PARAMETERS>)"), blob);
    return blob;
}
} // namespace

TEST (EditorSize, XftDpiSetsTheDisplayScale)
{
    struct Case
    {
        const char* resources;
        float scale;
    };
    // The scale is the dpi over 96, held between 1 and 4: 144 / 96 = 1.5, while 960 / 96 = 10
    // becomes 4. A value that is negative or not a number gives 1, and so does a missing entry.
    // Spaces around the name and the value don't matter, but the name has to match in full.
    const Case cases[] = {
        { "", 1.0f },
        { "Xft.dpi:\t96\n", 1.0f },
        { "Xft.dpi:\t144\n", 1.5f },
        { "Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 2.0f },
        { "  Xft.dpi :  120.0  ", 1.25f },
        { "Xft.dpi:\t96\nXft.dpi:\t192\n", 2.0f }, // the last one counts
        { "Xft.dpi:\t72\n", 1.0f },                // never smaller than the design
        { "Xft.dpi:\t960\n", 4.0f },
        { "Xft.dpi:\tlarge\n", 1.0f },
        { "Xft.dpi:\t-192\n", 1.0f },
        { "Xft.dpiX:\t192\n", 1.0f },
        { "! Xft.dpi:\t192\n", 1.0f }, // a comment
        { "Xcursor.size:\t48\n", 1.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (morvane::displayScaleFromXResources (c.resources), c.scale) << c.resources;
}

TEST (EditorSize, EverySizeScalesTheWholeLayoutOntoWholePixels)
{
    const auto design = Editor::layoutFor (500, 341);
    for (const auto pixelScale : { 1.0f, 1.5f, 2.0f })
        for (const auto size : morvane::editorSizes)
        {
            SCOPED_TRACE ("size " + std::to_string (size) + " %, " + std::to_string (pixelScale) + " pixels a point");
            const auto scale = (float) size / 100.0f;
            for (const auto& bounds :
                 { design.releaseSlider, design.scrollMeter, design.inputDisplay, design.outputDisplay })
            {
                // Scaling alone can put an origin between pixels. A left edge at 50 comes to 62.5
                // points at 125 %: with one pixel a point it has to move by half a pixel, with two
                // pixels a point it is already on pixel 125.
                const auto transform = Editor::childTransform (bounds.getPosition(), scale, pixelScale);
                const auto shown = bounds.toFloat().transformedBy (transform);
                const auto expected = bounds.toFloat() * scale;
                // Where it should be, within half a pixel, at the face's scale, on a whole pixel.
                EXPECT_NEAR (shown.getX(), expected.getX(), 0.5f / pixelScale + 1.0e-4f);
                // Half a pixel is 0.5 / pixelScale points, so 0.25 at two pixels a point; the
                // small addition allows for float rounding.
                EXPECT_NEAR (shown.getY(), expected.getY(), 0.5f / pixelScale + 1.0e-4f);
                // Only the origin is moved onto a pixel. The size keeps the exact scale, so a
                // width of 105 shows as 131.25 at 125 %, and the far edge may fall between pixels.
                EXPECT_NEAR (shown.getWidth(), expected.getWidth(), 1.0e-3f);
                EXPECT_NEAR (shown.getHeight(), expected.getHeight(), 1.0e-3f);
                const auto x = shown.getX() * pixelScale, y = shown.getY() * pixelScale;
                EXPECT_NEAR (x, std::round (x), 1.0e-3f);
                EXPECT_NEAR (y, std::round (y), 1.0e-3f);
            }
        }

    // At 100 % on whole pixels nothing is transformed: the design drawn as it always was.
    EXPECT_TRUE (Editor::childTransform ({ 67, 213 }, 1.0f, 1.0f).isIdentity());
    EXPECT_EQ (Editor::boundsFor (1.0f), juce::Rectangle<int> (0, 0, 500, 341));
    // The editor's own bounds are whole numbers: 341 × 1.5 = 511.5 becomes 512, and 341 × 0.75 =
    // 255.75 below becomes 256.
    EXPECT_EQ (Editor::boundsFor (1.5f), juce::Rectangle<int> (0, 0, 750, 512));
    EXPECT_EQ (Editor::boundsFor (2.0f), juce::Rectangle<int> (0, 0, 1000, 682));
    EXPECT_EQ (Editor::boundsFor (0.75f), juce::Rectangle<int> (0, 0, 375, 256));
}

TEST (EditorSize, TheChosenSizeResizesTheEditorAndOutlivesItAndTheSession)
{
    MorvaneAudioProcessor processor;
    auto editor = openEditor (processor);
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getEditorSize(), 100);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 500, 341));

    const auto design = Editor::layoutFor (500, 341);
    // Children are fetched by index, so these tests depend on the order in which the editor adds
    // them: 0 is the knob and 2 the meter.
    auto* knob = editor->getChildComponent (0);
    auto* meter = editor->getChildComponent (2);
    // The sizes go up and down, so each is reached from a different one. The last, 125, is what
    // the checks after the loop expect to find.
    for (const auto size : { 150, 75, 200, 125 })
    {
        SCOPED_TRACE (size);
        editor->setEditorSize (size);
        const auto scale = (float) size / 100.0f;
        EXPECT_EQ (editor->getBounds(), Editor::boundsFor (scale));
        EXPECT_EQ (processor.getEditorSize(), size);
        // Children keep their design bounds and show scaled.
        EXPECT_EQ (knob->getBounds(), design.releaseSlider);
        // The scale sits in the child's transform, which getBounds() leaves out; the shown width
        // is 105 × 1.5 = 157.5 at 150 %.
        EXPECT_NEAR (shownBounds (*knob).getWidth(), 105.0f * scale, 1.0e-3f);
        // Half a point of slack, because the origin is moved to a whole pixel: 50 × 0.75 = 37.5
        // can't be met exactly.
        EXPECT_NEAR (shownBounds (*meter).getX(), 50.0f * scale, 0.5f);
    }
    editor->setEditorSize (110); // not offered: nothing changes
    EXPECT_EQ (editor->getEditorSize(), 125);

    // Closed and opened again: the same size.
    editor.reset();
    // This is a new editor object, so the size can only have come from the processor.
    editor = openEditor (processor);
    EXPECT_EQ (editor->getBounds(), Editor::boundsFor (1.25f));

    // Saved with the session, and only when it is not 100 %.
    const auto state = savedState (processor);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("editorSize"), "125");
    // The size is an attribute of the root element, not a child, so it doesn't add to this count.
    EXPECT_EQ (xml->getNumChildElements(), 2) << "the parameters as ever";

    MorvaneAudioProcessor restored;
    restore (restored, state);
    EXPECT_EQ (restored.getEditorSize(), 125);
    // Nothing in this test moves the release parameter, so its untouched value has to come through
    // the round trip.
    EXPECT_FLOAT_EQ (restored.getParameterState().getRawParameterValue ("release")->load(), 62.0f);

    // A session restored while the editor is open brings its size at the next tick.
    editor->setEditorSize (100);
    // Taken while the size is 100, so it lacks the attribute; it serves below as the state that
    // brings the size back to 100.
    const auto atDefault = savedState (processor);
    EXPECT_FALSE (juce::AudioProcessor::getXmlFromBinary (atDefault.getData(), (int) atDefault.getSize())
                      ->hasAttribute ("editorSize"));
    restore (processor, state);
    tick (*editor);
    EXPECT_EQ (editor->getEditorSize(), 125);
    EXPECT_EQ (editor->getBounds(), Editor::boundsFor (1.25f));
    // A state without the attribute means 100 %, not "keep the present size": the editor goes from
    // 125 back to 100.
    restore (processor, atDefault);
    tick (*editor);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 500, 341));
}

TEST (EditorSize, StatesWithoutAKnownSizeOpenAt100AndForeignOnesChangeNothing)
{
    MorvaneAudioProcessor processor;
    struct Case
    {
        const char* root;
        int size;
    };
    // Before each restore the size is 150.
    const Case cases[] = {
        { "", 100 }, // a state of an earlier build
        { R"(editorSize="200")", 200 },
        { R"(editorSize="75")", 75 },
        { R"(editorSize="175")", 100 },
        { R"(editorSize="-150")", 100 },
        { R"(editorSize="150%")", 100 },
        { R"(editorSize="1.5")", 100 },
        { R"(editorSize="")", 100 },
        { R"(editorSize="0150")", 150 },
        { R"(editorSize="99999999999")", 100 },
        { R"(EDITORSIZE="200")", 100 },
    };
    // The whole attribute has to be a number that is an offered size. "150%" and "1.5" are refused
    // although they begin with digits, 175 is a number but not offered, and the last name fails
    // because XML names are case-sensitive. A leading zero is accepted.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.root);
        // Starting from 150 tells a fallback to 100 apart from a restore that left the size alone.
        // It also works for "0150", since a refused value would end at 100.
        processor.setEditorSize (150);
        restore (processor, stateWithRoot (c.root));
        EXPECT_EQ (processor.getEditorSize(), c.size);
        // A size that can't be used must not keep the parameters from being restored.
        EXPECT_FLOAT_EQ (processor.getParameterState().getRawParameterValue ("release")->load(), 80.0f);
    }

    // Blobs that are not our state leave the size alone.
    processor.setEditorSize (200);
    // Two kinds of foreign data: a proper JUCE XML blob whose root has another name, and bytes
    // that don't decode to XML. Unlike a state of ours without a size, neither may reset the size
    // to 100.
    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("OTHER"), foreign);
    restore (processor, foreign);
    restore (processor, juce::MemoryBlock ("garbage", 7));
    EXPECT_EQ (processor.getEditorSize(), 200);
}

TEST (EditorSize, CtrlWithPlusMinusAndZeroStepsThroughTheSizes)
{
    // commandModifier is Ctrl on Linux and Windows and the Command key on macOS.
    const auto ctrl = juce::ModifierKeys::commandModifier;
    const auto key = [&] (int code, juce::juce_wchar character = 0) { return juce::KeyPress (code, ctrl, character); };
    struct Case
    {
        int from;
        juce::KeyPress press;
        // Empty means that the key isn't one of the shortcuts. That differs from a shortcut with
        // nowhere to go: Ctrl and plus at 200 gives 200, not empty.
        std::optional<int> to;
    };
    // Both '=' and '+' step up, as many keyboards have plus as the shifted '='. Steps follow the
    // list of offered sizes, so 150 goes to 200, and both ends hold.
    const Case cases[] = {
        { 100, key ('=', '='), 125 }, { 100, key ('+', '+'), 125 },
        { 150, key ('=', '='), 200 }, { 200, key ('=', '='), 200 },
        { 100, key ('-', '-'), 75 },  { 75, key ('-', '-'), 75 },
        { 200, key ('0', '0'), 100 }, { 100, juce::KeyPress ('='), {} },
        { 100, key ('a', 'a'), {} },  { 100, juce::KeyPress (juce::KeyPress::upKey), {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Editor::sizeAfterKey (c.from, c.press), c.to) << c.from << " " << c.press.getTextDescription();

    MorvaneAudioProcessor processor;
    auto editor = openEditor (processor);
    ASSERT_NE (editor, nullptr);
    // True tells JUCE that the key was used. The false for a plain 'x' below lets the key travel
    // on to whatever else may want it.
    EXPECT_TRUE (editor->keyPressed (key ('=', '=')));
    EXPECT_EQ (editor->getBounds(), Editor::boundsFor (1.25f));
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress ('x')));
}

TEST (EditorSize, AHostScaleIsAppliedByTheHostAndTheChildrenLandOnItsPixels)
{
    MorvaneAudioProcessor processor;
    // 125 % together with a host scale of 1.5 makes the rounding matter: a left edge at 50 lands
    // on 50 × 1.25 × 1.5 = 93.75 host pixels, so it has to be moved to a whole one.
    processor.setEditorSize (125);
    auto editor = openEditor (processor);
    ASSERT_NE (editor, nullptr);

    // As JUCE's VST3 client passes a content scale of 150 %: the editor keeps its size in points,
    // its children's origins fall on whole pixels of the host's scale.
    editor->setScaleFactor (1.5f);
    // The bounds carry the chosen size only; multiplying the host's factor in as well would scale
    // the editor twice.
    EXPECT_EQ (editor->getBounds(), Editor::boundsFor (1.25f));
    for (int i : { 0, 2, 3, 4 })
    {
        // shownBounds() gives points in the editor's coordinates, and the factor turns them into
        // the host's pixels.
        const auto origin = shownBounds (*editor->getChildComponent (i)).getTopLeft() * 1.5f;
        EXPECT_NEAR (origin.x, std::round (origin.x), 1.0e-3f) << i;
        EXPECT_NEAR (origin.y, std::round (origin.y), 1.0e-3f) << i;
    }
}

TEST (EditorSize, ARightClickOnTheFaceOffersTheSizesAndPicksOne)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr)
        << "needs an X display (the test suite runs under xvfb-run)";
    const morvane::hosting::IgnoringXErrors ignoringXErrors;
    MorvaneAudioProcessor processor;
    auto editor = openEditor (processor);
    ASSERT_NE (editor, nullptr);
    auto window = std::make_unique<morvane::hosting::PluginWindow> (*editor, juce::Point<int> (20, 20));
    // The window has to be on screen before the click, and it only gets there while the message
    // loop runs.
    ASSERT_TRUE (morvane::testing::runMessageLoopUntil ([&] { return editor->isShowing(); }, 5000));

    // A right-click on the face, away from the knob and the strip.
    editor->mouseDown (
        morvane::testing::mouseEventOn (*editor, { 300.0f, 300.0f }, 1, juce::ModifierKeys::rightButtonModifier));

    // The menu, as a screen reader finds it: its heading and the five sizes, the present one ticked.
    juce::AccessibilityHandler* menu = nullptr;
    // The menu is a desktop component of its own, not a child of the editor, so the search goes
    // through the desktop's components. It is repeated while the message loop runs, until the menu
    // turns up or five seconds have passed.
    ASSERT_TRUE (morvane::testing::runMessageLoopUntil (
        [&]
        {
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
                if (auto* handler = juce::Desktop::getInstance().getComponent (i)->getAccessibilityHandler())
                    if (handler->getRole() == juce::AccessibilityRole::popupMenu)
                        menu = handler;
            return menu != nullptr;
        },
        5000));
    juce::StringArray items;
    juce::AccessibilityHandler* item150 = nullptr;
    for (auto* item : menu->getChildren())
    {
        // Only entries with the menu item role are listed. The heading "Size" has that role too,
        // so it is part of the expected text.
        if (item->getRole() != juce::AccessibilityRole::menuItem)
            continue;
        items.add (item->getTitle() + (item->getCurrentState().isChecked() ? " (ticked)" : ""));
        if (item->getTitle() == "150%")
            item150 = item;
    }
    EXPECT_EQ (items.joinIntoString (", "), "Size, 75%, 100% (ticked), 125%, 150%, 200%");
    // The handler belongs to the open menu, so it has to be used before the menu closes.
    ASSERT_NE (item150, nullptr);

    // Choosing 150 % resizes the editor and the window holding it.
    item150->getActions().invoke (juce::AccessibilityActionType::press);
    // The effect is awaited with the message loop running. Width and height are read from
    // different components, the editor and the window's content, to show that the window followed:
    // 500 × 1.5 = 750 and 341 × 1.5 = 511.5, rounded to 512.
    EXPECT_TRUE (morvane::testing::runMessageLoopUntil (
        [&] { return editor->getWidth() == 750 && window->getContentComponent()->getHeight() == 512; }, 5000));
    EXPECT_EQ (processor.getEditorSize(), 150);

    // The window was given a reference to the editor, so it goes first; the other order would
    // leave it holding a destroyed component.
    window.reset();
    editor.reset();
}
