/*
 * Works out the plug-in's latency from its separate terms and compares it with what the processor
 * reports. expectedLatencyOf reads the delays of engines and crossovers from a prepared processor,
 * adds a side-chain base delay computed from the rate, and rounds; adjustedSideChainPath takes the
 * base delay actually in use instead. Both must be given the rate the processor was last prepared
 * with. Other tests pin design values, go to another rate and back, and try rates where float
 * rounding lands just under a whole number.
 */
#include "dsp/SideChainNetwork.h"
#include "tests/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using morvane::testing::ProcessorHarness;

/** The latency worked out from the path terms, independently of the processor's bookkeeping. */
struct ExpectedLatency
{
    // Side-chain base delay in samples before the path is rounded up: 1.33 tap spacings.
    float unadjustedBase;
    // Side-chain delay with that unrounded base; its ceiling enters the report.
    float sideChainPath;
    // Crossover delays plus the oversampling delay of the last band engine, to which the other
    // band engines are aligned.
    float bandPath;
    // The crossover delays alone, kept apart so that they can be held against fixed numbers.
    float crossoverPart;
    int reported;
};

ExpectedLatency expectedLatencyOf (const MorvaneAudioProcessor& p, double sampleRate)
{
    const auto& d = p.getCrossoverBank().getCrossoverLatencies();
    // The two constants are multiplied in float and only then widened, which fixes the rounding.
    // At 44.1 kHz the spacing is 6.174 samples, and the base of 1.33 spacings is 8.21142.
    const auto spacing = static_cast<float> (static_cast<double> (0.14f * 0.001f) * sampleRate);
    const auto base = 1.33f * spacing;
    const auto bandPass = morvane::designSideChainBandPass (sampleRate);

    ExpectedLatency e {};
    e.unadjustedBase = base;
    e.sideChainPath =
        ((p.getEngine (morvane::sideChainEngine).getOversamplingLatency() + base) + bandPass.lowPassLatency)
        + bandPass.highPassLatency;
    e.crossoverPart = d[morvane::crossover950] + d[morvane::crossover150] + d[morvane::crossover73];
    // The brackets fix the order of the float additions. Another order could round differently,
    // and since the total is cut to an integer, a tiny difference could cost a whole sample.
    e.bandPath = ((d[morvane::crossover950] + p.getEngine (morvane::numBands - 1).getOversamplingLatency())
                  + d[morvane::crossover150])
                 + d[morvane::crossover73];
    // Only the side-chain path is rounded up; the finished sum is truncated.
    e.reported = static_cast<int> (std::ceil (e.sideChainPath) + e.bandPath
                                   + p.getEngine (morvane::outputEngine).getOversamplingLatency());
    return e;
}

/** The side-chain path as the network runs it, after it was made whole. */
float adjustedSideChainPath (const MorvaneAudioProcessor& p, double sampleRate)
{
    const auto bandPass = morvane::designSideChainBandPass (sampleRate);
    return ((p.getEngine (morvane::sideChainEngine).getOversamplingLatency()
             + p.getSideChain().getTaps().getCentreDelay())
            + bandPass.lowPassLatency)
           + bandPass.highPassLatency;
}
} // namespace

TEST (Latency, ReportedLatencyIsTheSumOfThePaths)
{
    struct Case
    {
        double rate;
        float crossoverPart;
        // Low-pass and high-pass delay together, for instance 9 + 81 = 90 samples at 44.1 kHz.
        float sideChainFilters;
    };

    for (const auto& c : { Case { 44100.0, 565.0f, 90.0f }, Case { 48000.0, 616.0f, 97.0f },
                           Case { 96000.0, 1233.0f, 196.0f }, Case { 192000.0, 2467.0f, 392.0f } })
    {
        SCOPED_TRACE (c.rate);
        ProcessorHarness harness (c.rate, 512);
        auto& p = *harness.processor;
        const auto expected = expectedLatencyOf (p, c.rate);
        const auto& sideChain = p.getSideChain();

        EXPECT_FLOAT_EQ (expected.crossoverPart, c.crossoverPart);
        EXPECT_FLOAT_EQ (p.getCrossoverBank().getLatency(), c.crossoverPart);
        EXPECT_FLOAT_EQ (sideChain.getBandPassLatency(), c.sideChainFilters);
        EXPECT_EQ (p.getLatencySamples(), expected.reported);
        EXPECT_EQ (p.getDryPath().getDelay(), static_cast<float> (p.getLatencySamples()));

        // The side-chain path is now whole: its base delay grew by less than one sample.
        const auto grown = sideChain.getTaps().getCentreDelay() - expected.unadjustedBase;
        EXPECT_GE (grown, 0.0f);
        // Rounding up adds less than one sample by definition, so a larger rise would mean that it
        // was applied more than once.
        EXPECT_LT (grown, 1.0f);
        const auto adjustedPath = adjustedSideChainPath (p, c.rate);
        EXPECT_NEAR (adjustedPath, std::round (adjustedPath), 1.0e-4f);
        EXPECT_EQ (sideChain.getLatency(), std::ceil (expected.sideChainPath));
        // The centre delay is still 1.33 spacings after the rise, so the tap spacing was stretched
        // along with it.
        EXPECT_NEAR (sideChain.getTapSpacing() * 1.33f, sideChain.getTaps().getCentreDelay(), 1.0e-5f);

        std::cout << "[ latency  ] " << c.rate << " Hz: " << p.getLatencySamples() << " samples ("
                  << 1000.0 * p.getLatencySamples() / c.rate << " ms), side chain " << adjustedPath << ", bands "
                  << expected.bandPath << ", output engine "
                  << p.getEngine (morvane::outputEngine).getOversamplingLatency() << "\n";
    }
}

