/*
 * Checks that the grouped band engines give, bit for bit, what eight separate engines give, and
 * that the group can be reset and run without allocating. Two crossover banks split the same
 * signal; the group processes the bands of one in place, the lone engines those of the other, and
 * both audio and internal state are compared after each block. The comparison only means something
 * if both sides get the same settings, release time, preparation and block lengths, so the helpers
 * below set them up in parallel. The parameterised tests repeat this for each instruction set.
 */
#include "dsp/BandEngines.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/BlockRunner.h"
#include "tests/support/InstructionSets.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using morvane::BandEngines;
using morvane::InstructionSet;
using Settings = std::array<EngineSettings, morvane::numBands>;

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
    // Engines 3, 4 and 7 keep the table's values, so ordinary and unusual engines run side by side
    // in one group.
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

/** Eight engines, each alone, set up as BandEngines sets up its own. */
struct AloneEngines
{
    std::array<DynamicsEngine, morvane::numBands> engines;

    void prepare (const Settings& settings, const juce::dsp::ProcessSpec& spec)
    {
        // Settings and release go in before preparation, in the same order and with the same
        // release value as in prepareGroup. A change to one must be made in the other, or the
        // comparison fails for reasons unrelated to the engines.
        for (size_t k = 0; k < engines.size(); ++k)
        {
            engines[k].setSettings (settings[k]);
            engines[k].setRelease (62.0f);
            engines[k].prepare (spec);
        }

        // Delays each engine by what its oversampling latency lacks against the last engine's, so
        // all bands line up; with latencies of 40 and 60 samples the first would get 20, and the
        // last engine itself gets 0. This needs a second loop because the last engine is prepared
        // last.
        for (auto& engine : engines)
            engine.setExtraDelay (engines.back().getOversamplingLatency() - engine.getOversamplingLatency());
    }
};

void prepareGroup (BandEngines& group, const Settings& settings, const juce::dsp::ProcessSpec& spec)
{
    for (int k = 0; k < morvane::numBands; ++k)
        group.setSettings (k, settings[size_t (k)]);
    group.setRelease (62.0f);
    group.prepare (spec);
}

// Compares bits, not values, so zeros of opposite sign count as different. Only the first n
// samples are looked at, since a band's buffer may be longer than the current block.
bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channels, int n)
{
    for (int ch = 0; ch < channels; ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * size_t (n)) != 0)
            return false;
    return true;
}

// Compares the engines' memory as well as their output, because a difference in an envelope can
// exist before it shows in the audio. The values are copied into plain arrays so that memcmp sees
// only these floats; both lists must keep the same order.
bool sameState (const DynamicsEngine& a, const DynamicsEngine& b, int channels)
{
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto x = a.getChannelState (ch), y = b.getChannelState (ch);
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

/** The band engines with their lanes on one instruction set. */
class BandEnginesOnEachPath : public morvane::testing::OnEachInstructionSet
{
};
} // namespace

// Runs group and lone engines over one signal in two rounds. The first covers the first half with
// the case's block size, the second prepares the same objects again for twice that size and goes
// on from there. At 48000 Hz the signal has 28800 samples, so the second round starts at 14400.
TEST_P (BandEnginesOnEachPath, EachBandComesOutAsItsEngineAloneGivesIt)
{
    const struct
    {
        const char* name;
        double rate;
        int channels, blockSize;
        // Block lengths are used in turn and repeat. None may exceed the case's block size, which
        // is what the engines are prepared for; odd lengths and single samples exercise blocks
        // that do not fill whole vector lanes.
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

    const auto instructionSet = GetParam();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both sides run under the same floating-point mode, which a bit-exact comparison depends
        // on.
        juce::ScopedNoDenormals noDenormals;
        BandEngines group;
        group.setInstructionSet (instructionSet);
        AloneEngines alone;
        // Two banks fed alike give the group and the engines alone the same bands.
        morvane::CrossoverBank groupBands, aloneBands;

        // Halfway the release time changes, and everything is prepared again for larger blocks.
        auto signal = morvane::testing::makeMusicLikeSignal (c.rate, 0.6, c.channels);
        const int half = signal.getNumSamples() / 2;
        int start = 0;

        for (const int blockSize : { c.blockSize, 2 * c.blockSize })
        {
            SCOPED_TRACE (blockSize);
            const auto spec = specFor (c.rate, blockSize, c.channels);
            prepareGroup (group, c.settings, spec);
            alone.prepare (c.settings, spec);
            groupBands.prepare (spec);
            aloneBands.prepare (spec);
            // The group must report the latency that the lone engines were aligned to.
            ASSERT_EQ (group.getLatency(), alone.engines.back().getOversamplingLatency());

            const int end = blockSize == c.blockSize ? half : signal.getNumSamples();

            for (size_t step = 0; start < end; ++step)
            {
                // Only in the second round, just before its fourth block, so the release changes
                // while the engines are running and not merely at preparation.
                if (step == 3 && blockSize != c.blockSize)
                {
                    group.setRelease (150.0f);
                    for (auto& engine : alone.engines)
                        engine.setRelease (150.0f);
                }

                const int n = std::min (c.blocks[step % c.blocks.size()], end - start);
                // Refers to the signal's own memory without copying, which is why the signal is
                // not const.
                const juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), c.channels, start, n);
                groupBands.split (block);
                aloneBands.split (block);
                group.process (groupBands, n);

                for (int k = 0; k < morvane::numBands; ++k)
                {
                    auto& band = aloneBands.getBand (k);
                    alone.engines[size_t (k)].process (band, n);
                    // Stops at the first band and block that differ, as later differences would
                    // mostly follow from that one.
                    ASSERT_TRUE (sameBits (groupBands.getBand (k), band, c.channels, n))
                        << "band " << k << ", block at " << start;
                    ASSERT_TRUE (sameState (group.getEngine (k), alone.engines[size_t (k)], c.channels))
                        << "band " << k << ", block at " << start;
                }

                start += n;
            }
        }
    }
}

