#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>

/** Gain factor, frequency and Q of one fixed equaliser filter. */
struct EqSetting
{
    /** Linear gain at the centre (peak) or on the shelf; 1 is flat. */
    float gain = 1.0f;
    /** Centre or corner frequency in Hz. */
    float frequency = 2000.0f;
    float q = 1.0f;
};

/** One equaliser filter: a mono IIR per channel, all sharing one coefficient object. */
using EqFilter = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

namespace morvane
{
/** Number of fixed equaliser filters; 0 is the final treble shelf, 1 … 8 run before the crossover bank. */
inline constexpr int eqFilterCount = 9;

/** Rates from 46000 Hz up use the high settings table. */
bool usesHighEqClass (double sampleRate);

/** The settings of the nine filters for the sample-rate class of the rate. */
std::array<EqSetting, 9> eqSettingsFor (double sampleRate);

/** Filters 0 and 6 are high shelves; the others are peaks. */
bool isHighShelfFilter (int index);

/** Gives every filter unity coefficients of its type at 44100 Hz, as at construction. */
void makePlaceholderEqFilters (std::array<EqFilter, 9>& eqFilters);

/** Computes each filter's coefficients for the rate and copies them into its existing shared coefficient
    object, so the prepared per-channel filters keep their state and pick them up with the next block.
    A filter whose frequency lies above half the rate is made flat (its formula would be unstable there).
*/
void designEqFilters (std::array<EqFilter, 9>& eqFilters, const std::array<EqSetting, 9>& eqSettings,
                      double sampleRate);
} // namespace morvane
