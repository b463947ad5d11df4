#pragma once

#include "dsp/exact/IirCascade.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

namespace morvane
{
/** Gain factor, frequency and Q of one fixed equaliser filter. */
struct EqSetting
{
    /** Linear gain at the centre (peak) or on the shelf; 1 is flat. */
    float gain = 1.0f;
    /** Centre or corner frequency in Hz. */
    float frequency = 2000.0f;
    float q = 1.0f;
};

/** Number of fixed equaliser filters; 0 is the output stage's treble shelf, 1 … 8 colour the signal
    before the crossover bank. */
inline constexpr int eqFilterCount = 9;

/** Rates from 46000 Hz up use the high settings table. */
bool usesHighEqClass (double sampleRate);

/** The settings of the nine filters for the sample-rate class of the rate. */
std::array<EqSetting, eqFilterCount> eqSettingsFor (double sampleRate);

/** Filters 0 and 6 are high shelves; the others are peaks. */
bool isHighShelfFilter (int index);

/** Second-order coefficients b0, b1, b2, a0, a1, a2 of filter `index` with this setting at the rate,
    as JUCE's makeHighShelf / makePeakFilter give them. A filter whose frequency lies above half the
    rate is flat: its formula would be unstable there and it has nothing to shape.
*/
std::array<float, 6> eqCoefficientsFor (int index, double sampleRate, const EqSetting& setting);

/** The coefficients of filter `index` for the rate, as JUCE's IIR filters take them. */
juce::dsp::IIR::Coefficients<float> eqFilterFor (int index, double sampleRate);

/** The fixed equaliser before the crossover bank: filters 1 to 8 of the settings table in order,
    each channel with its own filter state; the settings follow the sample-rate class of the
    prepared rate. The filters are JUCE's IIR filters, run by IirCascade with the same bits.
*/
class Equaliser
{
public:
    Equaliser();

    /** Clears every filter and designs the eight filters for the given rate. */
    void prepare (const juce::dsp::ProcessSpec& spec);
    void reset() noexcept;

    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /** The settings of the prepared sample-rate class (all nine: filter 0 is the output stage's). */
    const std::array<EqSetting, eqFilterCount>& getSettings() const noexcept { return settings; }

private:
    IirCascade filters;
    std::array<EqSetting, eqFilterCount> settings;

    JUCE_DECLARE_NON_COPYABLE (Equaliser)
};
} // namespace morvane
