/*
 * Checks the crossover filter design and the eight-band bank built on it, from single taps up to
 * whole signals. The design tests compare lengths, latencies and taps with fixed numbers, and the
 * bank tests push impulses and noise through prepared banks. A bank has to be prepared first;
 * split then fills its band buffers from a block, and recombine writes their aligned sum back into
 * the block. Because each low-pass and high-pass pair adds up to a bare delay, the whole round
 * trip has to be a pure delay too, and several tests rest on that. Results are compared bit for
 * bit where the order of the arithmetic is fixed, and within a tolerance elsewhere.
 */
#include "dsp/CrossoverBank.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/BlockRunner.h"
#include "tests/support/TestSignals.h"

#include "tests/support/InstructionSets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace morvane;
using morvane::testing::runInBlocks;

namespace
{
juce::dsp::ProcessSpec specFor (double sampleRate, int blockSize, int numChannels)
{
    // Brace initialisation rejects the narrowing from int to an unsigned type, so the casts have
    // to stay.
    return { sampleRate, static_cast<juce::uint32> (blockSize), static_cast<juce::uint32> (numChannels) };
}

/** Split and recombination with nothing in between: the bank on its own. */
void splitAndRecombine (CrossoverBank& bank, juce::AudioBuffer<float>& signal, const std::vector<int>& schedule)
{
    runInBlocks (signal, schedule,
                 [&] (juce::AudioBuffer<float>& block)
                 {
                     bank.split (block);
                     bank.recombine (block);
                 });
}

/** Band k of the split of a unit impulse, through a prepared mono bank. */
std::vector<float> bandResponseOf (CrossoverBank& bank, int band, int length, int blockSize)
{
    // Feeds one impulse followed by zeros and collects the chosen band after each split. Recombine
    // is not called, so the pair delays are not part of the result. The bank is not reset here
    // either: whatever it still holds from an earlier call adds to the response.
    juce::AudioBuffer<float> input (1, length), output (1, length);
    input.clear();
    input.setSample (0, 0, 1.0f);

    for (int start = 0; start < length; start += blockSize)
    {
        // The last block may be shorter: a length of 2186 in blocks of 512 ends with one of 138.
        const auto n = std::min (blockSize, length - start);
        // A view into the input at the start offset; no samples are copied.
        const juce::AudioBuffer<float> block (input.getArrayOfWritePointers(), 1, start, n);
        bank.split (block);
        // The band has to be copied out now, because the next split replaces it.
        output.copyFrom (0, start, bank.getBand (band), 0, 0, n);
    }

    return { output.getReadPointer (0), output.getReadPointer (0) + length };
}

// Full linear convolution with channel 0 of b, summed in double so that its own rounding stays far
// below the tolerance of the comparison. Expects non-empty inputs: the result has a + b - 1
// samples.
std::vector<double> convolveInDouble (const std::vector<double>& a, const juce::AudioBuffer<float>& b)
{
    std::vector<double> out (a.size() + (size_t) b.getNumSamples() - 1, 0.0);

    for (size_t i = 0; i < a.size(); ++i)
        for (int k = 0; k < b.getNumSamples(); ++k)
            out[i + (size_t) k] += a[i] * (double) b.getSample (0, k);

    return out;
}

/** Magnitude of an impulse response at a frequency. */
double magnitudeAt (const juce::AudioBuffer<float>& response, double frequency, double sampleRate)
{
    std::complex<double> sum;
    // Radians per sample: 12000 Hz at a rate of 48000 gives a quarter turn for each sample. At 0
    // Hz the sum below is simply that of the taps.
    const auto omega = juce::MathConstants<double>::twoPi * frequency / sampleRate;

    for (int i = 0; i < response.getNumSamples(); ++i)
        sum += (double) response.getSample (0, i) * std::polar (1.0, -omega * i);

    return std::abs (sum);
}

// Normalised frequency as a fraction of the sample rate. It is computed in double and narrowed
// once, since a filter's length is 2 / x truncated and the last bit of x can decide a tap when the
// quotient lies next to a whole number.
float xFor (float frequency, double sampleRate) { return (float) ((double) frequency * (1.0 / sampleRate)); }
} // namespace

