/*
 * Checks the loudness and RMS meters, which collect squares in blocks of 5 ms and read the mean
 * over a ring of completed blocks. Some tests compare readings with values worked out by hand for
 * sines and constants. Others compare them bit by bit with DirectMeter, a plain implementation
 * that serves as the reference on each instruction set. The remaining ones cover the -200 dB
 * floor, reset and freedom from allocation. A meter has to be prepared before its readings mean
 * anything.
 */
#include "dsp/LevelMeters.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/InstructionSets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
using morvane::BlockSquareSums;
using morvane::LoudnessMeter;
using morvane::RmsMeter;

constexpr double rate = 48000.0;
constexpr int blockLength = 240; // 5 ms at 48000 Hz

/** Fills `buffer` (all channels alike unless `onlyChannel` >= 0) with a sine continuing from `start`. */
void fillSine (juce::AudioBuffer<float>& buffer, double frequency, float amplitude, long start, int onlyChannel = -1)
{
    // Channels left out are written as zeros, not skipped, so a reused buffer carries nothing over
    // from an earlier call. Passing a growing `start` keeps the phase continuous from block to
    // block.
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const bool active = onlyChannel < 0 || ch == onlyChannel;
            const double phase = juce::MathConstants<double>::twoPi * frequency * double (start + i) / rate;
            buffer.setSample (ch, i, active ? amplitude * float (std::sin (phase)) : 0.0f);
        }
}

/** |H| of a JUCE IIR coefficient set at `frequency`, evaluated directly from its raw coefficients. */
double magnitudeAt (const juce::dsp::IIR::Coefficients<float>& coefficients, double frequency)
{
    // JUCE stores b0 to bn followed by a1 to an, with everything divided by a0. For a second-order
    // filter raw[0..2] are the b values and raw[3..4] are a1 and a2, which is why a_k is found at
    // order + k.
    const auto* raw = coefficients.getRawCoefficients();
    const auto order = coefficients.getFilterOrder();
    // This is z to the power of -1 on the unit circle, so multiplying `power` by it steps through
    // the delays.
    const auto z = std::polar (1.0, -juce::MathConstants<double>::twoPi * frequency / rate);

    // The denominator starts at 1 for the a0 that is not stored.
    std::complex<double> numerator = 0.0, denominator = 1.0, power = 1.0;

    for (size_t k = 0; k <= order; ++k)
    {
        numerator += double (raw[k]) * power;
        if (k > 0)
            denominator += double (raw[order + k]) * power;
        power *= z;
    }

    return std::abs (numerator / denominator);
}

/** Feeds `seconds` of a sine to a loudness meter in blocks of 512 samples. */
void feedLoudness (LoudnessMeter& meter, int numChannels, double frequency, double seconds, int onlyChannel = -1)
{
    // Whole blocks are fed, so the last one may run past `seconds`. Four seconds are 192000
    // samples, exactly 375 blocks.
    juce::AudioBuffer<float> block (numChannels, 512);
    const long total = long (seconds * rate);

    for (long start = 0; start < total; start += 512)
    {
        fillSine (block, frequency, 1.0f, start, onlyChannel);
        meter.process (block);
    }
}
} // namespace

// The floor has to hold both without any preparation and after real silence. 400 blocks of 512
// samples are about 4.3 s, longer than the loudness window of about 3 s.
TEST (LoudnessMeter, ReadsSilenceBeforePrepareAndForASilentStream)
{
    LoudnessMeter meter;
    EXPECT_EQ (meter.getLoudness(), -200.0f);

    meter.prepare ({ rate, 512, 2 });
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    for (int block = 0; block < 400; ++block)
        meter.process (silence);

    // 10 log10 (2e-21) - 0.621 is about -207.6, held at -200.
    EXPECT_EQ (meter.getLoudness(), -200.0f);
}

