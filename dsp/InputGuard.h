#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace morvane
{
/** Largest input magnitude the chain is given: +60 dBFS. Beyond it the fast tanh of the saturation
    paths and the meters' squared sums could overflow single precision.
*/
inline constexpr float inputLimit = 1000.0f;

/** Replaces every sample that is not a number or infinite by 0 and limits the rest to
    ±inputLimit, on the first numChannels channels. Finite samples within the limit, that is all
    real audio, are left bit for bit as they are. Returns true if anything was changed.
*/
bool guardInput (juce::AudioBuffer<float>& buffer, int numChannels) noexcept;
} // namespace morvane
