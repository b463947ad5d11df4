// The loudness figures against numbers worked out here from BS.1770's own definition.

#include "tools/render/LoudnessAnalyser.h"
#include "tools/render/RenderReport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace
{
using morvane::render::LoudnessAnalyser;

constexpr double rate = 48000.0;
constexpr double pi = 3.141592653589793;

/** Power gain of BS.1770's K-weighting (its published 48 kHz coefficients) at a frequency. */
double kWeightingPowerGain (double frequency)
{
    // The filters are evaluated on the unit circle, so one complex number stands for the delay at
    // this frequency and no audio has to be filtered.
    const auto z = std::polar (1.0, -2.0 * pi * frequency / rate); // z^-1
    // Transfer function of one second-order section in powers of the delay, with the leading
    // denominator coefficient already normalised to 1.
    auto biquad = [&z] (double b0, double b1, double b2, double a1, double a2)
    { return (b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z); };
    const auto shelf =
        biquad (1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585);
    const auto highPass = biquad (1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621);
    // The two sections run in series, so their responses multiply. std::norm gives the squared
    // magnitude, which is the power gain itself, with no square root to undo.
    return std::norm (shelf * highPass);
}

/** Loudness of a steady sine of peak amplitude a in each of numChannels channels (weight 1). */
double sineLoudness (double amplitude, double frequency, int numChannels)
{
    // A sine's mean square is half its squared amplitude, and the channels' powers add. Two
    // channels at 0.1 give 2 * 0.01 / 2 = 0.01, or -20 dB. At 997 Hz the weighting's gain nearly
    // cancels the -0.691 offset, so the result is close to -20 LUFS.
    return -0.691 + 10.0 * std::log10 (numChannels * amplitude * amplitude / 2.0 * kWeightingPowerGain (frequency));
}

/** The amplitude that gives a stereo sine the wanted loudness. */
double amplitudeForLoudness (double lufs, double frequency)
{
    // Inverts sineLoudness for two channels, where the channel count cancels the one half of the
    // mean square. With another number of channels the result would be off.
    return std::sqrt (std::pow (10.0, (lufs + 0.691) / 10.0) / kWeightingPowerGain (frequency));
}

// Puts the same samples in every channel, at the fixed rate above. The length is cut to whole
// samples.
juce::AudioBuffer<float> sine (int numChannels, double seconds, double frequency, double amplitude, double phase = 0.0)
{
    juce::AudioBuffer<float> buffer (numChannels, static_cast<int> (seconds * rate));
    // The phase is computed from the sample index rather than added up step by step, so rounding
    // does not build up over a long tone.
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int channel = 0; channel < numChannels; ++channel)
            buffer.setSample (channel, i,
                              static_cast<float> (amplitude * std::sin (2.0 * pi * frequency * i / rate + phase)));
    return buffer;
}

/** EBU Tech 3342's first loudness-range case: 20 s of 1 kHz at -20 LUFS, then 20 s at -30 LUFS. */
juce::AudioBuffer<float> steppedSine()
{
    // 20 s of 1 kHz is a whole number of cycles, so the quiet part starts at the phase where the
    // loud part ends and only the level steps at the join.
    const auto loud = sine (2, 20.0, 1000.0, amplitudeForLoudness (-20.0, 1000.0));
    const auto quiet = sine (2, 20.0, 1000.0, amplitudeForLoudness (-30.0, 1000.0));
    juce::AudioBuffer<float> both (2, loud.getNumSamples() + quiet.getNumSamples());
    for (int channel = 0; channel < 2; ++channel)
    {
        both.copyFrom (channel, 0, loud, channel, 0, loud.getNumSamples());
        both.copyFrom (channel, loud.getNumSamples(), quiet, channel, 0, quiet.getNumSamples());
    }
    return both;
}
} // namespace

TEST (LoudnessAnalyser, SteadySinesMeasureAsBs1770DefinesThem)
{
    struct Case
    {
        int channels;
        double frequency, amplitude;
    };
    // The frequencies test different parts of the weighting: 100 Hz feels the high-pass, 5 kHz the
    // shelf, and 997 Hz lies between. The mono case checks that one channel counts once and not
    // twice.
    for (const auto& c :
         { Case { 2, 997.0, 0.1 }, Case { 1, 997.0, 0.5 }, Case { 2, 100.0, 0.3 }, Case { 2, 5000.0, 0.05 } })
    {
        SCOPED_TRACE (juce::String (c.channels) + " channels, " + juce::String (c.frequency) + " Hz");
        LoudnessAnalyser analyser (c.channels, rate, false);
        analyser.add (sine (c.channels, 10.0, c.frequency, c.amplitude), 0, static_cast<int> (10.0 * rate));
        const auto figures = analyser.figures();
        EXPECT_NEAR (figures.integratedLufs, sineLoudness (c.amplitude, c.frequency, c.channels), 0.01);
        EXPECT_NEAR (figures.rangeLu, 0.0, 0.05) << "a steady tone has no loudness range";
    }
}

TEST (LoudnessAnalyser, TruePeakSeesThePeakBetweenSamplesAndSamplePeakTheSamples)
{
    // A quarter-rate sine at 45 degrees has every sample at 1/sqrt 2 of its peak.
    const auto tone = sine (2, 2.0, rate / 4.0, 0.5, pi / 4.0);
    const auto sampleMagnitude = static_cast<double> (tone.getMagnitude (0, tone.getNumSamples()));
    // Checks the signal before the analyser is judged by it: the samples fall at 45, 135, 225 and
    // 315 degrees, so their magnitude is 0.5 * 0.7071, about 0.354.
    ASSERT_NEAR (sampleMagnitude, 0.5 / std::sqrt (2.0), 1.0e-6);

    LoudnessAnalyser analyser (2, rate, false);
    analyser.add (tone, 0, tone.getNumSamples());
    // The peak between the samples is 0.5, or -6.02 dB, while the samples reach only -9.03 dB. The
    // 0.2 dB tolerance is far smaller than that 3 dB gap, so reporting the sample peak here would
    // fail.
    EXPECT_NEAR (analyser.figures().truePeakDbtp, 20.0 * std::log10 (0.5), 0.2);
    EXPECT_NEAR (analyser.figures().samplePeakDbfs, 20.0 * std::log10 (sampleMagnitude), 1.0e-6);
}

