#include "dsp/CrossoverBank.h"
#include "tests/support/AllocationCounter.h"
#include "tests/unit/BlockRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace morvane;
using morvane::testing::runInBlocks;
using morvane::testing::Signal;

namespace
{
/** The processor's crossover members, prepared in the processor's order. */
struct CrossoverFixture
{
    std::array<juce::AudioBuffer<float>, 7> lowPass, highPass;
    std::array<float, 7> latencies {};
    std::array<juce::AudioBuffer<float>, 8> impulses;
    std::array<juce::dsp::Convolution, 8> convolutions;
    std::array<juce::AudioBuffer<float>, 8> bandBuffers;
    std::array<ThiranDelayLine, 3> pairDelayLines { ThiranDelayLine (maxPairDelayInSamples),
                                                    ThiranDelayLine (maxPairDelayInSamples),
                                                    ThiranDelayLine (maxPairDelayInSamples) };
    std::array<float, 3> pairDelays {};

    void prepare (double sampleRate, int blockSize, int numChannels)
    {
        const juce::dsp::ProcessSpec spec { sampleRate, static_cast<juce::uint32> (blockSize),
                                            static_cast<juce::uint32> (numChannels) };

        for (auto& band : bandBuffers)
            band.setSize (numChannels, blockSize);

        for (auto& convolution : convolutions)
            convolution.prepare (spec);

        designCrossoverBank (sampleRate, crossoverFrequenciesHz, lowPass, highPass, latencies, impulses, convolutions);
        pairDelays = computePairDelays (latencies);

        for (auto& convolution : convolutions)
            convolution.prepare (spec);

        for (auto& line : pairDelayLines)
        {
            line.reset();
            line.prepare (spec);
        }
    }

    juce::AudioBuffer<float>& process (juce::AudioBuffer<float>& block)
    {
        splitIntoBands (block, bandBuffers, convolutions);
        recombineBands (block, bandBuffers, pairDelayLines, pairDelays);
        return block;
    }
};

/** Output of a prepared convolution for a unit impulse. */
std::vector<float> impulseResponseOf (juce::dsp::Convolution& convolution, int length, int blockSize)
{
    Signal input { std::vector<float> ((size_t) length, 0.0f) };
    input[0][0] = 1.0f;
    return runInBlocks (input, { blockSize },
                        [&] (juce::AudioBuffer<float>& block) -> juce::AudioBuffer<float>&
                        {
                            juce::dsp::AudioBlock<float> audio (block);
                            convolution.process (juce::dsp::ProcessContextReplacing<float> (audio));
                            return block;
                        })[0];
}

std::vector<double> convolveInDouble (const std::vector<double>& a, const juce::AudioBuffer<float>& b)
{
    std::vector<double> out (a.size() + (size_t) b.getNumSamples() - 1, 0.0);

    for (size_t i = 0; i < a.size(); ++i)
        for (int k = 0; k < b.getNumSamples(); ++k)
            out[i + (size_t) k] += a[i] * (double) b.getSample (0, k);

    return out;
}

float xFor (float frequency, double sampleRate) { return (float) ((double) frequency * (1.0 / sampleRate)); }
} // namespace

TEST (CrossoverPair, LengthsAndLatenciesFollowTheSampleRate)
{
    struct Row
    {
        double sampleRate;
        std::array<int, 7> lengths, latencies; // ascending frequency: 73 … 7700 Hz
    };

    const Row rows[] = {
        { 44100.0, { 1208, 588, 196, 92, 40, 21, 11 }, { 362, 176, 59, 27, 12, 6, 3 } },
        { 48000.0, { 1315, 640, 213, 101, 43, 23, 12 }, { 394, 192, 64, 30, 13, 7, 3 } },
        { 96000.0, { 2630, 1280, 426, 202, 87, 46, 24 }, { 789, 384, 128, 60, 26, 14, 7 } },
        { 192000.0, { 5260, 2560, 853, 404, 174, 93, 49 }, { 1578, 768, 256, 121, 52, 28, 15 } },
    };

    for (const auto& row : rows)
    {
        CrossoverFixture bank;
        designCrossoverBank (row.sampleRate, crossoverFrequenciesHz, bank.lowPass, bank.highPass, bank.latencies,
                             bank.impulses, bank.convolutions);

        for (size_t i = 0; i < 7; ++i)
        {
            const auto slot = (size_t) crossoverSlotsAscending[i];
            SCOPED_TRACE (::testing::Message() << row.sampleRate << " Hz, crossover " << crossoverFrequenciesHz[i]);
            EXPECT_EQ (bank.lowPass[slot].getNumSamples(), row.lengths[i]);
            EXPECT_EQ (bank.highPass[slot].getNumSamples(), row.lengths[i]);
            EXPECT_EQ (bank.latencies[slot], (float) row.latencies[i]);
        }
    }
}

