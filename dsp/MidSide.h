#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace morvane
{
/** Channels 0 and 1 become mid = (L + R) / 2 and side = (L − R) / 2; other channels are left alone. */
inline void encodeMidSide (juce::AudioBuffer<float>& buffer) noexcept
{
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto side = (left[i] - right[i]) * 0.5f;
        left[i] = (right[i] + left[i]) * 0.5f;
        right[i] = side;
    }
}

/** The inverse of encodeMidSide: L = mid + side, R = mid − side. */
inline void decodeMidSide (juce::AudioBuffer<float>& buffer) noexcept
{
    auto* mid = buffer.getWritePointer (0);
    auto* side = buffer.getWritePointer (1);

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto right = mid[i] - side[i];
        mid[i] = side[i] + mid[i];
        side[i] = right;
    }
}
} // namespace morvane
