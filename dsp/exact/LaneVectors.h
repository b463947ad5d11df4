#pragma once

#include "dsp/InstructionSet.h"

#include <cstring>

/** Vectors of the compilers' own extension for the lane-parallel copies in this folder: the same
    source gives SSE2 code in a baseline function and AVX2 code where it is inlined into a function
    marked MORVANE_AVX2_FUNCTION, with IEEE single-precision lanes either way. Vectors pass by
    reference only, so that no function takes or returns an AVX register by value. */
namespace morvane::lanes
{
typedef float Float4 __attribute__ ((vector_size (16)));
typedef float Float8 __attribute__ ((vector_size (32)));
typedef int Int4 __attribute__ ((vector_size (16)));
typedef int Int8 __attribute__ ((vector_size (32)));
// The same vectors at any float's address.
typedef float UnalignedFloat4 __attribute__ ((vector_size (16), aligned (4), may_alias));
typedef float UnalignedFloat8 __attribute__ ((vector_size (32), aligned (4), may_alias));

#define MORVANE_LANES_INLINE inline __attribute__ ((always_inline))

template <typename V>
struct Traits;

template <>
struct Traits<Float4>
{
    using Unaligned = UnalignedFloat4;
    using Mask = Int4;
    static constexpr int width = 4;
};

template <>
struct Traits<Float8>
{
    using Unaligned = UnalignedFloat8;
    using Mask = Int8;
    static constexpr int width = 8;
};

template <typename V>
MORVANE_LANES_INLINE void load (V& v, const float* p) noexcept
{
    v = *reinterpret_cast<const typename Traits<V>::Unaligned*> (p);
}

template <typename V>
MORVANE_LANES_INLINE void store (float* p, const V& v) noexcept
{
    *reinterpret_cast<typename Traits<V>::Unaligned*> (p) = v;
}

/** Each lane of `whereSet` (all bits set) or of `otherwise`. */
template <typename V, typename M>
MORVANE_LANES_INLINE void select (V& result, const M& mask, const V& whereSet, const V& otherwise) noexcept
{
    result = (V) ((mask & (M) whereSet) | (~mask & (M) otherwise));
}

template <typename V, typename T>
MORVANE_LANES_INLINE void splat (V& v, T value) noexcept
{
    for (int i = 0; i < (int) (sizeof (V) / sizeof (value)); ++i)
        v[i] = value;
}
} // namespace morvane::lanes