TEST (CrossoverPair, TapsAt7700HzMatchTheReferenceDesign)
{
    const float x = xFor (7700.0f, 44100.0);
    EXPECT_NEAR (x, 0.1746032f, 1e-7f);

    juce::AudioBuffer<float> lowPass, highPass;
    ASSERT_EQ (designCrossoverPair (lowPass, highPass, x), 3.0f);

    const float expected[] = { 0.0f,      0.01934f,  0.20547f,  0.40209f, 0.30018f, 0.10623f,
                               -0.00836f, -0.02056f, -0.00475f, 0.00035f, 0.0f };
    ASSERT_EQ (lowPass.getNumSamples(), 11);

    for (int i = 0; i < 11; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_NEAR (lowPass.getSample (0, i), expected[i], 5e-6f);
        EXPECT_NEAR (highPass.getSample (0, i), i == 3 ? 0.59791f : -expected[i], 5e-6f);
    }
}

TEST (CrossoverPair, ClampsDegenerateArguments)
{
    struct Row
    {
        float x;
        int length;
    };

    const Row rows[] = {
        { 0.75f, 10 },                   // above Nyquist: clamped to 0.5
        { 0.5f, 10 },                    // 2 / x = 4
        { xFor (7700.0f, 22050.0), 10 }, // 2 / x truncates to 5
        { 0.00001f, 10 },                // too low to design
        { 0.0f, 10 },
        { -0.2f, 10 },
        { std::nanf (""), 10 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.x);
        juce::AudioBuffer<float> lowPass, highPass;
        EXPECT_EQ (designCrossoverPair (lowPass, highPass, row.x), 3.0f);
        EXPECT_EQ (lowPass.getNumSamples(), row.length);

        for (int i = 0; i < lowPass.getNumSamples(); ++i)
            EXPECT_TRUE (std::isfinite (lowPass.getSample (0, i)));

        if (!(row.x > 0.0f))
        {
            // No pass band: the low-pass stays all zeros and the high-pass is the bare impulse.
            for (int i = 0; i < 10; ++i)
            {
                EXPECT_EQ (lowPass.getSample (0, i), 0.0f);
                EXPECT_EQ (highPass.getSample (0, i), i == 3 ? 1.0f : 0.0f);
            }
        }
    }

    // A rate of 1 Hz or less divides as 1 Hz, so every crossover clamps to 0.5.
    for (const double sampleRate : { 1.0, 0.5, 0.0 })
    {
        CrossoverFixture bank;
        designCrossoverBank (sampleRate, crossoverFrequenciesHz, bank.lowPass, bank.highPass, bank.latencies,
                             bank.impulses, bank.convolutions);

        for (size_t slot = 0; slot < 7; ++slot)
        {
            EXPECT_EQ (bank.lowPass[slot].getNumSamples(), 10);
            EXPECT_EQ (bank.latencies[slot], 3.0f);
        }
    }
}

TEST (CrossoverPair, LowPassHasUnitDcGainAndThePairSumsToADelay)
{
    for (const double sampleRate : { 22050.0, 44100.0, 96000.0, 192000.0 })
        for (const float frequency : crossoverFrequenciesHz)
        {
            SCOPED_TRACE (::testing::Message() << sampleRate << " Hz, crossover " << frequency);
            juce::AudioBuffer<float> lowPass, highPass;
            const auto peak = (int) designCrossoverPair (lowPass, highPass, xFor (frequency, sampleRate));

            double sum = 0.0;

            for (int i = 0; i < lowPass.getNumSamples(); ++i)
            {
                sum += lowPass.getSample (0, i);
                const float pair = lowPass.getSample (0, i) + highPass.getSample (0, i);
                EXPECT_NEAR (pair, i == peak ? 1.0f : 0.0f, 1e-7f) << "tap " << i;
            }

            EXPECT_NEAR (sum, 1.0, 1e-5);
            // The window vanishes at both ends.
            EXPECT_NEAR (lowPass.getSample (0, 0), 0.0f, 1e-6f);
            EXPECT_NEAR (lowPass.getSample (0, lowPass.getNumSamples() - 1), 0.0f, 1e-6f);
        }
}

