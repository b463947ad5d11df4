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

bool guardInput (juce::AudioBuffer<float>& buffer, int numChannels) noexcept
{
    bool changed = false;
    const auto channels = std::min (numChannels, buffer.getNumChannels());

    for (int ch = 0; ch < channels; ++ch)
    {
        if (allWithinLimit (buffer.getReadPointer (ch), buffer.getNumSamples()))
            continue;

        changed = true;
        auto* samples = buffer.getWritePointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto x = samples[i];
            samples[i] = std::isfinite (x) ? std::clamp (x, -inputLimit, inputLimit) : 0.0f;
        }
    }

    return changed;
}
} // namespace morvane
