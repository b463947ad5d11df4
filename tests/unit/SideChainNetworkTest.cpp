#include "dsp/SideChainNetwork.h"
#include "tests/support/AllocationCounter.h"
#include "tests/unit/BlockRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace morvane;
using morvane::testing::peakAfter;
using morvane::testing::runInBlocks;
using morvane::testing::Signal;

namespace
{
/** The processor's side-chain members, prepared in the processor's order. */
struct SideChainFixture
{
    int tapCount = 10;
    float tapDecay = 0.2f, tapSpread = 0.33f, tapSpacingMs = 0.14f;
    float tapSpacing = 0.0f, sideChainBaseDelay = 0.0f;
    std::array<float, 10> tapGains {}, tapLags {};
    std::array<ThiranDelayLine, 10> tapDelaysPlus, tapDelaysMinus;
    std::array<juce::AudioBuffer<float>, 10> tapBuffersPlus, tapBuffersMinus;
    juce::AudioBuffer<float> lowPass, lowPassComplement, highPass, highPassComplement, impulse;
    float lowPassLatency = 0.0f, highPassLatency = 0.0f;
    juce::dsp::Convolution convolution;

    /** Sizes and prepares everything; the band-pass is loaded only when asked for, otherwise the
        convolution keeps its unit response and the output is the bare tap network.
    */
    void prepare (double sampleRate, int blockSize, int numChannels, bool withBandPass)
    {
        const juce::dsp::ProcessSpec spec { sampleRate, static_cast<juce::uint32> (blockSize),
                                            static_cast<juce::uint32> (numChannels) };

        for (size_t i = 0; i < 10; ++i)
        {
            tapBuffersPlus[i].setSize (numChannels, blockSize);
            tapBuffersMinus[i].setSize (numChannels, blockSize);

            for (auto* line : { &tapDelaysPlus[i], &tapDelaysMinus[i] })
            {
                line->setMaximumDelayInSamples (static_cast<int> (sampleRate * 0.2));
                line->reset();
                line->prepare (spec);
            }
        }

        convolution.prepare (spec);
        setSpacing (tapSpacingInSamples (sampleRate, tapSpacingMs));

        if (withBandPass)
            designSideChainFilter (sampleRate, 3000.0f, 325.0f, lowPass, lowPassComplement, highPass,
                                   highPassComplement, impulse, convolution, lowPassLatency, highPassLatency);

        convolution.prepare (spec);
    }

    void setSpacing (float spacing)
    {
        tapSpacing = spacing;
        sideChainBaseDelay = sideChainBaseDelayFor (tapSpacing, tapSpread);
        updateTapGains (tapCount, tapDecay, tapSpread, tapSpacing, tapGains, tapLags);
    }

    const juce::AudioBuffer<float>& process (const juce::AudioBuffer<float>& block)
    {
        processTapNetwork (block, tapCount, sideChainBaseDelay, tapGains, tapLags, tapDelaysPlus, tapDelaysMinus,
                           tapBuffersPlus, tapBuffersMinus, convolution);
        return tapBuffersPlus[0];
    }
};

Signal noise (int numChannels, int length, int seed)
{
    juce::Random random (seed);
    Signal signal ((size_t) numChannels, std::vector<float> ((size_t) length));

    for (auto& channel : signal)
        for (auto& x : channel)
            x = random.nextFloat() * 2.0f - 1.0f;

    return signal;
}
} // namespace

TEST (SideChainTaps, GainsDecayGeometricallyWithUnitEnergy)
{
    int tapCount = 10;
    std::array<float, 10> gains {}, lags {};
    const float spacing = tapSpacingInSamples (44100.0, 0.14f);
    updateTapGains (tapCount, 0.2f, 0.33f, spacing, gains, lags);

    EXPECT_EQ (tapCount, 10);
    double energy = 0.0;

    for (size_t i = 0; i < 10; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_NEAR (gains[i], 0.6035 * std::pow (0.8, (double) i), 1e-4);
        EXPECT_NEAR (lags[i], spacing * (1.0 + 0.033 * (double) i), 1e-5);
        energy += (double) gains[i] * gains[i];
    }

    EXPECT_NEAR (gains[9], 0.0810, 1e-4);
    EXPECT_NEAR (energy, 1.0, 1e-6);
}