TEST (LoudnessMeter, FullScaleSineReadsItsWeightedMeanSquare)
{
    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    const auto highPass = Coefficients::makeFirstOrderHighPass (rate, 60.0f);
    const auto highShelf = Coefficients::makeHighShelf (rate, 1500.0f, 0.707f, 1.585f);

    // Each frequency fits a whole number of periods into a 5 ms block.
    for (const double frequency : { 200.0, 1000.0, 4000.0, 12000.0 })
    {
        SCOPED_TRACE (frequency);
        LoudnessMeter meter;
        meter.prepare ({ rate, 512, 2 });
        // Four seconds fill the whole window, 599 completed blocks of 5 ms, so no empty slot pulls
        // the mean down.
        feedLoudness (meter, 2, frequency, 4.0);

        // The two weighting filters run in series, so their gains multiply.
        const double gain = magnitudeAt (*highPass, frequency) * magnitudeAt (*highShelf, frequency);
        // A sine of amplitude 1 has a mean square of 0.5, and the filters scale power by the
        // square of their gain.
        const double meanSquarePerChannel = 0.5 * gain * gain;
        // Channel powers are added, not averaged, hence the factor of 2 for two equal channels.
        const double expected = 10.0 * std::log10 (2.0 * meanSquarePerChannel) - 0.621;
        EXPECT_NEAR (meter.getLoudness(), expected, 0.01);
    }
}

// Plays the same tone on one of seven channels at a time. Channel numbers count from zero, and the
// weight of 1.4 should raise the reading by 10 log10 (1.4), about 1.46 dB.
TEST (LoudnessMeter, ChannelsFourAndFiveWeighMore)
{
    float reference = 0.0f;

    for (int channel = 0; channel < 7; ++channel)
    {
        SCOPED_TRACE (channel);
        LoudnessMeter meter;
        meter.prepare ({ rate, 512, 7 });
        feedLoudness (meter, 7, 1000.0, 4.0, channel);

        // Channel 0 comes first in the loop and sets the reference, so its own difference is zero
        // and the later channels are measured against it.
        if (channel == 0)
            reference = meter.getLoudness();

        const double extra = (channel == 4 || channel == 5) ? 10.0 * std::log10 (1.4) : 0.0;
        EXPECT_NEAR (meter.getLoudness() - reference, extra, 0.005);
    }
}

// Feeds 239 samples and then 1, twice. The reading may move only at the 240th and the 480th
// sample; the second rise comes from a further filled slot in a window that is otherwise still
// empty.
TEST (LoudnessMeter, ReadingChangesOnlyWhenABlockCompletes)
{
    LoudnessMeter meter;
    meter.prepare ({ rate, 512, 2 });

    juce::AudioBuffer<float> almostABlock (2, blockLength - 1), oneSample (2, 1);
    long position = 0;
    // Keeps the sine running across calls, so the split into 239 + 1 samples is the same signal as
    // one block of 240.
    auto feed = [&] (juce::AudioBuffer<float>& block)
    {
        fillSine (block, 1000.0, 1.0f, position);
        position += block.getNumSamples();
        meter.process (block);
        return meter.getLoudness();
    };

    EXPECT_EQ (feed (almostABlock), -200.0f);
    const float first = feed (oneSample);
    EXPECT_GT (first, -200.0f);
    EXPECT_EQ (feed (almostABlock), first);
    EXPECT_GT (feed (oneSample), first);
}

TEST (RmsMeter, ReadsSilenceBeforePrepareAndForUnmeasuredChannels)
{
    RmsMeter meter;
    EXPECT_EQ (meter.getLevel (0), -200.0f);

    meter.prepare ({ rate, 512, 2 });
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    for (int block = 0; block < 200; ++block)
        meter.process (silence, 1);

    EXPECT_EQ (meter.getLevel (0), -200.0f);
    EXPECT_EQ (meter.getLevel (1), -200.0f);
    // Only channels 0 and 1 were prepared; asking for a channel beyond them yields the floor.
    EXPECT_EQ (meter.getLevel (2), -200.0f);
}

TEST (RmsMeter, SineReadsItsMeanSquarePerChannel)
{
    RmsMeter meter;
    meter.prepare ({ rate, 512, 2 });
    juce::AudioBuffer<float> block (2, 480);

    // Two seconds outlast the RMS window of about 1 s. Each buffer holds ten whole periods of 48
    // samples, so the mean square does not wobble with the phase.
    for (long start = 0; start < long (2 * rate); start += 480)
    {
        fillSine (block, 1000.0, 1.0f, start);
        // A gain of 0.1 scales power by 0.01, so channel 1 should read 20 dB below channel 0.
        // Equal readings would mean the channels are mixed.
        block.applyGain (1, 0, 480, 0.1f);
        meter.process (block, 1);
    }

    EXPECT_NEAR (meter.getLevel (0), 10.0 * std::log10 (0.5), 0.001);
    EXPECT_NEAR (meter.getLevel (1), 10.0 * std::log10 (0.5 * 0.01), 0.001);
}

