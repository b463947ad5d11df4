/*
 * Pins down what bypass must sound like: the input delayed by the reported latency, reached
 * through a fade and without a jump. Some tests compare the output with a delayed copy of the
 * input, others with a second processor that gets the same signal and is never bypassed. The
 * second kind works only if both instances see the same samples in the same blocks, so that bypass
 * is the sole difference. One test switches from another thread while a block is running and
 * retries until the timing fits.
 */
#include "tests/support/AudioChecks.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <thread>

namespace
{
using morvane::testing::largestStep;
using morvane::testing::makeImpulse;
using morvane::testing::makeNoise;
using morvane::testing::ProcessorHarness;

/** Expects output to be input delayed by exactly `delay` samples, sample for sample. */
void expectDelayedCopy (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int delay)
{
    // A failed ASSERT leaves only this helper, and the calling test goes on. The output may be at
    // most `delay` samples longer than the input, or the lookup below would run past its end.
    ASSERT_EQ (input.getNumChannels(), output.getNumChannels());
    for (int ch = 0; ch < input.getNumChannels(); ++ch)
        for (int i = 0; i < output.getNumSamples(); ++i)
        {
            // With a delay of 100, outputs 0 to 99 must be exactly zero and output 100 must equal
            // input 0.
            const auto expected = i >= delay ? input.getSample (ch, i - delay) : 0.0f;
            ASSERT_EQ (output.getSample (ch, i), expected) << "channel " << ch << " sample " << i;
        }
}

// The added silence gives a delayed signal room to come out whole. A signal longer than
// totalSamples is cut to fit.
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
        // With no latency the delay would go untested, since an undelayed copy would pass as well.
        ASSERT_GT (latency, 0);

        const auto impulse = makeImpulse (channels, latency + 2000, 0.8f);
        expectDelayedCopy (impulse, harness.run (impulse), latency);

        // The noise ends at output sample 3000 + latency, and the last 100 samples must be silent
        // again.
        const auto burst = withSilenceAfter (makeNoise (channels, 3000, 0.7f), 3000 + latency + 100);
        expectDelayedCopy (burst, harness.run (burst, 333), latency);
    }
}

TEST (Bypass, TheProcessedPathKeepsRunningWhileBypassed)
{
    const auto signal = morvane::testing::makeMusicLikeSignal (48000.0, 2.0);
    ProcessorHarness bypassedFirst (48000.0, 512);
    ProcessorHarness neverBypassed (48000.0, 512);

    // Rounds down to whole blocks, so that the switch falls on a block boundary: 96000 samples
    // give 48000 / 512 = 93 blocks, or 47616 samples. The order of the operations matters, as the
    // integer division does the rounding.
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

    // Once the fade back is over, the output is exactly what a never-bypassed instance gives.
    const auto fadeEnd = bypassedFirst.processor->getDryPath().getFade().getFadeLengthInSamples() - 1;
    // Exact equality holds only if the processing state advanced through the bypassed half just as
    // it did in the other instance.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = fadeEnd; i < reference.getNumSamples(); ++i)
            ASSERT_EQ (resumed.getSample (ch, i), reference.getSample (ch, i)) << ch << ", " << i;
}

TEST (Bypass, ASwitchDuringABlockAppliesFromTheNextBlock)
{
    // A long host block is processed in pieces; bypass is switched from another thread once the
    // first piece has been measured, i.e. while the block is still being processed.
    constexpr int block = 8 * 512;
    const auto signal = morvane::testing::makeMusicLikeSignal (48000.0, 2.0 * block / 48000.0);

    // Whether the switch lands inside the block is up to the thread scheduler, hence several
    // attempts. Each builds new processors, so nothing carries over from a failed one.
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
        const auto& matcher = switched.processor->getOutputGainMatcher();
        std::thread automation (
            [&]
            {
                // A loudness above -200 is the sign that the first piece has been measured. The
                // second condition ends the wait if that never shows before the block is done, so
                // that join() can't hang.
                while (matcher.getInputLoudness() <= -200.0f && blockRunning.load())
                    std::this_thread::yield();
                switched.setParameter ("bypass", 1.0f);
                // Read after the switch, not before: the block could end between an earlier read
                // and the switch, and the attempt would wrongly count.
                switchedDuringBlock.store (blockRunning.load());
            });

        juce::MidiBuffer midi;
        switched.processor->processBlock (first, midi);
        blockRunning.store (false);
        // Joining here makes sure that the flag is final and the bypass is set before the second
        // block starts.
        automation.join();
        reference.processor->processBlock (referenceFirst, midi);

        // The block was over before the switch was confirmed, so this attempt proves nothing.
        if (!switchedDuringBlock.load())
            continue;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                ASSERT_EQ (first.getSample (ch, i), referenceFirst.getSample (ch, i)) << "whole block processed";

        // The next block fades from its first sample on from the processed signal to the bypass
        // copy, the input delayed by the latency, and is that copy once the fade is over.
        auto referenceSecond = second;
        switched.processor->processBlock (second, midi);
        reference.processor->processBlock (referenceSecond, midi);
        const auto latency = switched.processor->getLatencySamples();
        const auto fadeEnd = switched.processor->getDryPath().getFade().getFadeLengthInSamples() - 1;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
            {
                // Indexes the whole signal, so the first `latency` samples come from the end of
                // the first block: with a latency of 100, sample 0 is signal sample 4096 - 100 =
                // 3996.
                const auto dry = signal.getSample (ch, block + i - latency);
                const auto processed = referenceSecond.getSample (ch, i);
                // The tolerance is half the distance between the two signals, so any value between
                // them passes whatever the curve of the fade: 0.2 and 0.6 allow 0.4 ± 0.2. From
                // fadeEnd, the last index of the fade, the copy must be exact.
                if (i >= fadeEnd)
                    ASSERT_EQ (second.getSample (ch, i), dry) << i;
                else
                    ASSERT_NEAR (second.getSample (ch, i), 0.5f * (dry + processed),
                                 0.5f * std::abs (dry - processed) + 1.0e-6f)
                        << "between the two, sample " << i;
            }
        // The range check above also accepts the dry value itself, so an immediate cut would get
        // past it. This one catches that.
        EXPECT_NE (second.getSample (0, 0), signal.getSample (0, block - latency)) << "not cut over at once";
        return;
    }

    GTEST_SKIP() << "the switch never landed inside a block on this machine";
}

