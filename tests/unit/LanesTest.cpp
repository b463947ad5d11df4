/*
 * Checks the low-level building blocks of the signal code: broadcasting one float into all lanes
 * of a vector, and buffers that start on a cache line. The broadcast test is parameterised over
 * instruction sets and compares bit patterns, while the buffer tests look at addresses, cleared
 * contents and the separation of channels.
 */
#include "dsp/Lanes.h"
#include "dsp/CacheAligned.h"
#include "tests/support/InstructionSets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// Comparing bits tells -0.0f from 0.0f and lets a NaN equal itself; a float comparison would do
// neither.
std::uint32_t bitsOf (float x)
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits;
}

/** broadcast of each value in the widest lanes (out: width floats per value), once with the value
    known only at run time and once as a constant. */
struct Broadcasts
{
    // Writes one vector per value, tightly packed by the width in use, then one more for the
    // constant. The width is returned because the caller needs it to find each value's lanes.
    template <typename L>
    static MORVANE_LANES_INLINE int run (const float* values, int count, float* out) noexcept
    {
        for (int i = 0; i < count; ++i)
            L::store (out + i * L::width, L::broadcast (values[i]));
        L::store (out + count * L::width, L::broadcast (-0.0f));
        return L::width;
    }
};

class LanesOnEachPath : public morvane::testing::OnEachInstructionSet
{
};
} // namespace

TEST_P (LanesOnEachPath, BroadcastGivesEveryLaneTheSameBits)
{
    const std::vector<float> values { -0.0f,
                                      0.0f,
                                      1.5f,
                                      -std::numeric_limits<float>::denorm_min(),
                                      std::numeric_limits<float>::infinity(),
                                      std::numeric_limits<float>::quiet_NaN() };
    // Room for eight lanes per value plus the constant's vector. The fill of 1.0f is none of the
    // expected values, so a lane left unwritten is noticed.
    std::vector<float> out ((values.size() + 1) * 8, 1.0f);
    const auto width =
        morvane::lanes::runWidest<Broadcasts> (values.data(), static_cast<int> (values.size()), out.data());

    // The bound is inclusive: the index one past the values is the constant -0.0f. With 8 lanes,
    // value 2 occupies out[16] to out[23].
    for (size_t i = 0; i <= values.size(); ++i)
    {
        const auto expected = bitsOf (i < values.size() ? values[i] : -0.0f);
        for (int lane = 0; lane < width; ++lane)
            EXPECT_EQ (bitsOf (out[i * static_cast<size_t> (width) + static_cast<size_t> (lane)]), expected)
                << "value " << i << ", lane " << lane;
    }
}

INSTANTIATE_TEST_SUITE_P (Paths, LanesOnEachPath, morvane::testing::everyInstructionSet(),
                          morvane::testing::instructionSetName);

// The lengths lie just below, at and just above 16 floats, which are 64 bytes, so a channel's
// padding is tried with and without a remainder.
TEST (AlignedChannels, EveryChannelStartsOnACacheLineAndStartsCleared)
{
    for (const int numSamples : { 1, 15, 16, 17, 1000 })
    {
        morvane::AlignedChannels channels (3, numSamples);
        ASSERT_EQ (channels.getNumChannels(), 3);
        ASSERT_EQ (channels.getNumSamples(), numSamples);

        for (int ch = 0; ch < 3; ++ch)
        {
            EXPECT_EQ (reinterpret_cast<std::uintptr_t> (channels.getReadPointer (ch)) % morvane::cacheLineBytes, 0u)
                << numSamples << " samples, channel " << ch;
            for (int i = 0; i < numSamples; ++i)
                ASSERT_EQ (channels.getReadPointer (ch)[i], 0.0f);
        }

        // Channels do not overlap: each keeps what is written to it.
        for (int ch = 0; ch < 3; ++ch)
            for (int i = 0; i < numSamples; ++i)
                channels.getWritePointer (ch)[i] = static_cast<float> (ch + 1);
        // The last sample is the one a following channel would overwrite first if the channels
        // were packed too tightly. All channels are written before any is read back, so such
        // damage would still be visible.
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ (channels.getReadPointer (ch, numSamples - 1)[0], static_cast<float> (ch + 1));

        channels.clear();
        EXPECT_EQ (channels.getReadPointer (2)[numSamples - 1], 0.0f);
    }
}

// Sizes that do not fill whole cache lines must not affect where the storage begins.
TEST (CacheAlignedVector, StartsOnACacheLine)
{
    for (const size_t size : { 1u, 3u, 64u, 1000u })
    {
        morvane::CacheAlignedVector<float> values (size, 0.0f);
        EXPECT_EQ (reinterpret_cast<std::uintptr_t> (values.data()) % morvane::cacheLineBytes, 0u) << size;
    }
}
