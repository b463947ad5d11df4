// The built-in demo clip: repeatable, the promised length and level, stereo, music-like.

#include "tools/render/DemoSignal.h"
#include "tools/render/LoudnessAnalyser.h"

#include <gtest/gtest.h>

namespace
{
using morvane::render::synthesiseDemo;

// Feeds the whole buffer to the analyser in one call. The rate must be the one the audio was made
// at, since the analyser is told nothing else about time.
morvane::render::LoudnessFigures measure (const juce::AudioBuffer<float>& audio, double rate)
{
    morvane::render::LoudnessAnalyser analyser (audio.getNumChannels(), rate, false);
    analyser.add (audio, 0, audio.getNumSamples());
    return analyser.figures();
}

// Normalised correlation of the two channels at zero lag: identical channels give 1, unrelated
// ones about 0. It needs two channels with some signal in both, as a silent channel makes the
// division 0/0.
double correlation (const juce::AudioBuffer<float>& audio)
{
    double lr = 0.0, ll = 0.0, rr = 0.0;
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const double l = audio.getSample (0, i), r = audio.getSample (1, i);
        lr += l * r;
        ll += l * l;
        rr += r * r;
    }
    return lr / std::sqrt (ll * rr);
}
} // namespace

TEST (DemoSignal, IsRepeatableTwentySecondsAtTheStatedPeak)
{
    const auto first = synthesiseDemo (48000.0);
    const auto second = synthesiseDemo (48000.0);
    ASSERT_EQ (first.getNumChannels(), 2);
    // 20 s at 48000 Hz is 960000 samples. The count is asserted before the byte comparison, which
    // reads that many floats from both buffers.
    ASSERT_EQ (first.getNumSamples(), 960000);
    for (int channel = 0; channel < 2; ++channel)
        ASSERT_EQ (0, std::memcmp (first.getReadPointer (channel), second.getReadPointer (channel),
                                   sizeof (float) * static_cast<size_t> (first.getNumSamples())))
            << "channel " << channel;

    // The stated peak is -1 dBFS, which is 10^(-1/20), about 0.891.
    EXPECT_NEAR (first.getMagnitude (0, first.getNumSamples()), std::pow (10.0, -1.0 / 20.0), 1.0e-6);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < first.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (first.getSample (channel, i)));

    // Length and channel count follow the arguments: 3 s at 44100 Hz is 132300 samples.
    const auto mono = synthesiseDemo (44100.0, 3.0, 1);
    EXPECT_EQ (mono.getNumChannels(), 1);
    EXPECT_EQ (mono.getNumSamples(), 132300);
}

TEST (DemoSignal, SoundsLikeMusicWithWidthAtEveryRate)
{
    const auto reference = measure (synthesiseDemo (48000.0), 48000.0);
    // Punchy (a high peak-to-loudness ratio), moving (some loudness range), at a mix-like level.
    EXPECT_GT (reference.peakToLoudnessDb(), 9.0);
    EXPECT_GT (reference.rangeLu, 0.5);
    EXPECT_GT (reference.integratedLufs, -20.0);
    EXPECT_LT (reference.integratedLufs, -10.0);

    const auto stereo = synthesiseDemo (48000.0);
    const auto c = correlation (stereo);
    EXPECT_LT (c, 0.99) << "left and right differ";
    EXPECT_GT (c, 0.5) << "but share the centre";

    // A 10 s clip gets its own reference, because the 20 s figures above cover music that the
    // shorter clips do not contain.
    const auto firstHalf = measure (synthesiseDemo (48000.0, 10.0), 48000.0);
    for (const double rate : { 44100.0, 96000.0, 192000.0 })
    {
        const auto figures = measure (synthesiseDemo (rate, 10.0), rate);
        EXPECT_NEAR (figures.integratedLufs, firstHalf.integratedLufs, 0.5) << rate;
        EXPECT_NEAR (figures.peakToLoudnessDb(), firstHalf.peakToLoudnessDb(), 1.0) << rate;
    }
}
