/*
 * Runs banks of band engines behind a crossover and compares them bit for bit, so that how engines
 * are grouped into lanes can never change a result. Helpers build engine settings, prepare banks
 * and compare samples and internal state. The main test splits a signal once per block, gives
 * copies of each band to several smaller banks, then processes the full bank in place and
 * compares. Other tests check that reset leaves no trace of earlier audio and that processing
 * allocates no memory. The parameterised tests run once per instruction set.
 */
#include "dsp/EngineBank.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/BlockRunner.h"
#include "tests/support/InstructionSets.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{
using morvane::EngineBank;
using morvane::EngineSettings;
using morvane::numBands;
using Settings = std::array<EngineSettings, numBands>;

// Returns a copy of the shared table, so a test can change single engines without affecting the
// others.
Settings tableSettings()
{
    Settings settings;
    for (size_t k = 0; k < settings.size(); ++k)
        settings[k] = morvane::engineSettings[k];
    return settings;
}

/** One oversampling factor for all, but each engine's recurrences on another branch: a linear-phase
    band among the polyphase ones, detector filters, no low-level attenuation and no control delay, no
    saturation, and a ratio whose slope lies below 0.1. */
Settings unusualSettings()
{
    auto settings = tableSettings();
    settings[0].linearPhaseOversampling = true;
    settings[1].detectorHighPassHz = 170.0f;
    settings[1].detectorLowPassHz = 5500.0f;
    settings[2].lowLevelEnabled = false;
    settings[2].controlDelayEnabled = false;
    settings[5].saturationEnabled = false;
    settings[6].ratio = 1.05f;
    return settings;
}

/** Band 3 oversamples four times, the others twice: the saturation paths cannot share lanes. */
Settings mixedFactorSettings()
{
    auto settings = tableSettings();
    settings[3].twoTimesOversampling = false;
    return settings;
}

juce::dsp::ProcessSpec specFor (double rate, int blockSize, int channels)
{
    return { rate, juce::uint32 (blockSize), juce::uint32 (channels) };
}

/** A bank of these engines, prepared as the processor prepares its band engines. */
void prepareBank (EngineBank& bank, const std::vector<EngineSettings>& settings, const juce::dsp::ProcessSpec& spec)
{
    // Settings and release go in before prepare, so preparation already sees the final values.
    // There must be no more settings than the bank has engines.
    for (size_t k = 0; k < settings.size(); ++k)
        bank.setSettings (int (k), settings[k]);
    bank.setRelease (62.0f);
    bank.prepare (spec);
}

// Compares bytes instead of values: 0.0 and -0.0 count as different, and a NaN matches an
// identical NaN. Only the first n samples are looked at, because a buffer may be longer than the
// current block.
bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channels, int n)
{
    for (int ch = 0; ch < channels; ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * size_t (n)) != 0)
            return false;
    return true;
}

// Compares the engines' inner state as well as their output, which catches a divergence before it
// becomes audible in the samples.
bool sameState (const morvane::EngineView& a, const morvane::EngineView& b, int channels)
{
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto x = a.getChannelState (ch), y = b.getChannelState (ch);
        // The values are copied into plain float arrays so that memcmp sees no padding. Both lists
        // must name the same fields in the same order.
        const float xs[] = { x.peak,
                             x.floorFast,
                             x.floorSlow,
                             x.reduction,
                             x.smoothedReduction,
                             x.lowLevelAttenuation,
                             x.saturationEnvelope,
                             x.saturationPeak,
                             x.saturationLevel,
                             a.getNetGainDb (ch) };
        const float ys[] = { y.peak,
                             y.floorFast,
                             y.floorSlow,
                             y.reduction,
                             y.smoothedReduction,
                             y.lowLevelAttenuation,
                             y.saturationEnvelope,
                             y.saturationPeak,
                             y.saturationLevel,
                             b.getNetGainDb (ch) };
        if (std::memcmp (xs, ys, sizeof (xs)) != 0)
            return false;
    }
    return true;
}

/** A smaller bank in which band k runs as engine `engine`, every engine fed band k's signal. */
struct SmallerBank
{
    std::vector<EngineSettings> settings;
    int engine;
    // The bank and the blocks take their size from settings, so settings has to stay declared
    // before them. Holding the bank by pointer lets the struct move into a vector while the bank
    // itself stays put.
    std::unique_ptr<EngineBank> bank = std::make_unique<EngineBank> (int (settings.size()), 0);
    std::vector<juce::AudioBuffer<float>> blocks = std::vector<juce::AudioBuffer<float>> (settings.size());

    void prepare (const juce::dsp::ProcessSpec& spec) { prepareBank (*bank, settings, spec); }
};

/** For band k, the smaller banks whose engine must give what band k of the full bank gives: band k
    before the last band (with its lanes padded, and its saturation in lanes), and the same after an
    engine of the other oversampling factor (every saturation path then runs on its own). The last
    band, aligned to itself, is a bank of one in the first. */
