#pragma once

#include "dsp/exact/ExactExp.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace morvane
{
namespace exactMathDetail
{
/** The value whose bits are those of from (std::bit_cast, before C++20). */
template <typename To, typename From>
inline To bitCast (From from) noexcept
{
    static_assert (sizeof (To) == sizeof (From), "bitCast keeps the size");
    To to;
    std::memcpy (&to, &from, sizeof (to));
    return to;
}

/** Exponent and top mantissa bits of |x|: the library picks its path by comparing these. */
inline std::uint32_t absTop12 (float x) noexcept { return (bitCast<std::uint32_t> (x) >> 20) & 0x7ffu; }

//==============================================================================
/** Polynomials of sinf and cosf on [-pi/4, pi/4], in the library's order: c0, c1, c2, c3, c4 for
    the cosine, s1, s2, s3 for the sine. The second set negates the cosine, for quadrants 2 and 3. */
struct SinCosPolynomials
{
    double c0, c1, s1, c2, s2, c3, s3, c4;
};

inline constexpr SinCosPolynomials sinCosPolynomials[2] = {
    { 0x1p+0, -0x1.ffffffd0c621cp-2, -0x1.555545995a603p-3, 0x1.55553e1068f19p-5, 0x1.1107605230bc4p-7,
      -0x1.6c087e89a359dp-10, -0x1.994eb3774cf24p-13, 0x1.99343027bf8c3p-16 },
    { -0x1p+0, 0x1.ffffffd0c621cp-2, -0x1.555545995a603p-3, -0x1.55553e1068f19p-5, 0x1.1107605230bc4p-7,
      0x1.6c087e89a359dp-10, -0x1.994eb3774cf24p-13, -0x1.99343027bf8c3p-16 },
};

/** Sign of the sine in quadrants 0 to 3. */
inline constexpr double quadrantSign[4] = { 1.0, -1.0, -1.0, 1.0 };

inline constexpr double halfPiInverseScaled = 0x1.45f306dc9c883p+23; // 2 / pi * 2^24
// pi / 2 = halfPiHigh + halfPiLow; halfPiHigh has 45 significant bits, so n * halfPiHigh is exact for |n| < 256.
inline constexpr double halfPiHigh = 0x1.921fb54442dp+0;
inline constexpr double halfPiLow = 0x1.8p-48;

/** 4 / pi to 192 bits, each entry 8 bits further on. */
inline constexpr std::uint32_t fourOverPi[24] = {
    0xa2,       0xa2f9,     0xa2f983,   0xa2f9836e, 0xf9836e4e, 0x836e4e44, 0x6e4e4415, 0x4e441529,
    0x441529fc, 0x1529fc27, 0x29fc2757, 0xfc2757d1, 0x2757d1f5, 0x57d1f534, 0xd1f534dd, 0xf534ddc0,
    0x34ddc0db, 0xddc0db62, 0xc0db6295, 0xdb629599, 0x6295993c, 0x95993c43, 0x993c4390, 0x3c439041,
};
inline constexpr double twoPiOver2To64 = 0x1.921fb54442d18p-62;

/** x less its nearest multiple n of pi / 2, for |x| < 120, in one rounding as glibc's FMA build
    computes it: both products are exact, and so is x - n * halfPiHigh (both are multiples of
    2^-44 and they differ by less than 1), which leaves one rounded subtraction. */
inline double reduceFast (double x, int& n) noexcept
{
    const double r = x * halfPiInverseScaled;
    n = (static_cast<std::int32_t> (r) + 0x800000) >> 24;
    const auto nd = static_cast<double> (n);
    return (x - nd * halfPiHigh) - nd * halfPiLow;
}

/** The same for |x| >= 120 from the float's bits (sign ignored), in 2.62-bit fixed point. */
inline double reduceLarge (std::uint32_t xi, int& n) noexcept
{
    const std::uint32_t* entries = &fourOverPi[(xi >> 26) & 15];
    const int shift = (xi >> 23) & 7;

    xi = (xi & 0xffffff) | 0x800000;
    xi <<= shift;

    std::uint64_t res0 = xi * entries[0];
    const std::uint64_t res1 = static_cast<std::uint64_t> (xi) * entries[4];
    const std::uint64_t res2 = static_cast<std::uint64_t> (xi) * entries[8];
    res0 = (res2 >> 32) | (res0 << 32);
    res0 += res1;

    const std::uint64_t quadrant = (res0 + (1ULL << 61)) >> 62;
    res0 -= quadrant << 62;
    n = static_cast<int> (quadrant);
    return static_cast<double> (static_cast<std::int64_t> (res0)) * twoPiOver2To64;
}

/** The sine polynomial of x (x2 = x * x) for even n, the cosine polynomial for odd n. */
inline float sinCosPolynomial (double x, double x2, const SinCosPolynomials& p, int n) noexcept
{
    if ((n & 1) == 0)
    {
        const double x3 = x * x2;
        const double s1 = p.s2 + x2 * p.s3;
        const double x7 = x3 * x2;
        const double s = x + x3 * p.s1;
        return static_cast<float> (s + x7 * s1);
    }

    const double x4 = x2 * x2;
    const double c2 = p.c3 + x2 * p.c4;
    const double c1 = p.c0 + x2 * p.c1;
    const double x6 = x4 * x2;
    const double c = c1 + x4 * p.c2;
    return static_cast<float> (c + x6 * c2);
}

/** sinf (cosine: false) or cosf (true) of y with |y| >= pi/4, reduced to a quadrant first. */
inline float reducedSinOrCos (float y, bool cosine) noexcept
{
    const std::uint32_t top = absTop12 (y);
    int n;
    int signQuadrant;
    double x;

    if (top < 0x42f) // |y| < 120
    {
        x = reduceFast (static_cast<double> (y), n);
        signQuadrant = n;
    }
    else if (top < 0x7f8)
    {
        x = reduceLarge (bitCast<std::uint32_t> (y), n);
        signQuadrant = n + static_cast<int> (bitCast<std::uint32_t> (y) >> 31);
    }
    else // infinite or NaN: the library's NaN, x86's default one for infinities
    {
        return (y - y) / (y - y);
    }

    const double sign = quadrantSign[signQuadrant & 3];
    const SinCosPolynomials& p = sinCosPolynomials[(signQuadrant & 2) != 0 ? 1 : 0];
    return sinCosPolynomial (x * sign, x * x, p, cosine ? n ^ 1 : n);
}

//==============================================================================
inline constexpr double exp2Shift = 0x1.8p+47; // adding it rounds to a multiple of 1/32
inline constexpr double exp2C0 = 0x1.c6af84b912394p-5;
inline constexpr double exp2C1 = 0x1.ebfce50fac4f3p-3;
inline constexpr double exp2C2 = 0x1.62e42ff0c52d6p-1;

//==============================================================================
/** 1/c and log c for 16 intervals of [0x1.66p-1, 0x1.66p0]. */
struct LogInterval
{
    double inverse, log;
};

inline constexpr LogInterval logIntervals[16] = {
    { 0x1.661ec79f8f3bep+0, -0x1.57bf7808caadep-2 }, { 0x1.571ed4aaf883dp+0, -0x1.2bef0a7c06ddbp-2 },
    { 0x1.49539f0f010bp+0, -0x1.01eae7f513a67p-2 },  { 0x1.3c995b0b80385p+0, -0x1.b31d8a68224e9p-3 },
    { 0x1.30d190c8864a5p+0, -0x1.6574f0ac07758p-3 }, { 0x1.25e227b0b8eap+0, -0x1.1aa2bc79c81p-3 },
    { 0x1.1bb4a4a1a343fp+0, -0x1.a4e76ce8c0e5ep-4 }, { 0x1.12358f08ae5bap+0, -0x1.1973c5a611cccp-4 },
    { 0x1.0953f419900a7p+0, -0x1.252f438e10c1ep-5 }, { 0x1p+0, 0x0p+0 },
    { 0x1.e608cfd9a47acp-1, 0x1.aa5aa5df25984p-5 },  { 0x1.ca4b31f026aap-1, 0x1.c5e53aa362eb4p-4 },
    { 0x1.b2036576afce6p-1, 0x1.526e57720db08p-3 },  { 0x1.9c2d163a1aa2dp-1, 0x1.bc2860d22477p-3 },
    { 0x1.886e6037841edp-1, 0x1.1058bc8a07ee1p-2 },  { 0x1.767dcf5534862p-1, 0x1.4043057b6ee09p-2 },
};
inline constexpr double ln2 = 0x1.62e42fefa39efp-1;
inline constexpr double logA0 = -0x1.00ea348b88334p-2;
inline constexpr double logA1 = 0x1.5575b0be00b6ap-2;
inline constexpr double logA2 = -0x1.ffffef20a4123p-2;

/** glibc's logf for a positive normal x (log10f gives it x in [0.5, 2) only). */
inline float logOfNormal (float x) noexcept
{
    const auto ix = bitCast<std::uint32_t> (x);
    if (ix == 0x3f800000)
        return 0.0f;

    // x = 2^k z, with z in [0x1.66p-1, 0x1.66p0] and exact; c is near the centre of z's interval.
    const std::uint32_t tmp = ix - 0x3f330000;
    const auto& interval = logIntervals[(tmp >> 19) % 16];
    const int k = static_cast<std::int32_t> (tmp) >> 23;
    const auto z = static_cast<double> (bitCast<float> (ix - (tmp & 0xff800000u)));

    const double r = z * interval.inverse - 1.0;
    const double y0 = interval.log + static_cast<double> (k) * ln2;
    const double r2 = r * r;
    double y = logA1 * r + logA2;
    y = logA0 * r2 + y;
    y = y * r2 + (y0 + r);
    return static_cast<float> (y);
}

inline constexpr float log10Of2High = 0x1.3441p-2f;
inline constexpr float log10Of2Low = 0x1.a84fb6p-21f;
inline constexpr float inverseLn10 = 0x1.bcb7b2p-2f;
} // namespace exactMathDetail

//==============================================================================
/** Single-precision sin x, the way glibc 2.36's sinf computes it on x86-64 (its FMA build): x
    reduced to [-pi/4, pi/4] by the nearest multiple of pi/2 (by 4/pi to 192 bits past 120), then
    an odd or even polynomial in double. It returns std::sin's bits for every float on this
    machine, NaNs included; it sets neither errno nor the floating-point exceptions. (glibc's
    build for CPUs without FMA rounds 34 floats between 16 and 120 in magnitude the other way.)

    The arithmetic must stay unfused: build it without floating-point contraction into FMA. */
inline float exactSin (float x) noexcept
{
    using namespace exactMathDetail;

    if (absTop12 (x) >= 0x3f4) // |x| >= pi/4
        return reducedSinOrCos (x, false);

    if (absTop12 (x) < 0x398) // |x| < 2^-12: sin x rounds to x
        return x;

    const auto xd = static_cast<double> (x);
    return sinCosPolynomial (xd, xd * xd, sinCosPolynomials[0], 0);
}

/** Single-precision cos x, the way glibc 2.36's cosf computes it (see exactSin). */
inline float exactCos (float x) noexcept
{
    using namespace exactMathDetail;

    if (absTop12 (x) >= 0x3f4)
        return reducedSinOrCos (x, true);

    if (absTop12 (x) < 0x398)
        return 1.0f;

    const auto xd = static_cast<double> (x);
    return sinCosPolynomial (xd, xd * xd, sinCosPolynomials[0], 1);
}

/** Single-precision 2^x, the way glibc 2.36's exp2f computes it: x split into k/32 + r, the
    table of 32 powers of two that exactExp uses and a cubic in r, in double. The same bits as
    std::exp2 for every float, without errno or exceptions. Keep it unfused, as exactSin. */
inline float exactExp2 (float x) noexcept
{
    using namespace exactMathDetail;

    const auto bits = bitCast<std::uint32_t> (x);
    if (absTop12 (x) >= 0x430) // |x| >= 128, infinite or NaN
    {
        if (bits == 0xff800000u)
            return 0.0f;
        if (absTop12 (x) >= 0x7f8)
            return x + x;
        if (x > 0.0f)
            return std::numeric_limits<float>::infinity();
        if (x <= -150.0f)
            return 0.0f;
        if (x < -149.0f) // the library's underflow value: 0x1.4p-75f squared
            return std::numeric_limits<float>::denorm_min();
    }

    const auto xd = static_cast<double> (x);
    double kd = xd + exp2Shift;
    const auto ki = bitCast<std::uint64_t> (kd);
    kd -= exp2Shift;
    const double r = xd - kd;

    const double s = bitCast<double> (exactExpDetail::table[ki % 32] + (ki << 47));
    const double z = exp2C0 * r + exp2C1;
    const double r2 = r * r;
    double y = exp2C2 * r + 1.0;
    y = z * r2 + y;
    return static_cast<float> (y * s);
}

/** Single-precision log10 x, the way glibc 2.36's log10f computes it: in float, k log10 2 in two
    parts plus logf of the mantissa over ln 10, that logf being the library's table of 16 and a
    cubic in double. The same bits as std::log10 for every float (-inf for zeros, the default
    quiet NaN for negative numbers), without errno or exceptions. Keep it unfused, as exactSin. */
inline float exactLog10 (float x) noexcept
{
    using namespace exactMathDetail;

    if (std::isnan (x))
        return x + x;
    if (x == 0.0f)
        return -std::numeric_limits<float>::infinity();
    if (x < 0.0f)
        return std::numeric_limits<float>::quiet_NaN();

    auto hx = bitCast<std::int32_t> (x);
    int k = 0;

    if (hx < 0x00800000) // subnormal: scale into the normal range
    {
        k -= 25;
        x *= 0x1p25f;
        hx = bitCast<std::int32_t> (x);
    }

    if (hx >= 0x7f800000)
        return x + x;

    // x = 2^(k + i) m with m in [1, 2), or in [0.5, 1) when k is negative (i = 1).
    k += (hx >> 23) - 127;
    const int i = k < 0 ? 1 : 0;
    hx = (hx & 0x007fffff) | ((0x7f - i) << 23);
    const auto y = static_cast<float> (k + i);
    const float z = y * log10Of2Low + inverseLn10 * logOfNormal (bitCast<float> (hx));
    return z + y * log10Of2High;
}
} // namespace morvane
