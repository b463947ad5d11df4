/*
 * Feeds audio to a libebur128 state and reads loudness and peaks back from it. add() interleaves
 * each block for the library; with tracing on it first cuts the block at hop boundaries, and
 * closeHop() then appends one point to both trace vectors. figures() reads whatever has
 * accumulated so far. The library state, the interleaving buffer and the hop counters all change
 * in add(), so an analyser must not be used from two threads at once.
 */
#include "tools/render/LoudnessAnalyser.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace morvane::render
{
namespace
{
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

// Folds NaN and both infinities into one value, so later code has a single case for "nothing to
// measure".
double orMinusInfinity (double value) { return std::isfinite (value) ? value : minusInfinity; }
} // namespace

// Full scale, 1.0, gives 0 dB and 0.5 gives about -6.02 dB. The test keeps zero away from the
// logarithm.
double amplitudeToDb (double amplitude) { return amplitude > 0.0 ? 20.0 * std::log10 (amplitude) : minusInfinity; }

// The library wants the address of a pointer, which it sets to null; here that is the local
// parameter, not the unique_ptr's own.
void LoudnessAnalyser::StateDeleter::operator() (ebur128_state* toDestroy) const { ebur128_destroy (&toDestroy); }

// The mode flags decide which queries the library can answer later, so a new figure may need a new
// flag. A hop is rounded to whole samples and its length in seconds computed back from that: at
// 11025 Hz it is 1103 samples, about 0.10005 s, which keeps plotted times true to the audio.
LoudnessAnalyser::LoudnessAnalyser (int channels, double sampleRate, bool withTrace)
    : state (ebur128_init (static_cast<unsigned> (channels), static_cast<unsigned long> (std::lround (sampleRate)),
                           EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK
                               | EBUR128_MODE_S))
    , numChannels (channels)
    , tracing (withTrace)
    , hopSamples (static_cast<int> (std::lround (sampleRate * 0.1)))
{
    jassert (channels == 1 || channels == 2);
    if (state == nullptr)
        throw std::runtime_error ("libebur128 could not be initialised");
    // libebur128 treats channel 0 of a mono stream as "left" (weight 1), which is BS.1770's mono.
    loudnessTrace.hopSeconds = hopSamples / sampleRate;
}

LoudnessAnalyser::~LoudnessAnalyser() = default;

void LoudnessAnalyser::add (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    jassert (buffer.getNumChannels() >= numChannels);
    if (!tracing)
    {
        addFrames (buffer, startSample, numSamples);
        return;
    }

    // Cut the blocks at hop boundaries so that every trace point sees exactly its own audio.
    while (numSamples > 0)
    {
        // With a hop of 4800 and blocks of 2048, the third block is split: 704 samples complete
        // the hop and the other 1344 start the next.
        const auto chunk = std::min (numSamples, hopSamples - samplesInHop);
        addFrames (buffer, startSample, chunk);
        for (unsigned channel = 0; channel < static_cast<unsigned> (numChannels); ++channel)
        {
            double peak = 0.0;
            // Covers just the frames of the latest add call, so it has to be read after each chunk
            // and its maximum carried in hopPeak until the hop closes.
            ebur128_prev_true_peak (state.get(), channel, &peak);
            hopPeak = std::max (hopPeak, peak);
        }
        samplesInHop += chunk;
        startSample += chunk;
        numSamples -= chunk;
        if (samplesInHop == hopSamples)
            closeHop();
    }
}

void LoudnessAnalyser::addFrames (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (numSamples <= 0)
        return;
    // Frames are laid out as L0 R0 L1 R1 and so on. The vector is a member so that its memory is
    // reused between calls.
    interleaved.resize (static_cast<size_t> (numSamples * numChannels));
    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* source = buffer.getReadPointer (channel, startSample);
        for (int i = 0; i < numSamples; ++i)
            interleaved[static_cast<size_t> (i * numChannels + channel)] = source[i];
    }
    ebur128_add_frames_float (state.get(), interleaved.data(), static_cast<size_t> (numSamples));
}

void LoudnessAnalyser::closeHop()
{
    // Stored before the reset below. Keeping the last 30 hop peaks makes the peak cover the same 3
    // seconds as the short-term loudness.
    recentHopPeaks.push_back (hopPeak);
    if (recentHopPeaks.size() > static_cast<size_t> (windowHops))
        recentHopPeaks.erase (recentHopPeaks.begin());
    hopPeak = 0.0;
    samplesInHop = 0;

    double shortTerm = minusInfinity;
    ebur128_loudness_shortterm (state.get(), &shortTerm);
    shortTerm = orMinusInfinity (shortTerm);
    const auto windowPeak = *std::max_element (recentHopPeaks.begin(), recentHopPeaks.end());

    // Until a whole window has been seen libebur128 counts the missing part as silence; leave it out.
    ++hopsSeen;
    // The 29th hop, at 2.9 s, still gives minus infinity; the 30th is the first with a real value.
    if (hopsSeen < windowHops)
        shortTerm = minusInfinity;

    loudnessTrace.shortTermLufs.push_back (shortTerm);
    // Both vectors grow by one per hop, so an index means the same time in each. A peak of 0.5 at
    // -20 LUFS gives about 13.98 dB; without a loudness there is no ratio, which NaN marks.
    loudnessTrace.peakToLoudnessDb.push_back (std::isfinite (shortTerm) ? amplitudeToDb (windowPeak) - shortTerm
                                                                        : std::numeric_limits<double>::quiet_NaN());
}

LoudnessFigures LoudnessAnalyser::figures() const
{
    LoudnessFigures result;
    double value = minusInfinity;

    ebur128_loudness_global (state.get(), &value);
    result.integratedLufs = orMinusInfinity (value);

    value = 0.0;
    // Unlike the other figures, a range that cannot be measured becomes 0, not minus infinity.
    if (ebur128_loudness_range (state.get(), &value) != EBUR128_SUCCESS || !std::isfinite (value))
        value = 0.0;
    result.rangeLu = value;

    double truePeak = 0.0, samplePeak = 0.0;
    for (unsigned channel = 0; channel < static_cast<unsigned> (numChannels); ++channel)
    {
        double channelPeak = 0.0;
        ebur128_true_peak (state.get(), channel, &channelPeak);
        truePeak = std::max (truePeak, channelPeak);
        // Cleared so that a query that leaves it untouched cannot pass the true peak off as the
        // sample peak.
        channelPeak = 0.0;
        ebur128_sample_peak (state.get(), channel, &channelPeak);
        samplePeak = std::max (samplePeak, channelPeak);
    }
    result.truePeakDbtp = amplitudeToDb (truePeak);
    result.samplePeakDbfs = amplitudeToDb (samplePeak);
    return result;
}
} // namespace morvane::render
