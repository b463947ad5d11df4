/*
 * Checks the engines' lane kernels, which handle many channels as interleaved rows, against one
 * scalar reference object per lane or pair of lanes. Each kernel test feeds the same signal to
 * both sides in blocks of uneven length and compares the results bit for bit. Neither side is
 * reset between blocks, so state carried over a block boundary is tested too. The parameterised
 * tests repeat this for each instruction set the test support supplies. A plain test covers which
 * oversamplers hand out the coefficients that the polyphase kernel is prepared with.
 */
#include "dsp/EngineKernels.h"
#include "dsp/EngineSettings.h"
#include "dsp/exact/DelayLines.h"
#include "dsp/exact/Oversampler.h"
#include "dsp/exact/ThiranLanes.h"
#include "tests/support/InstructionSets.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
namespace kernels = morvane::engineKernels;
using FilterType = juce::dsp::Oversampling<float>::FilterType;

/** Channel c of `buffer`, samples [start, start + n), as lane c of rows. */
std::vector<float> rowsOf (const juce::AudioBuffer<float>& buffer, int start, int n)
{
    // Rows are interleaved by lane: with 8 lanes, sample 2 of channel 3 lands at index 2 * 8 + 3 =
    // 19. The kernels' outputs below are indexed the same way.
    const int numLanes = buffer.getNumChannels();
    std::vector<float> rows (size_t (n * numLanes));
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < numLanes; ++c)
            rows[size_t (i * numLanes + c)] = buffer.getSample (c, start + i);
    return rows;
}

// Stricter than ==: it tells 0.0f from -0.0f, and it accepts two NaNs if their bits agree.
bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (a)) == 0; }

/** Noise with an offset, so that no sample is zero and every read of a delay line shows. */
juce::AudioBuffer<float> offsetNoise (int numChannels, int numSamples)
{
    auto noise = morvane::testing::makeNoise (numChannels, numSamples, 0.5f, 5u);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            noise.setSample (c, i, noise.getSample (c, i) + 0.75f);
    return noise;
}

/** The engines' lane delay and polyphase stage on one instruction set. */
class ThiranRowsOnEachPath : public morvane::testing::OnEachInstructionSet
{
};

class PolyphaseLanesOnEachPath : public morvane::testing::OnEachInstructionSet
{
};
} // namespace

// Both sides start from a line full of -200, far from the input's values, so a read that reaches
// back before the first input sample shows up as a mismatch. After that they run on the same input
// without a reset.
TEST_P (ThiranRowsOnEachPath, EveryLaneReadsWhatJucesLineReadsAtItsDelay)
{
    // Delays below one sample, either side of the Thiran split at 0.618, whole ones and the maximum;
    // one line of the engine's, primed as the engine primes its own, per pair of lanes.
    const float delays[] = { 0.0f,  0.3f,  1.0f,  1.5f,  1.7f,   2.0f,   3.0f,   21.6f,
                             33.6f, 45.6f, 60.0f, 79.2f, 108.0f, 132.0f, 143.9f, 144.0f };
    constexpr int maximumDelay = 144;

    for (const int numLanes : { 1, 2, 8, 16 })
    {
        SCOPED_TRACE (::testing::Message() << numLanes << " lanes");
        morvane::thiran::ThiranRows ours;
        // The 512 matches the longest block below; the output buffer is sized for it as well.
        ours.prepare (numLanes, maximumDelay, 512);
        ours.fill (-200.0f);

        std::vector<morvane::ThiranDelayLine> juces ((size_t) numLanes);
        for (int lane = 0; lane < numLanes; ++lane)
        {
            auto& line = juces[size_t (lane)];
            line.setMaximumDelayInSamples (44100);
            line.prepare ({ 48000.0, 512, 1 });
            // Runs 44101 push and pop pairs, one more than the maximum delay, so that old contents
            // are replaced by -200. The pops pass a delay of their own, 0, which is why the lane's
            // real delay is set only after this loop.
            for (int i = 0; i <= 44100; ++i)
            {
                line.pushSample (0, -200.0f);
                line.popSample (0, 0.0f);
            }
            // With 16 lanes each delay is used once, in table order. Smaller counts start at entry
            // 7: one lane gets 21.6, two get 21.6 and 33.6, eight get 21.6 up to 143.9. The short
            // delays from 0 to 3 are therefore covered by the 16-lane round alone.
            const float delay = delays[(lane + (numLanes == 16 ? 0 : 7)) % 16];
            line.setDelay (delay);
            ours.setDelay (lane, delay);
        }

        const auto input = offsetNoise (numLanes, 2000);
        std::vector<float> output (512 * size_t (numLanes));
        // The lengths add up to 1569, within the 2000 input samples. Single-sample and odd blocks
        // move the later block starts to uneven positions.
        const int blocks[] = { 512, 1, 37, 200, 300, 512, 7 };
        int start = 0;

        for (const int n : blocks)
        {
            const auto rows = rowsOf (input, start, n);
            // The kernel takes its input from its own storage, so the rows are copied in before
            // process, and the pointer is fetched anew for each block.
            std::copy (rows.begin(), rows.end(), ours.getInputRows());
            ours.process (output.data(), n);

            for (int i = 0; i < n; ++i)
                for (int lane = 0; lane < numLanes; ++lane)
                {
                    auto& line = juces[size_t (lane)];
                    line.pushSample (0, input.getSample (lane, start + i));
                    ASSERT_TRUE (sameBits (output[size_t (i * numLanes + lane)], line.popSample (0)))
                        << "lane " << lane << ", sample " << start + i;
                }

            start += n;
        }
    }
}