// Gives one group half a second of loud music and the other nothing, resets both, then feeds both
// the same noise and expects identical bands.
TEST_P (BandEnginesOnEachPath, ResetForgetsEverythingProcessed)
{
    // A group with a past, once reset, gives what one reset straight after preparation gives.
    const auto instructionSet = GetParam();
    {
        juce::ScopedNoDenormals noDenormals;
        const auto spec = specFor (48000.0, 512, 2);
        BandEngines used, fresh;
        morvane::CrossoverBank usedBands, freshBands;

        for (auto* group : { &used, &fresh })
        {
            group->setInstructionSet (instructionSet);
            prepareGroup (*group, tableSettings(), spec);
        }

        auto past = morvane::testing::makeMusicLikeSignal (48000.0, 0.5, 2, 0.9f);
        usedBands.prepare (spec);
        morvane::testing::runInBlocks (past, { 512 },
                                       [&] (juce::AudioBuffer<float>& block)
                                       {
                                           usedBands.split (block);
                                           used.process (usedBands, block.getNumSamples());
                                       });
        used.reset();
        fresh.reset();
        // The crossover holds filter memory too. Without this reset the two groups would receive
        // different bands, and the comparison would fail even if the engines had forgotten
        // everything.
        usedBands.reset();
        freshBands.prepare (spec);

        // Exactly four blocks of 512, so the fixed length in the calls below fits every block.
        auto next = morvane::testing::makeNoise (2, 4 * 512, 0.3f, 11u);
        morvane::testing::runInBlocks (
            next, { 512 },
            [&] (juce::AudioBuffer<float>& block)
            {
                usedBands.split (block);
                freshBands.split (block);
                used.process (usedBands, 512);
                fresh.process (freshBands, 512);
                // A failed assertion leaves only this lambda, so the remaining blocks still run
                // and may report failures of their own.
                for (int k = 0; k < morvane::numBands; ++k)
                    ASSERT_TRUE (sameBits (usedBands.getBand (k), freshBands.getBand (k), 2, 512)) << "band " << k;
            });
    }
}

// Covers mono and stereo, with shared and with mixed oversampling factors, since these take
// different saturation paths.
TEST (BandEnginesRealTime, ProcessAndResetAllocateNothingAfterPrepare)
{
    for (const auto& settings : { tableSettings(), mixedFactorSettings() })
        for (const int channels : { 1, 2 })
        {
            SCOPED_TRACE (channels);
            const auto spec = specFor (44100.0, 512, channels);
            BandEngines group;
            prepareGroup (group, settings, spec);
            morvane::CrossoverBank bands;
            bands.prepare (spec);
            auto signal = morvane::testing::makeMusicLikeSignal (44100.0, 0.3, channels);
            // Built before the counter starts, like the signal and the prepared objects, so that
            // their allocations are not counted.
            const std::vector<int> schedule { 512, 100 };

            const morvane::testing::ScopedAllocationCounter counter;
            int blocks = 0;
            morvane::testing::runInBlocks (signal, schedule,
                                           [&] (juce::AudioBuffer<float>& block)
                                           {
                                               bands.split (block);
                                               group.process (bands, block.getNumSamples());
                                               // The reset comes after the tenth block, 3060
                                               // samples in, so processing after a reset is counted
                                               // as well.
                                               if (++blocks == 10)
                                                   group.reset();
                                           });
            EXPECT_EQ (counter.count(), 0u);
        }
}

// Runs each parameterised test above once for every instruction set the helper supplies, and names
// the runs after them.
INSTANTIATE_TEST_SUITE_P (Paths, BandEnginesOnEachPath, morvane::testing::everyInstructionSet(),
                          morvane::testing::instructionSetName);