TEST (LoudnessAnalyser, LoudnessRangeOfTheTwoLevelCase)
{
    const auto audio = steppedSine();
    LoudnessAnalyser analyser (2, rate, false);
    analyser.add (audio, 0, audio.getNumSamples());
    EXPECT_NEAR (analyser.figures().rangeLu, 10.0, 1.0) << "EBU Tech 3342 case 1: 10 +/- 1 LU";
}

TEST (LoudnessAnalyser, BlockSizeChangesNothingAndTheTraceFollowsTheAudio)
{
    const auto audio = steppedSine();
    LoudnessAnalyser whole (2, rate, true), pieces (2, rate, true);
    // A 100 ms hop is 4800 samples, which 1237 does not divide, so hops end in the middle of
    // pieces and the analyser must carry its state across calls. The last piece is cut to the 176
    // samples that remain.
    whole.add (audio, 0, audio.getNumSamples());
    for (int start = 0; start < audio.getNumSamples(); start += 1237)
        pieces.add (audio, start, std::min (1237, audio.getNumSamples() - start));

    // The comparison is exact on purpose: splitting the audio must not change even the rounding.
    EXPECT_EQ (whole.figures().integratedLufs, pieces.figures().integratedLufs);
    EXPECT_EQ (whole.figures().truePeakDbtp, pieces.figures().truePeakDbtp);
    // Infinite entries at the start equal each other, so whole vectors can be compared. The
    // peak-to-loudness trace holds NaN there, which never equals itself, and is checked by points
    // instead.
    EXPECT_EQ (whole.trace().shortTermLufs, pieces.trace().shortTermLufs);

    const auto& trace = pieces.trace();
    ASSERT_EQ (trace.shortTermLufs.size(), 400u) << "one point per 100 ms of 40 s";
    ASSERT_EQ (trace.peakToLoudnessDb.size(), 400u);
    // Point n closes at (n + 1) * 100 ms, so point 28 has seen 2.9 s and point 29 is the first
    // with a full 3 s.
    EXPECT_TRUE (std::isinf (trace.shortTermLufs[28])) << "no point before a whole 3 s window";
    EXPECT_TRUE (std::isnan (trace.peakToLoudnessDb[28]));

    // For a steady sine the true peak in dB is that of its amplitude, and the expected ratio is
    // this peak minus the loudness, hence the + 20 and + 30 below.
    const auto loudPeakDb = 20.0 * std::log10 (amplitudeForLoudness (-20.0, 1000.0));
    const auto quietPeakDb = 20.0 * std::log10 (amplitudeForLoudness (-30.0, 1000.0));
    for (const size_t point : { 29u, 100u, 199u })
    {
        // Points 29 and 199 are the first and last whose 3 s window lies wholly in the loud part:
        // 0 to 3 s and 17 to 20 s.
        EXPECT_NEAR (trace.shortTermLufs[point], -20.0, 0.02) << point;
        EXPECT_NEAR (trace.peakToLoudnessDb[point], loudPeakDb + 20.0, 0.05) << point;
    }
    // The true-peak interpolator's short delay carries the loud part a few samples into the next hop.
    for (const size_t point : { 231u, 300u, 399u })
    {
        // Point 231 covers 20.2 to 23.2 s, so its window leaves out the first quiet hop, where the
        // loud peak still shows.
        EXPECT_NEAR (trace.shortTermLufs[point], -30.0, 0.02) << point;
        EXPECT_NEAR (trace.peakToLoudnessDb[point], quietPeakDb + 30.0, 0.05) << point;
    }
}

TEST (LoudnessAnalyser, SilenceHasNoFiguresAndTheJsonSaysNull)
{
    juce::AudioBuffer<float> silence (2, static_cast<int> (5.0 * rate));
    silence.clear();
    LoudnessAnalyser analyser (2, rate, false);
    analyser.add (silence, 0, silence.getNumSamples());

    morvane::render::RenderReport report;
    report.sampleRate = rate;
    // Both sides get the same silent figures, so the change between them is a difference of
    // infinities and has no finite value either.
    report.in = report.out = analyser.figures();
    EXPECT_TRUE (std::isinf (report.in.integratedLufs) && report.in.integratedLufs < 0.0);
    EXPECT_TRUE (std::isinf (report.in.truePeakDbtp) && report.in.truePeakDbtp < 0.0);

    // The report goes through text and back, because JSON has no way to write infinity or NaN and
    // the fault would appear there.
    const auto json = juce::JSON::toString (morvane::render::reportToJson (report), true);
    const auto parsed = juce::JSON::parse (json);
    // Must hold before the lookups below, since a text that failed to parse would read as void for
    // every key too.
    ASSERT_TRUE (parsed.isObject()) << json;
    EXPECT_TRUE (parsed["input_loudness"]["integrated_lufs"].isVoid()) << json;
    EXPECT_TRUE (parsed["input_loudness"]["true_peak_dbtp"].isVoid()) << json;
    EXPECT_TRUE (parsed["peak_to_loudness_change_db"].isVoid()) << json;
    // Catches an infinity written under any key, not just the three looked up above.
    EXPECT_FALSE (json.containsIgnoreCase ("inf")) << json;
}
