/*
 * Checks what prepareToPlay rebuilds and what it leaves alone. An identical repeat has to keep the
 * running audio state, while a new block size has to clear it; pairs of harnesses fed the same
 * audio show this in their output. Getters then confirm delay lengths, equaliser settings, channel
 * counts and engine alignment. The harness keeps a block size of its own for run, so a test that
 * prepares with another size must change both.
 */
#include "tests/support/AudioChecks.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

namespace
{
using morvane::testing::expectIdentical;
using morvane::testing::makeImpulse;
using morvane::testing::ProcessorHarness;

juce::AudioBuffer<float> slice (const juce::AudioBuffer<float>& source, int start, int length)
{
    juce::AudioBuffer<float> part (source.getNumChannels(), length);
    for (int ch = 0; ch < source.getNumChannels(); ++ch)
        part.copyFrom (ch, 0, source, ch, start, length);
    return part;
}
} // namespace

TEST (Preparation, ARepeatedIdenticalCallLeavesEveryStateAlone)
{
    const auto signal = morvane::testing::makeMusicLikeSignal (48000.0, 1.0);
    // Forty whole blocks, 20480 of the 48000 samples. The cut falls on a block boundary, so both
    // instances continue with the same division into blocks.
    const auto split = 512 * 40;

    ProcessorHarness repeated (48000.0, 512);
    ProcessorHarness reference (48000.0, 512);

    repeated.run (slice (signal, 0, split));
    reference.run (slice (signal, 0, split));

    const auto latency = repeated.processor->getLatencySamples();
    repeated.processor->prepareToPlay (48000.0, 512);
    EXPECT_EQ (repeated.processor->getLatencySamples(), latency);

    // The tail still in the delay lines, filters and engines continues as if nothing happened.
    const auto rest = slice (signal, split, signal.getNumSamples() - split);
    expectIdentical (repeated.run (rest), reference.run (rest));
}

TEST (Preparation, ChangingOnlyTheBlockSizePreparesEverythingAgain)
{
    const auto signal = morvane::testing::makeMusicLikeSignal (48000.0, 1.0);

    ProcessorHarness harness (48000.0, 512);
    harness.run (signal);
    harness.processor->prepareToPlay (48000.0, 256);
    // run divides the signal by this field, so it has to follow the size just prepared.
    harness.blockSize = 256;
    EXPECT_EQ (harness.processor->getCrossoverBank().getBand (3).getNumSamples(), 256);

    // Nothing the audio left behind survives: the result is that of an instance given the same two
    // preparations with no audio in between.
    ProcessorHarness reference (48000.0, 512);
    // The reference takes the same two steps, so any difference can only come from the audio that
    // the first instance played in between.
    reference.processor->prepareToPlay (48000.0, 256);
    reference.blockSize = 256;
    expectIdentical (harness.run (signal), reference.run (signal));
}

TEST (Preparation, EqualiserClassSwitchesAtFortySixKilohertz)
{
    // The rates are one hertz apart and show that 46000 Hz itself already belongs to the upper
    // class.
    ProcessorHarness high (46000.0, 128);
    ProcessorHarness low (45999.0, 128);
    const auto& highSettings = high.processor->getEqualiser().getSettings();
    const auto& lowSettings = low.processor->getEqualiser().getSettings();
    EXPECT_EQ (highSettings[1].q, 0.84f);
    EXPECT_EQ (highSettings[6].frequency, 3440.0f);
    EXPECT_EQ (lowSettings[1].q, 0.99f);
    EXPECT_EQ (lowSettings[6].frequency, 817.0f);
}

TEST (Preparation, DelayLinesAndTapSpacingFollowTheRate)
{
    ProcessorHarness harness (44100.0, 512);
    const auto& p = *harness.processor;
    // 4410 samples last 100 ms at 44.1 kHz, and the 8820 of the taps last 200 ms.
    EXPECT_EQ (p.getDryPath().getMaximumDelay(), 4410);
    EXPECT_EQ (p.getSideChain().getMaximumPathDelay(), 4410);
    EXPECT_EQ (p.getSideChain().getTaps().getMaximumDelay(), 8820);
    EXPECT_EQ (p.getCrossoverBank().getMaximumPairDelay(), 4096);

    // The spacing is 6.174 samples, stretched by less than a sample when the path is made whole.
    const auto spacing = p.getSideChain().getTapSpacing();
    EXPECT_GE (spacing, 6.174f - 1.0e-5f);
    // The centre delay is 1.33 spacings and rises by less than one sample, so the spacing rises by
    // less than 1 / 1.33, about 0.752, and stays below 6.926.
    EXPECT_LT (spacing, 6.174f + 1.0f / 1.33f);
    EXPECT_FLOAT_EQ (p.getSideChain().getTaps().getPattern().lags[0], spacing);
}

TEST (Preparation, AMonoLayoutPreparesEveryObjectForOneChannel)
{
    ProcessorHarness harness (48000.0, 512, 1);
    const auto& p = *harness.processor;
    EXPECT_EQ (p.getDryPath().getNumChannels(), 1);
    for (int band = 0; band < MorvaneAudioProcessor::numBands; ++band)
        EXPECT_EQ (p.getCrossoverBank().getBand (band).getNumChannels(), 1);
    EXPECT_EQ (p.getSideChain().getNumChannels(), 1);
    for (int k = 0; k < MorvaneAudioProcessor::numEngines; ++k)
        EXPECT_EQ (p.getEngine (k).getConfiguration().numChannels, 1);

    // A mono impulse comes out on the one channel, peaking at about the reported latency.
    const auto out = harness.run (makeImpulse (1, 4096, 0.5f));
    ASSERT_EQ (out.getNumChannels(), 1);
    int peakIndex = 0;
    // Magnitudes are compared because the peak may be negative, and the strict comparison keeps
    // the earliest of equal peaks.
    for (int i = 1; i < out.getNumSamples(); ++i)
        if (std::abs (out.getSample (0, i)) > std::abs (out.getSample (0, peakIndex)))
            peakIndex = i;
    EXPECT_NEAR (peakIndex, harness.processor->getLatencySamples(), 10);
}

TEST (Preparation, BandEnginesAreAlignedToTheLastBand)
{
    for (const double rate : { 44100.0, 96000.0, 192000.0 })
    {
        ProcessorHarness harness (rate, 512);
        const auto& p = *harness.processor;
        // extraDelay makes up the difference between an engine's own oversampling delay and that
        // of the last band, so the bands arrive together. For the last band itself it must come to
        // zero.
        for (int k = 0; k < morvane::numBands; ++k)
            EXPECT_FLOAT_EQ (p.getEngine (k).getOversamplingLatency() + p.getEngine (k).getConfiguration().extraDelay,
                             p.getEngine (morvane::numBands - 1).getOversamplingLatency())
                << "engine " << k << " at " << rate;
        // The side-chain and output engines are not part of the band alignment, so they get no
        // extra delay.
        EXPECT_EQ (p.getEngine (morvane::sideChainEngine).getConfiguration().extraDelay, 0.0f);
        EXPECT_EQ (p.getEngine (morvane::outputEngine).getConfiguration().extraDelay, 0.0f);
    }
}
