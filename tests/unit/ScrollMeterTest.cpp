// The gain-trace strip: the trace update rule, the auto range, what a paint shows, the click.

#include "editor/ScrollMeter.h"
#include "tests/support/ImageChecks.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/MouseEvents.h"

#include <gtest/gtest.h>

#include <cmath>

using morvane::testing::countDifferences;
using morvane::testing::countPixels;

namespace
{
/** The rational tanh approximation the update rule uses, written out. */
double tanhApproximation (double x)
{
    // Working in x squared makes the result odd in x, so a step of -0.5 gives exactly minus what
    // 0.5 gives, about 0.4621.
    const auto x2 = x * x;
    return x * (135135.0 + x2 * (17325.0 + x2 * (378.0 + x2)))
           / (135135.0 + x2 * (62370.0 + x2 * (3150.0 + 28.0 * x2)));
}

// Sets the hue phase before the snapshot because painting moves it on; two pictures then differ
// only by the traces, range and state being compared. The snapshot runs a real paint, so it also
// advances the range by one step.
juce::Image paintMeter (ScrollMeter& meter, float huePhase = 0.25f)
{
    meter.huePhase = huePhase;
    return meter.createComponentSnapshot (meter.getLocalBounds(), true, 1.0f);
}

// Gives each trace a history at rest: one value in all positions and no delta. The range is left
// alone, so callers that need a fixed one set it themselves.
void placeAll (ScrollMeter& meter, float value)
{
    for (auto& trace : meter.traces)
    {
        trace.positions.fill (value);
        trace.deltas.fill (0.0f);
    }
}
} // namespace

TEST (ScrollMeter, TracesStartInTheMiddleWithTheirColoursAndWidths)
{
    const ScrollMeter meter;
    // Indexed by trace number. Traces 8 and 9 share a colour, which the hidden-trace test relies
    // on, and 16 and 17 are cyan, which is why the bypass test keeps them out of the middle.
    const juce::uint32 colours[] = { 0xffff00ff, 0xffff00db, 0xffff00b8, 0xffff0091, 0xffff006e, 0xffff0047, 0xffff0024,
                                     0xffff0000, 0xffffcc00, 0xffffcc00, 0xffffcc00, 0xffffcc00, 0xffffcc00, 0xffffcc00,
                                     0xffffcc00, 0xffffcc00, 0xff00ffff, 0xff33cccc, 0xffffff00, 0xffcccc33 };
    const float widths[] = { 4.0f,  3.8f,  3.5f,  3.2f,  2.9f,  2.6f, 2.3f, 2.0f, 2.0f, 1.86f,
                             1.72f, 1.57f, 1.43f, 1.28f, 1.14f, 1.0f, 3.0f, 2.0f, 5.0f, 3.0f };

    for (size_t i = 0; i < meter.traces.size(); ++i)
    {
        EXPECT_EQ (meter.traces[i].colour.getARGB(), colours[i]) << "trace " << i;
        EXPECT_FLOAT_EQ (meter.traces[i].width, widths[i]) << "trace " << i;
        for (size_t k = 0; k < 6; ++k)
        {
            EXPECT_EQ (meter.traces[i].positions[k], 0.0f);
            EXPECT_EQ (meter.traces[i].deltas[k], 0.0f);
        }
    }
    EXPECT_EQ (meter.rangeMin, -1.0f);
    EXPECT_EQ (meter.rangeMax, 1.0f);
    EXPECT_EQ (meter.widthScale, 1.0f);
    EXPECT_FALSE (meter.bypassed);
    EXPECT_TRUE (meter.overlay.isValid());
    // The mapping adds a margin of one unit at either end of the range, so this is (0 + 2) / 4 of
    // 400 pixels.
    EXPECT_EQ (ScrollMeter::positionToX (0.0f, -1.0f, 1.0f, 400.0f), 200.0f);
}

