// Broken input from an upstream plug-in: not-a-number, infinities, absurd levels and denormals.

#include "dsp/InputGuard.h"
#include "tests/support/AudioChecks.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using morvane::testing::allFinite;
using morvane::testing::ProcessorHarness;

// Measures channel 0 only.
float rms (const juce::AudioBuffer<float>& buffer, int start, int length)
{
    return buffer.getRMSLevel (0, start, length);
}
/** The guard over the first `channels` channels of a buffer, as the processor hands it its block. */
bool guard (juce::AudioBuffer<float>& buffer, int channels)
{
    // The block is a view, so the guard's replacements land in the caller's buffer.
    auto block = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, size_t (channels));
    return morvane::guardInput (juce::dsp::ProcessContextReplacing<float> (block));
}
} // namespace

TEST (InputGuard, LeavesRealAudioBitForBit)
{
    auto music = morvane::testing::makeMusicLikeSignal (48000.0, 2.0, 2, 1.0f);
    auto loud = morvane::testing::makeNoise (2, 48000, 999.0f); // +60 dBFS noise is still left alone
    for (auto* buffer : { &music, &loud })
    {
        const auto before = *buffer;
        EXPECT_FALSE (guard (*buffer, 2));
        // Comparing bytes is stricter than comparing floats: a zero that changed sign would pass
        // as equal but fails here.
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (std::memcmp (buffer->getReadPointer (ch), before.getReadPointer (ch),
                                    sizeof (float) * (size_t) before.getNumSamples()),
                       0);
    }
}

// Pins down three outcomes: not-a-number and both infinities become 0, finite values beyond 1000
// are clamped with their sign kept, and everything else passes. The right channel probes the
// limit, where 1000 stays and -1000.5 becomes -1000. A denormal counts as real audio and is kept.
TEST (InputGuard, ReplacesWhatTheChainCannotCarry)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    const auto denormal = std::numeric_limits<float>::denorm_min();

    juce::AudioBuffer<float> buffer (2, 6);
    const float left[] = { nan, inf, -inf, 1.0e30f, -1.0e30f, 0.25f };
    const float right[] = { denormal, -0.5f, 1000.0f, -1000.5f, 0.0f, -nan };
    buffer.copyFrom (0, 0, left, 6);
    buffer.copyFrom (1, 0, right, 6);

    // The result is true here because something was replaced; the test above expects false for
    // untouched audio.
    EXPECT_TRUE (guard (buffer, 2));
    const float expectedLeft[] = { 0.0f, 0.0f, 0.0f, 1000.0f, -1000.0f, 0.25f };
    const float expectedRight[] = { denormal, -0.5f, 1000.0f, -1000.0f, 0.0f, 0.0f };
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (buffer.getSample (0, i), expectedLeft[i]) << i;
        EXPECT_EQ (buffer.getSample (1, i), expectedRight[i]) << i;
    }

    // Channels beyond the block are not looked at.
    juce::AudioBuffer<float> third (3, 1);
    third.setSample (2, 0, nan);
    guard (third, 2);
    EXPECT_TRUE (std::isnan (third.getSample (2, 0)));
}

TEST (BadAudio, ThePlugInSurvivesAndComesBack)
{
    struct Case
    {
        const char* name;
        float value;
    };

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    for (const auto& c : { Case { "NaN", nan }, Case { "+inf", inf }, Case { "-inf", -inf }, Case { "1e30", 1.0e30f },
                           Case { "denormal", std::numeric_limits<float>::denorm_min() } })
    {
        SCOPED_TRACE (c.name);
        const double rate = 48000.0;
        // A new processor for each case, so one kind of bad sample cannot affect the result of the
        // next.
        ProcessorHarness harness (rate, 512);

        // Music, then half a second of bad samples on every fourth sample, then music again.
        auto input = morvane::testing::makeMusicLikeSignal (rate, 5.0, 2, 0.4f);
        // Bad samples run from 48000 up to 72000. The block of 512 that starts at 47616 therefore
        // holds good music first and bad samples after it.
        const auto badStart = static_cast<int> (1.0 * rate);
        const auto badEnd = static_cast<int> (1.5 * rate);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = badStart; i < badEnd; i += 4)
                input.setSample (ch, i, c.value);

        const auto output = harness.run (input);
        EXPECT_TRUE (allFinite (output));

        // Within the latency plus one second the plug-in makes sound again, and keeps doing so.
        const auto recovered = badEnd + harness.processor->getLatencySamples() + static_cast<int> (rate);
        // Finite output alone would also be met by silence, so the level must be above a floor.
        // Measuring starts at 120000 plus the latency, out of 240000 samples.
        EXPECT_GT (rms (output, recovered, output.getNumSamples() - recovered), 1.0e-3f);
    }
}

// Bypass hands the input on without the processing, so this checks that bad samples are stopped on
// that path too. Bypass is set before the first block, and both bad samples, at 100 and 200, fall
// inside that block of 256.
TEST (BadAudio, BypassedBadInputNeverReachesTheOutput)
{
    ProcessorHarness harness (44100.0, 256);
    harness.setParameter ("bypass", 1.0f);
    auto input = morvane::testing::makeMusicLikeSignal (44100.0, 1.0);
    input.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    input.setSample (1, 200, std::numeric_limits<float>::infinity());
    EXPECT_TRUE (allFinite (harness.run (input)));
}
