/*
 * Tests the side chain from its numbers up to its sound: the gains and lags of a tap pattern, the
 * band-pass design, the tap network alone, then the whole network. Tap network tests go through a
 * fixture that prepares the network, sets the pattern and runs a signal in uneven blocks, while
 * whole-network tests process in place. The property behind most checks is oddness: each pair adds
 * a later copy of the input and subtracts an earlier one at equal gain, so a constant cancels
 * while a change passes.
 */
#include "dsp/SideChainNetwork.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/BlockRunner.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace morvane;
using morvane::testing::makeNoise;
using morvane::testing::peakAfter;
using morvane::testing::runInBlocks;

namespace
{
juce::dsp::ProcessSpec specFor (double sampleRate, int blockSize, int numChannels)
{
    // The casts are required: braces refuse to narrow an int variable to an unsigned field.
    return { sampleRate, static_cast<juce::uint32> (blockSize), static_cast<juce::uint32> (numChannels) };
}

/** A prepared tap network with the given pattern and centre. */
struct Taps
{
    // Fixes the rate at 44100 Hz and the block limit at 512, so lags passed in are in samples at
    // that rate and no schedule may hold a block above 512.
    Taps (const TapPattern& pattern, float centre, int numChannels = 2)
    {
        network.prepare (specFor (44100.0, 512, numChannels));
        network.setPattern (pattern, centre);
    }

    /** The network's output for the signal, in blocks that cycle through the schedule. */
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input, const std::vector<int>& schedule)
    {
        // Works on a copy, so a test can still compare the result with its untouched input.
        auto output = input;
        juce::AudioBuffer<float> sum;
        // The network writes its taps to a buffer apart from its input. It holds 512 samples
        // however short the block is, so only the block's own length is copied back.
        sum.setSize (input.getNumChannels(), 512);
        runInBlocks (output, schedule,
                     [&] (juce::AudioBuffer<float>& block)
                     {
                         network.process (block, sum);
                         for (int ch = 0; ch < block.getNumChannels(); ++ch)
                             block.copyFrom (ch, 0, sum, ch, 0, block.getNumSamples());
                     });
        return output;
    }

    TapNetwork network;
};

/** The shipped pattern at 44100 Hz before the path is made whole. */
TapPattern patternAt44100() { return makeTapPattern (10, 0.2f, 0.33f, tapSpacingInSamples (44100.0, 0.14f)); }
} // namespace

TEST (SideChainTaps, GainsDecayGeometricallyWithUnitEnergy)
{
    const float spacing = tapSpacingInSamples (44100.0, 0.14f);
    const auto pattern = makeTapPattern (10, 0.2f, 0.33f, spacing);
    const auto& gains = pattern.gains;
    const auto& lags = pattern.lags;

    EXPECT_EQ (pattern.count, 10);
    double energy = 0.0;

    for (size_t i = 0; i < 10; ++i)
    {
        SCOPED_TRACE (i);
        // With 0.2 passed in, each gain is 0.8 times the one before. The first follows from unit
        // energy: the squares sum to g² × (1 - 0.64^10) / 0.36, which is 1 at g = 0.6035.
        EXPECT_NEAR (gains[i], 0.6035 * std::pow (0.8, (double) i), 1e-4);
        // The spread of 0.33 is divided by the ten pairs, so each lag is 0.033 of the spacing
        // further out. The last is 6.174 × 1.297 = 8.008 samples.
        EXPECT_NEAR (lags[i], spacing * (1.0 + 0.033 * (double) i), 1e-5);
        energy += (double) gains[i] * gains[i];
    }

    EXPECT_NEAR (gains[9], 0.0810, 1e-4);
    EXPECT_NEAR (energy, 1.0, 1e-6);
}

