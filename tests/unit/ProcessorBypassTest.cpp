#include "tests/support/ProcessorHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using morvane::testing::makeImpulse;
using morvane::testing::makeNoise;
using morvane::testing::ProcessorHarness;

/** Expects output to be input delayed by exactly `delay` samples, sample for sample. */
void expectDelayedCopy (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int delay)
{
    ASSERT_EQ (input.getNumChannels(), output.getNumChannels());
    for (int ch = 0; ch < input.getNumChannels(); ++ch)
        for (int i = 0; i < output.getNumSamples(); ++i)
        {
            const auto expected = i >= delay ? input.getSample (ch, i - delay) : 0.0f;
            ASSERT_EQ (output.getSample (ch, i), expected) << "channel " << ch << " sample " << i;
        }
}

juce::AudioBuffer<float> withSilenceAfter (const juce::AudioBuffer<float>& signal, int totalSamples)
{
    juce::AudioBuffer<float> padded (signal.getNumChannels(), totalSamples);
    padded.clear();
    for (int ch = 0; ch < signal.getNumChannels(); ++ch)
        padded.copyFrom (ch, 0, signal, ch, 0, juce::jmin (signal.getNumSamples(), totalSamples));
    return padded;
}
} // namespace

TEST (Bypass, OutputsTheInputDelayedByTheReportedLatency)
{
    for (const int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels == 1 ? "mono" : "stereo");
        ProcessorHarness harness (44100.0, 512, channels);
        harness.setParameter ("bypass", 1.0f);
        const auto latency = harness.processor->getLatencySamples();
        ASSERT_GT (latency, 0);

        const auto impulse = makeImpulse (channels, latency + 2000, 0.8f);
        expectDelayedCopy (impulse, harness.run (impulse), latency);

        const auto burst = withSilenceAfter (makeNoise (channels, 3000, 0.7f), 3000 + latency + 100);
        expectDelayedCopy (burst, harness.run (burst, 333), latency);
    }
}

TEST (Bypass, TheProcessedPathKeepsRunningWhileBypassed)
{
    const auto signal = morvane::testing::makeMusicLikeSignal (48000.0, 2.0);
    ProcessorHarness bypassedFirst (48000.0, 512);
    ProcessorHarness neverBypassed (48000.0, 512);

    const auto half = signal.getNumSamples() / 2 / 512 * 512;
    juce::AudioBuffer<float> firstHalf (2, half), secondHalf (2, signal.getNumSamples() - half);
    for (int ch = 0; ch < 2; ++ch)
    {
        firstHalf.copyFrom (ch, 0, signal, ch, 0, half);
        secondHalf.copyFrom (ch, 0, signal, ch, half, secondHalf.getNumSamples());
    }

    bypassedFirst.setParameter ("bypass", 1.0f);
    bypassedFirst.run (firstHalf);
    neverBypassed.run (firstHalf);

    bypassedFirst.setParameter ("bypass", 0.0f);
    const auto resumed = bypassedFirst.run (secondHalf);
    const auto reference = neverBypassed.run (secondHalf);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < reference.getNumSamples(); ++i)
            ASSERT_EQ (resumed.getSample (ch, i), reference.getSample (ch, i)) << ch << ", " << i;
}

TEST (Bypass, ASwitchDuringABlockAppliesFromTheNextBlock)
{
    // A long host block is processed in pieces; bypass is switched from another thread once the
    // first piece has been measured, i.e. while the block is still being processed.
    constexpr int block = 8 * 512;
    const auto signal = morvane::testing::makeMusicLikeSignal (48000.0, 2.0 * block / 48000.0);

    for (int attempt = 0; attempt < 5; ++attempt)
    {
        ProcessorHarness switched (48000.0, 512);
        ProcessorHarness reference (48000.0, 512);

        juce::AudioBuffer<float> first (2, block), second (2, block);
        for (int ch = 0; ch < 2; ++ch)
        {
            first.copyFrom (ch, 0, signal, ch, 0, block);
            second.copyFrom (ch, 0, signal, ch, block, block);
        }
        auto referenceFirst = first;

        std::atomic<bool> blockRunning { true };
        std::atomic<bool> switchedDuringBlock { false };
        auto& matcher = switched.processor->outputGainMatcher;
        std::thread automation (
            [&]
            {
                while (matcher.getInputLoudness() <= -200.0f && blockRunning.load())
                    std::this_thread::yield();
                switched.setParameter ("bypass", 1.0f);
                switchedDuringBlock.store (blockRunning.load());
            });

        juce::MidiBuffer midi;
        switched.processor->processBlock (first, midi);
        blockRunning.store (false);
        automation.join();
        reference.processor->processBlock (referenceFirst, midi);

        if (!switchedDuringBlock.load())
            continue;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                ASSERT_EQ (first.getSample (ch, i), referenceFirst.getSample (ch, i)) << "whole block processed";

        // The next block is the bypass copy: the input delayed by the latency.
        switched.processor->processBlock (second, midi);
        const auto latency = switched.processor->getLatencySamples();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                ASSERT_EQ (second.getSample (ch, i), signal.getSample (ch, block + i - latency));
        return;
    }

    GTEST_SKIP() << "the switch never landed inside a block on this machine";
}
