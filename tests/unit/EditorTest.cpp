// The editor: layout, the timer's rules, bypass through the meter, the knob, and what it shows.

#include "editor/MorvaneAudioProcessorEditor.h"
#include "plugin/BusLayouts.h"
#include "tests/support/BlockRunner.h"
#include "tests/support/ImageChecks.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/MouseEvents.h"
#include "tests/support/TestSignals.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

using morvane::testing::countDifferences;
using morvane::testing::countPixels;
using morvane::testing::meanLevel;
using morvane::testing::mouseEventOn;
using morvane::testing::runMessageLoopFor;
using morvane::testing::runMessageLoopUntil;

namespace
{
using Editor = MorvaneAudioProcessorEditor;

// Takes the value in the parameter's own units and converts it to the 0 to 1 range that
// setValueNotifyingHost expects, so listeners hear of it as they would hear of a host's change.
// The null check ends only this helper, not the test that called it: an unknown id is recorded as
// a failure and the test carries on.
void setParameter (MorvaneAudioProcessor& processor, const juce::String& id, float realValue)
{
    auto* parameter = processor.getParameterState().getParameter (id);
    ASSERT_NE (parameter, nullptr);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (realValue));
}

// Reads the stored value in real units, not normalised, so bypass reads 0 or 1 and release reads
// milliseconds. The id must exist, because the pointer is dereferenced without a check.
float parameterValue (MorvaneAudioProcessor& processor, const juce::String& id)
{
    return processor.getParameterState().getRawParameterValue (id)->load();
}

/** An editor made the way a host makes it, with its children found in their fixed order. */
struct OpenEditor
{
    // The cast result goes straight into the unique_ptr, so this object owns the editor and
    // deletes it. If there is no editor of the expected type, the child pointers stay null and
    // complete() reports it.
    explicit OpenEditor (MorvaneAudioProcessor& p)
        : processor (p)
        , editor (dynamic_cast<Editor*> (p.createEditorIfNeeded()))
    {
        if (editor == nullptr)
            return;
        editor->stopTimer(); // the tests tick it by hand
        // The children are found by index alone, so adding or reordering children in the editor
        // breaks these lookups. A wrong type gives null, but the two read-outs share a type: if
        // they were swapped, the casts would still succeed and only the checks on bounds and text
        // would notice.
        knob = dynamic_cast<juce::Slider*> (editor->getChildComponent (0));
        bypassButton = dynamic_cast<juce::TextButton*> (editor->getChildComponent (1));
        meter = dynamic_cast<ScrollMeter*> (editor->getChildComponent (2));
        input = dynamic_cast<DigiDisplay*> (editor->getChildComponent (3));
        output = dynamic_cast<DigiDisplay*> (editor->getChildComponent (4));
    }

    // The editor goes while the processor is still alive, which holds because the processor is
    // created before the OpenEditor that refers to it. The raw child pointers are dead from here
    // on.
    ~OpenEditor() { editor.reset(); }

    // Has to be asserted before anything else is used, since tick(), clickMeter() and snapshot()
    // dereference their pointers unchecked.
    bool complete() const
    {
        return editor != nullptr && knob != nullptr && bypassButton != nullptr && meter != nullptr && input != nullptr
               && output != nullptr;
    }

    // Runs the callback synchronously, exactly count times, so a test can name the tick on which
    // something changes. The call goes through juce::Timer because timerCallback is public there,
    // whatever access the editor gives its override.
    void tick (int count = 1)
    {
        for (int i = 0; i < count; ++i)
            static_cast<juce::Timer&> (*editor).timerCallback();
    }

    // Calls the handler directly with a point in the middle of the 400 by 34 meter. No mouse-up
    // follows, so the press alone has to be enough to start the toggle.
    void clickMeter() { meter->mouseDown (mouseEventOn (*meter, { 200.0f, 17.0f }, 1)); }

    // At scale 1.0 one image pixel is one editor unit, so rectangles from layoutFor can be used on
    // the image unchanged.
    juce::Image snapshot() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    MorvaneAudioProcessor& processor;
    std::unique_ptr<Editor> editor;
    // These pointers don't own anything; they refer to children of the editor above.
    juce::Slider* knob = nullptr;
    juce::TextButton* bypassButton = nullptr;
    ScrollMeter* meter = nullptr;
    DigiDisplay* input = nullptr;
    DigiDisplay* output = nullptr;
};
} // namespace