TEST (RmsMeter, StepTwoAveragesPairsAndCountsEachPairOnce)
{
    // Pairs (0.8, 0.4) have a mean square of 0.4. 50 completed blocks of pairs fill 50 of the 199
    // slots a reading sums; counting every sample would complete 100 blocks instead.
    RmsMeter meter;
    meter.prepare ({ rate, 512, 1 });
    // 24000 samples make 12000 pairs, or 50 blocks of 240 pairs. The two extra samples start the
    // 51st block, which must not show in the reading as it is not complete.
    juce::AudioBuffer<float> block (1, 2 * blockLength * 50 + 2);

    for (int i = 0; i < block.getNumSamples(); ++i)
        block.setSample (0, i, (i % 2 == 0) ? 0.8f : 0.4f);

    meter.process (block, 2);
    // The window is divided by all 199 slots even while most are empty: 0.4 * 50 / 199 is about
    // 0.1005, or -9.98 dB.
    EXPECT_NEAR (meter.getLevel (0), 10.0 * std::log10 (0.4 * 50.0 / 199.0), 0.001);
}

TEST (RmsMeter, ReadingChangesOnlyWhenABlockCompletes)
{
    RmsMeter meter;
    meter.prepare ({ rate, 512, 1 });
    juce::AudioBuffer<float> almostABlock (1, blockLength - 1), oneSample (1, 1);
    for (int i = 0; i < almostABlock.getNumSamples(); ++i)
        almostABlock.setSample (0, i, 0.5f);
    oneSample.setSample (0, 0, 0.5f);

    auto feed = [&] (juce::AudioBuffer<float>& block)
    {
        meter.process (block, 1);
        return meter.getLevel (0);
    };

    EXPECT_EQ (feed (almostABlock), -200.0f);
    const float first = feed (oneSample);
    // One full block of 0.5 has a mean square of 0.25. Spread over the 199 slots of the window it
    // is about 0.00126, or -29.0 dB.
    EXPECT_NEAR (first, 10.0 * std::log10 (0.25 / 199.0), 0.001);
    EXPECT_EQ (feed (almostABlock), first);
    EXPECT_GT (feed (oneSample), first);
}

/** The meters' readings as first written: every sample added into its slot, every reading summed over
    all slots anew. The meters must give these bits exactly. */
struct DirectMeter
{
    // `slots` includes the slot being filled, so a reading covers one block less: 200 slots
    // average 199 blocks, about one second.
    DirectMeter (int channels, int slots, int length)
        : rings ((size_t) channels, std::vector<float> ((size_t) slots, 0.0f))
        , index ((size_t) channels, 0)
        , filled ((size_t) channels, 0)
        , blockLength (length)
    {
    }

    // Each channel has its own position and count. A buffer with fewer channels therefore advances
    // only those it holds, and the others keep their place.
    void add (const juce::AudioBuffer<float>& buffer, int step)
    {
        for (size_t ch = 0; ch < std::min (rings.size(), (size_t) buffer.getNumChannels()); ++ch)
        {
            const auto* x = buffer.getReadPointer ((int) ch);
            for (int start = 0; start < buffer.getNumSamples(); start += step)
            {
                float sum = 0.0f;
                // The last group may run out of samples. It is still divided by the full step
                // below, so a single sample left over at step 4 counts as a quarter of its square.
                for (int i = start; i < std::min (start + step, buffer.getNumSamples()); ++i)
                    sum += x[i] * x[i];
                if (step == 1)
                    rings[ch][(size_t) index[ch]] += x[start] * x[start];
                else
                    rings[ch][(size_t) index[ch]] += sum * (1.0f / (float) step);
                // The length of a block is counted in groups, not samples. On completion the next
                // slot is cleared, which drops the oldest block from the window and makes room for
                // the new one.
                if (++filled[ch] == blockLength)
                {
                    index[ch] = (index[ch] + 1) % (int) rings[ch].size();
                    rings[ch][(size_t) index[ch]] = 0.0f;
                    filled[ch] = 0;
                }
            }
        }
    }

