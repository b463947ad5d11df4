/*
 * Checks a weighted sum of delay taps against a plain loop over JUCE's Thiran lines, bit for bit,
 * then its clamping, its history and its freedom from allocation. Taps are given as parallel
 * arrays of delays and gains, before prepare or between blocks, and process reads one buffer and
 * writes another. Since float addition depends on order, the reference adds its taps in the order
 * given, and the sum has to match that order.
 */
#include "dsp/exact/ThiranTapSum.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestSignals.h"

#include "tests/support/InstructionSets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using morvane::ThiranTapSum;

namespace
{
using JuceLine = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran>;

/** The loop the sum stands for: one JUCE line per tap, each fed the block, the outputs weighted and
    summed in tap order, the first tap of non-zero gain copied rather than added to zero. */
struct JuceTapSum
{
    JuceTapSum (const juce::dsp::ProcessSpec& spec, int maximumDelay, const std::vector<float>& delays,
                const std::vector<float>& tapGains)
        : gains (tapGains)
    {
        for (const auto delay : delays)
        {
            lines.push_back (std::make_unique<JuceLine> (maximumDelay));
            lines.back()->prepare (spec);
            lines.back()->setDelay (delay);
        }
    }

    // Sizes the output to each block, unlike the sum under test, which writes into a buffer the
    // caller has sized.
    void process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
    {
        output.setSize (input.getNumChannels(), input.getNumSamples());
        output.clear();
        for (int ch = 0; ch < input.getNumChannels(); ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
            {
                bool started = false;
                float sum = 0.0f;
                for (size_t t = 0; t < lines.size(); ++t)
                {
                    // Each line is fed and read even when its gain is zero, so it keeps moving
                    // with the others. Pushing first lets a delay of 0 return the current sample.
                    lines[t]->pushSample (ch, input.getSample (ch, i));
                    const auto y = lines[t]->popSample (ch);
                    if (gains[t] == 0.0f)
                        continue;
                    // Adding the first product to 0 would turn a -0 into +0 and change its bits.
                    // With all gains zero nothing starts, and the output is +0.
                    sum = started ? sum + y * gains[t] : y * gains[t];
                    started = true;
                }
                output.setSample (ch, i, sum);
            }
    }

    std::vector<std::unique_ptr<JuceLine>> lines;
    std::vector<float> gains;
};

struct TapSet
{
    const char* name;
    std::vector<float> delays, gains;
};

std::vector<TapSet> tapSets()
{
    // The side chain's twenty taps at 48000 Hz; whole delays (0 among them: no interpolation) and
    // delays beside the Thiran line's 0.618 switch; taps of gain 0; a lone tap; partial vectors; the
    // lines' limit.
    TapSet shipped { "shipped", {}, {} };
    // The centre is 1.33 times the spacing. The later taps run from 15.658 to 17.653 samples and
    // the earlier ones from 2.218 down to 0.222, so all twenty delays are positive.
    const float spacing = 6.72f, centre = 8.9376f;
    for (int i = 0; i < 10; ++i)
    {
        shipped.delays.push_back (centre + spacing * (1.0f + 0.033f * (float) i));
        shipped.gains.push_back (0.6f * std::pow (0.8f, (float) i));
    }
    for (int i = 0; i < 10; ++i)
    {
        shipped.delays.push_back (centre - spacing * (1.0f + 0.033f * (float) i));
        // The index stays within the first ten gains, so each earlier tap takes the negated gain
        // of its later partner.
        shipped.gains.push_back (-shipped.gains[(size_t) i]);
    }

    // In "silent first" the sum has to start at the third tap, with gain 1.5, and "all silent"
    // never starts at all.
    return {
        shipped,
        { "whole", { 0.0f, 1.0f, 2.0f, 17.0f, 3.0f, 0.0f, 40.0f }, { 0.5f, -0.25f, 1.0f, 0.125f, 2.0f, -1.0f, 0.3f } },
        { "switch",
          { 1.617f, 1.619f, 2.6179f, 3.6181f, 0.3f, 0.001f, 5.5f, 100.0f, 99.9f },
          { 1.0f, 0.0f, -0.5f, 0.7f, 0.0f, 0.2f, 0.9f, -0.1f, 0.4f } },
        { "lone", { 6.174f }, { 0.8f } },
        { "silent first", { 3.3f, 4.4f, 5.5f, 6.6f, 7.7f }, { 0.0f, 0.0f, 1.5f, 0.0f, -2.0f } },
        { "limit", { 700.0f, 699.5f, 698.9f, 12.25f }, { 1.0f, -1.0f, 0.5f, 0.25f } },
        { "all silent", { 2.5f, 9.75f }, { 0.0f, 0.0f } },
    };
}
} // namespace

class ThiranTapSumPaths : public morvane::testing::OnEachInstructionSet
{
};

TEST_P (ThiranTapSumPaths, OutputHasTheBitsOfALoopOverJucesLines)
{
    constexpr int maximumDelay = 700;
    // The ten lengths add up to 1154. Five cycles leave 230 of the 6000 samples, so the last block
    // is cut from 512 to 230.
    const int schedule[] = { 512, 1, 3, 7, 8, 9, 333, 64, 200, 17 };

    for (const auto& set : tapSets())
        for (const int channels : { 1, 2, 3 })
        {
            SCOPED_TRACE (::testing::Message() << set.name << ", " << channels << " channels");
            const juce::dsp::ProcessSpec spec { 48000.0, 512, (juce::uint32) channels };
            ThiranTapSum ours;
            ours.setTaps (set.delays.data(), set.gains.data(), (int) set.delays.size());
            ours.prepare (spec, maximumDelay);
            JuceTapSum juces (spec, maximumDelay, set.delays, set.gains);

            const auto input = morvane::testing::makeNoise (channels, 6000, 0.8f, 11u);
            juce::AudioBuffer<float> a, b;
            int start = 0;

            for (int round = 0; start < input.getNumSamples(); ++round)
            {
                const int length = std::min (schedule[round % 10], input.getNumSamples() - start);
                // A view into the noise at the current position, without copying. The cast is
                // needed because the buffer takes writable pointers; both sides receive the block
                // as const.
                const juce::AudioBuffer<float> block (const_cast<float* const*> (input.getArrayOfReadPointers()),
                                                      channels, start, length);
                // Stays at 512 samples while the block varies, so only the first samples, as many
                // as the block has, are compared.
                a.setSize (channels, 512);
                ours.process (block, a);
                juces.process (block, b);
                start += length;

                for (int ch = 0; ch < channels; ++ch)
                    ASSERT_EQ (
                        std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) length), 0)
                        << "round " << round << ", channel " << ch;
            }
        }
}