//==============================================================================
TEST (EditorRules, LayoutAt500By341)
{
    // The two read-outs sit on one row with a 5 pixel gap: the input ends at 17 + 50 = 67 and the
    // output starts at 72. The meter leaves 50 pixels free on either side of its 400.
    const auto layout = Editor::layoutFor (500, 341);
    EXPECT_EQ (layout.releaseSlider, juce::Rectangle<int> (67, 213, 105, 105));
    EXPECT_EQ (layout.scrollMeter, juce::Rectangle<int> (50, 85, 400, 34));
    EXPECT_EQ (layout.inputDisplay, juce::Rectangle<int> (17, 26, 50, 16));
    EXPECT_EQ (layout.outputDisplay, juce::Rectangle<int> (72, 26, 50, 16));
}

TEST (EditorRules, TraceNumberingOfEnginesAndChannels)
{
    // Rows are engines and columns are channels. Engines 0 to 7 keep the channels in two runs of
    // eight, so engine 3 has traces 3 and 11, while engines 8 and 9 take adjacent pairs from 16
    // on, so engine 9 has 18 and 19.
    const int expected[10][2] = { { 0, 8 },  { 1, 9 },  { 2, 10 }, { 3, 11 },  { 4, 12 },
                                  { 5, 13 }, { 6, 14 }, { 7, 15 }, { 16, 17 }, { 18, 19 } };
    for (int engine = 0; engine < 10; ++engine)
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ (Editor::traceIndex (engine, channel), expected[engine][channel]) << engine << ", " << channel;
}

TEST (EditorRules, TraceValuesAreLimitedToMinus15To10)
{
    struct Case
    {
        float raw, limited;
    };
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    // Both limits are inclusive, and not-a-number has to come out as the lower limit. That case
    // needs its own row because comparisons with NaN are false, so the result of a plain clamp
    // depends on how its comparisons are written.
    const Case cases[] = { { 0.0f, 0.0f },   { -3.25f, -3.25f }, { 10.0f, 10.0f },
                           { 10.5f, 10.0f }, { -15.0f, -15.0f }, { -40.0f, -15.0f },
                           { nan, -15.0f },  { inf, 10.0f },     { -inf, -15.0f } };
    for (const auto& c : cases)
        EXPECT_EQ (Editor::limitTraceValue (c.raw), c.limited) << c.raw;
}

TEST (EditorRules, MonoFeedsOnlyTheChannelZeroTraces)
{
    // Every engine and channel reports a distinct gain change; engine 3 reports not-a-number.
    const auto netGain = [] (int engine, int channel)
    { return engine == 3 ? std::numeric_limits<float>::quiet_NaN() : 1.0f + (float) engine + 0.5f * (float) channel; };

    // Zero channels behaves like mono: the channel 0 traces are still fed.
    for (const auto numChannels : { 0, 1, 2 })
    {
        // A new meter for each pass starts its positions at zero, so a trace that was not fed can
        // be told by its 0.0.
        ScrollMeter meter;
        Editor::updateTraces (meter, numChannels, netGain);

        for (int engine = 0; engine < 10; ++engine)
            for (int channel = 0; channel < 2; ++channel)
            {
                const auto& trace = meter.traces[(size_t) Editor::traceIndex (engine, channel)];
                const auto fed = channel == 0 || numChannels >= 2;
                const auto raw = Editor::limitTraceValue (netGain (engine, channel));
                // From zero, one update moves a trace by 0.05 of its limited value. Engine 4,
                // channel 1 reports 1 + 4 + 0.5 = 5.5 and lands on 0.275; engine 9, channel 1
                // reports 10.5, is limited to 10 and lands on 0.5; engine 3's NaN becomes -15 and
                // gives -0.75.
                EXPECT_FLOAT_EQ (trace.positions[0], fed ? 0.05f * raw : 0.0f)
                    << numChannels << " channels, engine " << engine << ", channel " << channel;
            }
    }
}