TEST (ScrollMeter, UpdateTraceSmoothsLimitsTheDeltaAndShiftsBothHistories)
{
    ScrollMeter::Trace trace;
    // Slots 0 and 1 start equal, as an update leaves them. The other values all differ, so a shift
    // by the wrong number of slots shows up.
    trace.positions = { 2.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f };
    trace.deltas = { 0.1f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f };

    ScrollMeter::updateTrace (trace, -8.0f);

    const auto expectedNew = 0.95f * 2.0f + 0.05f * -8.0f; // 1.5
    const auto expectedDelta = (float) tanhApproximation (expectedNew - 2.0f);
    EXPECT_FLOAT_EQ (trace.positions[0], 1.5f);
    EXPECT_NEAR (trace.deltas[0], expectedDelta, 1.0e-6f);
    EXPECT_NEAR (trace.deltas[0], std::tanh (-0.5f), 1.0e-4f);

    // The newest value fills the first two slots, old slots 1 to 4 move to 2 to 5, and the oldest
    // entries, 6.0 and 0.5, drop out.
    const float positions[] = { expectedNew, expectedNew, 2.0f, 3.0f, 4.0f, 5.0f };
    const float deltas[] = { trace.deltas[0], trace.deltas[0], 0.1f, 0.2f, 0.3f, 0.4f };
    for (size_t k = 0; k < 6; ++k)
    {
        EXPECT_FLOAT_EQ (trace.positions[k], positions[k]) << "position " << k;
        EXPECT_FLOAT_EQ (trace.deltas[k], deltas[k]) << "delta " << k;
    }

    // Large steps: the delta saturates near one, the smoothing still takes 5 % per update.
    struct Case
    {
        float old, raw;
    };
    // The smoothed positions are 0.5, -0.75, -13.75 and 3.0, so the steps fed to the tanh are 0.5,
    // -0.75, 1.25 and zero. Even the raw jump of 25 gives a delta of only about 0.85.
    for (const auto c : { Case { 0.0f, 10.0f }, Case { 0.0f, -15.0f }, Case { -15.0f, 10.0f }, Case { 3.0f, 3.0f } })
    {
        ScrollMeter::Trace t;
        t.positions.fill (c.old);
        ScrollMeter::updateTrace (t, c.raw);
        const auto fresh = 0.95f * c.old + 0.05f * c.raw;
        EXPECT_FLOAT_EQ (t.positions[0], fresh);
        EXPECT_NEAR (t.deltas[0], tanhApproximation (fresh - c.old), 1.0e-6);
        EXPECT_LE (std::abs (t.deltas[0]), 1.0f);
    }
}

TEST (ScrollMeter, RangeTakesInANewExtremeAtOnceAndThenClosesInSlowly)
{
    ScrollMeter meter;
    meter.setSize (400, 34);
    // Setting the newest slot alone is enough to move the range; the older slots stay at zero.
    meter.traces[3].positions[0] = -4.0f;
    meter.traces[8].positions[0] = 2.5f; // the hidden trace still counts

    paintMeter (meter);
    // The limit jumps out to -4 and the same step then pulls it in by 0.0015, to -3.9985. The
    // upper limit likewise ends at 2.4997.
    EXPECT_FLOAT_EQ (meter.rangeMin, -4.0f + 0.0015f) << "moved within the same paint";
    EXPECT_FLOAT_EQ (meter.rangeMax, 2.5f - 0.0003f);

    // With the extremes gone the range contracts by 0.0015 and 0.0003 per paint.
    placeAll (meter, 0.0f);
    // Calls the range rule directly, without painting. Zero lies well inside the range, so neither
    // limit is held back while it closes in.
    for (int i = 0; i < 100; ++i)
        ScrollMeter::advanceRange (meter.traces, meter.rangeMin, meter.rangeMax);
    // One step came from the paint and 100 from the loop, giving about -3.8485 and 2.4697. The
    // tolerance leaves room for rounding that adds up over the steps.
    EXPECT_NEAR (meter.rangeMin, -4.0f + 101 * 0.0015f, 1.0e-4f);
    EXPECT_NEAR (meter.rangeMax, 2.5f - 101 * 0.0003f, 1.0e-4f);
}