// The vectors are shared by the refused cases, so the emptiness check also shows that a refusal
// writes nothing into them.
TEST (PolyphaseLanes, OnlyAnOversamplerOfOnePolyphaseStageGivesItsCoefficients)
{
    std::vector<float> up, down;

    for (const auto& [type, stages] : { std::pair { FilterType::filterHalfBandFIREquiripple, 1 },
                                        std::pair { FilterType::filterHalfBandPolyphaseIIR, 2 },
                                        std::pair { FilterType::filterHalfBandPolyphaseIIR, 0 } })
    {
        // Built with a factor of 0, so the stages under test are the ones added by the next call.
        // The case with 0 stages has the polyphase type but nothing to take coefficients from.
        morvane::Oversampler other (2, 0, FilterType::filterHalfBandFIREquiripple, true, false);
        morvane::addOversamplingStages (other, type, stages);
        EXPECT_FALSE (other.getPolyphaseCoefficients (up, down)) << stages << " stages";
        EXPECT_TRUE (up.empty() && down.empty());
    }

    morvane::Oversampler polyphase (2, 0, FilterType::filterHalfBandFIREquiripple, true, false);
    morvane::addOversamplingStages (polyphase, FilterType::filterHalfBandPolyphaseIIR, 1);
    EXPECT_TRUE (polyphase.getPolyphaseCoefficients (up, down));
    EXPECT_EQ (up.size(), 7u);
    EXPECT_EQ (down.size(), 6u);
}

// Going up and coming down are compared separately within each block, so a failure message names
// the direction, the lane and the sample.
TEST_P (PolyphaseLanesOnEachPath, EveryLaneIsOversampledAsItsOwnStageDoesIt)
{
    std::vector<float> up, down;

    for (const int numLanes : { 2, 8, 16 })
    {
        SCOPED_TRACE (::testing::Message() << numLanes << " lanes");
        // One two-channel stage of the engines' per pair of lanes.
        std::vector<std::unique_ptr<morvane::Oversampler>> stages;
        // Stage k serves lanes 2k and 2k + 1. Lane 5, for example, is channel 1 of stage 2.
        for (int k = 0; k < numLanes / 2; ++k)
        {
            stages.push_back (
                std::make_unique<morvane::Oversampler> (2, 0, FilterType::filterHalfBandFIREquiripple, true, false));
            morvane::addOversamplingStages (*stages.back(), FilterType::filterHalfBandPolyphaseIIR, 1);
            stages.back()->initProcessing (512);
        }

        ASSERT_TRUE (stages.front()->getPolyphaseCoefficients (up, down));
        ASSERT_FALSE (up.empty());
        kernels::PolyphaseLanes ours;
        ours.prepare (numLanes, up, down);

        const auto input = morvane::testing::makeNoise (numLanes, 2000, 0.5f, 3u);
        // The upsampled rows hold two rows for each input sample, hence the factor 2.
        std::vector<float> upRows (2 * 512 * size_t (numLanes)), downRows (512 * size_t (numLanes));
        const int blocks[] = { 512, 1, 37, 300, 7, 512 };
        int start = 0;

        for (const int n : blocks)
        {
            const auto rows = rowsOf (input, start, n);
            ours.processUp (rows.data(), upRows.data(), n);

            std::vector<juce::dsp::AudioBlock<float>> oversampled;
            // Serves twice: as the input of each stage on the way up, then as its output on the
            // way down. Overwriting it for the next pair is fine because the stage before has
            // already consumed it.
            juce::AudioBuffer<float> pair (2, n);
            for (int k = 0; k < numLanes / 2; ++k)
            {
                for (int ch = 0; ch < 2; ++ch)
                    pair.copyFrom (ch, 0, input, 2 * k + ch, start, n);
                juce::dsp::AudioBlock<float> block (pair);
                oversampled.push_back (stages[size_t (k)]->processSamplesUp (block));
            }

            // Both take the same change on the way back, as the saturation gives it.
            for (int j = 0; j < 2 * n; ++j)
                for (int lane = 0; lane < numLanes; ++lane)
                {
                    // The block is a view of the stage's own memory, so scaling through this
                    // reference changes what processSamplesDown reads later.
                    auto& sample = oversampled[size_t (lane / 2)].getChannelPointer (size_t (lane % 2))[j];
                    ASSERT_TRUE (sameBits (upRows[size_t (j * numLanes + lane)], sample))
                        << "up, lane " << lane << ", sample " << j << " of the block at " << start;
                    // Scaling comes after the comparison and hits both sides alike. Because 5 is
                    // odd, the scaled samples 0, 5, 10, 15 fall on even and odd positions of the
                    // doubled rate.
                    if (j % 5 == 0)
                    {
                        sample *= 0.75f;
                        upRows[size_t (j * numLanes + lane)] *= 0.75f;
                    }
                }

            ours.processDown (upRows.data(), downRows.data(), n);

            for (int k = 0; k < numLanes / 2; ++k)
            {
                juce::dsp::AudioBlock<float> block (pair);
                // Takes only the destination: the source is the stage's upsampled data, including
                // the scaling applied above.
                stages[size_t (k)]->processSamplesDown (block);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                        ASSERT_TRUE (sameBits (downRows[size_t (i * numLanes + 2 * k + ch)], pair.getSample (ch, i)))
                            << "down, lane " << 2 * k + ch << ", sample " << i << " of the block at " << start;
            }

            start += n;
        }
    }
}

// A TEST_P has no instances until its fixture is instantiated, so a new fixture here needs a line
// like these.
INSTANTIATE_TEST_SUITE_P (Paths, ThiranRowsOnEachPath, morvane::testing::everyInstructionSet(),
                          morvane::testing::instructionSetName);
INSTANTIATE_TEST_SUITE_P (Paths, PolyphaseLanesOnEachPath, morvane::testing::everyInstructionSet(),
                          morvane::testing::instructionSetName);