namespace
{
/** What the processor publishes, per engine and channel and for the output matcher, in fixed storage. */
struct FakePublisher
{
    struct Engine
    {
        std::array<std::atomic<float>, 2> netGainDb {};
        float getNetGainDb (int channel) const { return netGainDb[(size_t) channel].load(); }
    };
    struct OutputMatcher
    {
        std::atomic<float> inputLoudness { 0.0f };
        std::atomic<float> outputLoudness { 0.0f };
        float getInputLoudness() const { return inputLoudness.load(); }
        float getOutputLoudness() const { return outputLoudness.load(); }
    };

    std::array<Engine, 10> engines;
    OutputMatcher outputGainMatcher;

    const Engine& getEngine (int index) const { return engines[(size_t) index]; }
    const OutputMatcher& getOutputGainMatcher() const { return outputGainMatcher; }
};
} // namespace

TEST (EditorRules, ReadsEachEnginesNetGainAndTheOutputMatchersLoudness)
{
    // Each engine and channel gets a different value, for example 2.0 and 1.5 for engine 0 and 3.0
    // and 2.5 for engine 1, so reading the wrong slot cannot pass. All of them are exact in
    // binary, which is why plain equality is enough.
    FakePublisher published;
    for (int engine = 0; engine < 10; ++engine)
        for (int channel = 0; channel < 2; ++channel)
            published.engines[(size_t) engine].netGainDb[(size_t) channel] =
                2.0f + (float) engine - 0.5f * (float) channel;
    published.outputGainMatcher.inputLoudness = -14.25f;
    published.outputGainMatcher.outputLoudness = -13.75f;

    using P = Editor::Published;
    for (int engine = 0; engine < 10; ++engine)
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ (Editor::readPublishedFrom (published, P::netGain, engine, channel),
                       2.0f + (float) engine - 0.5f * (float) channel)
                << engine << ", " << channel;
    EXPECT_EQ (Editor::readPublishedFrom (published, P::inputLoudness, 0, 0), -14.25f);
    EXPECT_EQ (Editor::readPublishedFrom (published, P::outputLoudness, 0, 0), -13.75f);
}

namespace
{
/** Mono through the editor's own timer: after some music every engine publishes a gain change on
    channel 0, and only the channel-0 traces follow it.
*/
void checkMonoMovesOnlyChannelZeroTraces (MorvaneAudioProcessor& processor)
{
    // The mono layout is set before prepareToPlay so that preparation sees one channel. The music
    // runs before the editor opens: the gains are then settled and the meter is still at zero, and
    // a single tick gives exactly 0.05 of each limited gain.
    ASSERT_TRUE (processor.setBusesLayout (morvane::matchingLayout (1)));
    processor.prepareToPlay (48000.0, 512);
    morvane::testing::processInBlocks (processor, morvane::testing::makeMusicLikeSignal (48000.0, 1.0, 1), { 512 });

    OpenEditor open (processor);
    ASSERT_TRUE (open.complete());
    open.tick();
    for (int trace = 0; trace < 20; ++trace)
    {
        // Inverts traceIndex: trace 11 is engine 3, channel 1, and trace 18 is engine 8 + 2 / 2 =
        // 9, channel 0. The assertion below checks this inverse against the real mapping before it
        // is relied on.
        const auto engine = trace < 16 ? trace % 8 : 8 + (trace - 16) / 2;
        const auto channel = trace < 16 ? trace / 8 : trace % 2;
        const auto moves = trace < 8 || trace == 16 || trace == 18;
        ASSERT_EQ (Editor::traceIndex (engine, channel), trace);
        const auto netGain = processor.getEngine (engine).getNetGainDb (channel);
        if (moves)
        {
            // Without this, an engine that published 0 would make a trace that never moves look
            // correct.
            EXPECT_NE (netGain, 0.0f) << "engine " << engine;
        }
        EXPECT_FLOAT_EQ (open.meter->traces[(size_t) trace].positions[0],
                         moves ? 0.05f * Editor::limitTraceValue (netGain) : 0.0f)
            << "trace " << trace;
    }
}
} // namespace

TEST (Editor, MonoInputMovesOnlyTraces0To7And16And18)
{
    MorvaneAudioProcessor processor;
    checkMonoMovesOnlyChannelZeroTraces (processor);
}

