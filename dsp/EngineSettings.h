#pragma once

#include <array>

/** The fixed settings of one DynamicsEngine, applied by its prepare.

    The first group differs between the processor's ten engines (morvane::engineSettings); the
    second is what the product gives all of them alike. Levels are in detector units (20 x ln|x|).
*/
struct EngineSettings
{
    /** Linear-phase (half-band FIR) rather than polyphase IIR oversampling stages. */
    bool linearPhaseOversampling = false;
    /** Below 80 kHz, two times rather than four times oversampling. */
    bool twoTimesOversampling = true;
    float ratio = 4.0f;
    /** The detector's high-pass runs only above 10 Hz, its low-pass only below 22040 Hz. */
    float detectorHighPassHz = 1.0f;
    float detectorLowPassHz = 22049.0f;
    /** Where the depth lies between depthFrom and depthTo, 0 to 1. */
    float depthPosition = 0.3f;
    /** The level the saturation drive maps each channel's running peak onto (kept within -40 to -12). */
    float targetLevel = -35.0f;
    float attackMs = 55.0f;
    /** How far below the slow floor (plus the depth) a sample must lie to be attenuated as low-level. */
    float lowLevelDistance = 45.5f;

    // What the product gives every engine.
    float kneeWidth = 4.0f;
    /** Part of the attack time by which the gain control lags the detector. */
    float controlDelayFraction = 0.05f;
    /** Dry/wet mix of the compressed copy, 0 to 1. */
    float mix = 0.33f;
    /** Attenuation of low-level passages, dB. */
    float lowLevelDepth = 1.5f;
    /** Parallel mix of the saturated copy, 0 to 1. */
    float saturationMix = 0.24f;
    float depthFrom = 0.0f;
    float depthTo = 25.0f;
    bool saturationEnabled = true;
    bool controlDelayEnabled = true;
    bool oversamplingEnabled = true;
    bool lowLevelEnabled = true;
};

namespace morvane
{
/** The processor's engines: 0 to 7 the bands from the lowest up, 8 the side chain, 9 the output stage. */
inline constexpr std::array<EngineSettings, 10> engineSettings { {
    // linear phase, 2x, ratio, detector HP, LP, depth position, target level, attack ms, low-level distance
    { false, true, 4.2f, 1.0f, 22049.0f, 0.25f, -16.2f, 60.0f, 47.5f },
    { false, true, 4.5f, 1.0f, 22049.0f, 0.35f, -17.6f, 55.0f, 51.5f },
    { false, true, 4.5f, 1.0f, 22049.0f, 0.5f, -37.2f, 45.0f, 55.5f },
    { false, true, 4.3f, 1.0f, 22049.0f, 0.6f, -35.8f, 33.0f, 59.5f },
    { false, true, 4.2f, 1.0f, 22049.0f, 0.65f, -16.2f, 25.0f, 63.5f },
    { false, true, 3.8f, 1.0f, 22049.0f, 0.65f, -31.6f, 19.0f, 67.5f },
    { false, true, 2.8f, 1.0f, 22049.0f, 0.68f, -28.8f, 14.0f, 71.5f },
    { true, true, 1.5f, 1.0f, 22049.0f, 0.48f, -21.8f, 9.0f, 75.5f },
    { true, true, 3.5f, 1.0f, 22049.0f, 1.0f, -37.2f, 55.0f, 45.5f },
    { true, false, 2.8f, 170.0f, 5500.0f, 0.8f, -27.68f, 55.0f, 45.5f },
} };

/** Builds an oversampler's stages as the engines do: `numStages` half-band stages of `type`, the
    first with half the transition width and both with their stop-band attenuation; none gives a
    1x dummy stage. Works on juce::dsp::Oversampling and on its copy morvane::Oversampler. */
template <typename OversamplerType, typename FilterType>
void addOversamplingStages (OversamplerType& oversampler, FilterType type, int numStages)
{
    oversampler.clearOversamplingStages();

    for (int i = 0; i < numStages; ++i)
    {
        const float width = (i == 0) ? 0.5f : 1.0f;
        oversampler.addOversamplingStage (type, 0.1f * width, -90.0f + 10.0f * static_cast<float> (i), 0.12f * width,
                                          -75.0f + 10.0f * static_cast<float> (i));
    }

    // The oversampler needs at least one stage; a dummy one passes the signal through at 1x.
    if (numStages == 0)
        oversampler.addDummyOversamplingStage();
}
} // namespace morvane
