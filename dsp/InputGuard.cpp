/*
 * Makes a block finite and bounded in place. Each channel is tested first and rewritten only if a
 * sample fails, so ordinary audio costs one reading pass and no writes.
 */
#include "dsp/InputGuard.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
namespace
{
bool allWithinLimit (const float* samples, int numSamples) noexcept
{
    // One branch-free pass over the block that vectorises; NaN fails the comparison and so counts
    // as outside.
    int outside = 0;
    for (int i = 0; i < numSamples; ++i)
        outside |= !(std::abs (samples[i]) <= inputLimit);
    return outside == 0;
}
} // namespace

bool guardInput (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    bool changed = false;
    auto& block = context.getOutputBlock();
    const auto numSamples = static_cast<int> (block.getNumSamples());

    for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
    {
        auto* samples = block.getChannelPointer (ch);
        if (allWithinLimit (samples, numSamples))
            continue;

        changed = true;
        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = samples[i];
            // The finite test must come first: std::clamp hands NaN back, and would turn infinity
            // into a full-limit sample. So 1500 becomes 1000, but -infinity becomes 0.
            samples[i] = std::isfinite (x) ? std::clamp (x, -inputLimit, inputLimit) : 0.0f;
        }
    }

    return changed;
}
} // namespace morvane
