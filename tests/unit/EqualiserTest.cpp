/*
 * Checks the equaliser's settings, its filters and the way they are chained, and then the output
 * stage built around the remaining filter. Two literal tables hold the expected settings for low
 * and high sample rates. Single filters made from the equaliser's own coefficients are measured
 * against those tables, then run one after another as the reference for the whole chain. Chain
 * comparisons are exact, so filter order and block length must agree on both sides. Further tests
 * cover separate state per channel and filters whose frequency lies above Nyquist.
 */
#include "dsp/Equaliser.h"
#include "dsp/OutputStage.h"

#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

using namespace morvane;
using morvane::testing::makeNoise;

namespace
{
// The gain is compared exactly with the settings, while the decibel value cross-checks the gain
// itself: 2.44 dB is 10^(2.44 / 20), about 1.32434.
struct Reference
{
    float frequency, q, gain, decibels;
};

// The two settings tables: frequency, Q, gain factor and the dB value the factor stands for.
const std::array<Reference, 9> lowClass { {
    { 19400.0f, 0.37f, 1.3243415f, 2.44f },
    { 1330.0f, 0.99f, 0.9429746f, -0.51f },
    { 2601.0f, 1.56f, 1.0411181f, 0.35f },
    { 3951.0f, 1.84f, 0.9418896f, -0.52f },
    { 7386.0f, 2.04f, 0.9772372f, -0.20f },
    { 375.0f, 1.19f, 0.9806183f, -0.17f },
    { 817.0f, 0.75f, 0.9772372f, -0.20f },
    { 350.0f, 0.4f, 0.9885531f, -0.10f },
    { 5200.0f, 0.27f, 1.023293f, 0.20f },
} };

// Row numbers are filter indices in both tables. Row 7 has a gain of exactly 1 here, but not in
// the low table, and the flat-filter test depends on that.
const std::array<Reference, 9> highClass { {
    { 19400.0f, 0.37f, 1.3243415f, 2.44f },
    { 1330.0f, 0.84f, 0.9268298f, -0.66f },
    { 2627.0f, 2.02f, 1.033951f, 0.29f },
    { 3951.0f, 1.84f, 0.9418896f, -0.52f },
    { 7386.0f, 2.04f, 0.9727472f, -0.24f },
    { 375.0f, 1.19f, 0.9806183f, -0.17f },
    { 3440.0f, 0.32f, 0.9088663f, -0.83f },
    { 686.0f, 0.4f, 1.0f, 0.0f },
    { 5200.0f, 0.23f, 1.0556015f, 0.47f },
} };

// The block size of 512 is the limit announced to prepare, so the tests process at most that many
// samples at a time.
juce::dsp::ProcessSpec specFor (double sampleRate, int numChannels)
{
    return { sampleRate, 512, static_cast<juce::uint32> (numChannels) };
}

/** One mono filter with the coefficients the equaliser gives filter `index` at the rate. */
struct SingleFilter
{
    SingleFilter (int index, double sampleRate)
    {
        *filter.coefficients = eqCoefficientsFor (index, sampleRate, eqSettingsFor (sampleRate)[(size_t) index]);
        // Comes after the coefficients are assigned, so that the filter is prepared with the ones
        // it will run.
        filter.prepare (specFor (sampleRate, 1));
    }

    // Works in place and keeps the filter's state between blocks and between calls. A measurement
    // that must start from silence needs a new SingleFilter.
    void process (juce::AudioBuffer<float>& signal, int blockSize = 512)
    {
        for (int start = 0; start < signal.getNumSamples(); start += blockSize)
        {
            // The last block is cut to what is left: 20000 samples in blocks of 512 give 39 full
            // blocks and one of 32.
            const auto n = (size_t) std::min (blockSize, signal.getNumSamples() - start);
            auto block = juce::dsp::AudioBlock<float> (signal).getSubBlock ((size_t) start, n);
            filter.process (juce::dsp::ProcessContextReplacing<float> (block));
        }
    }

    // This initialiser runs before the constructor's body, which writes through the pointer. The
    // filter holds the object by reference count, so nothing here has to delete it.
    juce::dsp::IIR::Filter<float> filter { new juce::dsp::IIR::Coefficients<float>() };
};

/** Runs a prepared stage over a signal in blocks, in place. */
template <typename Stage>
void inBlocks (juce::AudioBuffer<float>& signal, int blockSize, Stage& stage)
{
    // The stage must have been prepared for the signal's channel count. Its state carries over
    // from block to block.
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        const auto n = (size_t) std::min (blockSize, signal.getNumSamples() - start);
        auto block = juce::dsp::AudioBlock<float> (signal).getSubBlock ((size_t) start, n);
        stage.process (juce::dsp::ProcessContextReplacing<float> (block));
    }
}

