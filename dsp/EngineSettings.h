#pragma once

namespace morvane
{
/** The fixed settings of one dynamics engine, applied by its bank's prepare.

    The first group differs between the processor's engines (engineSettings in dsp/EngineTable.h);
    the second is what the product gives all of them alike. Levels are in detector units (20 x ln|x|).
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