TEST (Bypass, ASwitchStepsNoFurtherThanTheMaterialItself)
{
    // Switches between the hats of the music-like signal, where the material itself moves least
    // and a step would be heard most, bypass on and off in turn.
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    const auto input = morvane::testing::makeMusicLikeSignal (rate, 4.0);
    std::vector<double> switchTimes;
    for (double t = 1.15; t < 3.9; t += 0.25)
        switchTimes.push_back (t);

    ProcessorHarness reference (rate, block);
    const auto processed = reference.run (input);
    const auto latency = reference.processor->getLatencySamples();

    ProcessorHarness switched (rate, block);
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    std::vector<int> switchSamples;
    for (int start = 0; start < output.getNumSamples(); start += block)
    {
        const auto seen = static_cast<int> (switchSamples.size());
        // A switch waits for the first block starting at or after its time: 1.15 s is sample
        // 55200, so it happens at 55296, the start of block 108. The size check has to stand
        // first, as it guards the index.
        if (seen < static_cast<int> (switchTimes.size()) && start >= switchTimes[(size_t) seen] * rate)
        {
            switched.setParameter ("bypass", seen % 2 == 0 ? 1.0f : 0.0f);
            switchSamples.push_back (start);
        }
        // The view shares the output's memory, so processBlock replaces the input there in place.
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, start,
                                       juce::jmin (block, output.getNumSamples() - start));
        switched.processor->processBlock (view, midi);
    }
    // Without this, a switch that never happened would simply be missing from the checks below.
    ASSERT_EQ (switchSamples.size(), switchTimes.size());

    juce::AudioBuffer<float> dry (2, input.getNumSamples());
    dry.clear();
    // Shifted by the latency to line up with the processor's output. The last `latency` input
    // samples don't fit and are left out.
    for (int ch = 0; ch < 2; ++ch)
        dry.copyFrom (ch, latency, input, ch, 0, input.getNumSamples() - latency);

    // From just before the switch until well after any fade of up to 20 ms.
    const auto after = static_cast<int> (0.03 * rate);
    for (size_t k = 0; k < switchSamples.size(); ++k)
    {
        // For a switch at 55296 the window runs from 55264 to 56736, far short of the next switch
        // about 12000 samples later.
        const auto from = switchSamples[k] - 32;
        const auto to = switchSamples[k] + after;
        // The limit is the larger step of the two signals being faded, in the same window and with
        // no tolerance. A fade adds movement of its own, its change of weight times the gap
        // between the signals, and that has to fit under the limit too.
        const auto material = juce::jmax (largestStep (processed, from, to), largestStep (dry, from, to));
        const auto step = largestStep (output, from, to);
        std::cout << "  bypass " << (k % 2 == 0 ? "on " : "off") << " at " << switchSamples[k] / rate
                  << " s: largest step " << step << ", the material's own " << material << "\n";
        EXPECT_LE (step, material) << "switch " << k;
    }
}

TEST (Bypass, StartingBypassedNeverFadesInFromTheProcessedSignal)
{
    // However the processor comes to start bypassed, its first output is already the delayed input.
    const auto restoredBypassed = []
    {
        MorvaneAudioProcessor source;
        source.getParameterState().getParameter ("bypass")->setValueNotifyingHost (1.0f);
        juce::MemoryBlock state;
        source.getStateInformation (state);
        auto harness = std::make_unique<ProcessorHarness> (48000.0, 512);
        // Here bypass arrives with the saved state, not through a parameter change on the running
        // processor.
        harness->processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        return harness;
    };
    const auto preparedAgainWhileBypassed = []
    {
        auto harness = std::make_unique<ProcessorHarness> (44100.0, 256);
        // Runs real signal first, so that there is processed sound and old delay content that
        // could leak into the next start.
        harness->run (morvane::testing::makeMusicLikeSignal (44100.0, 0.5));
        harness->setParameter ("bypass", 1.0f);
        // Prepares again at another rate and block size, with no block processed since bypass was
        // set.
        harness->processor->prepareToPlay (48000.0, 512);
        return harness;
    };

    const std::vector<std::pair<const char*, std::function<std::unique_ptr<ProcessorHarness>()>>> cases {
        { "restored bypassed", restoredBypassed }, { "prepared again while bypassed", preparedAgainWhileBypassed }
    };
    for (const auto& [name, makeHarness] : cases)
    {
        SCOPED_TRACE (name);
        const auto harness = makeHarness();
        // Read only once the case is set up, so that it belongs to the latest preparation, at 48
        // kHz.
        const auto latency = harness->processor->getLatencySamples();
        const auto signal = morvane::testing::makeMusicLikeSignal (48000.0, 0.2);
        // The first `latency` samples must be exactly zero, so a fade from the processed signal or
        // a remnant of earlier audio fails here.
        expectDelayedCopy (signal, harness->run (signal), latency);
    }
}