TEST (ScrollMeter, EqualValuesSettleCrossedOverWithASpanThatNeverVanishes)
{
    for (const auto v : { 0.0f, -6.0f, 7.5f })
    {
        std::array<ScrollMeter::Trace, ScrollMeter::numTraces> traces;
        for (auto& trace : traces)
            trace.positions.fill (v);

        auto rangeMin = -1.0f;
        auto rangeMax = 1.0f;
        // Enough steps for the slowest case: with -6 the upper limit has to come down from 1 by
        // 0.0003 at a time, which takes about 23,300.
        for (int i = 0; i < 50000; ++i)
            ScrollMeter::advanceRange (traces, rangeMin, rangeMax);

        // Once a limit passes the common value it is put back on it and then moved one step, so it
        // comes to rest exactly one step beyond. The comparison can be exact because only that
        // last addition rounds.
        EXPECT_EQ (rangeMin, v + 0.0015f) << v;
        EXPECT_EQ (rangeMax, v - 0.0003f) << v;
        // The limits end up crossed by 0.0018, and the margin of one unit on both sides turns that
        // into a span of 2 - 0.0018. Without the margin the mapping would divide by a tiny
        // negative number.
        EXPECT_NEAR ((rangeMax + 1.0f) - (rangeMin - 1.0f), 1.9982f, 2.0e-6f) << v;
        // Slightly off centre because the two steps differ: 0.9985 / 1.9982 of 400 is about
        // 199.88.
        EXPECT_NEAR (ScrollMeter::positionToX (v, rangeMin, rangeMax, 400.0f), 200.0f, 0.2f) << v;
    }
}

TEST (ScrollMeter, TraceEightTakesPartInTheRangeButIsNeverDrawn)
{
    ScrollMeter meter;
    meter.setSize (400, 34);

    // Parks all traces at the left and moves just one, restoring the range each time since the
    // previous paint has advanced it. With the margin, -10 lands near x = 33 and 10 near x = 367.
    const auto render = [&] (int trace, float value)
    {
        placeAll (meter, -10.0f);
        meter.traces[(size_t) trace].positions.fill (value);
        meter.rangeMin = -11.0f; // wide enough that neither placement changes the range
        meter.rangeMax = 11.0f;
        return paintMeter (meter);
    };

    const auto hiddenLeft = render (8, -10.0f);
    const auto hiddenRight = render (8, 10.0f);
    const auto shownRight = render (9, 10.0f);
    morvane::testing::saveArtefact (hiddenRight, "scroll-meter-trace-8-right");
    morvane::testing::saveArtefact (shownRight, "scroll-meter-trace-9-right");

    // Compares the whole picture, so trace 8 may not leave a mark anywhere. The next check proves
    // that such a move would be visible if the trace were drawn.
    EXPECT_EQ (countDifferences (hiddenLeft, hiddenRight, hiddenLeft.getBounds()), 0);
    // Trace 9 has trace 8's colour: moved to the same place it shows.
    EXPECT_GT (countDifferences (hiddenLeft, shownRight, hiddenLeft.getBounds()), 20);
}