TEST (CrossoverPair, LengthsAndLatenciesFollowTheSampleRate)
{
    struct Row
    {
        double sampleRate;
        std::array<int, 7> lengths, latencies; // ascending frequency: 73 … 7700 Hz
    };

    // A length is 2 / x truncated: 2 * 44100 / 73 = 1208.2 gives 1208 taps, and 2 * 44100 / 7700 =
    // 11.45 gives 11. The latency is the tap at which the pair's impulse sits, roughly three
    // tenths of the way in: 362 of 1208.
    const Row rows[] = {
        { 44100.0, { 1208, 588, 196, 92, 40, 21, 11 }, { 362, 176, 59, 27, 12, 6, 3 } },
        { 48000.0, { 1315, 640, 213, 101, 43, 23, 12 }, { 394, 192, 64, 30, 13, 7, 3 } },
        { 96000.0, { 2630, 1280, 426, 202, 87, 46, 24 }, { 789, 384, 128, 60, 26, 14, 7 } },
        { 192000.0, { 5260, 2560, 853, 404, 174, 93, 49 }, { 1578, 768, 256, 121, 52, 28, 15 } },
    };

    for (const auto& row : rows)
    {
        const auto design = designCrossovers (row.sampleRate);

        for (size_t i = 0; i < 7; ++i)
        {
            // The design's arrays are indexed by slot while the table runs by frequency, so the
            // index has to be translated.
            const auto slot = (size_t) crossoverSlotsAscending[i];
            SCOPED_TRACE (::testing::Message() << row.sampleRate << " Hz, crossover " << crossoverFrequenciesHz[i]);
            EXPECT_EQ (design.lowPass[slot].getNumSamples(), row.lengths[i]);
            EXPECT_EQ (design.highPass[slot].getNumSamples(), row.lengths[i]);
            EXPECT_EQ (design.latencies[slot], (float) row.latencies[i]);
        }
    }
}

TEST (CrossoverPair, TapsAt7700HzMatchTheReferenceDesign)
{
    const float x = xFor (7700.0f, 44100.0);
    EXPECT_NEAR (x, 0.1746032f, 1e-7f);

    juce::AudioBuffer<float> lowPass, highPass;
    // The return value is the tap of the pair's common impulse. It is 3 and not the middle tap 5,
    // so these filters are not symmetric.
    ASSERT_EQ (designCrossoverPair (lowPass, highPass, x), 3.0f);

    const float expected[] = { 0.0f,      0.01934f,  0.20547f,  0.40209f, 0.30018f, 0.10623f,
                               -0.00836f, -0.02056f, -0.00475f, 0.00035f, 0.0f };
    // Has to stop the test on failure, since the loop reads eleven taps.
    ASSERT_EQ (lowPass.getNumSamples(), 11);

    for (int i = 0; i < 11; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_NEAR (lowPass.getSample (0, i), expected[i], 5e-6f);
        // The high-pass is an impulse at tap 3 minus the low-pass, hence 1 - 0.40209 = 0.59791
        // there and the negated low-pass tap elsewhere.
        EXPECT_NEAR (highPass.getSample (0, i), i == 3 ? 0.59791f : -expected[i], 5e-6f);
    }
}

// Ten taps is the shortest design. At x = 0.5 the quotient 2 / x is only 4 and is raised to 10;
// arguments that cannot be designed for get the same length and a latency of 3.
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

        // Written as a negation so that NaN enters as well: every ordered comparison with NaN is
        // false, and x <= 0 would skip that row.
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
        const auto design = designCrossovers (sampleRate);

        for (size_t slot = 0; slot < 7; ++slot)
        {
            EXPECT_EQ (design.lowPass[slot].getNumSamples(), 10);
            EXPECT_EQ (design.latencies[slot], 3.0f);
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
            // The latency doubles as the index of the tap where the pair has to add up to 1.
            const auto peak = (int) designCrossoverPair (lowPass, highPass, xFor (frequency, sampleRate));

            double sum = 0.0;

            for (int i = 0; i < lowPass.getNumSamples(); ++i)
            {
                sum += lowPass.getSample (0, i);
                const float pair = lowPass.getSample (0, i) + highPass.getSample (0, i);
                // The tolerance admits one float step just below 1, about 6e-8, but not two, so
                // the two filters have to cancel almost exactly.
                EXPECT_NEAR (pair, i == peak ? 1.0f : 0.0f, 1e-7f) << "tap " << i;
            }

            // The sum of the taps is the gain at 0 Hz.
            EXPECT_NEAR (sum, 1.0, 1e-5);
            // The window vanishes at both ends.
            EXPECT_NEAR (lowPass.getSample (0, 0), 0.0f, 1e-6f);
            EXPECT_NEAR (lowPass.getSample (0, lowPass.getNumSamples() - 1), 0.0f, 1e-6f);
        }
}

