#pragma once

#include "dsp/exact/IirCascade.h"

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

namespace morvane
{
/** Number of fixed equaliser filters; 0 is the final treble shelf, 1 … 8 run before the crossover bank. */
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

/** The fixed nine-filter equaliser: filters 1 to 8 colour the signal before the crossover bank, and
    filter 0, a 19400 Hz high shelf, runs on the output below 60000 Hz. Each channel has its own
    filter state; the settings follow the sample-rate class of the prepared rate. The filters are
    JUCE's IIR filters, run by IirCascade with the same bits.
*/
class Equaliser
{
public:
    Equaliser();

    /** Clears every filter and designs the nine filters for the given rate. */
    void prepare (const juce::dsp::ProcessSpec& spec) noexcept;
    void reset() noexcept;

    /** Filters 1 to 8 in order, in place. */
    void processBeforeCrossover (juce::AudioBuffer<float>& buffer) noexcept;

    /** The treble shelf (filter 0) in place, when the prepared rate is below 60000 Hz. */
    void processTrebleShelf (juce::AudioBuffer<float>& buffer) noexcept;

    /** The settings of the prepared sample-rate class. */
    const std::array<EqSetting, eqFilterCount>& getSettings() const noexcept { return settings; }

    /** The vector width of the filters (the detected one unless set); for tests. */
    void setInstructionSet (InstructionSet set) noexcept;

private:
    /** Filters 1 to 8, and filter 0. */
    IirCascade beforeCrossover, trebleShelf;
    std::array<EqSetting, eqFilterCount> settings;
    double sampleRate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE (Equaliser)
};
} // namespace morvane
