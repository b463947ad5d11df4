#include "dsp/exact/DelayLines.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
/** Runs our line and JUCE's side by side through the same delays, block sizes and single-sample
    calls, and checks that every output has the same bits. */
template <typename Interpolation>
void expectSameOutputAsJuce (const std::vector<float>& delays)
{
    constexpr int maximumDelay = 700;
    constexpr int channels = 2;
    morvane::BlockDelayLine<Interpolation> ours (maximumDelay);
    juce::dsp::DelayLine<float, Interpolation> juces (maximumDelay);
    const juce::dsp::ProcessSpec spec { 48000.0, 512, channels };
    ours.prepare (spec);
    juces.prepare (spec);

    // Noise with an offset so that no sample is zero and every read of the ring shows.
    auto input = morvane::testing::makeNoise (channels, 4000, 0.5f, 7u);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (ch, i, input.getSample (ch, i) + 0.75f);

    // Blocks long enough to wrap the ring several times, one of a single sample, then sample calls.
    const int blockLengths[] = { 512, 1, 333, 700, 64 };
    int start = 0;

    for (const auto delay : delays)
    {
        SCOPED_TRACE (delay);
        ours.setDelay (delay);
        juces.setDelay (delay);
        ASSERT_EQ (ours.getDelay(), juces.getDelay());

        for (const auto length : blockLengths)
        {
            if (start + length > input.getNumSamples())
                start = 0;

            juce::AudioBuffer<float> a (channels, length), b (channels, length);
            for (int ch = 0; ch < channels; ++ch)
            {
                a.copyFrom (ch, 0, input, ch, start, length);
                b.copyFrom (ch, 0, input, ch, start, length);
            }
            start += length;

            juce::dsp::AudioBlock<float> blockA (a), blockB (b);
            ours.process (juce::dsp::ProcessContextReplacing<float> (blockA));
            juces.process (juce::dsp::ProcessContextReplacing<float> (blockB));

            for (int ch = 0; ch < channels; ++ch)
                ASSERT_EQ (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) length),
                           0)
                    << "block of " << length << ", channel " << ch;
        }

        for (int i = 0; i < 50; ++i)
            for (int ch = 0; ch < channels; ++ch)
            {
                const auto x = input.getSample (ch, i);
                ours.pushSample (ch, x);
                juces.pushSample (ch, x);
                ASSERT_EQ (ours.popSample (ch), juces.popSample (ch)) << "sample " << i;
            }

        // Sample calls on channel 0 alone leave the channels at different positions for the next block.
        for (int i = 0; i < 3; ++i)
        {
            ours.pushSample (0, input.getSample (0, i));
            juces.pushSample (0, input.getSample (0, i));
            ASSERT_EQ (ours.popSample (0), juces.popSample (0));
        }

        juce::AudioBuffer<float> a (channels, 100), b (channels, 100);
        for (int ch = 0; ch < channels; ++ch)
        {
            a.copyFrom (ch, 0, input, ch, 0, 100);
            b.copyFrom (ch, 0, input, ch, 0, 100);
        }
        juce::dsp::AudioBlock<float> blockA (a), blockB (b);
        ours.process (juce::dsp::ProcessContextReplacing<float> (blockA));
        juces.process (juce::dsp::ProcessContextReplacing<float> (blockB));
        for (int ch = 0; ch < channels; ++ch)
            ASSERT_EQ (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * 100), 0)
                << "after channel 0 alone, channel " << ch;
    }

    // A delay passed to popSample, and a read that leaves the read position where it is.
    for (int ch = 0; ch < channels; ++ch)
    {
        ours.pushSample (ch, 0.3f);
        juces.pushSample (ch, 0.3f);
        EXPECT_EQ (ours.popSample (ch, 12.25f, false), juces.popSample (ch, 12.25f, false));
        EXPECT_EQ (ours.popSample (ch, 3.0f), juces.popSample (ch, 3.0f));
    }

    // After a reset both are silent again.
    ours.reset();
    juces.reset();
    ours.pushSample (0, 0.0f);
    juces.pushSample (0, 0.0f);
    EXPECT_EQ (ours.popSample (0, 5.5f), juces.popSample (0, 5.5f));
}

/** Whole, just below and above the Thiran line's 0.618 switch, tiny, zero, the maximum and beyond. */
const std::vector<float> testDelays { 0.0f,   1.0f,   0.3f,   6.174f, 8.21142f, 98.5f, 1.617f, 1.619f,
                                      250.0f, 0.001f, 699.0f, 698.9f, 700.0f,   2.0f,  37.75f };
} // namespace

TEST (BlockDelayLine, ThiranOutputIsBitIdenticalToJuces)
{
    expectSameOutputAsJuce<juce::dsp::DelayLineInterpolationTypes::Thiran> (testDelays);
}

TEST (BlockDelayLine, LinearOutputIsBitIdenticalToJuces)
{
    expectSameOutputAsJuce<juce::dsp::DelayLineInterpolationTypes::Linear> (testDelays);
}

TEST (BlockDelayLine, MaximumDelayFollowsJuce)
{
    for (const int maximum : { 0, 2, 3, 4410 })
    {
        morvane::BlockDelayLine<juce::dsp::DelayLineInterpolationTypes::Thiran> ours (maximum);
        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran> juces (maximum);
        EXPECT_EQ (ours.getMaximumDelayInSamples(), juces.getMaximumDelayInSamples()) << maximum;
    }
}