TEST (SideChainTaps, TapCountIsClampedToOneToTen)
{
    const float spacing = 6.174f;

    // Each entry gives the count asked for and the count expected in use, with values on and
    // beyond both ends of the range.
    for (const auto& [stored, used] : { std::pair { 0, 1 }, std::pair { -4, 1 }, std::pair { 1, 1 }, std::pair { 4, 4 },
                                        std::pair { 10, 10 }, std::pair { 11, 10 }, std::pair { 1000, 10 } })
    {
        SCOPED_TRACE (stored);
        const auto pattern = makeTapPattern (stored, 0.2f, 0.33f, spacing);
        const auto& gains = pattern.gains;
        const auto& lags = pattern.lags;
        EXPECT_EQ (pattern.count, used);

        double energy = 0.0;

        for (size_t i = 0; i < (size_t) used; ++i)
        {
            // Only the pairs in use count towards the energy, so the gains have to be scaled anew
            // for each count.
            energy += (double) gains[i] * gains[i];
            // The lags spread over a third of the spacing whatever the number of pairs.
            EXPECT_NEAR (lags[i], spacing * (1.0 + 0.33 * (double) i / used), 1e-5) << "pair " << i;
        }

        EXPECT_NEAR (energy, 1.0, 1e-6);

        // The arrays keep ten slots whatever the count, so code that walks all ten depends on the
        // rest being exactly zero.
        for (size_t i = (size_t) used; i < 10; ++i)
            EXPECT_EQ (gains[i], 0.0f) << "unused pair " << i;

        if (used == 1)
        {
            // A single pair: energy 1 is left unscaled, and its lag is the spacing itself.
            EXPECT_EQ (gains[0], 1.0f);
            EXPECT_EQ (lags[0], spacing);
        }
    }
}

// A pair reads at the centre minus its lag and at the centre plus its lag. A centre no larger than
// the longest lag would ask for input that has not arrived. At 44100 Hz the shortest delay is
// 8.211 - 8.008, about 0.2 samples.
TEST (SideChainTaps, CentreDelayKeepsEveryEarlierTapAfterTheInput)
{
    const float spacing = tapSpacingInSamples (44100.0, 0.14f);
    EXPECT_NEAR (spacing, 6.174f, 1e-5f);
    EXPECT_NEAR (sideChainBaseDelayFor (spacing, 0.33f), 1.33f * 6.174f, 1e-5f);
    EXPECT_NEAR (sideChainBaseDelayFor (spacing, 0.33f), 8.21142f, 1e-5f);

    // As the network sets them up, once its path is made whole.
    for (const double sampleRate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (sampleRate);
        SideChainNetwork network;
        network.prepare (specFor (sampleRate, 512, 2));
        const auto& taps = network.getTaps();

        for (size_t i = 0; i < 10; ++i)
        {
            EXPECT_GT (taps.getCentreDelay() - taps.getPattern().lags[i], 0.0f) << "pair " << i;
            // The later copy is the other limit: its delay has to stay below what the lines were
            // prepared to hold.
            EXPECT_LT (taps.getCentreDelay() + taps.getPattern().lags[i], (float) taps.getMaximumDelay());
        }

        // The lines keep no more of the input than the furthest tap reads.
        const auto furthest = taps.getCentreDelay() + taps.getPattern().lags[9];
        // Bounded from both sides: too short a history would lose the furthest tap, and one sized
        // by the maximum delay would fail the upper check. A furthest tap at 16.2 samples allows
        // 16 to 18.
        EXPECT_GE (taps.getHistoryLength(), (int) furthest);
        EXPECT_LE (taps.getHistoryLength(), (int) std::ceil (furthest) + 1);
    }
}

