#include "dsp/Equaliser.h"

#include "dsp/StageContext.h"

namespace morvane
{
namespace
{
using ArrayCoefficients = juce::dsp::IIR::ArrayCoefficients<float>;

/** Sample rates strictly below this use the low settings table. */
constexpr double highClassThresholdHz = 46000.0;

// Gain factors are 10^(dB / 20) rounded to single precision.
constexpr std::array<EqSetting, 9> lowClassSettings { {
    { 1.3243415f, 19400.0f, 0.37f }, // +2.44 dB
    { 0.9429746f, 1330.0f, 0.99f },  // -0.51 dB
    { 1.0411181f, 2601.0f, 1.56f },  // +0.35 dB
    { 0.9418896f, 3951.0f, 1.84f },  // -0.52 dB
    { 0.9772372f, 7386.0f, 2.04f },  // -0.20 dB
    { 0.9806183f, 375.0f, 1.19f },   // -0.17 dB
    { 0.9772372f, 817.0f, 0.75f },   // -0.20 dB
    { 0.9885531f, 350.0f, 0.4f },    // -0.10 dB
    { 1.023293f, 5200.0f, 0.27f },   // +0.20 dB
} };

constexpr std::array<EqSetting, 9> highClassSettings { {
    { 1.3243415f, 19400.0f, 0.37f }, // +2.44 dB
    { 0.9268298f, 1330.0f, 0.84f },  // -0.66 dB
    { 1.033951f, 2627.0f, 2.02f },   // +0.29 dB
    { 0.9418896f, 3951.0f, 1.84f },  // -0.52 dB
    { 0.9727472f, 7386.0f, 2.04f },  // -0.24 dB
    { 0.9806183f, 375.0f, 1.19f },   // -0.17 dB
    { 0.9088663f, 3440.0f, 0.32f },  // -0.83 dB
    { 1.0f, 686.0f, 0.4f },          // flat
    { 1.0556015f, 5200.0f, 0.23f },  // +0.47 dB
} };

/** Second-order pass-through: b0 = a0 = 1, every other coefficient 0. */
constexpr std::array<float, 6> flatCoefficients { 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f };
} // namespace

bool usesHighEqClass (double sampleRate) { return !(sampleRate < highClassThresholdHz); }

std::array<EqSetting, eqFilterCount> eqSettingsFor (double sampleRate)
{
    return usesHighEqClass (sampleRate) ? highClassSettings : lowClassSettings;
}

bool isHighShelfFilter (int index) { return index == 0 || index == 6; }

std::array<float, 6> eqCoefficientsFor (int index, double sampleRate, const EqSetting& setting)
{
    // Above the Nyquist frequency the bilinear formulas put the poles outside the unit circle (the
    // 19400 Hz shelf diverges at 22050 or 32000 Hz); such a filter has nothing to shape, so it stays flat.
    if (static_cast<double> (setting.frequency) > sampleRate * 0.5)
        return flatCoefficients;

    // Same values as Coefficients::makeHighShelf / makePeakFilter, without allocating a new object.
    return isHighShelfFilter (index)
               ? ArrayCoefficients::makeHighShelf (sampleRate, setting.frequency, setting.q, setting.gain)
               : ArrayCoefficients::makePeakFilter (sampleRate, setting.frequency, setting.q, setting.gain);
}

juce::dsp::IIR::Coefficients<float> eqFilterFor (int index, double sampleRate)
{
    // Coefficients::operator= normalises by a0 as JUCE's filters see them.
    juce::dsp::IIR::Coefficients<float> coefficients;
    coefficients = eqCoefficientsFor (index, sampleRate, eqSettingsFor (sampleRate)[static_cast<size_t> (index)]);
    return coefficients;
}

//==============================================================================
Equaliser::Equaliser() { filters.setNumFilters (eqFilterCount - 1); }

void Equaliser::prepare (const juce::dsp::ProcessSpec& spec)
{
    settings = eqSettingsFor (spec.sampleRate);
    filters.prepare (static_cast<int> (spec.numChannels));

    for (int i = 1; i < eqFilterCount; ++i)
        filters.setCoefficients (i - 1, eqFilterFor (i, spec.sampleRate));
}

void Equaliser::reset() noexcept { filters.reset(); }

void Equaliser::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto buffer = bufferOf (context.getOutputBlock());
    filters.process (buffer);
}
} // namespace morvane
