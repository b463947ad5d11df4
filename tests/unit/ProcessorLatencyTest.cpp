#include "tests/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using morvane::testing::ProcessorHarness;

/** The latency worked out from the path terms, independently of the processor's bookkeeping. */
struct ExpectedLatency
{
    float unadjustedBase;
    float sideChainPath;
    float bandPath;
    float crossoverPart;
    int reported;
};

ExpectedLatency expectedLatencyOf (const MorvaneAudioProcessor& p)
{
    const auto& d = p.crossoverLatencies;
    const auto spacing = static_cast<float> (static_cast<double> (0.14f * 0.001f) * p.sampleRate);
    const auto base = 1.33f * spacing;

    ExpectedLatency e {};
    e.unadjustedBase = base;
    e.sideChainPath =
        ((p.engines[8].getOversamplingLatency() + base) + p.sideChainLowPassLatency) + p.sideChainHighPassLatency;
    e.crossoverPart = d[morvane::crossover950] + d[morvane::crossover150] + d[morvane::crossover73];
    e.bandPath = ((d[morvane::crossover950] + p.engines[7].getOversamplingLatency()) + d[morvane::crossover150])
                 + d[morvane::crossover73];
    e.reported = static_cast<int> (std::ceil (e.sideChainPath) + e.bandPath + p.engines[9].getOversamplingLatency());
    return e;
}
} // namespace

TEST (Latency, ReportedLatencyIsTheSumOfThePaths)
{
    struct Case
    {
        double rate;
        float crossoverPart;
        float sideChainFilters;
    };

    for (const auto& c : { Case { 44100.0, 565.0f, 90.0f }, Case { 48000.0, 616.0f, 97.0f },
                           Case { 96000.0, 1233.0f, 196.0f }, Case { 192000.0, 2467.0f, 392.0f } })
    {
        SCOPED_TRACE (c.rate);
        ProcessorHarness harness (c.rate, 512);
        auto& p = *harness.processor;
        const auto expected = expectedLatencyOf (p);

        EXPECT_FLOAT_EQ (expected.crossoverPart, c.crossoverPart);
        EXPECT_FLOAT_EQ (p.sideChainLowPassLatency + p.sideChainHighPassLatency, c.sideChainFilters);
        EXPECT_EQ (p.getLatencySamples(), expected.reported);
        EXPECT_EQ (p.dryDelaySamples, static_cast<float> (p.getLatencySamples()));

        // The side-chain path is now whole: its base delay grew by less than one sample.
        const auto grown = p.sideChainBaseDelay - expected.unadjustedBase;
        EXPECT_GE (grown, 0.0f);
        EXPECT_LT (grown, 1.0f);
        const auto adjustedPath =
            ((p.engines[8].getOversamplingLatency() + p.sideChainBaseDelay) + p.sideChainLowPassLatency)
            + p.sideChainHighPassLatency;
        EXPECT_NEAR (adjustedPath, std::round (adjustedPath), 1.0e-4f);
        EXPECT_NEAR (p.tapSpacing * 1.33f, p.sideChainBaseDelay, 1.0e-5f);

        std::cout << "[ latency  ] " << c.rate << " Hz: " << p.getLatencySamples() << " samples ("
                  << 1000.0 * p.getLatencySamples() / c.rate << " ms), side chain " << adjustedPath << ", bands "
                  << expected.bandPath << ", output engine " << p.engines[9].getOversamplingLatency() << "\n";
    }
}

TEST (Latency, AtFortyFourKilohertzTheBaseDelayAndCrossoverPartAreAsDesigned)
{
    ProcessorHarness harness (44100.0, 512);
    const auto expected = expectedLatencyOf (*harness.processor);
    EXPECT_NEAR (expected.unadjustedBase, 8.21142f, 1.0e-5f);
    EXPECT_NEAR (static_cast<float> (static_cast<double> (0.14f * 0.001f) * 44100.0), 6.174f, 1.0e-5f);
    EXPECT_FLOAT_EQ (expected.crossoverPart, 565.0f);
    EXPECT_FLOAT_EQ (harness.processor->sideChainLowPassLatency, 9.0f);
    EXPECT_FLOAT_EQ (harness.processor->sideChainHighPassLatency, 81.0f);
}

TEST (Latency, AWholeSideChainPathIsLeftAlone)
{
    ProcessorHarness harness (48000.0, 256);
    auto& p = *harness.processor;
    const auto base = p.sideChainBaseDelay;
    const auto spacing = p.tapSpacing;
    const auto gains = p.tapGains;
    const auto lags = p.tapLags;
    const auto latency = p.getLatencySamples();

    // The first update made the path whole, so a second finds nothing to adjust.
    p.updateLatency();
    EXPECT_EQ (p.sideChainBaseDelay, base);
    EXPECT_EQ (p.tapSpacing, spacing);
    EXPECT_EQ (p.tapGains, gains);
    EXPECT_EQ (p.tapLags, lags);
    EXPECT_EQ (p.getLatencySamples(), latency);
}

TEST (Latency, PairDelaysAlignTheBandPairs)
{
    ProcessorHarness harness (44100.0, 512);
    const auto& p = *harness.processor;
    EXPECT_FLOAT_EQ (p.pairDelays[0], 529.0f);
    EXPECT_FLOAT_EQ (p.pairDelays[1], 520.0f);
    EXPECT_FLOAT_EQ (p.pairDelays[2], 303.0f);
}

TEST (Latency, ANewRateReportsTheNewLatency)
{
    ProcessorHarness harness (44100.0, 512);
    auto& p = *harness.processor;
    const auto at44 = p.getLatencySamples();

    p.prepareToPlay (96000.0, 512);
    const auto at96 = p.getLatencySamples();
    EXPECT_NE (at44, at96);
    EXPECT_EQ (at96, expectedLatencyOf (p).reported);
    EXPECT_EQ (p.dryDelaySamples, static_cast<float> (at96));

    p.prepareToPlay (44100.0, 512);
    EXPECT_EQ (p.getLatencySamples(), at44);
}

TEST (Latency, ReleaseChangesDoNotMoveTheLatency)
{
    ProcessorHarness harness (48000.0, 512);
    const auto latency = harness.processor->getLatencySamples();
    harness.setParameter ("release", 250.0f);
    harness.processor->prepareToPlay (48000.0, 512);
    EXPECT_EQ (harness.processor->getLatencySamples(), latency);
}
