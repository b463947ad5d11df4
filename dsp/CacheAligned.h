#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

namespace morvane
{
/** A cache line in bytes, and where the DSP's vector data starts: aligned so, no vector of up to
    eight floats at a multiple of its size straddles two lines, whatever else the heap holds. */
inline constexpr std::size_t cacheLineBytes = 64;

/** std::allocator with every block on a cache line. */
template <typename T>
struct CacheLineAllocator
{
    using value_type = T;

    CacheLineAllocator() noexcept = default;

    template <typename U>
    CacheLineAllocator (const CacheLineAllocator<U>&) noexcept
    {
    }

    T* allocate (std::size_t n)
    {
        return static_cast<T*> (::operator new (n * sizeof (T), std::align_val_t { cacheLineBytes }));
    }

    void deallocate (T* p, std::size_t) noexcept { ::operator delete (p, std::align_val_t { cacheLineBytes }); }

    template <typename U>
    bool operator== (const CacheLineAllocator<U>&) const noexcept
    {
        return true;
    }

    template <typename U>
    bool operator!= (const CacheLineAllocator<U>&) const noexcept
    {
        return false;
    }
};

/** A std::vector whose elements start on a cache line. */
template <typename T>
using CacheAlignedVector = std::vector<T, CacheLineAllocator<T>>;

/** Channels of samples as an AudioBuffer holds them, but each channel starting on a cache line, so
    that the vector loops over them run the same way whatever else the heap holds. */
class AlignedChannels
{
public:
    AlignedChannels() = default;

    AlignedChannels (int numChannels, int numSamples) { setSize (numChannels, numSamples); }

    /** Allocates numChannels x numSamples cleared samples. */
    void setSize (int numChannels, int numSamples)
    {
        channels = std::max (0, numChannels);
        samples = std::max (0, numSamples);
        constexpr int perLine = static_cast<int> (cacheLineBytes / sizeof (float));
        stride = (samples + perLine - 1) / perLine * perLine;
        data.assign (static_cast<std::size_t> (channels) * static_cast<std::size_t> (stride), 0.0f);
    }

    int getNumChannels() const noexcept { return channels; }
    int getNumSamples() const noexcept { return samples; }

    float* getWritePointer (int channel, int sample = 0) noexcept { return data.data() + offset (channel, sample); }

    const float* getReadPointer (int channel, int sample = 0) const noexcept
    {
        return data.data() + offset (channel, sample);
    }

    void clear() noexcept { std::fill (data.begin(), data.end(), 0.0f); }

private:
    std::size_t offset (int channel, int sample) const noexcept
    {
        return static_cast<std::size_t> (channel) * static_cast<std::size_t> (stride)
               + static_cast<std::size_t> (sample);
    }

    CacheAlignedVector<float> data;
    int channels = 0, samples = 0, stride = 0;
};
} // namespace morvane