std::vector<SmallerBank> smallerBanksFor (const Settings& settings, int k)
{
    const auto& band = settings[size_t (k)];
    auto otherFactor = band;
    otherFactor.twoTimesOversampling = !band.twoTimesOversampling;
    const bool last = k + 1 == numBands;

    std::vector<SmallerBank> banks;
    for (auto layout : { std::vector<EngineSettings> { band }, std::vector<EngineSettings> { otherFactor, band } })
    {
        // For band 0 this gives { band 0, last } and { other, band 0, last }, with band 0 as
        // engine 0 and then engine 1. For the last band nothing is added: { last } and { other,
        // last }, again engines 0 and 1.
        if (!last)
            layout.push_back (settings.back());
        // Band k comes right before the last band, or is the last itself.
        const auto engine = int (layout.size()) - (last ? 1 : 2);
        banks.push_back ({ layout, engine });
    }
    return banks;
}

/** The bank with its lanes on one instruction set. */
class EngineBankOnEachPath : public morvane::testing::OnEachInstructionSet
{
};
} // namespace

TEST_P (EngineBankOnEachPath, EachBandComesOutAsInSmallerBanksAndAlone)
{
    const struct
    {
        const char* name;
        double rate;
        int channels, blockSize;
        // Block lengths, used in turn and repeated from the start when they run out. None may
        // exceed blockSize, the maximum announced to prepare.
        std::vector<int> blocks;
        Settings settings;
    } cases[] = {
        { "stereo 48000", 48000.0, 2, 512, { 512, 480, 1, 37, 512, 7, 300 }, tableSettings() },
        { "mono 44100", 44100.0, 1, 256, { 256, 5, 100, 1 }, tableSettings() },
        { "stereo 96000", 96000.0, 2, 512, { 512, 333 }, tableSettings() },
        { "stereo 192000, no oversampling", 192000.0, 2, 512, { 512, 129 }, tableSettings() },
        { "unusual settings", 48000.0, 2, 512, { 512, 31, 480 }, unusualSettings() },
        { "mixed oversampling", 48000.0, 2, 512, { 512, 31, 480 }, mixedFactorSettings() },
        { "mono, unusual settings", 48000.0, 1, 512, { 300, 512, 3 }, unusualSettings() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::ScopedNoDenormals noDenormals;
        EngineBank full (numBands, 0);
        morvane::CrossoverBank bands;
        std::vector<std::vector<SmallerBank>> smaller;
        for (int k = 0; k < numBands; ++k)
            smaller.push_back (smallerBanksFor (c.settings, k));

        // Halfway the release time changes, and everything is prepared again for larger blocks.
        auto signal = morvane::testing::makeMusicLikeSignal (c.rate, 0.6, c.channels);
        const int half = signal.getNumSamples() / 2;
        // Not reset between the two passes, so the second one continues with the second half of
        // the signal.
        int start = 0;

        for (const int blockSize : { c.blockSize, 2 * c.blockSize })
        {
            SCOPED_TRACE (blockSize);
            const auto spec = specFor (c.rate, blockSize, c.channels);
            prepareBank (full, { c.settings.begin(), c.settings.end() }, spec);
            bands.prepare (spec);
            for (auto& banks : smaller)
                for (auto& bank : banks)
                    bank.prepare (spec);

            const int end = blockSize == c.blockSize ? half : signal.getNumSamples();

            for (size_t step = 0; start < end; ++step)
            {
                // Takes effect at the fourth block of the second pass, when the newly prepared
                // engines already have a past. The full bank and the smaller ones must switch
                // before the same block, or their gains would drift apart.
                const bool newRelease = step == 3 && blockSize != c.blockSize;
                if (newRelease)
                    full.setRelease (150.0f);

                // The last block of a pass is shortened so that it stops exactly at the end of
                // that half.
                const int n = std::min (c.blocks[step % c.blocks.size()], end - start);
                // Refers to the signal's own memory from start on; no samples are copied.
                const juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), c.channels, start, n);
                bands.split (block);

                // Every smaller bank's engines take band k as it leaves the crossover.
                for (int k = 0; k < numBands; ++k)
                    for (auto& bank : smaller[size_t (k)])
                    {
                        if (newRelease)
                            bank.bank->setRelease (150.0f);
                        std::vector<juce::AudioBuffer<float>*> buffers;
                        for (auto& engineBlock : bank.blocks)
                        {
                            // Reuses the existing allocation where it can and keeps no old
                            // content, since the copies below overwrite every channel.
                            engineBlock.setSize (c.channels, n, false, false, true);
                            for (int ch = 0; ch < c.channels; ++ch)
                                engineBlock.copyFrom (ch, 0, bands.getBand (k), ch, 0, n);
                            buffers.push_back (&engineBlock);
                        }
                        bank.bank->process (buffers.data(), n);
                    }

                std::array<juce::AudioBuffer<float>*, numBands> fullBands;
                for (int k = 0; k < numBands; ++k)
                    fullBands[size_t (k)] = &bands.getBand (k);
                // Has to come after the smaller banks took their copies: it works in place and
                // overwrites the crossover's bands with the engines' output.
                full.process (fullBands.data(), n);

                for (int k = 0; k < numBands; ++k)
                    for (const auto& bank : smaller[size_t (k)])
                    {
                        // Only the engine standing in for band k is compared. The others in the
                        // smaller bank are there to change the grouping.
                        const auto& theirs = bank.blocks[size_t (bank.engine)];
                        ASSERT_TRUE (sameBits (bands.getBand (k), theirs, c.channels, n))
                            << "band " << k << " in a bank of " << bank.blocks.size() << ", block at " << start;
                        ASSERT_TRUE (sameState (full.getEngine (k), bank.bank->getEngine (bank.engine), c.channels))
                            << "band " << k << " in a bank of " << bank.blocks.size() << ", block at " << start;
                    }

                start += n;
            }
        }
    }
}