/** Steady-state gain of a filter for a sinusoid, measured by running it and demodulating the output. */
double measuredGain (SingleFilter& filter, double frequency, double sampleRate)
{
    // The first half second is left out of the sum, so the filter's starting transient does not
    // count. At 44100 Hz that is 22050 samples.
    const int settle = (int) sampleRate / 2;
    // One second holds a whole number of cycles for a frequency in whole hertz, as the tables
    // have, so the term at twice the frequency sums to zero. A frequency with a fraction would
    // leave a remainder.
    const int window = (int) sampleRate;
    juce::AudioBuffer<float> signal (1, settle + window);
    const double omega = juce::MathConstants<double>::twoPi * frequency / sampleRate;

    for (int i = 0; i < signal.getNumSamples(); ++i)
        signal.setSample (0, i, (float) std::cos (omega * i));

    filter.process (signal);

    std::complex<double> sum;

    for (int i = settle; i < settle + window; ++i)
        sum += (double) signal.getSample (0, i) * std::polar (1.0, -omega * i);

    // A cosine of amplitude g contributes g / 2 per sample to the sum, so the factor 2 / window
    // recovers g.
    return 2.0 * std::abs (sum) / window;
}
} // namespace

// The rates 45999 and 46000 pin the switch down: 46000 itself already belongs to the high class.
TEST (Equaliser, SettingsTableSwitchesAt46000Hz)
{
    const std::pair<double, bool> rates[] = { { 32000.0, false }, { 44100.0, false }, { 45999.0, false },
                                              { 46000.0, true },  { 48000.0, true },  { 88200.0, true },
                                              { 96000.0, true } };

    for (const auto& [sampleRate, high] : rates)
    {
        SCOPED_TRACE (sampleRate);
        EXPECT_EQ (usesHighEqClass (sampleRate), high);
        const auto settings = eqSettingsFor (sampleRate);
        const auto& reference = high ? highClass : lowClass;

        for (size_t i = 0; i < 9; ++i)
        {
            SCOPED_TRACE (::testing::Message() << "filter " << i);
            EXPECT_EQ (settings[i].frequency, reference[i].frequency);
            EXPECT_EQ (settings[i].q, reference[i].q);
            EXPECT_EQ (settings[i].gain, reference[i].gain);
            // The table's gains are rounded decimals stored as floats, so the decibel check needs
            // a small tolerance where the checks above are exact.
            EXPECT_NEAR (settings[i].gain, std::pow (10.0, reference[i].decibels / 20.0), 2e-7);
        }
    }

    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (isHighShelfFilter (i), i == 0 || i == 6) << "filter " << i;
}

// Peaking filters are measured at their centre frequency, the two shelves at Nyquist. The
// frequencies in the tables lie below Nyquist at these three rates.
TEST (Equaliser, EachFilterReachesItsGainAtItsCentreOrOnItsShelf)
{
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto& reference = usesHighEqClass (sampleRate) ? highClass : lowClass;

        for (size_t i = 0; i < 9; ++i)
        {
            SCOPED_TRACE (::testing::Message() << sampleRate << " Hz, filter " << i);
            SingleFilter filter ((int) i, sampleRate);

            if (isHighShelfFilter ((int) i))
            {
                // Far up a high shelf is the Nyquist frequency, where a bilinear shelf reaches its full gain.
                juce::AudioBuffer<float> alternating (1, 8192);

                // The sequence 1, -1, 1, -1 is a sinusoid at exactly half the sample rate. Once
                // the transient has died away the output alternates too, so the magnitude of the
                // last sample is the gain.
                for (int n = 0; n < alternating.getNumSamples(); ++n)
                    alternating.setSample (0, n, n % 2 == 0 ? 1.0f : -1.0f);

                filter.process (alternating);
                EXPECT_NEAR (std::abs (alternating.getSample (0, 8191)), reference[i].gain, 1e-5);
            }
            else
            {
                EXPECT_NEAR (measuredGain (filter, reference[i].frequency, sampleRate), reference[i].gain, 1e-5);
            }
        }
    }
}

// Filter 7 has unit gain in the high class, so only rates from 46000 Hz up qualify. The bound
// leaves room for rounding in the filter's arithmetic.
TEST (Equaliser, TheFlatHighClassFilterLeavesTheSignalAlone)
{
    const auto input = makeNoise (1, 4096, 1.0f, 3u);

    for (const double sampleRate : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE (sampleRate);
        SingleFilter filter (7, sampleRate);
        auto signal = input;
        filter.process (signal);
        double worst = 0.0;

        for (int i = 0; i < signal.getNumSamples(); ++i)
            worst = std::max (worst, (double) std::abs (signal.getSample (0, i) - input.getSample (0, i)));

        EXPECT_LT (worst, 1e-5);
    }
}

// Filter 0 is not part of this chain; the output stage applies it. The order matters because the
// comparison is exact: linear filters commute on paper, but their rounding does not.
TEST (Equaliser, RunsFiltersOneToEightInOrder)
{
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (sampleRate);
        Equaliser equaliser;
        equaliser.prepare (specFor (sampleRate, 1));
        const auto input = makeNoise (1, 3000, 1.0f, 17u);

        // The same filters one after the other, each on its own.
        auto expected = input;
        // The temporary lives for the whole call, so each filter passes over all 3000 samples
        // before the next one starts. Blocks of 300 match the ones the equaliser gets.
        for (int i = 1; i < 9; ++i)
            SingleFilter (i, sampleRate).process (expected, 300);

        auto colour = input;
        inBlocks (colour, 300, equaliser);
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (colour.getSample (0, i), expected.getSample (0, i)) << "sample " << i;
    }
}

