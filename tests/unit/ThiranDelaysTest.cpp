/*
 * Holds a bank of delay lines to the exact output of JUCE's Thiran line, on each instruction set
 * the support code offers, and checks that processing allocates nothing. The bank is prepared for
 * a number of lines and a maximum delay, then each line gets its own delay. One process call takes
 * an array with a buffer pointer for each line and works in place, while the reference runs a
 * separate JUCE line for each buffer.
 */
#include "dsp/exact/ThiranDelays.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestSignals.h"

#include "tests/support/InstructionSets.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using morvane::ThiranDelays;

// Adds nothing to its base; it gives the parameterised test a suite name to instantiate.
class ThiranDelaysPaths : public morvane::testing::OnEachInstructionSet
{
};

TEST_P (ThiranDelaysPaths, EveryLineHasTheBitsOfJucesLine)
{
    using JuceLine = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran>;
    constexpr int maximumDelay = 700;
    // The crossover's whole pair delays, fractions on both sides of the 0.618 switch, 0 (no
    // interpolation), the limit; one to three lines of one to three channels; blocks shorter and
    // longer than the prepared size.
    const std::vector<std::vector<float>> delaySets {
        { 576.0f, 384.0f, 241.0f }, { 8.21142f, 1.617f, 1.619f }, { 0.0f, 3.25f }, { 700.0f }, { 699.5f, 0.001f, 12.0f }
    };
    // Forty rounds go through these seven lengths more than five times, 4851 samples in all, so
    // the 700-sample limit is passed early on.
    const int schedule[] = { 256, 1, 7, 8, 9, 600, 33 };

    for (const auto& delays : delaySets)
        for (const int channels : { 1, 2, 3 })
        {
            SCOPED_TRACE (::testing::Message()
                          << delays.size() << " lines from " << delays[0] << ", " << channels << " channels");
            const juce::dsp::ProcessSpec spec { 48000.0, 256, (juce::uint32) channels };
            ThiranDelays ours;
            ours.prepare (spec, (int) delays.size(), maximumDelay);
            std::vector<std::unique_ptr<JuceLine>> juces;
            for (size_t k = 0; k < delays.size(); ++k)
            {
                ours.setDelay ((int) k, delays[k]);
                juces.push_back (std::make_unique<JuceLine> (maximumDelay));
                juces.back()->prepare (spec);
                juces.back()->setDelay (delays[k]);
            }
            // A delay of 8.21142 may keep at most 9 samples, and a delay of 0 at most one.
            EXPECT_LE (ours.getHistoryLength (0), (int) delays[0] + 1);

            int start = 0;
            for (int round = 0; round < 40; ++round)
            {
                const int length = schedule[round % 7];
                std::vector<juce::AudioBuffer<float>> a, b;
                std::vector<juce::AudioBuffer<float>*> pointers;
                for (size_t k = 0; k < delays.size(); ++k)
                {
                    // The seeds of the lines lie 31 apart, so lines exchanged by mistake would not
                    // match.
                    a.push_back (
                        morvane::testing::makeNoise (channels, length, 0.7f, (std::uint32_t) (start + 31 * k + 1)));
                    // Both sides overwrite their buffers, so the reference needs its own copy of
                    // the noise.
                    b.push_back (a.back());
                }
                // Pointers are taken only once the vector is full, since a push_back may move the
                // buffers and leave earlier pointers dangling.
                for (auto& buffer : a)
                    pointers.push_back (&buffer);
                start += length;

                ours.process (pointers.data());
                for (size_t k = 0; k < delays.size(); ++k)
                {
                    // The block refers to the buffer's own samples, so the JUCE line's output
                    // lands in it.
                    juce::dsp::AudioBlock<float> block (b[k]);
                    juces[k]->process (juce::dsp::ProcessContextReplacing<float> (block));
                    // Comparing bytes is stricter than comparing floats: it tells -0 from +0.
                    for (int ch = 0; ch < channels; ++ch)
                        ASSERT_EQ (std::memcmp (a[k].getReadPointer (ch), b[k].getReadPointer (ch),
                                                sizeof (float) * (size_t) length),
                                   0)
                            << "round " << round << ", line " << k << ", channel " << ch;
                }
            }
        }
}

INSTANTIATE_TEST_SUITE_P (Paths, ThiranDelaysPaths, morvane::testing::everyInstructionSet(),
                          morvane::testing::instructionSetName);

TEST (ThiranDelays, ProcessingAllocatesNothing)
{
    ThiranDelays delays;
    delays.prepare ({ 48000.0, 512, 2 }, 3, 4096);
    for (int k = 0; k < 3; ++k)
        delays.setDelay (k, 100.0f * (float) (k + 1));
    std::array<juce::AudioBuffer<float>, 3> bands;
    std::array<juce::AudioBuffer<float>*, 3> pointers {};
    for (size_t k = 0; k < 3; ++k)
    {
        bands[k] = morvane::testing::makeNoise (2, 512, 0.5f, (std::uint32_t) k + 1);
        pointers[k] = &bands[k];
    }

    // Starts once the buffers exist and covers the reset too, which has to reuse the memory that
    // prepare obtained.
    morvane::testing::ScopedAllocationCounter counter;
    delays.process (pointers.data());
    delays.reset();
    delays.process (pointers.data());
    EXPECT_EQ (counter.count(), 0u);
}