//==============================================================================
TEST (Editor, OpensAt500By341WithItsChildrenInPlace)
{
    MorvaneAudioProcessor processor;
    OpenEditor open (processor);
    ASSERT_TRUE (open.complete()) << "knob, hidden button, meter, input and output read-outs, in that order";

    EXPECT_EQ (open.editor->getWidth(), 500);
    EXPECT_EQ (open.editor->getHeight(), 341);
    EXPECT_EQ (open.editor->getNumChildComponents(), 5);

    const auto layout = Editor::layoutFor (500, 341);
    EXPECT_EQ (open.knob->getBounds(), layout.releaseSlider);
    EXPECT_EQ (open.meter->getBounds(), layout.scrollMeter);
    EXPECT_EQ (open.input->getBounds(), layout.inputDisplay);
    EXPECT_EQ (open.output->getBounds(), layout.outputDisplay);

    EXPECT_FALSE (open.bypassButton->isVisible());
    // The button takes no space and is never seen, yet it must exist: a click on the meter reaches
    // the bypass parameter through it.
    EXPECT_TRUE (open.bypassButton->getBounds().isEmpty());
    EXPECT_EQ (open.bypassButton->getButtonText(), "BYP.");
    EXPECT_TRUE (open.knob->isVisible());
    EXPECT_EQ (open.knob->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (open.knob->getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_NE (dynamic_cast<KestLookAndFeel*> (&open.knob->getLookAndFeel()), nullptr);
    EXPECT_NE (dynamic_cast<KestLookAndFeel*> (&open.editor->getLookAndFeel()), nullptr);

    EXPECT_TRUE (open.input->getText().isEmpty());
    EXPECT_TRUE (open.output->getText().isEmpty());
    EXPECT_FALSE (open.meter->bypassed);
}

TEST (Editor, ReadoutsUpdateOnTicks10And20ThenEvery20Alternately)
{
    MorvaneAudioProcessor processor;
    // Preparation comes first because ticks before it are not counted, and the numbers below are
    // counted from the first tick.
    processor.prepareToPlay (48000.0, 512);
    OpenEditor open (processor);
    ASSERT_TRUE (open.complete());

    // A silent, freshly prepared processor reports its "no signal" floor.
    const juce::String floor ("-200.0");

    open.tick (9);
    EXPECT_TRUE (open.input->getText().isEmpty());
    EXPECT_TRUE (open.output->getText().isEmpty());

    open.tick(); // 10
    EXPECT_EQ (open.output->getText(), floor);
    EXPECT_TRUE (open.input->getText().isEmpty());

    open.tick (9);
    EXPECT_TRUE (open.input->getText().isEmpty());
    open.tick(); // 20
    EXPECT_EQ (open.input->getText(), floor);

    // From here on each read-out is refreshed every 20 ticks, the output on 30, 50, ...
    open.input->setText ("stale");
    // Marker texts show whether a read-out was rewritten, since the floor text would look the same
    // before and after a refresh.
    open.output->setText ("stale");
    open.tick (9);
    EXPECT_EQ (open.output->getText(), "stale");
    open.tick(); // 30
    EXPECT_EQ (open.output->getText(), floor);
    EXPECT_EQ (open.input->getText(), "stale");

    // Calls the processor's own listener method instead of changing the parameter, so the
    // processor goes inactive while the editor is not told. The output therefore keeps the floor
    // at tick 40, which is the input's turn, and changes only at 50.
    processor.parameterChanged ("bypass", 1.0f);
    open.tick (10); // 40
    EXPECT_EQ (open.input->getText(), floor);
    EXPECT_EQ (open.output->getText(), floor);
    open.tick (10); // 50: the output shows N/A while the processor is not active
    EXPECT_EQ (open.output->getText(), "N/A");
}

TEST (Editor, NothingUpdatesBeforeTheProcessorIsPrepared)
{
    MorvaneAudioProcessor processor;
    OpenEditor open (processor);
    ASSERT_TRUE (open.complete());

    // Were these ticks counted, 45 of them would include two turns for each read-out: 10 and 30
    // for the output, 20 and 40 for the input.
    open.tick (45);
    EXPECT_TRUE (open.input->getText().isEmpty());
    EXPECT_TRUE (open.output->getText().isEmpty());
    for (const auto& trace : open.meter->traces)
        EXPECT_EQ (trace.positions[0], 0.0f);

    // The tick count starts once prepared: the first output update is the 10th prepared tick.
    processor.prepareToPlay (48000.0, 512);
    // Had the 45 earlier ticks counted, these nine would pass tick 50 and fill the output too
    // early.
    open.tick (9);
    EXPECT_TRUE (open.output->getText().isEmpty());
    open.tick();
    EXPECT_FALSE (open.output->getText().isEmpty());
}

TEST (Editor, OpeningWhileBypassedShowsTheCaptionAndNotAvailableAtOnce)
{
    MorvaneAudioProcessor processor;
    // Set before the editor exists, so what follows checks the state read on opening, with no tick
    // and no message loop involved.
    setParameter (processor, "bypass", 1.0f);
    OpenEditor open (processor);
    ASSERT_TRUE (open.complete());

    EXPECT_TRUE (open.bypassButton->getToggleState());
    EXPECT_TRUE (open.meter->bypassed);
    EXPECT_EQ (open.output->getText(), "N/A");
    EXPECT_TRUE (open.input->getText().isEmpty());
}

TEST (Editor, AClickOnTheMeterTogglesBypassOnceEvenWhenClicksPileUp)
{
    MorvaneAudioProcessor processor; // unprepared: the meter still works as the bypass control
    OpenEditor open (processor);
    ASSERT_TRUE (open.complete());
    const auto bypassIs = [&] (float value) { return parameterValue (processor, "bypass") == value; };

    // One click: relayed by a change message and then the button's posted click.
    open.clickMeter();
    // The press only posts a message, so the parameter cannot change until the message loop runs.
    EXPECT_TRUE (bypassIs (0.0f)) << "nothing happens synchronously";
    ASSERT_TRUE (runMessageLoopUntil ([&] { return bypassIs (1.0f); }, 2000));
    EXPECT_TRUE (open.meter->bypassed);
    EXPECT_EQ (open.output->getText(), "N/A");
    EXPECT_EQ (processor.isActive(), false);

    // Two clicks before the message is delivered merge into one toggle.
    open.clickMeter();
    open.clickMeter();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return bypassIs (0.0f); }, 2000));
    // Keeps the loop running after the first toggle so that a second one, if it were queued, would
    // arrive before the check.
    runMessageLoopFor (150);
    EXPECT_TRUE (bypassIs (0.0f)) << "toggled back once, not twice";
    EXPECT_FALSE (open.meter->bypassed);
    EXPECT_EQ (open.output->getText(), "-200.0");
    EXPECT_EQ (processor.isActive(), true);

    // Clicks handled one after the other toggle each time.
    for (const auto expected : { 1.0f, 0.0f, 1.0f })
    {
        // Waiting for each toggle before the next click keeps the messages from merging. Bypass is
        // 0 at the start of the loop, hence the order 1, 0, 1.
        open.clickMeter();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return bypassIs (expected); }, 2000)) << expected;
    }
}

