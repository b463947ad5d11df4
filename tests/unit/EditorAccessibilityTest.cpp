// The editor without a mouse and without sight: what JUCE's accessibility handlers tell a screen
// reader, the focus order, and keys pressed through the window changing the parameters through
// the same attachments the mouse uses.

#include "editor/MorvaneAudioProcessorEditor.h"
#include "tests/support/ImageChecks.h"
#include "tests/support/MessageLoop.h"
#include "tools/hosting/PluginWindow.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <optional>

using morvane::testing::runMessageLoopUntil;

namespace
{
using Editor = MorvaneAudioProcessorEditor;

const char* roleName (juce::AccessibilityRole role)
{
    switch (role)
    {
        case juce::AccessibilityRole::slider:
            return "slider";
        case juce::AccessibilityRole::toggleButton:
            return "toggleButton";
        case juce::AccessibilityRole::label:
            return "label";
        case juce::AccessibilityRole::button:
            return "button";
        case juce::AccessibilityRole::staticText:
            return "staticText";
        default:
            return "other";
    }
}

juce::String describe (const juce::AccessibilityHandler& handler)
{
    auto text = juce::String (roleName (handler.getRole())) + " \"" + handler.getTitle() + "\"";
    if (const auto* value = handler.getValueInterface())
        text << " value \"" << value->getCurrentValueAsString() << "\"";
    const auto state = handler.getCurrentState();
    if (state.isCheckable())
        text << (state.isChecked() ? " checked" : " not checked");
    juce::StringArray actions;
    for (const auto& [type, name] : { std::pair { juce::AccessibilityActionType::press, "press" },
                                      std::pair { juce::AccessibilityActionType::toggle, "toggle" },
                                      std::pair { juce::AccessibilityActionType::focus, "focus" } })
        if (handler.getActions().contains (type))
            actions.add (name);
    if (!actions.isEmpty())
        text << " actions " << actions.joinIntoString (",");
    return text;
}

/** The editor of a processor, shown in a window as a host shows it (accessibility handlers and
    keyboard focus need a window).
*/
struct ShownEditor
{
    ShownEditor()
    {
        editor.reset (dynamic_cast<Editor*> (processor.createEditorIfNeeded()));
        if (editor == nullptr)
            return;
        editor->stopTimer();
        window = std::make_unique<morvane::hosting::PluginWindow> (*editor, juce::Point<int> (20, 20));
        knob = dynamic_cast<Knob*> (editor->getChildComponent (0));
        meter = dynamic_cast<ScrollMeter*> (editor->getChildComponent (2));
    }

    ~ShownEditor()
    {
        window.reset();
        editor.reset();
    }

    /** A key pressed on the window, delivered as the window system delivers it. */
    bool press (const juce::KeyPress& key) { return editor->getPeer()->handleKeyPress (key); }

    float value (const char* id) { return processor.getParameterState().getRawParameterValue (id)->load(); }

    MorvaneAudioProcessor processor;
    std::unique_ptr<Editor> editor;
    std::unique_ptr<morvane::hosting::PluginWindow> window;
    Knob* knob = nullptr;
    ScrollMeter* meter = nullptr;
};

/** The tests' editor, shown before each test; the tests need the X display the suite runs under. */
class EditorAccessibility : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr)
            << "needs an X display (the test suite runs under xvfb-run)";
        ignoringXErrors.emplace();
        onScreen.emplace();
        ASSERT_NE (onScreen->knob, nullptr);
        ASSERT_NE (onScreen->meter, nullptr);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return onScreen->editor->isShowing(); }, 5000));
    }

    void TearDown() override
    {
        onScreen.reset();
        ignoringXErrors.reset();
    }

    std::optional<morvane::hosting::IgnoringXErrors> ignoringXErrors;
    std::optional<ShownEditor> onScreen;
};
} // namespace