    // Leaves out the slot still being filled, so a reading stays the same between completed
    // blocks. Slots are added in index order and not by age; float sums depend on the order, so
    // changing it would change the bits.
    float sum (size_t ch) const
    {
        float total = 0.0f;
        for (int slot = 0; slot < (int) rings[ch].size(); ++slot)
            if (slot != index[ch])
                total += rings[ch][(size_t) slot];
        return total;
    }

    // The floor of 1e-21 keeps the logarithm away from zero. It corresponds to -210 dB, which the
    // outer limit then raises to -200.
    float level (size_t ch) const
    {
        const float meanSquare =
            std::max (sum (ch) / (float) ((rings[ch].size() - 1) * (size_t) blockLength), 1.0e-21f);
        return std::max (10.0f * std::log10 (meanSquare), -200.0f);
    }

    // Every channel is normalised, floored and weighted before the sum, so a silent channel
    // contributes at least 1e-21. For exact bits the multiplication by `normalise` must not be
    // swapped for a division.
    float loudness() const
    {
        float total = 0.0f;
        for (size_t ch = 0; ch < rings.size(); ++ch)
        {
            const float normalise = 1.0f / (float) ((rings[ch].size() - 1) * (size_t) blockLength);
            total += std::max (sum (ch) * normalise, 1.0e-21f) * ((ch == 4 || ch == 5) ? 1.4f : 1.0f);
        }
        return std::max (10.0f * std::log10 (total) - 0.621f, -200.0f);
    }

    // Sums of squares, indexed by channel and then by slot.
    std::vector<std::vector<float>> rings;
    // Per channel, the slot being filled and the number of groups already added to it.
    std::vector<int> index, filled;
    int blockLength;
};

// Bit patterns make the comparison exact, so even a difference in the last rounding step fails.
std::uint32_t bitsOf (float x)
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits;
}

class LevelMeterPaths : public morvane::testing::OnEachInstructionSet
{
};

// Runs each meter beside its DirectMeter twin and compares after every block, so a failure names
// the first round that departs. The combinations of channel count and step reach different ways of
// grouping the work.
TEST_P (LevelMeterPaths, ReadingsHaveTheBitsOfTheDirectSums)
{
    using Filter = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;
    // Blocks shorter and longer than a meter block, ending on and beside its edges; a block of fewer
    // channels leaves the later ones behind, so that the channels no longer stand together.
    const int lengths[] = { 512, 1, 239, 240, 241, 1000, 7, 480, 333 };

    for (const int channels : { 1, 2, 3 })
        for (const int step : { 1, 2, 3, 4 })
        {
            SCOPED_TRACE (::testing::Message() << channels << " channels, step " << step);
            RmsMeter rms;
            LoudnessMeter loudness;
            rms.prepare ({ rate, 1000, (juce::uint32) channels });
            loudness.prepare ({ rate, 1000, (juce::uint32) channels });
            DirectMeter directRms (channels, 200, blockLength), directLoudness (channels, 600, blockLength);

            // Each duplicator keeps one filter state per channel over shared coefficients. The
            // settings match those used for the expected loudness of a sine above.
            Filter highPass, highShelf;
            *highPass.state = *juce::dsp::IIR::Coefficients<float>::makeFirstOrderHighPass (rate, 60.0f);
            *highShelf.state = *juce::dsp::IIR::Coefficients<float>::makeHighShelf (rate, 1500.0f, 0.707f, 1.585f);
            highPass.prepare ({ rate, 1000, (juce::uint32) channels });
            highShelf.prepare ({ rate, 1000, (juce::uint32) channels });

            long position = 0;
            // Long enough for both rings to wrap.
            for (int round = 0; round < 700; ++round)
            {
                // Nine lengths add up to 3053 samples, so 700 rounds give about 237000, well past
                // the 144000 that go once round the loudness ring of 600 slots.
                const int length = lengths[round % 9];
                // Every seventh round supplies only channel 0. As 7 and 9 share no factor, these
                // short rounds meet all the block lengths in turn.
                const int given = (round % 7 == 3) ? 1 : channels;
                juce::AudioBuffer<float> block (given, length);
                fillSine (block, 700.0 + 50.0 * round, 0.7f, position);
                position += length;

                rms.process (block, step);
                directRms.add (block, step);
                loudness.process (block);
                // The reference weights a copy, leaving the block as the meters saw it. High-pass
                // before high-shelf matters here: the other order has the same response but rounds
                // differently.
                auto weighted = block;
                juce::dsp::AudioBlock<float> view (weighted);
                highPass.process (juce::dsp::ProcessContextReplacing<float> (view));
                highShelf.process (juce::dsp::ProcessContextReplacing<float> (view));
                directLoudness.add (weighted, 1);

                // All prepared channels are compared, including those the current block did not
                // supply, whose readings must stand still.
                for (int ch = 0; ch < channels; ++ch)
                    ASSERT_EQ (bitsOf (rms.getLevel (ch)), bitsOf (directRms.level ((size_t) ch)))
                        << "round " << round << ", channel " << ch;
                ASSERT_EQ (bitsOf (loudness.getLoudness()), bitsOf (directLoudness.loudness())) << "round " << round;
            }
        }
}