// Of the three rates, 44100 and 48000 Hz run the shelf and 96000 Hz does not. The reference gets
// the same release setting, also before prepare, and the same block length.
TEST (OutputStage, IsTheOutputEngineThenTheTrebleShelfOnlyBelowSixtyKilohertz)
{
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (sampleRate);
        const auto spec = specFor (sampleRate, 1);
        OutputStage stage;
        EngineBank engine (1, outputEngine);
        stage.setRelease (62.0f);
        engine.setRelease (62.0f);
        stage.prepare (spec);
        engine.prepare (spec);
        EXPECT_EQ (stage.runsTrebleShelf(), sampleRate < 60000.0);
        EXPECT_EQ (stage.getLatency(), engine.getLatency());

        const auto input = makeNoise (1, 3000, 0.5f, 17u);
        auto expected = input;
        for (int start = 0; start < expected.getNumSamples(); start += 300)
        {
            // The view refers to the samples of `expected` without copying them, so the engine
            // works in place. Its length is fixed at 300, which is valid only while the signal
            // length is a multiple of 300.
            juce::AudioBuffer<float> view (expected.getArrayOfWritePointers(), 1, start, 300);
            juce::AudioBuffer<float>* const buffers[] = { &view };
            engine.process (buffers, 300);
        }
        // The shelf is filter 0 and runs after the engine; applied before it, the engine would see
        // a different signal.
        if (sampleRate < 60000.0)
            SingleFilter (0, sampleRate).process (expected, 300);

        auto output = input;
        inBlocks (output, 300, stage);
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (0, i), expected.getSample (0, i)) << "sample " << i;
    }
}

TEST (Equaliser, EveryChannelKeepsItsOwnFilterState)
{
    juce::Random random (11);
    juce::AudioBuffer<float> left (1, 3000), right (1, 3000), stereo (2, 3000);

    for (int i = 0; i < 3000; ++i)
    {
        left.setSample (0, i, random.nextFloat() - 0.5f);
        // The first 1000 samples of the right channel are zero while the left one already plays,
        // so any state shared between channels would make the right one audible.
        right.setSample (0, i, i < 1000 ? 0.0f : random.nextFloat() - 0.5f);
        // The stereo copy is taken here because inBlocks later overwrites the mono signals.
        stereo.setSample (0, i, left.getSample (0, i));
        stereo.setSample (1, i, right.getSample (0, i));
    }

    Equaliser mono, pair, monoRight;
    mono.prepare (specFor (44100.0, 1));
    pair.prepare (specFor (44100.0, 2));
    monoRight.prepare (specFor (44100.0, 1));
    inBlocks (stereo, 300, pair);
    inBlocks (left, 300, mono);
    inBlocks (right, 300, monoRight);

    // Each channel of the stereo stream matches its mono stream exactly; the right one is filtered by
    // its own state, so it stays silent until its own signal starts.
    for (int i = 0; i < 3000; ++i)
    {
        ASSERT_EQ (stereo.getSample (0, i), left.getSample (0, i)) << "sample " << i;
        ASSERT_EQ (stereo.getSample (1, i), right.getSample (0, i)) << "sample " << i;
    }

    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (stereo.getSample (1, i), 0.0f) << "sample " << i;
}

// All three rates use the low table. At 8000 Hz, filter 3 at 3951 Hz lies just under the Nyquist
// frequency of 4000 Hz and must still act.
TEST (Equaliser, AFilterAboveTheNyquistFrequencyStaysFlatInsteadOfDiverging)
{
    const auto input = makeNoise (1, 20000, 1.0f, 5u);

    // 19400 Hz lies above Nyquist at 32000 and 22050 Hz; 7386 and 5200 Hz do too at 8000 Hz.
    for (const double sampleRate : { 32000.0, 22050.0, 8000.0 })
    {
        const auto settings = eqSettingsFor (sampleRate);

        for (size_t i = 0; i < 9; ++i)
        {
            SCOPED_TRACE (::testing::Message() << sampleRate << " Hz, filter " << i);
            auto signal = input;
            SingleFilter ((int) i, sampleRate).process (signal);
            double worstChange = 0.0;

            for (int n = 0; n < signal.getNumSamples(); ++n)
            {
                ASSERT_TRUE (std::isfinite (signal.getSample (0, n))) << "sample " << n;
                worstChange =
                    std::max (worstChange, (double) std::abs (signal.getSample (0, n) - input.getSample (0, n)));
            }

            // Above Nyquist the output must equal the input exactly, not just closely. Below it
            // even the weakest filter, at -0.10 dB, has to leave a visible change.
            if ((double) settings[i].frequency > sampleRate / 2.0)
                EXPECT_EQ (worstChange, 0.0);
            else
                EXPECT_GT (worstChange, 1e-4) << "a filter below Nyquist still shapes the signal";
        }
    }
}