TEST_F (EditorAccessibility, ScreenReadersFindTheKnobTheBypassToggleAndBothReadOutsInOrder)
{
    auto& shown = *onScreen;

    auto* root = shown.editor->getAccessibilityHandler();
    ASSERT_NE (root, nullptr);

    // The read-outs show what the timer last gave them.
    shown.processor.prepareToPlay (48000.0, 512);
    for (int tick = 0; tick < 20; ++tick)
        static_cast<juce::Timer&> (*shown.editor).timerCallback();

    const auto tree = [&]
    {
        juce::StringArray lines { describe (*root) };
        for (const auto* child : root->getChildren())
            lines.add ("  " + describe (*child));
        return lines;
    };
    const auto before = tree();
    std::cout << "accessibility tree:\n" << before.joinIntoString ("\n") << "\n";
    const juce::StringArray expected {
        R"(other "Morvane")",
        R"(  slider "Release" value "62.0 ms")",
        R"(  toggleButton "Bypass" not checked actions press,toggle)",
        R"(  label "Input loudness" value "-200.0 LUFS")",
        R"(  label "Output loudness" value "-200.0 LUFS")",
    };
    EXPECT_EQ (before, expected);

    // The knob's range is the parameter's, its value settable as a screen reader sets it.
    const auto* knob = root->getChildren()[0];
    ASSERT_NE (knob->getValueInterface(), nullptr);
    EXPECT_EQ (knob->getValueInterface()->getRange().getMinimumValue(), 10.0);
    EXPECT_EQ (knob->getValueInterface()->getRange().getMaximumValue(), 300.0);
    EXPECT_FALSE (knob->getValueInterface()->isReadOnly());
    knob->getValueInterface()->setValue (120.0);
    EXPECT_FLOAT_EQ (shown.value ("release"), 120.0f);
    EXPECT_EQ (knob->getValueInterface()->getCurrentValueAsString(), "120.0 ms");

    // Pressing the toggle is a click on the strip: bypass on, and the toggle says so.
    auto* bypass = root->getChildren()[1];
    ASSERT_TRUE (bypass->getActions().invoke (juce::AccessibilityActionType::press));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shown.value ("bypass") == 1.0f; }, 2000));
    EXPECT_TRUE (bypass->getCurrentState().isChecked());
    std::cout << "after pressing Bypass:\n" << tree().joinIntoString ("\n") << "\n";
    ASSERT_EQ (root->getChildren().size(), 4u);
    EXPECT_EQ (root->getChildren()[2]->getValueInterface()->getCurrentValueAsString(), "-200.0 LUFS");
    EXPECT_EQ (root->getChildren()[3]->getValueInterface()->getCurrentValueAsString(), "N/A");
    ASSERT_TRUE (bypass->getActions().invoke (juce::AccessibilityActionType::toggle));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shown.value ("bypass") == 0.0f; }, 2000));
    EXPECT_FALSE (bypass->getCurrentState().isChecked());

    // The hidden button that carries the attachment is no part of it.
    EXPECT_EQ (root->getChildren().size(), 4u);
    EXPECT_EQ (shown.editor->getChildComponent (1)->getAccessibilityHandler(), nullptr);
}