INSTANTIATE_TEST_SUITE_P (Paths, LevelMeterPaths, morvane::testing::everyInstructionSet(),
                          morvane::testing::instructionSetName);

TEST (LevelMeters, ProcessingReadingAndResetAllocateNothing)
{
    LoudnessMeter loudness;
    RmsMeter rms;
    loudness.prepare ({ rate, 512, 2 });
    rms.prepare ({ rate, 512, 2 });
    juce::AudioBuffer<float> full (2, 512), shorter (2, 100);
    fillSine (full, 1000.0, 0.5f, 0);
    fillSine (shorter, 1000.0, 0.5f, 0);

    // Counting starts after the preparation and the filling of the buffers, where allocation is
    // allowed.
    morvane::testing::ScopedAllocationCounter counter;
    float sum = 0.0f;
    for (int block = 0; block < 20; ++block)
    {
        // 100 samples are less than a meter block and 512 more than two, so slots are completed
        // both within a call and across calls.
        auto& buffer = (block % 3 == 0) ? shorter : full;
        loudness.process (buffer);
        rms.process (buffer, 2);
        sum += loudness.getLoudness() + rms.getLevel (0) + rms.getLevel (1);
        if (block == 10)
        {
            loudness.reset();
            rms.reset();
        }
    }

    EXPECT_EQ (counter.count(), 0u);
    EXPECT_TRUE (std::isfinite (sum));
}

TEST (LevelMeters, ResetStartsOverLikeAFreshPreparation)
{
    // Two seconds of a loud tone fill the rings and the weighting filters' state; after a reset the
    // meters read as meters prepared afresh, block by block, for longer than their windows.
    LoudnessMeter loudness, freshLoudness;
    RmsMeter rms, freshRms;
    for (auto* meter : { &loudness, &freshLoudness })
        meter->prepare ({ rate, 512, 2 });
    for (auto* meter : { &rms, &freshRms })
        meter->prepare ({ rate, 512, 2 });

    juce::AudioBuffer<float> block (2, 512);
    long start = 0;
    for (; start < long (2 * rate); start += 512)
    {
        fillSine (block, 200.0, 0.9f, start);
        loudness.process (block);
        rms.process (block, 1);
    }
    // The reset proves nothing unless there is something to clear, so the test stops here if the
    // meters are not loud.
    ASSERT_GT (loudness.getLoudness(), -10.0f);
    ASSERT_GT (rms.getLevel (1), -10.0f);

    loudness.reset();
    rms.reset();
    EXPECT_EQ (loudness.getLoudness(), -200.0f);
    EXPECT_EQ (rms.getLevel (0), -200.0f);

    // Four more seconds exceed the windows of about 1 s and 3 s, so each slot written before the
    // reset would have come into a reading if it had survived.
    for (const long end = start + long (4 * rate); start < end; start += 512)
    {
        // Only channel 1 gets the tone. Channel 0 is silent, where the smallest remainder from
        // before the reset would stand out.
        fillSine (block, 1000.0, 0.3f, start, 1);
        loudness.process (block);
        freshLoudness.process (block);
        rms.process (block, 1);
        freshRms.process (block, 1);
        ASSERT_EQ (loudness.getLoudness(), freshLoudness.getLoudness()) << start;
        ASSERT_EQ (rms.getLevel (0), freshRms.getLevel (0)) << start;
        ASSERT_EQ (rms.getLevel (1), freshRms.getLevel (1)) << start;
    }
    // Ensures the equal readings above were of an actual signal and not just the floor on both
    // sides.
    EXPECT_GT (loudness.getLoudness(), -30.0f);
}