TEST (CrossoverBank, BandResponsesAreTheFullProductsOfTheirFactors)
{
    const auto design = designCrossovers (44100.0);
    CrossoverBank bank;
    bank.prepare (specFor (44100.0, 512, 1));

    // Three factors of a, b and c taps convolve to a + b + c - 2. With the lengths for 44100 Hz:
    // 1208 + 588 + 92 - 2 = 1886, 588 + 196 + 92 - 2 = 874, 92 + 40 + 21 - 2 = 151 and 92 + 21 +
    // 11 - 2 = 122.
    const int expectedLengths[] = { 1886, 1886, 874, 874, 151, 151, 122, 122 };

    for (size_t band = 0; band < 8; ++band)
    {
        SCOPED_TRACE (::testing::Message() << "band " << band);
        EXPECT_EQ (design.bandImpulses[band].getNumSamples(), expectedLengths[band]);

        // A single 1 is the neutral element of convolution, so the first pass yields the first
        // factor itself.
        std::vector<double> reference { 1.0 };

        for (const auto& factor : bandFactors[band])
            reference = convolveInDouble (reference, factor.highPass ? design.highPass[(size_t) factor.slot]
                                                                     : design.lowPass[(size_t) factor.slot]);

        ASSERT_EQ ((int) reference.size(), expectedLengths[band]);
        // The same bank serves all bands without a reset. That works because the lengths never
        // increase from band to band: each call runs 300 samples past its own response, so the
        // next band has finished answering the old impulse before the new one arrives.
        const auto measured = bandResponseOf (bank, (int) band, expectedLengths[band] + 300, 512);
        double worst = 0.0;

        // Compared from sample 0, so split may add no latency of its own, and past the end of the
        // reference the band has to be silent.
        for (size_t i = 0; i < measured.size(); ++i)
            worst = std::max (worst, std::abs (measured[i] - (i < reference.size() ? reference[i] : 0.0)));

        EXPECT_LT (worst, 5e-7);
    }
}

class BandResponsePaths : public morvane::testing::OnEachInstructionSet
{
};