TEST (SideChainTaps, TapCountIsClampedToOneToTen)
{
    const float spacing = 6.174f;

    for (const auto& [stored, used] : { std::pair { 0, 1 }, std::pair { -4, 1 }, std::pair { 1, 1 }, std::pair { 4, 4 },
                                        std::pair { 10, 10 }, std::pair { 11, 10 }, std::pair { 1000, 10 } })
    {
        SCOPED_TRACE (stored);
        int tapCount = stored;
        std::array<float, 10> gains, lags;
        gains.fill (-1.0f);
        lags.fill (-1.0f);
        updateTapGains (tapCount, 0.2f, 0.33f, spacing, gains, lags);
        EXPECT_EQ (tapCount, used);

        double energy = 0.0;

        for (size_t i = 0; i < (size_t) used; ++i)
        {
            energy += (double) gains[i] * gains[i];
            // The lags spread over a third of the spacing whatever the number of pairs.
            EXPECT_NEAR (lags[i], spacing * (1.0 + 0.33 * (double) i / used), 1e-5) << "pair " << i;
        }

        EXPECT_NEAR (energy, 1.0, 1e-6);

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

TEST (SideChainTaps, CentreDelayKeepsEveryEarlierTapAfterTheInput)
{
    const float spacing = tapSpacingInSamples (44100.0, 0.14f);
    EXPECT_NEAR (spacing, 6.174f, 1e-5f);
    EXPECT_NEAR (sideChainBaseDelayFor (spacing, 0.33f), 1.33f * 6.174f, 1e-5f);
    EXPECT_NEAR (sideChainBaseDelayFor (spacing, 0.33f), 8.21142f, 1e-5f);

    for (const double sampleRate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (sampleRate);
        SideChainFixture network;
        network.setSpacing (tapSpacingInSamples (sampleRate, network.tapSpacingMs));

        for (size_t i = 0; i < 10; ++i)
        {
            EXPECT_GT (network.sideChainBaseDelay - network.tapLags[i], 0.0f) << "pair " << i;
            EXPECT_LT (network.sideChainBaseDelay + network.tapLags[i], (float) (int) (sampleRate * 0.2));
        }
    }
}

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
        SideChainFixture network;
        network.prepare (row.sampleRate, 512, 1, true);

        EXPECT_EQ (network.lowPass.getNumSamples(), row.lowPassLength);
        EXPECT_EQ (network.highPass.getNumSamples(), row.highPassLength);
        EXPECT_EQ (network.convolution.getCurrentIRSize(), row.length);
        EXPECT_EQ (network.lowPassLatency, row.lowPassLatency);
        EXPECT_EQ (network.highPassLatency, row.highPassLatency);
        EXPECT_EQ (network.lowPassLatency + network.highPassLatency, row.latency);

        // The kept halves: a low-pass (unit DC gain) and a high-pass (no DC).
        double lowSum = 0.0, highSum = 0.0, complementSum = 0.0;

        for (int i = 0; i < network.lowPass.getNumSamples(); ++i)
            lowSum += network.lowPass.getSample (0, i);

        for (int i = 0; i < network.highPass.getNumSamples(); ++i)
        {
            highSum += network.highPass.getSample (0, i);
            complementSum += network.highPassComplement.getSample (0, i);
        }

        EXPECT_NEAR (lowSum, 1.0, 1e-5);
        EXPECT_NEAR (highSum, 0.0, 1e-5);
        EXPECT_NEAR (complementSum, 1.0, 1e-5);

        // The loaded response is the full product of the two.
        Signal input (1, std::vector<float> ((size_t) row.length + 200, 0.0f));
        input[0][0] = 1.0f;
        const auto response =
            runInBlocks (input, { 512 },
                         [&] (juce::AudioBuffer<float>& block) -> juce::AudioBuffer<float>&
                         {
                             juce::dsp::AudioBlock<float> audio (block);
                             network.convolution.process (juce::dsp::ProcessContextReplacing<float> (audio));
                             return block;
                         })[0];
        double worst = 0.0;

        for (size_t i = 0; i < response.size(); ++i)
        {
            double expected = 0.0;

            for (int j = 0; j < network.highPass.getNumSamples(); ++j)
                if (const auto k = (int) i - j; k >= 0 && k < network.lowPass.getNumSamples())
                    expected += (double) network.highPass.getSample (0, j) * network.lowPass.getSample (0, k);

            worst = std::max (worst, std::abs (response[i] - expected));
        }

        EXPECT_LT (worst, 2e-7);
    }
}