// A full convolution of lengths N and M has N + M - 1 samples, so the 44100 Hz row expects 29 +
// 271 - 1 = 299. The latencies simply add, 9 + 81 = 90.
TEST (SideChainBandPass, LengthAndLatencyFollowTheSampleRate)
{
    struct Row
    {
        double sampleRate;
        int lowPassLength, highPassLength, length;
        float lowPassLatency, highPassLatency, latency;
    };

    const Row rows[] = {
        { 44100.0, 29, 271, 299, 9.0f, 81.0f, 90.0f },
        { 48000.0, 32, 295, 326, 9.0f, 88.0f, 97.0f },
        { 96000.0, 64, 590, 653, 19.0f, 177.0f, 196.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.sampleRate);
        const auto design = designSideChainBandPass (row.sampleRate);

        EXPECT_EQ (design.lowPass.getNumSamples(), row.lowPassLength);
        EXPECT_EQ (design.highPass.getNumSamples(), row.highPassLength);
        EXPECT_EQ (design.impulse.getNumSamples(), row.length);
        // Compared exactly, because the design has to give whole-sample latencies.
        EXPECT_EQ (design.lowPassLatency, row.lowPassLatency);
        EXPECT_EQ (design.highPassLatency, row.highPassLatency);
        EXPECT_EQ (design.lowPassLatency + design.highPassLatency, row.latency);

        // The kept halves: a low-pass (unit DC gain) and a high-pass (no DC).
        double lowSum = 0.0, highSum = 0.0, complementSum = 0.0;

        for (int i = 0; i < design.lowPass.getNumSamples(); ++i)
            lowSum += design.lowPass.getSample (0, i);

        for (int i = 0; i < design.highPass.getNumSamples(); ++i)
        {
            // The sum of an impulse response is its gain for a constant: 1 passes it unchanged and
            // 0 blocks it.
            highSum += design.highPass.getSample (0, i);
            complementSum += design.highPassComplement.getSample (0, i);
        }

        EXPECT_NEAR (lowSum, 1.0, 1e-5);
        EXPECT_NEAR (highSum, 0.0, 1e-5);
        EXPECT_NEAR (complementSum, 1.0, 1e-5);

        // The response is the full product of the two.
        double worst = 0.0;

        for (int i = 0; i < design.impulse.getNumSamples(); ++i)
        {
            double expected = 0.0;

            // Convolves directly, keeping only the products whose low-pass index exists. At 44100
            // Hz the last output, 298, has a single term: high-pass sample 270 times low-pass
            // sample 28.
            for (int j = 0; j < design.highPass.getNumSamples(); ++j)
                if (const auto k = i - j; k >= 0 && k < design.lowPass.getNumSamples())
                    expected += (double) design.highPass.getSample (0, j) * design.lowPass.getSample (0, k);

            // Keeps the largest error so that one check covers the whole response.
            worst = std::max (worst, std::abs (design.impulse.getSample (0, i) - expected));
        }

        EXPECT_LT (worst, 2e-7);
    }
}

TEST (TapNetwork, CancelsToRoundingNoiseWhileTheSpacingIsZero)
{
    // With every lag and the centre at 0 each pair subtracts the input from itself. The later copies
    // are summed before the earlier ones, so float rounding of the running sum is all that is left.
    Taps taps (makeTapPattern (10, 0.2f, 0.33f, 0.0f), 0.0f);
    const auto input = makeNoise (2, 2000, 1.0f, 5u);
    const auto output = taps.run (input, { 256, 77 });

    // Sets the scale for the next check: with input no higher than 1, the residue allowed is two
    // millionths of full scale.
    EXPECT_LE (peakAfter (input, 0), 1.0f);
    EXPECT_LT (peakAfter (output, 0), 2e-6f);
}

// The left impulse at 3 has its centre at 23. The first pair lands at 33 with +0.6035 and at 13
// with -0.6035, the last at 42 and 4, and the centre itself stays zero.
TEST (TapNetwork, ImpulseResponseIsOddAboutTheCentreDelay)
{
    // Whole-number lags (spread 1, spacing 10: lags 10 … 19, centre 20) make every tap a plain delay.
    const auto pattern = makeTapPattern (10, 0.2f, 1.0f, 10.0f);
    ASSERT_EQ (sideChainBaseDelayFor (10.0f, 1.0f), 20.0f);
    Taps taps (pattern, 20.0f);

    juce::AudioBuffer<float> input (2, 200);
    input.clear();
    input.setSample (0, 3, 1.0f);
    input.setSample (1, 50, -2.0f);
    const auto output = taps.run (input, { 64, 13 });

    // The channels differ in position, height and sign, so a mix-up between them would show.
    const int centre[] = { 3 + 20, 50 + 20 };
    const float height[] = { 1.0f, -2.0f };

    for (int ch = 0; ch < 2; ++ch)
    {
        std::vector<float> expected (200, 0.0f);

        for (size_t i = 0; i < 10; ++i)
        {
            const auto lag = (int) pattern.lags[i];
            // The cast truncates, so a lag just under a whole number would put the expected tap
            // one sample early. This stops the test before that can mislead.
            ASSERT_EQ ((float) lag, 10.0f + (float) i);
            expected[(size_t) (centre[ch] + lag)] = height[ch] * pattern.gains[i];
            expected[(size_t) (centre[ch] - lag)] = -height[ch] * pattern.gains[i];
        }

        for (int n = 0; n < 200; ++n)
            EXPECT_NEAR (output.getSample (ch, n), expected[(size_t) n], 1e-6f) << "channel " << ch << ", sample " << n;
    }
}

