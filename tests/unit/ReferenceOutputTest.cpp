// The whole chain against renders stored before any speed work: whatever is made faster must give
// the same output, up to rounding of the order of single-precision steps.

#include "tests/support/InstructionSets.h"
#include "tests/support/ReferenceRenders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

namespace
{
using morvane::testing::ReferenceRender;

/** Rounding from another FFT or another evaluation order stays far below this; a changed
    coefficient, a skipped sample or a wrong delay does not. */
constexpr double tolerance = 1.0e-6;

/** What a failure tells whoever changed the chain. */
constexpr const char* whenToRegenerate =
    "\nThe renders in tests/data are the contract for every change not meant to alter the sound: such a\n"
    "change must give them bit for bit, on every instruction set, so look for what it altered. Only a change\n"
    "meant to alter the sound may regenerate them, in the same commit that says why: from the repository,\n"
    "  cmake --build build --target morvane_write_reference && build/tools/bench/morvane_write_reference tests/data\n";

juce::File referenceFile (const ReferenceRender& render)
{
    return juce::File (MORVANE_TEST_DATA_DIR).getChildFile (render.fileName);
}

juce::AudioBuffer<float> storedOutput (const ReferenceRender& render)
{
    const auto numSamples = static_cast<int> (render.seconds * render.sampleRate);
    return morvane::testing::readRawFloats (referenceFile (render), render.numChannels, numSamples);
}

double largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    double largest = 0.0;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const auto difference = std::abs (static_cast<double> (a.getSample (ch, i)) - b.getSample (ch, i));
            if (!(difference <= largest)) // NaN counts as the largest difference
                largest = std::isnan (difference) ? INFINITY : difference;
        }
    return largest;
}
} // namespace

/** The chain with its engines held to one instruction set. */
class ReferenceOutputOnEachPath : public morvane::testing::OnEachInstructionSet
{
};

TEST_P (ReferenceOutputOnEachPath, ChainMatchesTheStoredRenders)
{
    for (const auto& render : morvane::testing::referenceRenders())
    {
        SCOPED_TRACE (render.fileName);
        const auto expected = storedOutput (render);
        ASSERT_GT (expected.getNumSamples(), 0) << "missing or short: " << referenceFile (render).getFullPathName();

        const auto output = morvane::testing::renderReference (render);
        ASSERT_EQ (output.getNumChannels(), expected.getNumChannels());
        ASSERT_EQ (output.getNumSamples(), expected.getNumSamples());

        // The stored output is programme material, not silence or a copy of the input.
        EXPECT_GT (expected.getMagnitude (0, expected.getNumSamples()), 0.1f);

        const auto difference = largestDifference (output, expected);
        std::cout << "  " << render.fileName << ": largest difference " << difference << "\n";
        EXPECT_LE (difference, tolerance) << whenToRegenerate;
    }
}

TEST_P (ReferenceOutputOnEachPath, GivesTheStoredBitsExactly)
{
    // The vector paths do each value's operations in the scalar order, so nothing may differ at all.
    for (const auto& render : morvane::testing::referenceRenders())
    {
        SCOPED_TRACE (render.fileName);
        const auto expected = storedOutput (render);
        const auto output = morvane::testing::renderReference (render);
        ASSERT_EQ (output.getNumChannels(), expected.getNumChannels());
        ASSERT_EQ (output.getNumSamples(), expected.getNumSamples());

        for (int ch = 0; ch < output.getNumChannels(); ++ch)
        {
            const auto* a = output.getReadPointer (ch);
            const auto* b = expected.getReadPointer (ch);
            const auto n = static_cast<size_t> (output.getNumSamples());
            const auto sameBits = [] (float x, float y) { return std::memcmp (&x, &y, sizeof (x)) == 0; };
            const auto firstDifference = static_cast<size_t> (std::mismatch (a, a + n, b, sameBits).first - a);
            EXPECT_EQ (firstDifference, n)
                << "channel " << ch << " first differs at sample " << firstDifference << whenToRegenerate;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Paths, ReferenceOutputOnEachPath, morvane::testing::everyInstructionSet(),
                          morvane::testing::instructionSetName);

TEST (ReferenceOutput, ToleranceSeesASmallChangeOfSetting)
{
    // The comparison has to notice a release time one millisecond off from the default.
    const auto& render = morvane::testing::referenceRenders()[1];
    const auto expected = storedOutput (render);
    ASSERT_GT (expected.getNumSamples(), 0);

    const auto output =
        morvane::testing::renderReference (render,
                                           [] (MorvaneAudioProcessor& processor)
                                           {
                                               auto* release = processor.getParameterState().getParameter ("release");
                                               release->setValueNotifyingHost (release->convertTo0to1 (63.0f));
                                           });

    EXPECT_GT (largestDifference (output, expected), 100.0 * tolerance);
}
