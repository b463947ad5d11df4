#pragma once

#include "dsp/exact/ExactMath.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace morvane
{
/** ln 10 / 20 as a float: a gain in dB times it is the natural-log exponent of the factor. */
inline constexpr float decibelsToExponent = 0.115129255f;

/** A gain in dB as a factor, 10^(dB / 20), as exp2 (dB x 0.1660964). */
inline float decibelsToGain (float db) noexcept { return exactExp2 (db * 0.1660964f); }

/** AudioBuffer::applyGainRamp (channel, 0, numSamples, startGains[channel], endGains[channel]) on each
    of the first `numChannels` channels, with the same bits; channel pairs that both ramp run side by
    side, eight samples at a time with AVX2, else four. */
void applyGainRamps (juce::AudioBuffer<float>& buffer, int numChannels, const float* startGains,
                     const float* endGains) noexcept;

/** How a matcher moves its gain once a block: towards the difference of the reference's reading and
    the processed signal's with a time constant, softly slew-limited, within limits, and only back
    towards 0 dB while the reference is practically silent. Level matching limits the slew at any
    difference, loudness matching within 2 dB of a match only. */
class GainLaw
{
public:
    struct Settings
    {
        /** Time constant of the gain's approach to the difference of the readings. */
        float timeConstantSeconds = 4.0f;
        float maxGainDb = 10.0f;
        float minGainDb = -10.0f;
        /** Largest change per second of audio wherever the slew limit applies. */
        float maxSlewDbPerSecond = 0.2f;
    };

    /** Which differences the slew limit applies to. */
    enum class Slew
    {
        everywhere,
        nearAMatch
    };

    void configure (const Settings& newSettings, float newSampleRate) noexcept
    {
        settings = newSettings;
        sampleRate = newSampleRate;
        smoothing = 1.0f - std::exp (-1.0f / (settings.timeConstantSeconds * sampleRate));
    }

    /** Smoothing step and slew limit of one update over numSamples in groups of step (both at least 1). */
    struct BlockRates
    {
        float coefficient;
        float stepLimit;
    };

    BlockRates ratesFor (int numSamples, int step) const noexcept
    {
        const auto samples = static_cast<float> (numSamples);
        const auto groupSize = static_cast<float> (step);
        const float blockRate = sampleRate * groupSize / samples;
        return { samples * smoothing / groupSize, settings.maxSlewDbPerSecond / blockRate };
    }

    /** The gain after an update with these rates, from the previous gain and the two readings, all in dB. */
    float next (float previousDb, float referenceDb, float processedDb, BlockRates rates, Slew slew) const noexcept
    {
        const float diff = referenceDb - processedDb;
        float gainStep = rates.coefficient * diff;

        if (referenceDb < silentReferenceDb && previousDb * gainStep > 0.0f)
            gainStep = 0.0f;

        if (slew == Slew::everywhere || std::abs (diff) < softZoneDb)
            gainStep = rates.stepLimit * juce::dsp::FastMathApproximations::tanh (gainStep / rates.stepLimit);

        return limited (previousDb + gainStep);
    }

    /** The same for a block of numSamples in groups of step; an empty block gives the previous gain
        back, as an update on it leaves the gain alone. */
    float next (float previousDb, float referenceDb, float processedDb, int numSamples, int step,
                Slew slew) const noexcept;

private:
    /** Below this reference level the gain may only move back towards 0 dB. */
    static constexpr float silentReferenceDb = -120.0f;
    /** Half-width of the zone near a match in which loudness matching limits the slew. */
    static constexpr float softZoneDb = 2.0f;

    float limited (float gain) const noexcept
    {
        if (gain < settings.minGainDb || std::isnan (gain))
            return settings.minGainDb;

        return gain > settings.maxGainDb ? settings.maxGainDb : gain;
    }

    Settings settings;
    float sampleRate = 44100.0f;
    /** Per-sample one-pole coefficient of the time constant. */
    float smoothing = 0.0f;
};

/** The readings of nothing, in dB. */
inline constexpr float silenceDb = -200.0f;

/** The format a matcher is prepared for. */
struct MatcherFormat
{
    int numChannels = 2;
    int maxBlockSize = 4096;
    float sampleRate = 44100.0f;
    /** Whether the matcher's meters have been prepared for this format. */
    bool ready = false;

    /** Takes the format of spec, at most maxChannels channels; true when the meters must be prepared
        for it (the first time, or when it changed), after which the format is ready. */
    bool change (const juce::dsp::ProcessSpec& spec, int maxChannels) noexcept
    {
        const MatcherFormat next { std::clamp (static_cast<int> (spec.numChannels), 0, maxChannels),
                                   static_cast<int> (spec.maximumBlockSize), static_cast<float> (spec.sampleRate),
                                   true };
        const bool changed = !ready || next.numChannels != numChannels || next.maxBlockSize != maxBlockSize
                             || next.sampleRate != sampleRate;
        *this = next;
        return changed;
    }

    /** The format as the meters take it. */
    juce::dsp::ProcessSpec spec() const noexcept
    {
        return { sampleRate, static_cast<juce::uint32> (maxBlockSize), static_cast<juce::uint32> (numChannels) };
    }
};
} // namespace morvane