TEST (Latency, AtFortyFourKilohertzTheBaseDelayAndCrossoverPartAreAsDesigned)
{
    ProcessorHarness harness (44100.0, 512);
    const auto expected = expectedLatencyOf (*harness.processor, 44100.0);
    EXPECT_NEAR (expected.unadjustedBase, 8.21142f, 1.0e-5f);
    EXPECT_NEAR (static_cast<float> (static_cast<double> (0.14f * 0.001f) * 44100.0), 6.174f, 1.0e-5f);
    EXPECT_FLOAT_EQ (expected.crossoverPart, 565.0f);
    const auto bandPass = morvane::designSideChainBandPass (44100.0);
    EXPECT_FLOAT_EQ (bandPass.lowPassLatency, 9.0f);
    EXPECT_FLOAT_EQ (bandPass.highPassLatency, 81.0f);
}

TEST (Latency, ThePathIsMadeWholeAfreshAtEveryPreparation)
{
    ProcessorHarness harness (48000.0, 256);
    auto& p = *harness.processor;
    // taps stays a reference and shows the result of later preparations, while centre, spacing,
    // gains and lags below are copies from the first one.
    const auto& taps = p.getSideChain().getTaps();
    const auto centre = taps.getCentreDelay();
    const auto spacing = p.getSideChain().getTapSpacing();
    const auto gains = taps.getPattern().gains;
    const auto lags = taps.getPattern().lags;
    const auto latency = p.getLatencySamples();

    // A whole path is not raised again: going to another rate and back gives the same taps.
    p.prepareToPlay (44100.0, 256);
    // The detour through 44.1 kHz makes this a full preparation; repeating the current settings
    // would leave the taps untouched and prove nothing. Exact comparison is right here, as the
    // same inputs must give the same floats.
    p.prepareToPlay (48000.0, 256);
    EXPECT_EQ (taps.getCentreDelay(), centre);
    EXPECT_EQ (p.getSideChain().getTapSpacing(), spacing);
    EXPECT_EQ (taps.getPattern().gains, gains);
    EXPECT_EQ (taps.getPattern().lags, lags);
    EXPECT_EQ (p.getLatencySamples(), latency);
}

TEST (Latency, TheReportIsTheWholeSumEvenWhereAFloatSumFallsJustShort)
{
    // At these rates the sum of the unrounded side-chain path and the other paths lands just below
    // a whole number (2048.99976 at 126162 Hz); the report counts the path as the whole it is made.
    for (const double rate : { 126162.0, 126238.0 })
    {
        SCOPED_TRACE (rate);
        ProcessorHarness harness (rate, 512);
        const auto expected = expectedLatencyOf (*harness.processor, rate);
        EXPECT_EQ (harness.processor->getLatencySamples(), expected.reported);
        // Truncating 2048.99976 would report 2048, so a value above that shows that the last
        // sample was not lost.
        EXPECT_GT (expected.reported, 2048);
    }
}

TEST (Latency, PairDelaysAlignTheBandPairs)
{
    ProcessorHarness harness (44100.0, 512);
    const auto& pairDelays = harness.processor->getCrossoverBank().getPairDelays();
    // Fixed numbers for one rate, so a change in the crossover design shows up here even if the
    // processor stays consistent with itself.
    EXPECT_FLOAT_EQ (pairDelays[0], 529.0f);
    EXPECT_FLOAT_EQ (pairDelays[1], 520.0f);
    EXPECT_FLOAT_EQ (pairDelays[2], 303.0f);
}

TEST (Latency, ANewRateReportsTheNewLatency)
{
    ProcessorHarness harness (44100.0, 512);
    auto& p = *harness.processor;
    const auto at44 = p.getLatencySamples();

    p.prepareToPlay (96000.0, 512);
    const auto at96 = p.getLatencySamples();
    EXPECT_NE (at44, at96);
    // expectedLatencyOf reads the processor's current engines and crossovers, so it has to be
    // called after the preparation at 96 kHz.
    EXPECT_EQ (at96, expectedLatencyOf (p, 96000.0).reported);
    EXPECT_EQ (p.getDryPath().getDelay(), static_cast<float> (at96));

    p.prepareToPlay (44100.0, 512);
    EXPECT_EQ (p.getLatencySamples(), at44);
}

TEST (Latency, ReleaseChangesDoNotMoveTheLatency)
{
    ProcessorHarness harness (48000.0, 512);
    const auto latency = harness.processor->getLatencySamples();
    // No term of the latency sum depends on the release, so neither the change nor the call that
    // follows may move the report.
    harness.setParameter ("release", 250.0f);
    harness.processor->prepareToPlay (48000.0, 512);
    EXPECT_EQ (harness.processor->getLatencySamples(), latency);
}
