#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace morvane
{
/** The layout the delay copies in this folder keep their input in: per channel `past` samples, oldest
    first, then room for a block, so that a block's reads at any delay up to `past` are one pointer
    each. Regrows `history` from (oldPast, oldRoom) to (newPast, newRoom) per channel: the newest
    past samples stay the newest, what lies further back was never kept and reads as silence, and a
    history not of the old layout's size starts silent. Allocates. */
inline void regrowHistory (std::vector<float>& history, int numChannels, int oldPast, int oldRoom, int newPast,
                           int newRoom)
{
    const auto oldStride = static_cast<size_t> (oldPast + oldRoom);
    const auto newStride = static_cast<size_t> (newPast + newRoom);
    const auto channels = static_cast<size_t> (std::max (0, numChannels));
    const auto kept = std::min (oldPast, newPast);
    std::vector<float> grown (channels * newStride, 0.0f);

    if (history.size() == channels * oldStride)
        for (size_t ch = 0; ch < channels; ++ch)
            std::copy_n (
                history.begin() + static_cast<std::ptrdiff_t> (ch * oldStride + static_cast<size_t> (oldPast - kept)),
                kept,
                grown.begin() + static_cast<std::ptrdiff_t> (ch * newStride + static_cast<size_t> (newPast - kept)));

    history.swap (grown);
}
} // namespace morvane
