/*
 * Checks LinearDelay against JUCE's linearly interpolating delay line, demanding identical bits on
 * each instruction set. A block is handled in two steps, write and then read, and the read may be
 * told that nobody wants the output. A second test watches for allocations once the line is
 * prepared.
 */
#include "dsp/exact/LinearDelay.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestSignals.h"

#include "tests/support/InstructionSets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using morvane::LinearDelay;

class LinearDelayPaths : public morvane::testing::OnEachInstructionSet
{
};

TEST_P (LinearDelayPaths, OutputHasTheBitsOfJucesLine)
{
    // Whole delays (the bypass path's), 0, the limit (where JUCE's ring wraps value2 round to the
    // newest sample), fractions; blocks shorter and longer than the prepared size, and blocks whose
    // output nobody reads, after which the line must still have moved on.
    constexpr int maximumDelay = 700;
    // Seven lengths taken in turn, with 300 exceeding the 256 announced in the spec.
    const int schedule[] = { 256, 1, 7, 8, 9, 300, 33 };

    for (const float delay : { 616.0f, 0.0f, 1.0f, 700.0f, 699.0f, 12.25f, 0.5f, 2000.0f })
        for (const int channels : { 1, 2, 3 })
        {
            SCOPED_TRACE (::testing::Message() << "delay " << delay << ", " << channels << " channels");
            const juce::dsp::ProcessSpec spec { 48000.0, 256, (juce::uint32) channels };
            LinearDelay ours;
            // The delay is set before prepare and has to survive it. 2000 lies above the maximum
            // of 700, so it must also come out limited, as the comparison of getDelay shows.
            ours.setDelay (delay);
            ours.prepare (spec, maximumDelay);
            juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> juces (maximumDelay);
            juces.prepare (spec);
            // The reference gets the limit applied by hand, because JUCE's setDelay expects a
            // value within its maximum.
            juces.setDelay (std::min (delay, (float) maximumDelay));
            EXPECT_EQ (ours.getDelay(), juces.getDelay());

            for (int round = 0; round < 40; ++round)
            {
                const int length = schedule[round % 7];
                auto input = morvane::testing::makeNoise (channels, length, 0.7f, (std::uint32_t) round + 1);
                auto expected = input;
                juce::AudioBuffer<float> output (channels, length);
                // Rounds 2, 7, 12 and so on pass no output buffer. JUCE's line still processes
                // them, so the rounds that follow agree only if ours advanced by the same amount.
                const bool heard = round % 5 != 2;

                ours.write (input);
                ours.read (heard ? &output : nullptr);
                juce::dsp::AudioBlock<float> block (expected);
                juces.process (juce::dsp::ProcessContextReplacing<float> (block));

                for (int ch = 0; ch < channels && heard; ++ch)
                    ASSERT_EQ (std::memcmp (output.getReadPointer (ch), expected.getReadPointer (ch),
                                            sizeof (float) * (size_t) length),
                               0)
                        << "round " << round << ", channel " << ch;
            }
        }
}

INSTANTIATE_TEST_SUITE_P (Paths, LinearDelayPaths, morvane::testing::everyInstructionSet(),
                          morvane::testing::instructionSetName);

// The delay changes after preparation, and at 700 samples it reaches back beyond the preceding
// block of 512. Neither this history nor the reset may allocate.
TEST (LinearDelay, KeepsOnlyWhatItsDelayReadsAndAllocatesNothingOncePrepared)
{
    LinearDelay delay;
    delay.prepare ({ 48000.0, 512, 2 }, 4800);
    delay.setDelay (700.0f);
    const auto input = morvane::testing::makeNoise (2, 512, 0.5f, 3u);
    juce::AudioBuffer<float> output (2, 512);

    morvane::testing::ScopedAllocationCounter counter;
    for (int block = 0; block < 4; ++block)
    {
        delay.write (input);
        delay.read (block % 2 == 0 ? &output : nullptr);
    }
    delay.reset();
    EXPECT_EQ (counter.count(), 0u);
    // The maximum stays as prepared, even though the current delay is much shorter.
    EXPECT_EQ (delay.getMaximumDelay(), 4800);
}
