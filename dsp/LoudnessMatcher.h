#pragma once

#include "dsp/GainLaw.h"
#include "dsp/LevelMeters.h"

#include <atomic>

namespace morvane
{
/** The chain's last stage but the bypass: keeps the plug-in's output as loud as its input with one
    slowly moving gain for all channels (within +-10 dB, 4 s of audio to close a difference, at most
    0.2 dB per second within 2 dB of a match).

    Its context's input block is the reference (the plug-in's input) and its output block the
    processed signal: it measures the reference's loudness, applies the ramp from the previous
    block's gain to the current one, measures the result and moves the gain towards the difference
    by the GainLaw, so the gain applied to a block is the one the blocks before it asked for.

    The gain and both readings are relaxed atomics, so their getters may be called from any thread
    while audio runs. prepare allocates; the rest does not.
*/
class LoudnessMatcher
{
public:
    /** Channels matched at most; a larger layout is limited to them. */
    static constexpr int maxChannels = 8;

    LoudnessMatcher();

    /** How the gain moves; the product's unless set, used from the next prepare. */
    void setSettings (const GainLaw::Settings& newSettings) noexcept { settings = newSettings; }

    /** Takes the format. A repeat with the same channel count, rate and block size keeps the gain and
        readings; any other format starts again from 0 dB and empty meters. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Starts again from 0 dB and empty meters, keeping the format. */
    void reset() noexcept;

    void process (const juce::dsp::ProcessContextNonReplacing<float>& context) noexcept;

    float getGainDb() const noexcept { return gainDb.load (std::memory_order_relaxed); }

    /** Last loudness readings in dB, -200 for none; any thread. */
    float getInputLoudness() const noexcept { return inputLoudness.load (std::memory_order_relaxed); }
    float getOutputLoudness() const noexcept { return outputLoudness.load (std::memory_order_relaxed); }

    /** The law of the last preparation. */
    const GainLaw& getLaw() const noexcept { return law; }

private:
    void clearGainAndReadings() noexcept;

    GainLaw::Settings settings { 4.0f, 10.0f, -10.0f, 0.2f };
    std::atomic<float> gainDb { 0.0f };
    float previousGainDb = 0.0f;
    std::atomic<float> inputLoudness { silenceDb };
    std::atomic<float> outputLoudness { silenceDb };
    MatcherFormat format;
    GainLaw law;
    LoudnessMeter inputMeter;
    LoudnessMeter outputMeter;
};
} // namespace morvane
