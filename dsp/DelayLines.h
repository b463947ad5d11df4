#pragma once

#include <juce_dsp/juce_dsp.h>

/** Fractional delay line used for the side-chain taps, the path alignments and the engines. */
using ThiranDelayLine = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran>;

/** Delay line of the bypass copy; its delay is always whole, so it acts as a plain delay. */
using LinearDelayLine = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;
