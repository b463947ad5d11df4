#pragma once

#include "dsp/InstructionSet.h"
#include "dsp/LevelMeters.h"

#include <array>
#include <atomic>

namespace morvane
{
/** AudioBuffer::applyGainRamp (channel, 0, numSamples, startGains[channel], endGains[channel]) on each
    of the first `numChannels` channels, with the same bits; channel pairs that both ramp run side by
    side, eight samples at a time with AVX2 (where the machine has it), else four. */
void applyGainRamps (juce::AudioBuffer<float>& buffer, int numChannels, const float* startGains, const float* endGains,
                     InstructionSet instructionSet) noexcept;
} // namespace morvane

/** Slowly moving make-up gain that keeps a processed signal at the level of a reference.

    Loudness mode (`measureInput`, `measureOutput`, `updateGain`) drives one gain for all channels
    from two LoudnessMeter readings; level mode (`measureInputLevels`, `measureOutputLevels`,
    `updateChannelGains`) drives one gain per channel from two RmsMeter readings. `applyGain` ramps
    each channel from the previous block's gain to the current one.

    The gains and the two loudness readings are relaxed atomics in fixed storage, so their getters
    may be called from any thread while audio runs and no later prepare moves them. At most
    `maxChannels` channels are matched; a larger request is limited to that.
*/
class GainMatcher
{
public:
    static constexpr int maxChannels = 8;

    /** The two update laws: loudness mode limits the slew only within 2 dB of a match, level mode always. */
    enum class Mode
    {
        loudness,
        level
    };

    /** How the gain moves; fixed at preparation. */
    struct Settings
    {
        /** Time constant of the gain's approach to the difference of the readings. */
        float timeConstantSeconds = 4.0f;
        float maxGainDb = 10.0f;
        float minGainDb = -10.0f;
        /** Largest change per second of audio wherever the slew limit applies. */
        float maxSlewDbPerSecond = 0.2f;
        /** The readings the matcher keeps, and so the measurements and the update it serves; only
            that mode's meters are prepared. */
        Mode mode = Mode::level;
    };

    GainMatcher();

    /** Takes the settings and the format. A repeat with the same channel count, rate, block size and
        mode keeps the gains and readings, so a host that re-prepares unchanged hears no jump; any
        other format starts again from 0 dB and empty meters. */
    void prepare (const juce::dsp::ProcessSpec& spec, const Settings& newSettings) noexcept;

    /** Starts again from 0 dB and empty meters, keeping settings and format. */
    void reset() noexcept;

    /** Loudness mode: measures the reference (input) or the processed signal (output); nothing in
        level mode. */
    void measureInput (const juce::AudioBuffer<float>& buffer) noexcept;
    void measureOutput (const juce::AudioBuffer<float>& buffer) noexcept;

    /** Level mode: measures each channel; every `step` consecutive samples count as one; nothing in
        loudness mode. */
    void measureInputLevels (const juce::AudioBuffer<float>& buffer, int step) noexcept;
    void measureOutputLevels (const juce::AudioBuffer<float>& buffer, int step) noexcept;

    /** Level mode: uses the input levels another matcher measured as this one's reference, for the
        first `channels` channels. */
    void takeInputLevelsFrom (const GainMatcher& source, int channels) noexcept;

    /** Ramps every matched channel from the previous gain to the current one across the block. */
    void applyGain (juce::AudioBuffer<float>& buffer) noexcept;

    /** Loudness mode: one linked gain from the two loudness readings. */
    void updateGain (int numSamples, int step) noexcept;

    /** Level mode: one gain per channel from the two per-channel level readings. */
    void updateChannelGains (int numSamples, int step) noexcept;

    /** Rescales the running gains of the matched channels: gain x factor (+ offsetDb). */
    void scaleGains (float factor) noexcept;
    void scaleGains (float factor, float offsetDb) noexcept;

    //==============================================================================
    /** Current gain of a channel in dB (0 for a channel outside the storage); any thread. */
    float getGainDb (int channel) const noexcept;

    /** Last loudness readings in dB, -200 for none; any thread. */
    float getInputLoudness() const noexcept;
    float getOutputLoudness() const noexcept;

    /** Last level readings of a channel in dB, -200 for none; on the audio thread. */
    float getInputLevel (int channel) const noexcept;
    float getOutputLevel (int channel) const noexcept;

    /** The gain one update of a block of `numSamples` (in groups of `step`) gives, from a previous
        gain and the readings of the reference and of the processed signal, all in dB, under the
        prepared settings: the law the two updates apply. Changes nothing; an empty block gives the
        previous gain back, as an update on it leaves the gain alone. */
    float nextGainDb (float previousDb, float referenceDb, float processedDb, int numSamples, int step,
                      Mode mode) const noexcept;

    /** The vector width of the gain ramps and the level sums (the detected one unless set); for tests. */
    void setInstructionSet (morvane::InstructionSet set) noexcept;

private:
    /** Smoothing step and slew limit of one update. */
    struct BlockRates
    {
        float coefficient;
        float stepLimit;
    };

    BlockRates ratesFor (int numSamples, int step) const noexcept;
    float nextGain (float previousDb, float referenceDb, float processedDb, BlockRates rates, Mode mode) const noexcept;
    float limited (float gain) const noexcept;
    void measureLevels (RmsMeter& meter, std::array<float, maxChannels>& levels, const juce::AudioBuffer<float>& buffer,
                        int step) noexcept;
    void clearGainsAndReadings() noexcept;

    std::array<std::atomic<float>, maxChannels> gainsDb;
    std::array<float, maxChannels> previousGainsDb;
    std::array<float, maxChannels> inputLevels;
    std::array<float, maxChannels> outputLevels;
    std::atomic<float> inputLoudness { -200.0f };
    std::atomic<float> outputLoudness { -200.0f };
    int numChannels = 2;
    int maxBlockSize = 4096;
    bool ready = false;
    /** Forces the next prepare to start over. */
    bool settingsChanged = true;
    float sampleRate = 44100.0f;
    /** Per-sample one-pole coefficient of the time constant. */
    float smoothing = 0.0f;
    Settings settings;
    morvane::InstructionSet instructionSet;
    LoudnessMeter inputMeter;
    LoudnessMeter outputMeter;
    RmsMeter inputRms;
    RmsMeter outputRms;
};
