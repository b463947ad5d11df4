#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <ebur128.h>

#include <memory>
#include <vector>

namespace morvane::render
{
/** Whole-file loudness figures to EBU R128; -infinity where there is nothing to measure. */
struct LoudnessFigures
{
    double integratedLufs = 0.0;
    double rangeLu = 0.0;
    double truePeakDbtp = 0.0;
    double samplePeakDbfs = 0.0; ///< largest sample magnitude

    /** Peak-to-loudness ratio, true peak minus integrated loudness, in dB. */
    double peakToLoudnessDb() const { return truePeakDbtp - integratedLufs; }
};

/** Short-term loudness and peak-to-short-term-loudness ratio, one point every hop. */
struct LoudnessTrace
{
    double hopSeconds = 0.1;
    std::vector<double> shortTermLufs;    ///< 3-second window ending at each point; -inf before 3 s
    std::vector<double> peakToLoudnessDb; ///< true peak of the same window minus its loudness
};

/** Measures a stream of audio with libebur128: integrated loudness, loudness range, true and
    sample peak, and optionally a trace over time. Blocks of any size may be added; the trace points fall
    every 100 ms of audio whatever the block size.

    A mono stream is measured as one channel of weight 1, as BS.1770 defines it.
*/
class LoudnessAnalyser
{
public:
    LoudnessAnalyser (int numChannels, double sampleRate, bool withTrace);
    ~LoudnessAnalyser();

    LoudnessAnalyser (const LoudnessAnalyser&) = delete;
    LoudnessAnalyser& operator= (const LoudnessAnalyser&) = delete;

    /** Adds numSamples samples of every channel from startSample on. */
    void add (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples);

    LoudnessFigures figures() const;
    const LoudnessTrace& trace() const { return loudnessTrace; }

    /** Short-term window used by the trace, in hops. */
    static constexpr int windowHops = 30;

private:
    void addFrames (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples);
    void closeHop();

    struct StateDeleter
    {
        void operator() (ebur128_state* state) const;
    };

    std::unique_ptr<ebur128_state, StateDeleter> state;
    int numChannels;
    bool tracing;
    int hopSamples;
    int samplesInHop = 0;
    int hopsSeen = 0;
    double hopPeak = 0.0;
    std::vector<double> recentHopPeaks;
    std::vector<float> interleaved;
    LoudnessTrace loudnessTrace;
};

/** A level in dB for a linear amplitude; -infinity for zero. */
double amplitudeToDb (double amplitude);
} // namespace morvane::render
