#pragma once

#include "dsp/LevelMeters.h"

#include <array>
#include <atomic>

/** Slowly moving make-up gain that keeps a processed signal at the level of a reference.

    Loudness mode (`measureInput`, `measureOutput`, `updateGain`) drives one gain for all channels
    from two LoudnessMeter readings; level mode (`measureInputLevels`, `measureOutputLevels`,
    `updateChannelGains`) drives one gain per channel from two RmsMeter readings. `applyGain` ramps
    each channel from the previous block's gain to the current one.

    `gainsDb`, `inputLoudness` and `outputLoudness` are read by the editor while audio runs: they are
    relaxed atomics in fixed storage, so no later prepare moves them. At most `maxChannels` channels
    are matched; a larger request is limited to that.
*/
class GainMatcher
{
public:
    static constexpr int maxChannels = 8;

    GainMatcher();

    void prepare (int numChannels, double sampleRate, int maxBlockSize, float timeConstantSeconds, float maxGainDb,
                  float minGainDb, float maxSlewDbPerSecond);

    void measureInput (const juce::AudioBuffer<float>& buffer);
    void measureOutput (const juce::AudioBuffer<float>& buffer);
    void measureInputLevels (const juce::AudioBuffer<float>& buffer, int step);
    void measureOutputLevels (const juce::AudioBuffer<float>& buffer, int step);

    /** Ramps every matched channel from the previous gain to the current one across the block. */
    void applyGain (juce::AudioBuffer<float>& buffer);

    /** Loudness mode: one linked gain from the two loudness readings. */
    void updateGain (int numSamples, int step);

    /** Level mode: one gain per channel from the two per-channel level readings. */
    void updateChannelGains (int numSamples, int step);

    /** Published current gains in dB, one per channel. */
    std::array<std::atomic<float>, maxChannels> gainsDb;
    std::array<float, maxChannels> previousGainsDb;
    std::array<float, maxChannels> inputLevels;
    std::array<float, maxChannels> outputLevels;
    std::atomic<float> inputLoudness { -200.0f };
    std::atomic<float> outputLoudness { -200.0f };
    int numChannels = 2;
    int maxBlockSize = 4096;
    int ready = 0;
    float sampleRate = 44100.0f;
    /** Per-sample one-pole coefficient of the time constant. */
    float smoothing = 0.0f;
    /** Largest change per second of audio wherever the soft limit applies. */
    float maxSlewDbPerSecond = 0.0f;
    float maxGainDb = 0.0f;
    float minGainDb = 0.0f;
    LoudnessMeter inputMeter;
    LoudnessMeter outputMeter;
    RmsMeter inputRms;
    RmsMeter outputRms;
    /** Forces the next prepare to start over. */
    int settingsChanged = 1;
    float blockCoefficient = 0.0f;
    float lastStep = 0.0f;
    float blockRate = 0.0f;
    float stepLimit = 0.0f;

private:
    void startUpdate (int numSamples, int step);
    float limited (float gain) const;
    void measureLevels (RmsMeter& meter, std::array<float, maxChannels>& levels, const juce::AudioBuffer<float>& buffer,
                        int step);
};