TEST_P (EngineBankOnEachPath, ResetForgetsEverythingProcessed)
{
    // A bank with a past, once reset, gives what one reset straight after preparation gives.
    juce::ScopedNoDenormals noDenormals;
    const auto spec = specFor (48000.0, 512, 2);
    const auto settings = tableSettings();
    // One bank gets a past and the other does not; from the same preparation on, reset is the only
    // thing that can make them equal again.
    EngineBank used (numBands, 0), fresh (numBands, 0);
    morvane::CrossoverBank usedBands, freshBands;

    for (auto* bank : { &used, &fresh })
        prepareBank (*bank, { settings.begin(), settings.end() }, spec);

    const auto processBands = [] (EngineBank& bank, morvane::CrossoverBank& crossover, int n)
    {
        std::array<juce::AudioBuffer<float>*, numBands> buffers;
        for (int k = 0; k < numBands; ++k)
            buffers[size_t (k)] = &crossover.getBand (k);
        bank.process (buffers.data(), n);
    };

    auto past = morvane::testing::makeMusicLikeSignal (48000.0, 0.5, 2, 0.9f);
    usedBands.prepare (spec);
    morvane::testing::runInBlocks (past, { 512 },
                                   [&] (juce::AudioBuffer<float>& block)
                                   {
                                       usedBands.split (block);
                                       processBands (used, usedBands, block.getNumSamples());
                                   });
    used.reset();
    fresh.reset();
    // The used crossover is reset while the fresh one is only prepared, so the comparison also
    // depends on the crossover forgetting its past. Otherwise the banks would get different input.
    usedBands.reset();
    freshBands.prepare (spec);

    // The length is four whole blocks of 512, which is why the callback can use 512 as the block
    // length.
    auto next = morvane::testing::makeNoise (2, 4 * 512, 0.3f, 11u);
    morvane::testing::runInBlocks (
        next, { 512 },
        [&] (juce::AudioBuffer<float>& block)
        {
            usedBands.split (block);
            freshBands.split (block);
            processBands (used, usedBands, 512);
            processBands (fresh, freshBands, 512);
            for (int k = 0; k < numBands; ++k)
                ASSERT_TRUE (sameBits (usedBands.getBand (k), freshBands.getBand (k), 2, 512)) << "band " << k;
        });
}

TEST (EngineBankRealTime, ProcessAndResetAllocateNothingAfterPrepare)
{
    for (const auto& settings : { tableSettings(), mixedFactorSettings() })
        for (const int channels : { 1, 2 })
        {
            SCOPED_TRACE (channels);
            const auto spec = specFor (44100.0, 512, channels);
            EngineBank bank (numBands, 0);
            // Everything that may allocate, the schedule vector included, is built before the
            // counter starts.
            prepareBank (bank, { settings.begin(), settings.end() }, spec);
            morvane::CrossoverBank bands;
            bands.prepare (spec);
            auto signal = morvane::testing::makeMusicLikeSignal (44100.0, 0.3, channels);
            const std::vector<int> schedule { 512, 100 };

            const morvane::testing::ScopedAllocationCounter counter;
            int blocks = 0;
            morvane::testing::runInBlocks (signal, schedule,
                                           [&] (juce::AudioBuffer<float>& block)
                                           {
                                               bands.split (block);
                                               // A fixed array on the stack, as a vector here would
                                               // itself be counted.
                                               std::array<juce::AudioBuffer<float>*, numBands> buffers;
                                               for (int k = 0; k < numBands; ++k)
                                                   buffers[size_t (k)] = &bands.getBand (k);
                                               bank.process (buffers.data(), block.getNumSamples());
                                               // Resets once, inside the counted stretch, so blocks
                                               // are measured both before and after it.
                                               if (++blocks == 10)
                                                   bank.reset();
                                           });
            EXPECT_EQ (counter.count(), 0u);
        }
}

// The TEST_P bodies above run only through this line, once for each instruction set the generator
// yields. The allocation test is a plain TEST and is not repeated.
INSTANTIATE_TEST_SUITE_P (Paths, EngineBankOnEachPath, morvane::testing::everyInstructionSet(),
                          morvane::testing::instructionSetName);
