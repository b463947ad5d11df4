// The bypass cross-fade on its own: its curve and ends, turning round, the first block, and blocks
// of any length.

#include "dsp/BypassFade.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using morvane::BypassFade;

constexpr double rate = 48000.0;

BypassFade preparedFade()
{
    BypassFade fade;
    fade.prepare ({ rate, 4096, 2 });
    return fade;
}

/** Channel 0 fades from 0 (processed) to 1 (dry), so it shows the dry gain; channel 1 fades
    between two different noises, to show that the ends are the signals themselves. */
struct Signals
{
    explicit Signals (int numSamples)
        : processed (2, numSamples)
        , dry (2, numSamples)
    {
        processed.clear();
        dry.clear();
        for (int i = 0; i < numSamples; ++i)
            dry.setSample (0, i, 1.0f);
        processed.copyFrom (1, 0, morvane::testing::makeNoise (1, numSamples, 0.5f, 7u), 0, 0, numSamples);
        dry.copyFrom (1, 0, morvane::testing::makeNoise (1, numSamples, 0.5f, 8u), 0, 0, numSamples);
    }

    float gain (const juce::AudioBuffer<float>& output, int i) const { return output.getSample (0, i); }

    juce::AudioBuffer<float> processed, dry;
};

/** Runs the fade over the signals in blocks whose lengths cycle through the schedule; each block
    is bypassed if `bypassedFrom` says so for its first sample. */
template <typename Bypassed>
juce::AudioBuffer<float> run (BypassFade& fade, const Signals& signals, const std::vector<int>& schedule,
                              Bypassed&& bypassedFrom)
{
    juce::AudioBuffer<float> output (signals.processed);
    size_t step = 0;
    for (int start = 0; start < output.getNumSamples();)
    {
        const auto n = juce::jmin (schedule[step++ % schedule.size()], output.getNumSamples() - start);
        juce::dsp::AudioBlock<float> block (output);
        juce::dsp::AudioBlock<const float> dry (signals.dry);
        fade.process (block.getSubBlock ((size_t) start, (size_t) n), dry.getSubBlock ((size_t) start, (size_t) n),
                      bypassedFrom (start));
        start += n;
    }
    return output;
}

void expectSamplesOf (const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& output, int from,
                      int to)
{
    for (int ch = 0; ch < 2; ++ch)
        for (int i = from; i < to; ++i)
            ASSERT_EQ (output.getSample (ch, i), expected.getSample (ch, i)) << "channel " << ch << " sample " << i;
}
} // namespace

TEST (BypassFade, IsARaisedCosineOfTenMillisecondsThatEndsOnEachSignalItself)
{
    auto fade = preparedFade();
    const auto length = fade.getFadeLengthInSamples();
    ASSERT_EQ (length, 480);

    constexpr int on = 1024, off = 3072;
    const Signals signals (4096);
    const auto output = run (fade, signals, { 512 }, [] (int start) { return start >= on && start < off; });

    expectSamplesOf (signals.processed, output, 0, on);
    for (int k = 0; k < length - 1; ++k)
    {
        const auto expected = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (k + 1) / length);
        ASSERT_NEAR (signals.gain (output, on + k), expected, 1.0e-6) << "on, step " << k;
        ASSERT_NEAR (signals.gain (output, off + k), 1.0 - expected, 1.0e-6) << "off, step " << k;
    }
    expectSamplesOf (signals.dry, output, on + length - 1, off);
    expectSamplesOf (signals.processed, output, off + length - 1, output.getNumSamples());
}

TEST (BypassFade, ASwitchBackDuringAFadeTurnsRoundWithoutAJump)
{
    auto fade = preparedFade();
    const auto length = fade.getFadeLengthInSamples();
    const Signals signals (2000);
    // On at 100, back off at 300 (200 of the 480 steps on), on at 600, off at 700.
    const auto output = run (fade, signals, { 100 },
                             [] (int start) { return (start >= 100 && start < 300) || (start >= 600 && start < 700); });

    // The steepest a whole fade ever moves, with room for rounding.
    const auto steepest = static_cast<float> (juce::MathConstants<double>::pi / (2.0 * length)) + 1.0e-6f;
    float peak = 0.0f;
    for (int i = 1; i < output.getNumSamples(); ++i)
    {
        ASSERT_LE (std::abs (signals.gain (output, i) - signals.gain (output, i - 1)), steepest) << i;
        peak = juce::jmax (peak, signals.gain (output, i));
    }
    EXPECT_NEAR (signals.gain (output, 299), 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * 200 / length),
                 1.0e-6);
    EXPECT_LT (peak, 0.5f) << "never got half way";
    expectSamplesOf (signals.processed, output, 300 + 199, 600);
    expectSamplesOf (signals.processed, output, 700 + 99, output.getNumSamples());
}

TEST (BypassFade, TheFirstBlockAfterPrepareOrResetTakesItsSideAtOnce)
{
    struct Case
    {
        const char* name;
        bool runActiveFirst;
        bool bypassed;
    };
    for (const auto& c :
         { Case { "bypassed from the start", false, true }, Case { "active from the start", false, false },
           Case { "bypassed after a reset", true, true } })
    {
        SCOPED_TRACE (c.name);
        auto fade = preparedFade();
        const Signals signals (1024);
        if (c.runActiveFirst)
        {
            run (fade, signals, { 256 }, [] (int) { return false; });
            fade.reset();
        }
        const auto output = run (fade, signals, { 256 }, [&] (int) { return c.bypassed; });
        expectSamplesOf (c.bypassed ? signals.dry : signals.processed, output, 0, output.getNumSamples());
    }
}

TEST (BypassFade, BlocksOfAnyLengthGiveTheSameOutput)
{
    // Every switch falls on a block boundary of each schedule (441 = 7 + 100 + 1 + 333); the
    // second comes before the first fade is over.
    const auto bypassedFrom = [] (int start) { return (start >= 441 && start < 882) || start >= 1764; };
    const Signals signals (3000);
    auto wholeFade = preparedFade();
    const auto expected = run (wholeFade, signals, { 441 }, bypassedFrom);

    for (const auto& schedule : std::vector<std::vector<int>> { { 1 }, { 7, 100, 1, 333 } })
    {
        SCOPED_TRACE (schedule.size());
        auto fade = preparedFade();
        expectSamplesOf (expected, run (fade, signals, schedule, bypassedFrom), 0, expected.getNumSamples());
    }
    EXPECT_GT (signals.gain (expected, 881), 0.0f);
    EXPECT_EQ (signals.gain (expected, 2999), 1.0f);
}