// Float addition is not associative, so equal bits demand the same order of additions on every
// instruction set, not merely the same formula.
TEST_P (BandResponsePaths, HaveTheBitsOfTheDirectSums)
{
    // The definition summed as written: each output from 0, over every k in increasing order, the
    // first factor padded with zeros to the full length. The design must give these bits exactly.
    const auto direct = [] (const std::vector<float>& signal, const juce::AudioBuffer<float>& filter)
    {
        std::vector<float> out (signal.size());
        for (int j = 0; j < (int) signal.size(); ++j)
        {
            float sum = 0.0f;
            // The second condition keeps j - k from going negative, which treats the signal before
            // its start as zero.
            for (int k = 0; k < filter.getNumSamples() && k <= j; ++k)
                sum += filter.getSample (0, k) * signal[(size_t) (j - k)];
            out[(size_t) j] = sum;
        }
        return out;
    };

    for (const double rate : { 44100.0, 96000.0 })
    {
        const auto design = designCrossovers (rate);

        for (size_t band = 0; band < 8; ++band)
        {
            SCOPED_TRACE (::testing::Message() << rate << " Hz, band " << band);
            const auto factor = [&] (size_t i) -> const juce::AudioBuffer<float>&
            {
                const auto& f = bandFactors[band][i];
                return f.highPass ? design.highPass[(size_t) f.slot] : design.lowPass[(size_t) f.slot];
            };

            const auto length =
                factor (0).getNumSamples() + factor (1).getNumSamples() + factor (2).getNumSamples() - 2;
            // The direct sum returns as many samples as it is given, so without the padding the
            // tails of both convolutions would be cut off.
            std::vector<float> padded ((size_t) length, 0.0f);
            std::copy_n (factor (0).getReadPointer (0), factor (0).getNumSamples(), padded.begin());
            const auto expected = direct (direct (padded, factor (1)), factor (2));

            const auto& impulse = design.bandImpulses[band];
            ASSERT_EQ (impulse.getNumSamples(), length);
            EXPECT_EQ (std::memcmp (impulse.getReadPointer (0), expected.data(), sizeof (float) * (size_t) length), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Paths, BandResponsePaths, morvane::testing::everyInstructionSet(),
                          morvane::testing::instructionSetName);

TEST (CrossoverBank, RecombinationHasTheBitsOfAddFromAndJucesLines)
{
    // The pair sums and the final sum as clearing the buffer and addFrom give them, the pair delays
    // through JUCE's own lines; exact zeros of both signs among noise.
    CrossoverBank bank;
    bank.prepare (specFor (48000.0, 256, 2));
    std::array<juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran>, 3> lines;
    for (size_t pair = 0; pair < 3; ++pair)
    {
        // The capacity comes before setDelay, which limits the delay to it.
        lines[pair].setMaximumDelayInSamples (4096);
        lines[pair].prepare (specFor (48000.0, 256, 2));
        lines[pair].setDelay (bank.getPairDelays()[pair]);
    }

    // Twelve blocks make 3072 samples, well past the longest pair delay of 394 + 192 - 7 - 3 = 576
    // at this rate, so noise from earlier blocks comes out of the lines and is compared as well.
    for (int block = 0; block < 12; ++block)
    {
        std::array<juce::AudioBuffer<float>, 8> expected;
        for (int band = 0; band < 8; ++band)
        {
            // The seeds run from 1 to 96, a different one for each band of each block.
            auto noise = morvane::testing::makeNoise (2, 256, 0.3f, (std::uint32_t) (block * 8 + band + 1));
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; i += 5)
                    noise.setSample (ch, i, band == 0 ? -0.0f : 0.0f);
            // The bands are written straight into the bank in place of a split, so recombine is
            // tested alone.
            bank.getBand (band).makeCopyOf (noise);
            expected[(size_t) band].makeCopyOf (noise);
        }

        juce::AudioBuffer<float> ours (2, 256), theirs (2, 256);
        // The buffer's contents are undefined at this point, so recombine has to overwrite them
        // and not add to them.
        bank.recombine (ours);

        for (int ch = 0; ch < 2; ++ch)
            for (const auto& [sum, added] : { std::pair<size_t, size_t> { 6, 7 }, { 4, 5 }, { 2, 3 } })
                expected[sum].addFrom (ch, 0, expected[added], ch, 0, 256);
        // Pair delay 0 belongs to bands 6 and 7, 1 to bands 4 and 5, and 2 to bands 2 and 3. Bands
        // 0 and 1 take the longest path and get no delay.
        const size_t delayed[] = { 6, 4, 2 };
        for (size_t pair = 0; pair < 3; ++pair)
        {
            juce::dsp::AudioBlock<float> view (expected[delayed[pair]]);
            lines[pair].process (juce::dsp::ProcessContextReplacing<float> (view));
        }
        theirs.clear();
        // The order of the additions decides the rounding and has to stay as it is for the bits to
        // match.
        for (int ch = 0; ch < 2; ++ch)
            for (const size_t band : { 0, 1, 2, 4, 6 })
                theirs.addFrom (ch, 0, expected[band], ch, 0, 256);

        // Compares bytes because -0.0f == 0.0f holds although their bits differ.
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (std::memcmp (ours.getReadPointer (ch), theirs.getReadPointer (ch), sizeof (float) * 256), 0)
                << "block " << block << ", channel " << ch;
    }
}

TEST (CrossoverBank, EachBandPassesItsOwnRangeMostOfAll)
{
    // A frequency in the middle of each band's range (geometric means of its edges; 40 and 12000 Hz
    // for the outer bands) comes through that band more than through any other.
    const double centres[] = { 40.0, 104.6, 259.8, 653.8, 1445.7, 3003.3, 5618.7, 12000.0 };
    const auto design = designCrossovers (48000.0);

    for (size_t band = 0; band < 8; ++band)
    {
        SCOPED_TRACE (::testing::Message() << "band " << band);
        const auto own = magnitudeAt (design.bandImpulses[band], centres[band], 48000.0);
        EXPECT_GT (own, 0.5);

        for (size_t other = 0; other < 8; ++other)
        {
            if (other == band)
                continue;
            EXPECT_LT (magnitudeAt (design.bandImpulses[other], centres[band], 48000.0), own) << "band " << other;
        }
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

    // At 44100 Hz the longest path, that of bands 0 and 1, adds up to 362 + 176 + 27 = 565. The
    // filter with latency 27 is in every band's path and drops out of the differences: bands 6 and
    // 7 need 538 - (6 + 3) = 529, bands 4 and 5 need 538 - (12 + 6) = 520, and bands 2 and 3 need
    // 538 - (176 + 59) = 303.
    for (const auto& row : { Row { 44100.0, { 529.0f, 520.0f, 303.0f }, 565.0f },
                             Row { 192000.0, { 2303.0f, 2266.0f, 1322.0f }, 2467.0f } })
    {
        SCOPED_TRACE (row.sampleRate);
        const auto latencies = designCrossovers (row.sampleRate).latencies;
        EXPECT_EQ (computePairDelays (latencies), row.pairDelays);
        EXPECT_EQ (filterBankLatency (latencies), row.latency);

        CrossoverBank bank;
        bank.prepare (specFor (row.sampleRate, 256, 2));
        EXPECT_EQ (bank.getPairDelays(), row.pairDelays);
        EXPECT_EQ (bank.getLatency(), row.latency);
    }

    // Never negative, whatever the latencies.
    std::array<float, 7> inverted {};
    inverted[crossover450] = 40.0f;
    inverted[crossover4100] = 30.0f;
    inverted[crossover7700] = 1.0f;
    inverted[crossover2200] = 1.0f;
    inverted[crossover73] = 20.0f;
    // The usually longest path now has only 20, against 30 + 1 for the first two pairs and 40 for
    // the third. The differences of -11, -11 and -20 all have to become 0.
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
        CrossoverBank bank;
        bank.prepare (specFor (row.sampleRate, row.maximumBlockSize, 2));
        const auto delay = (int) bank.getLatency();

        // Different impulses per channel, so a channel mix-up shows.
        juce::AudioBuffer<float> signal (2, 4 * delay + 2000);
        signal.clear();
        // Both responses fit into the signal. At 44100 Hz the second impulse sits at 731 + 565 =
        // 1296, and its longest band of 1886 taps ends at 3181 of 4260 samples.
        const int at[] = { 100, 731 + delay };
        const float height[] = { 1.0f, -0.5f };
        signal.setSample (0, at[0], height[0]);
        signal.setSample (1, at[1], height[1]);

        splitAndRecombine (bank, signal, row.schedule);

        for (int ch = 0; ch < 2; ++ch)
        {
            double worst = 0.0;

            // Everything but the one expected sample has to be silent, which catches ringing
            // before the impulse as well as after it.
            for (int i = 0; i < signal.getNumSamples(); ++i)
                if (i != at[ch] + delay)
                    worst = std::max (worst, (double) std::abs (signal.getSample (ch, i)));

            EXPECT_NEAR (signal.getSample (ch, at[ch] + delay), height[ch], 1e-6f) << "channel " << ch;
            EXPECT_LT (worst, 1e-6) << "channel " << ch;
        }
    }
}

TEST (CrossoverBank, ARedesignForANewRateTakesEffectAtOnce)
{
    CrossoverBank bank;
    bank.prepare (specFor (44100.0, 512, 1));
    bank.prepare (specFor (96000.0, 300, 1));
    const auto delay = (int) bank.getLatency();
    // The three latencies of the longest path at 96000 Hz. Values left over from the first
    // preparation would give 565 instead of 1233.
    ASSERT_EQ (delay, 60 + 384 + 789);

    juce::AudioBuffer<float> signal (1, delay + 600);
    signal.clear();
    signal.setSample (0, 5, 1.0f);
    splitAndRecombine (bank, signal, { 300 });

    EXPECT_NEAR (signal.getSample (0, 5 + delay), 1.0f, 1e-5f);
    // The neighbours are checked too, so that a delay off by one sample shows.
    EXPECT_NEAR (signal.getSample (0, 4 + delay), 0.0f, 1e-5f);
    EXPECT_NEAR (signal.getSample (0, 6 + delay), 0.0f, 1e-5f);
}

TEST (CrossoverBank, ResetForgetsThePast)
{
    CrossoverBank used, fresh;
    used.prepare (specFor (48000.0, 256, 2));
    fresh.prepare (specFor (48000.0, 256, 2));

    juce::AudioBuffer<float> noise (2, 4000);
    juce::Random random (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (ch, i, random.nextFloat() - 0.5f);

    // Processing works in place, so each run takes its own copy and the noise stays the common
    // input.
    auto past = noise;
    splitAndRecombine (used, past, { 256 });
    used.reset();

    auto afterReset = noise, fromFresh = noise;
    splitAndRecombine (used, afterReset, { 256 });
    splitAndRecombine (fresh, fromFresh, { 256 });

    // Exact equality, so even a faint remainder of the first pass would fail.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            ASSERT_EQ (afterReset.getSample (ch, i), fromFresh.getSample (ch, i)) << ch << ", " << i;
}

TEST (CrossoverBank, SplitAndRecombinationDoNotAllocateOncePrepared)
{
    CrossoverBank bank;
    bank.prepare (specFor (44100.0, 512, 2));

    juce::AudioBuffer<float> block (2, 512);
    juce::Random random (7);

    for (const int n : { 512, 200, 1, 512, 511 })
    {
        // The last argument keeps the existing memory when the buffer shrinks or grows back within
        // its 512 samples.
        block.setSize (2, n, false, false, true);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                block.setSample (ch, i, random.nextFloat() - 0.5f);

        // Starts only after the block has been resized and filled, so that just the two calls
        // below are counted.
        morvane::testing::ScopedAllocationCounter counter;
        bank.split (block);
        bank.recombine (block);
        EXPECT_EQ (counter.count(), 0u) << "block of " << n;
    }
}
