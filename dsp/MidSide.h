#pragma once

#include <juce_dsp/juce_dsp.h>

namespace morvane
{
/** Channels 0 and 1 become mid = (L + R) / 2 and side = (L − R) / 2; a one-channel block and any
    channels above 1 are left alone. */
inline void encodeMidSide (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto& block = context.getOutputBlock();
    if (block.getNumChannels() < 2)
        return;

    auto* left = block.getChannelPointer (0);
    auto* right = block.getChannelPointer (1);

    for (size_t i = 0; i < block.getNumSamples(); ++i)
    {
        const auto side = (left[i] - right[i]) * 0.5f;
        left[i] = (right[i] + left[i]) * 0.5f;
        right[i] = side;
    }
}

/** The inverse of encodeMidSide: L = mid + side, R = mid − side. */
inline void decodeMidSide (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto& block = context.getOutputBlock();
    if (block.getNumChannels() < 2)
        return;

    auto* mid = block.getChannelPointer (0);
    auto* side = block.getChannelPointer (1);

    for (size_t i = 0; i < block.getNumSamples(); ++i)
    {
        const auto right = mid[i] - side[i];
        mid[i] = side[i] + mid[i];
        side[i] = right;
    }
}
} // namespace morvane