TEST (CrossoverBank, BandResponsesAreTheFullProductsOfTheirFactors)
{
    CrossoverFixture bank;
    bank.prepare (44100.0, 512, 1);

    const int expectedLengths[] = { 1886, 1886, 874, 874, 151, 151, 122, 122 };
    // Factors of each band: (slot, high-pass?) for the 950, middle and last crossover.
    const std::array<std::array<std::pair<int, bool>, 3>, 8> factors { {
        { { { crossover950, false }, { crossover150, false }, { crossover73, false } } },
        { { { crossover950, false }, { crossover150, false }, { crossover73, true } } },
        { { { crossover950, false }, { crossover150, true }, { crossover450, false } } },
        { { { crossover950, false }, { crossover150, true }, { crossover450, true } } },
        { { { crossover950, true }, { crossover4100, false }, { crossover2200, false } } },
        { { { crossover950, true }, { crossover4100, false }, { crossover2200, true } } },
        { { { crossover950, true }, { crossover4100, true }, { crossover7700, false } } },
        { { { crossover950, true }, { crossover4100, true }, { crossover7700, true } } },
    } };

    for (size_t band = 0; band < 8; ++band)
    {
        SCOPED_TRACE (::testing::Message() << "band " << band);
        EXPECT_EQ (bank.convolutions[band].getCurrentIRSize(), expectedLengths[band]);
        EXPECT_EQ (bank.impulses[band].getNumSamples(), 0) << "the response was moved into the convolution";

        std::vector<double> reference { 1.0 };

        for (const auto& [slot, isHighPass] : factors[band])
            reference =
                convolveInDouble (reference, isHighPass ? bank.highPass[(size_t) slot] : bank.lowPass[(size_t) slot]);

        ASSERT_EQ ((int) reference.size(), expectedLengths[band]);
        const auto measured = impulseResponseOf (bank.convolutions[band], expectedLengths[band] + 300, 512);
        double worst = 0.0;

        for (size_t i = 0; i < measured.size(); ++i)
            worst = std::max (worst, std::abs (measured[i] - (i < reference.size() ? reference[i] : 0.0)));

        EXPECT_LT (worst, 5e-7);
    }
}

TEST (CrossoverBank, PairDelaysAlignEveryBandToTheLongestPath)
{
    struct Row
    {
        double sampleRate;
        std::array<float, 3> pairDelays;
        float latency;
    };

    for (const auto& row : { Row { 44100.0, { 529.0f, 520.0f, 303.0f }, 565.0f },
                             Row { 192000.0, { 2303.0f, 2266.0f, 1322.0f }, 2467.0f } })
    {
        SCOPED_TRACE (row.sampleRate);
        CrossoverFixture bank;
        designCrossoverBank (row.sampleRate, crossoverFrequenciesHz, bank.lowPass, bank.highPass, bank.latencies,
                             bank.impulses, bank.convolutions);
        EXPECT_EQ (computePairDelays (bank.latencies), row.pairDelays);
        EXPECT_EQ (filterBankLatency (bank.latencies), row.latency);
    }

    // Never negative, whatever the latencies.
    std::array<float, 7> inverted {};
    inverted[crossover450] = 40.0f;
    inverted[crossover4100] = 30.0f;
    inverted[crossover7700] = 1.0f;
    inverted[crossover2200] = 1.0f;
    inverted[crossover73] = 20.0f;
    EXPECT_EQ (computePairDelays (inverted), (std::array<float, 3> { 0.0f, 0.0f, 0.0f }));
}