TEST (ScrollMeter, BypassedShowsTheCaptionInsteadOfTheBars)
{
    ScrollMeter meter;
    meter.setSize (400, 34);

    // The magenta band traces right of the middle, all others far left, on a fixed wide range.
    const auto render = [&] (bool bypassed)
    {
        placeAll (meter, -10.0f);
        for (size_t band = 0; band < 8; ++band)
            meter.traces[band].positions.fill (2.0f);
        meter.rangeMin = -11.0f;
        meter.rangeMax = 11.0f;
        meter.bypassed = bypassed;
        return paintMeter (meter);
    };
    const auto bars = render (false);
    const auto caption = render (true);
    morvane::testing::saveArtefact (bars, "scroll-meter-bars");
    morvane::testing::saveArtefact (caption, "scroll-meter-bypassed");

    // A position of 2 maps to about (2 + 12) / 24 of 400, or x = 233, inside this rectangle; -10
    // maps to about 33, well outside it.
    const juce::Rectangle<int> middle (140, 0, 120, 34);
    // Compares channels with each other instead of with a fixed colour, so blended edge pixels of
    // the caption or the bars can count too.
    const auto isCyan = [] (juce::Colour c) { return c.getGreen() > c.getRed() + 12 && c.getBlue() > c.getRed() + 12; };
    const auto isMagenta = [] (juce::Colour c)
    { return c.getRed() > c.getGreen() + 40 && c.getBlue() > c.getGreen() + 20; };

    EXPECT_GT (countPixels (bars, middle, isMagenta), 30);
    EXPECT_EQ (countPixels (bars, middle, isCyan), 0);
    // Searched over the full picture, because a bar drawn anywhere while bypassed would be wrong.
    EXPECT_EQ (countPixels (caption, caption.getBounds(), isMagenta), 0);
    EXPECT_GT (countPixels (caption, middle, isCyan), 50);

    // Both states keep the frame: light left edge, darker right edge.
    for (const auto& image : { bars, caption })
    {
        EXPECT_EQ (image.getPixelAt (0, 17), juce::Colour (0xff808080));
        EXPECT_EQ (image.getPixelAt (399, 17), juce::Colour (0xff666666));
    }
}

TEST (ScrollMeter, PaintingAdvancesTheHueAndWrapsItOnlyAboveOne)
{
    ScrollMeter meter;
    meter.setSize (400, 34);

    // Takes the snapshot directly, since paintMeter would overwrite the phase being tested.
    meter.createComponentSnapshot (meter.getLocalBounds());
    EXPECT_FLOAT_EQ (meter.huePhase, 0.003f);

    // The assertion makes sure that the float sum lands on exactly 1.0; otherwise the boundary
    // itself would not be tested.
    const auto justBelow = 1.0f - 0.003f;
    ASSERT_EQ (justBelow + 0.003f, 1.0f);
    meter.huePhase = justBelow;
    meter.createComponentSnapshot (meter.getLocalBounds());
    EXPECT_EQ (meter.huePhase, 1.0f) << "exactly 1.0 stays";
    meter.createComponentSnapshot (meter.getLocalBounds());
    // The step beyond 1.0 restarts at zero and does not carry over the remaining 0.003.
    EXPECT_EQ (meter.huePhase, 0.0f);
}

TEST (ScrollMeter, AClickAnywhereSendsOneChangeMessage)
{
    struct Counter : juce::ChangeListener
    {
        int count = 0;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    };

    ScrollMeter meter;
    meter.setSize (400, 34);
    Counter counter;
    meter.addChangeListener (&counter);

    // Uses the right button, so the click is not tied to the left one.
    const auto click = [&] (float x, float y) {
        meter.mouseDown (morvane::testing::mouseEventOn (meter, { x, y }, 1, juce::ModifierKeys::rightButtonModifier));
    };

    click (3.0f, 3.0f);
    EXPECT_EQ (counter.count, 0) << "delivered asynchronously";
    // Waits for delivery before the next click, because a ChangeBroadcaster merges messages that
    // are still pending into one callback.
    EXPECT_TRUE (morvane::testing::runMessageLoopUntil ([&] { return counter.count == 1; }, 2000));

    click (390.0f, 30.0f);
    EXPECT_TRUE (morvane::testing::runMessageLoopUntil ([&] { return counter.count == 2; }, 2000));
    // The counter is declared after the meter and so is destroyed first; removing it keeps the
    // meter from holding a dangling listener.
    meter.removeChangeListener (&counter);
}
