#pragma once

#include "dsp/GainLaw.h"
#include "dsp/LevelMeters.h"

#include <array>
#include <atomic>

namespace morvane
{
/** Slowly moving make-up gain per channel that keeps a processed signal at the level of a reference,
    as the engines match their compressed and saturated copies and their output.

    It measures the reference (`measureInputLevels`, or `takeInputLevelsFrom` another matcher) and the
    processed signal (`measureOutputLevels`) with RmsMeters, and `updateChannelGains` moves each
    channel's gain by the GainLaw with the slew limit everywhere; `applyGain` ramps each channel from
    the previous block's gain to the current one.

    The gains are relaxed atomics in fixed storage, so getGainDb may be called from any thread while
    audio runs and no later prepare moves them. At most `maxChannels` channels are matched.
*/
class LevelMatcher
{
public:
    static constexpr int maxChannels = 8;

    LevelMatcher();

    /** Takes the law and the format. A repeat with the same channel count, rate and block size keeps
        the gains and readings, so a host that re-prepares unchanged hears no jump; any other format
        starts again from 0 dB and empty meters. */
    void prepare (const juce::dsp::ProcessSpec& spec, const GainLaw::Settings& law);

    /** Starts again from 0 dB and empty meters, keeping the law and the format. */
    void reset() noexcept;

    /** Measures each channel; every `step` consecutive samples count as one. */
    void measureInputLevels (const juce::AudioBuffer<float>& buffer, int step) noexcept;
    void measureOutputLevels (const juce::AudioBuffer<float>& buffer, int step) noexcept;

    /** The input levels another matcher measured become this one's reference, for the first `channels`. */
    void takeInputLevelsFrom (const LevelMatcher& source, int channels) noexcept;

    /** Ramps every matched channel from the previous gain to the current one across the block. */
    void applyGain (juce::AudioBuffer<float>& buffer) noexcept;

    /** One gain per channel from the two per-channel level readings. */
    void updateChannelGains (int numSamples, int step) noexcept;

    /** Rescales the running gains of the matched channels: gain x factor (+ offsetDb). */
    void scaleGains (float factor) noexcept;
    void scaleGains (float factor, float offsetDb) noexcept;

    /** Current gain of a channel in dB (0 for a channel outside the storage); any thread. */
    float getGainDb (int channel) const noexcept;

    /** Last level readings of a channel in dB, -200 for none; on the audio thread. */
    float getInputLevel (int channel) const noexcept;
    float getOutputLevel (int channel) const noexcept;

    /** The law of the last preparation. */
    const GainLaw& getLaw() const noexcept { return law; }

private:
    void measure (RmsMeter& meter, std::array<float, maxChannels>& levels, const juce::AudioBuffer<float>& buffer,
                  int step) noexcept;
    void clearGainsAndReadings() noexcept;

    std::array<std::atomic<float>, maxChannels> gainsDb;
    std::array<float, maxChannels> previousGainsDb;
    std::array<float, maxChannels> inputLevels;
    std::array<float, maxChannels> outputLevels;
    MatcherFormat format;
    GainLaw law;
    RmsMeter inputRms;
    RmsMeter outputRms;
};
} // namespace morvane