TEST (Editor, HostAutomationOfBypassUpdatesTheOutputAtOnce)
{
    MorvaneAudioProcessor processor;
    OpenEditor open (processor);
    ASSERT_TRUE (open.complete());

    // No tick is made and no message loop runs here: the meter and the output have to follow
    // within the parameter call itself, even though the processor is not prepared.
    setParameter (processor, "bypass", 1.0f);
    EXPECT_TRUE (open.meter->bypassed);
    EXPECT_EQ (open.output->getText(), "N/A");

    setParameter (processor, "bypass", 0.0f);
    EXPECT_FALSE (open.meter->bypassed);
    EXPECT_EQ (open.output->getText(), "-200.0");
}

TEST (Editor, DoubleClickOnTheKnobReturnsReleaseToItsDefault)
{
    MorvaneAudioProcessor processor;
    OpenEditor open (processor);
    ASSERT_TRUE (open.complete());

    // Moves release away from its default first, otherwise the double click would have nothing to
    // undo. The tolerance allows for rounding on the way through the normalised value.
    setParameter (processor, "release", 200.0f);
    EXPECT_NEAR (open.knob->getValue(), 200.0, 0.01);

    open.knob->mouseDoubleClick (mouseEventOn (*open.knob, { 52.0f, 52.0f }, 2));
    EXPECT_FLOAT_EQ (parameterValue (processor, "release"), 62.0f);
    EXPECT_EQ (processor.getParameterState().getParameter ("release")->getCurrentValueAsText(), "62.0ms");
}