TEST_F (EditorAccessibility, TabMovesBetweenKnobAndBypassAndKeysChangeTheParameters)
{
    auto& shown = *onScreen;
    auto& knob = *shown.knob;
    auto& meter = *shown.meter;

    // The window gets the focus: the first control takes it, unmarked until the keyboard is used.
    shown.editor->grabKeyboardFocus();
    ASSERT_TRUE (knob.hasKeyboardFocus (false));
    EXPECT_FALSE (knob.showsFocus());

    // Tab and Shift+Tab go round the two controls, and mark the focus.
    const juce::KeyPress tab (juce::KeyPress::tabKey);
    const juce::KeyPress shiftTab (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0);
    EXPECT_TRUE (shown.press (tab));
    EXPECT_TRUE (meter.hasKeyboardFocus (false));
    EXPECT_TRUE (meter.showsFocus());
    EXPECT_TRUE (shown.press (tab));
    EXPECT_TRUE (knob.hasKeyboardFocus (false));
    EXPECT_TRUE (knob.showsFocus());
    EXPECT_FALSE (meter.showsFocus());
    EXPECT_TRUE (shown.press (shiftTab));
    EXPECT_TRUE (meter.hasKeyboardFocus (false));
    EXPECT_TRUE (shown.press (shiftTab));
    EXPECT_TRUE (knob.hasKeyboardFocus (false));

    // Keys on the knob, through the knob's attachment, each one a whole gesture.
    auto* release = shown.processor.getParameterState().getParameter ("release");
    struct Gestures : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended) += 1; }
        int begun = 0, ended = 0;
    } gestures;
    release->addListener (&gestures);

    const auto proportion = [&] { return release->getValue(); };
    struct Step
    {
        int key;
        float proportionChange; // of the knob's travel, or -1 / 2 for its ends
    };
    const Step steps[] = { { juce::KeyPress::upKey, 0.01f },    { juce::KeyPress::rightKey, 0.01f },
                           { juce::KeyPress::pageUpKey, 0.1f }, { juce::KeyPress::downKey, -0.01f },
                           { juce::KeyPress::leftKey, -0.01f }, { juce::KeyPress::pageDownKey, -0.1f },
                           { juce::KeyPress::endKey, 2.0f },    { juce::KeyPress::pageDownKey, -0.1f },
                           { juce::KeyPress::homeKey, -1.0f },  { juce::KeyPress::upKey, 0.01f } };
    auto count = 0;
    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::KeyPress (step.key).getTextDescription().toStdString());
        const auto before = proportion();
        EXPECT_TRUE (shown.press (juce::KeyPress (step.key)));
        ++count;
        if (step.proportionChange == 2.0f)
            EXPECT_FLOAT_EQ (shown.value ("release"), 300.0f);
        else if (step.proportionChange == -1.0f)
            EXPECT_FLOAT_EQ (shown.value ("release"), 10.0f);
        else
            EXPECT_NEAR (proportion() - before, step.proportionChange, 0.004f); // to the 0.2 ms grid
        const auto onGrid = (shown.value ("release") - 10.0f) / 0.2f;
        EXPECT_NEAR (onGrid, std::round (onGrid), 1.0e-3f);
    }
    // From 10 ms an arrow still moves (a hundredth of the travel is below the grid's step there).
    EXPECT_GT (shown.value ("release"), 10.0f);
    EXPECT_EQ (gestures.begun, count);
    EXPECT_EQ (gestures.ended, count);
    release->removeListener (&gestures);

    // Keys that are not the knob's leave it alone.
    const auto kept = shown.value ("release");
    shown.press (juce::KeyPress ('a'));
    shown.press (juce::KeyPress (juce::KeyPress::upKey, juce::ModifierKeys::altModifier, 0));
    EXPECT_EQ (shown.value ("release"), kept);

    // Space and Enter on the strip toggle bypass, as a click does.
    EXPECT_TRUE (shown.press (tab));
    ASSERT_TRUE (meter.hasKeyboardFocus (false));
    EXPECT_TRUE (shown.press (juce::KeyPress (juce::KeyPress::spaceKey)));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shown.value ("bypass") == 1.0f; }, 2000));
    EXPECT_TRUE (meter.bypassed);
    EXPECT_TRUE (shown.press (juce::KeyPress (juce::KeyPress::returnKey)));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shown.value ("bypass") == 0.0f; }, 2000));
    EXPECT_FALSE (meter.bypassed);
    EXPECT_FALSE (shown.press (juce::KeyPress (juce::KeyPress::upKey))) << "arrows do nothing on the strip";
}

TEST_F (EditorAccessibility, TheFocusedControlIsMarkedAndNothingElseChanges)
{
    auto& shown = *onScreen;
    auto& editor = *shown.editor;
    const auto layout = Editor::layoutFor (500, 341);
    const auto cyan = [] (juce::Colour c) { return c.getGreen() > 150 && c.getBlue() > 150 && c.getRed() < 120; };
    const auto snapshot = [&]
    {
        shown.meter->huePhase = 0.5f; // the lines' colour, advanced by each paint
        return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    };

    const auto unfocused = snapshot();
    shown.editor->grabKeyboardFocus();
    shown.knob->markFocus();
    const auto knobFocused = snapshot();
    shown.press (juce::KeyPress (juce::KeyPress::tabKey));
    const auto meterFocused = snapshot();
    morvane::testing::saveArtefact (knobFocused, "editor-knob-focused");
    morvane::testing::saveArtefact (meterFocused, "editor-bypass-focused");

    // The ring round the knob, the frame round the strip: cyan where there was none.
    const auto ringArea = layout.releaseSlider;
    EXPECT_GT (morvane::testing::countPixels (knobFocused, ringArea, cyan),
               morvane::testing::countPixels (unfocused, ringArea, cyan) + 200);
    const auto frameRow = juce::Rectangle<int> (layout.scrollMeter.getX(), layout.scrollMeter.getY(), 400, 1);
    EXPECT_EQ (morvane::testing::countPixels (meterFocused, frameRow, cyan), 400);
    EXPECT_EQ (morvane::testing::countPixels (unfocused, frameRow, cyan), 0);
    // Nothing outside the two controls changes.
    auto outside = juce::RectangleList<int> (editor.getLocalBounds());
    outside.subtract (layout.releaseSlider);
    outside.subtract (layout.scrollMeter);
    for (const auto& area : outside)
        EXPECT_EQ (morvane::testing::countDifferences (unfocused, meterFocused, area), 0) << area.toString();
}