TEST (CrossoverBank, SplitAndRecombinationDelayAnImpulseWithoutColouringIt)
{
    struct Row
    {
        double sampleRate;
        int maximumBlockSize;
        std::vector<int> schedule;
    };

    const Row rows[] = {
        { 44100.0, 512, { 512 } },          { 44100.0, 512, { 333, 1, 97, 512, 7 } }, { 44100.0, 256, { 64 } },
        { 48000.0, 480, { 479, 13, 480 } }, { 96000.0, 1024, { 1000, 24, 777 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (::testing::Message() << row.sampleRate << " Hz, maximum block " << row.maximumBlockSize
                                           << ", first block " << row.schedule[0]);
        CrossoverFixture bank;
        bank.prepare (row.sampleRate, row.maximumBlockSize, 2);
        const auto delay = (size_t) filterBankLatency (bank.latencies);

        // Different impulses per channel, so a channel mix-up shows.
        Signal input (2, std::vector<float> (4 * delay + 2000, 0.0f));
        const size_t at[] = { 100, 731 + delay };
        const float height[] = { 1.0f, -0.5f };
        input[0][at[0]] = height[0];
        input[1][at[1]] = height[1];

        const auto output = runInBlocks (
            input, row.schedule, [&](auto& block) -> auto& { return bank.process (block); });

        for (size_t ch = 0; ch < 2; ++ch)
        {
            double worst = 0.0;

            for (size_t i = 0; i < output[ch].size(); ++i)
                if (i != at[ch] + delay)
                    worst = std::max (worst, (double) std::abs (output[ch][i]));

            EXPECT_NEAR (output[ch][at[ch] + delay], height[ch], 1e-6f) << "channel " << ch;
            EXPECT_LT (worst, 1e-6) << "channel " << ch;
        }
    }
}

TEST (CrossoverBank, ARedesignForANewRateTakesEffectAtOnce)
{
    CrossoverFixture bank;
    bank.prepare (44100.0, 512, 1);
    bank.prepare (96000.0, 300, 1);
    const auto delay = (size_t) filterBankLatency (bank.latencies);
    ASSERT_EQ (delay, 60u + 384u + 789u);

    Signal input (1, std::vector<float> (delay + 600, 0.0f));
    input[0][5] = 1.0f;
    const auto output = runInBlocks (
        input, { 300 }, [&](auto& block) -> auto& { return bank.process (block); });

    EXPECT_NEAR (output[0][5 + delay], 1.0f, 1e-5f);
    EXPECT_NEAR (output[0][4 + delay], 0.0f, 1e-5f);
    EXPECT_NEAR (output[0][6 + delay], 0.0f, 1e-5f);
}

TEST (BandConvolution, UsesAResponseLoadedBetweenTwoPreparesFromTheFirstBlock)
{
    const juce::dsp::ProcessSpec spec { 44100.0, 64, 1 };
    juce::AudioBuffer<float> delayByTwo (1, 3), half (1, 1), one (1, 1), scratch;
    delayByTwo.clear();
    delayByTwo.setSample (0, 2, 1.0f);
    half.setSample (0, 0, 0.5f);
    one.setSample (0, 0, 1.0f);

    // Loaded and prepared again: the first block already runs the new response, without a cross-fade.
    juce::dsp::Convolution convolution;
    convolution.prepare (spec);
    loadBandImpulse (convolution, scratch, delayByTwo, half, one, spec.sampleRate);
    convolution.prepare (spec);
    EXPECT_EQ (convolution.getCurrentIRSize(), 3);

    const auto response = impulseResponseOf (convolution, 128, 64);

    for (size_t i = 0; i < response.size(); ++i)
        EXPECT_NEAR (response[i], i == 2 ? 0.5f : 0.0f, 1e-7f) << "sample " << i;

    // Loaded without the second prepare: the first block still runs the previous (unit) response.
    juce::dsp::Convolution late;
    late.prepare (spec);
    loadBandImpulse (late, scratch, delayByTwo, half, one, spec.sampleRate);
    EXPECT_GT (impulseResponseOf (late, 64, 64)[0], 0.9f);
}

TEST (CrossoverBank, SplitAndRecombinationDoNotAllocateOncePrepared)
{
    CrossoverFixture bank;
    bank.prepare (44100.0, 512, 2);

    juce::AudioBuffer<float> block (2, 512);
    juce::Random random (7);

    for (const int n : { 512, 200, 1, 512, 511 })
    {
        block.setSize (2, n, false, false, true);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                block.setSample (ch, i, random.nextFloat() - 0.5f);

        morvane::testing::ScopedAllocationCounter counter;
        bank.process (block);
        EXPECT_EQ (counter.count(), 0u) << "block of " << n;
    }
}