TEST (TapNetwork, PassesNoConstantOnceTheLinesHaveFilled)
{
    // The real fractional lags, without the band-pass, so the null comes from the taps alone.
    const auto pattern = patternAt44100();
    // With whole lags the test would show only that plain delays cancel, not that fractional ones
    // do.
    ASSERT_GT (pattern.lags[3] - std::floor (pattern.lags[3]), 0.0f) << "the lags should be fractional";
    Taps taps (pattern, sideChainBaseDelayFor (tapSpacingInSamples (44100.0, 0.14f), 0.33f));

    juce::AudioBuffer<float> constant (2, 3000);
    for (int i = 0; i < 3000; ++i)
    {
        constant.setSample (0, i, 0.5f);
        constant.setSample (1, i, -0.25f);
    }
    const auto output = taps.run (constant, { 256, 100 });

    // Until the later copies arrive only the subtracted ones are heard, so the onset has to be
    // visible. Without this check, a network that gave silence would pass.
    EXPECT_GT (peakAfter (output, 0), 0.1f) << "the onset of the constant passes";
    // The furthest tap reads about 16.2 samples back, so by sample 200 both halves of each pair
    // see the constant.
    EXPECT_LT (peakAfter (output, 200), 1e-6f);
}

TEST (SideChainNetwork, DelaysTheSignalByItsWholeLatencyAndAddsAFaintLayer)
{
    for (const double sampleRate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (sampleRate);
        SideChainNetwork network;
        network.prepare (specFor (sampleRate, 256, 2));
        const auto latency = (int) network.getLatency();
        // The latency serves as a sample index below, so a fractional one has to stop the test
        // here.
        ASSERT_EQ ((float) latency, network.getLatency());

        // Long enough for the delayed impulse and for the layer that follows it.
        juce::AudioBuffer<float> signal (2, latency + 4000);
        signal.clear();
        signal.setSample (0, 10, 1.0f);
        signal.setSample (1, 10, 0.5f);
        runInBlocks (signal, { 256, 31 },
                     [&] (juce::AudioBuffer<float>& block) { morvane::testing::processInPlace (network, block); });

        // The impulse arrives whole, latency samples on; the layer around it is some 22 dB down.
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto height = ch == 0 ? 1.0f : 0.5f;
            EXPECT_NEAR (signal.getSample (ch, 10 + latency), height, 0.02f * height) << "channel " << ch;
            float layer = 0.0f;
            // Leaves out the delayed impulse, so that what remains is the layer alone.
            for (int i = 0; i < signal.getNumSamples(); ++i)
                if (i != 10 + latency)
                    layer = std::max (layer, std::abs (signal.getSample (ch, i)));
            EXPECT_LT (layer, 0.1f * height) << "channel " << ch;
            // A plain delay would pass the checks above; this one requires the layer to be there.
            EXPECT_GT (layer, 0.0f) << "channel " << ch;
        }
    }
}

// Only the second half of the second is checked, well after the filters and lines have filled.
// ASSERT stops at the first bad sample instead of reporting thousands.
TEST (SideChainNetwork, AddsNothingToAConstant)
{
    SideChainNetwork network;
    network.prepare (specFor (48000.0, 512, 1));
    juce::AudioBuffer<float> signal (1, 48000);
    for (int i = 0; i < signal.getNumSamples(); ++i)
        signal.setSample (0, i, 0.25f);

    runInBlocks (signal, { 512 },
                 [&] (juce::AudioBuffer<float>& block) { morvane::testing::processInPlace (network, block); });

    // The taps are odd about their centre, so once the lines have filled only the delayed constant is left.
    for (int i = 24000; i < signal.getNumSamples(); ++i)
        ASSERT_NEAR (signal.getSample (0, i), 0.25f, 1e-5f) << "sample " << i;
}

TEST (SideChainNetwork, DoesNotAllocateOncePrepared)
{
    SideChainNetwork network;
    network.prepare (specFor (44100.0, 512, 2));
    const auto signal = makeNoise (2, 512, 1.0f, 9u);
    juce::AudioBuffer<float> block (2, 512);

    // Goes from the full size down to one sample and back up, so that a buffer shrunk for a short
    // block and regrown for a long one would be caught.
    for (const int n : { 512, 300, 1, 512 })
    {
        block.setSize (2, n, false, false, true);

        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, signal, ch, 0, n);

        // Starts after the block is resized and filled, so only the network's own allocations
        // count.
        morvane::testing::ScopedAllocationCounter counter;
        morvane::testing::processInPlace (network, block);
        EXPECT_EQ (counter.count(), 0u) << "block of " << n;
    }
}