INSTANTIATE_TEST_SUITE_P (Paths, ThiranTapSumPaths, morvane::testing::everyInstructionSet(),
                          morvane::testing::instructionSetName);

TEST (ThiranTapSum, DelaysAreClampedAsJucesLinesClampThem)
{
    // Beyond the limit a tap reads at the limit, below 0 at 0; the history holds only what is read.
    const juce::dsp::ProcessSpec spec { 48000.0, 256, 1 };
    // With a limit of 40, the request for 1000 has to act as 40 and the one for -3 as 0.
    const float clamped[] = { 40.0f, 0.0f }, requested[] = { 1000.0f, -3.0f }, gains[] = { 1.0f, 0.5f };
    ThiranTapSum a, b;
    a.setTaps (clamped, gains, 2);
    b.setTaps (requested, gains, 2);
    a.prepare (spec, 40);
    b.prepare (spec, 40);
    // The history follows the clamped delay, not the 1000 asked for.
    EXPECT_EQ (b.getHistoryLength(), 40);

    const auto input = morvane::testing::makeNoise (1, 256, 0.5f, 3u);
    juce::AudioBuffer<float> outA (1, 256), outB (1, 256);
    // From the second block on, the first 40 outputs of the far tap come from the history rather
    // than from the current block.
    for (int block = 0; block < 3; ++block)
    {
        a.process (input, outA);
        b.process (input, outB);
        ASSERT_EQ (std::memcmp (outA.getReadPointer (0), outB.getReadPointer (0), sizeof (float) * 256), 0);
    }
}

TEST (ThiranTapSum, AFurtherTapGrowsTheHistoryKeepingTheNewestSamples)
{
    // Whole delays of 1 and more read the input exactly. After one block with a tap of delay 1 only the
    // newest sample is kept; a tap of delay 5 then finds that one and silence before it.
    const juce::dsp::ProcessSpec spec { 48000.0, 16, 1 };
    ThiranTapSum sum;
    const float near[] = { 1.0f }, far[] = { 5.0f }, gain[] = { 1.0f };
    sum.setTaps (near, gain, 1);
    sum.prepare (spec, 100);
    EXPECT_EQ (sum.getHistoryLength(), 1);

    juce::AudioBuffer<float> ramp (1, 16), out (1, 16);
    // Each sample holds its position plus one, so an output value tells which input was read.
    for (int i = 0; i < 16; ++i)
        ramp.setSample (0, i, (float) (i + 1));
    sum.process (ramp, out);
    // Delay 1 reads the sample before: output 5 is ramp sample 4, whose value is 5.
    EXPECT_EQ (out.getSample (0, 5), 5.0f);

    // Changes the taps after prepare and between blocks, so the history has to grow without losing
    // what it holds.
    sum.setTaps (far, gain, 1);
    EXPECT_EQ (sum.getHistoryLength(), 5);
    sum.process (ramp, out);
    // The first five outputs reach into the previous block. Its samples 12 to 15 were not kept and
    // read as 0, its last one gives 16, and from the sixth output on the new ramp is read.
    const float expected[] = { 0.0f, 0.0f, 0.0f, 0.0f, 16.0f, 1.0f, 2.0f };
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (out.getSample (0, i), expected[i]) << i;
}

TEST (ThiranTapSum, ProcessingAllocatesNothing)
{
    const juce::dsp::ProcessSpec spec { 48000.0, 512, 2 };
    // Copies the set out of the temporary vector, so its arrays are still alive when their
    // pointers are handed over.
    const auto set = tapSets()[0];
    ThiranTapSum sum;
    sum.setTaps (set.delays.data(), set.gains.data(), (int) set.delays.size());
    sum.prepare (spec, 9600);
    auto input = morvane::testing::makeNoise (2, 512, 0.5f, 4u);
    juce::AudioBuffer<float> out (2, 512);

    for (const int n : { 512, 100, 1 })
    {
        input.setSize (2, n, true, false, true);
        // Created after the resize and anew for each length, so a failure names the length that
        // allocated.
        morvane::testing::ScopedAllocationCounter counter;
        sum.process (input, out);
        sum.reset();
        EXPECT_EQ (counter.count(), 0u) << n;
    }
}