TEST (SideChainNetwork, CancelsToRoundingNoiseWhileTheSpacingIsZero)
{
    // With every lag and the centre at 0 each pair subtracts the input from itself. The plus copies are
    // summed before the minus copies, so float rounding of the running sum is all that is left.
    SideChainFixture network;
    network.prepare (44100.0, 256, 2, false);
    network.setSpacing (0.0f);
    ASSERT_EQ (network.sideChainBaseDelay, 0.0f);

    const auto input = noise (2, 2000, 5);
    const auto output = runInBlocks (
        input, { 256, 77 }, [&](auto& block) -> auto& { return network.process (block); });

    EXPECT_LE (peakAfter (input, 0), 1.0);
    EXPECT_LT (peakAfter (output, 0), 2e-6);
}

TEST (SideChainNetwork, ImpulseResponseIsOddAboutTheCentreDelay)
{
    // Whole-number lags (spread 1, spacing 10: lags 10 … 19, centre 20) make every tap a plain delay.
    SideChainFixture network;
    network.tapSpread = 1.0f;
    network.prepare (44100.0, 64, 2, false);
    network.setSpacing (10.0f);
    ASSERT_EQ (network.sideChainBaseDelay, 20.0f);

    Signal input (2, std::vector<float> (200, 0.0f));
    input[0][3] = 1.0f;
    input[1][50] = -2.0f;
    const auto output = runInBlocks (
        input, { 64, 13 }, [&](auto& block) -> auto& { return network.process (block); });

    const int centre[] = { 3 + 20, 50 + 20 };
    const float height[] = { 1.0f, -2.0f };

    for (size_t ch = 0; ch < 2; ++ch)
    {
        std::vector<float> expected (200, 0.0f);

        for (size_t i = 0; i < 10; ++i)
        {
            const auto lag = (int) network.tapLags[i];
            ASSERT_EQ ((float) lag, 10.0f + (float) i);
            expected[(size_t) (centre[ch] + lag)] = height[ch] * network.tapGains[i];
            expected[(size_t) (centre[ch] - lag)] = -height[ch] * network.tapGains[i];
        }

        for (size_t n = 0; n < 200; ++n)
            EXPECT_NEAR (output[ch][n], expected[n], 1e-6f) << "channel " << ch << ", sample " << n;
    }
}

TEST (SideChainNetwork, PassesNoConstantOnceTheLinesHaveFilled)
{
    // The real fractional lags, without the band-pass, so the null comes from the taps alone.
    SideChainFixture network;
    network.prepare (44100.0, 256, 2, false);
    ASSERT_GT (network.tapLags[3] - std::floor (network.tapLags[3]), 0.0f) << "the lags should be fractional";

    Signal constant { std::vector<float> (3000, 0.5f), std::vector<float> (3000, -0.25f) };
    const auto output = runInBlocks (
        constant, { 256, 100 }, [&](auto& block) -> auto& { return network.process (block); });

    EXPECT_GT (peakAfter (output, 0), 0.1) << "the onset of the constant passes";
    EXPECT_LT (peakAfter (output, 200), 1e-6);
}

TEST (SideChainNetwork, DoesNotAllocateOncePrepared)
{
    SideChainFixture network;
    network.prepare (44100.0, 512, 2, true);
    const auto signal = noise (2, 512, 9);
    juce::AudioBuffer<float> block (2, 512);

    for (const int n : { 512, 300, 1, 512 })
    {
        block.setSize (2, n, false, false, true);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                block.setSample (ch, i, signal[(size_t) ch][(size_t) i]);

        morvane::testing::ScopedAllocationCounter counter;
        network.process (block);
        EXPECT_EQ (counter.count(), 0u) << "block of " << n;
    }
}