//==============================================================================
TEST (EditorRendering, FaceKnobBarsAndCaptionAsAHostShowsThem)
{
    MorvaneAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    OpenEditor open (processor);
    ASSERT_TRUE (open.complete());

    const auto layout = Editor::layoutFor (500, 341);

    // Bars on the move: every trace pushed through its update rule toward its own value.
    for (int step = 0; step < 40; ++step)
        Editor::updateTraces (*open.meter, 2,
                              [&] (int engine, int channel)
                              { return -9.0f + 1.6f * (float) engine + 1.1f * (float) channel + 0.2f * (float) step; });

    // The two snapshots differ only in release, so any difference outside the knob and the meter
    // is a painting fault. Bypass is switched on after both, because it replaces the bars with the
    // caption.
    setParameter (processor, "release", 10.0f);
    const auto atMinimum = open.snapshot();
    setParameter (processor, "release", 300.0f);
    const auto atMaximum = open.snapshot();
    morvane::testing::saveArtefact (atMaximum, "editor");

    setParameter (processor, "bypass", 1.0f);
    const auto bypassed = open.snapshot();
    morvane::testing::saveArtefact (bypassed, "editor-bypassed");

    // The face is the background image, scaled to half: compare areas no child covers.
    const auto face = juce::ImageFileFormat::loadFrom (BinaryData::Morvane8_1000x682_jpg,
                                                       (size_t) BinaryData::Morvane8_1000x682_jpgSize);
    for (const auto area : { juce::Rectangle<int> (360, 15, 120, 35), juce::Rectangle<int> (220, 160, 250, 100),
                             juce::Rectangle<int> (0, 150, 40, 150) })
    {
        // Doubling an area turns editor units into image pixels: (360, 15, 120, 35) becomes (720,
        // 30, 240, 70). Averages are compared, with some tolerance, because scaling alters single
        // pixels.
        EXPECT_NEAR (meanLevel (atMaximum, area), meanLevel (face, area * 2), 3.0) << area.toString();
    }
    EXPECT_GT (meanLevel (atMaximum, { 360, 15, 120, 35 }), 40.0) << "the product name is on the face";

    // The knob shows another frame for another value, and only the knob changes.
    EXPECT_GT (countDifferences (atMinimum, atMaximum, layout.releaseSlider), 150);
    // Subtracting rectangles leaves a list of strips covering the rest of the editor, and each
    // strip must match pixel for pixel.
    auto outsideKnob = juce::RectangleList<int> (atMinimum.getBounds());
    outsideKnob.subtract (layout.releaseSlider);
    outsideKnob.subtract (layout.scrollMeter); // its colour lines move with every paint
    for (const auto& area : outsideKnob)
        EXPECT_EQ (countDifferences (atMinimum, atMaximum, area), 0) << area.toString();

    // Bars while processing, the caption instead of them while bypassed.
    const auto barColours = [] (juce::Colour c) { return c.getSaturation() > 0.6f && c.getBrightness() > 0.35f; };
    // Accepts dark blue-green pixels: with red at 40, green and blue must both be at least 56. The
    // channel values widen to int before 15 is added, so the sum cannot wrap.
    const auto captionColour = [] (juce::Colour c)
    { return c.getGreen() > c.getRed() + 15 && c.getBlue() > c.getRed() + 15 && c.getRed() < 90; };
    // Trims 120 from each side and 4 from top and bottom, leaving (170, 89, 160, 26), so the
    // caption has to appear in the middle of the meter.
    const auto captionArea = layout.scrollMeter.reduced (120, 4);
    EXPECT_GT (countPixels (atMaximum, layout.scrollMeter, barColours), 100);
    EXPECT_EQ (countPixels (bypassed, layout.scrollMeter, barColours), 0);
    EXPECT_GT (countPixels (bypassed, captionArea, captionColour), 50);
}
