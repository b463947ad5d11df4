#pragma once

#include <juce_dsp/juce_dsp.h>

namespace morvane
{
/** Largest input magnitude the chain is given: +60 dBFS. Beyond it the fast tanh of the saturation
    paths and the meters' squared sums could overflow single precision.
*/
inline constexpr float inputLimit = 1000.0f;

/** The chain's first stage: replaces every sample of the block that is not a number or infinite by
    0 and limits the rest to ±inputLimit. Finite samples within the limit, that is all real audio,
    are left bit for bit as they are. Returns true if anything was changed.
*/
bool guardInput (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;
} // namespace morvane
