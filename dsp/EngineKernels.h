#pragma once

#include "dsp/CacheAligned.h"
#include "dsp/EngineTable.h"
#include "dsp/GainLaw.h"
#include "dsp/Lanes.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <vector>

/** The per-sample maths of the dynamics engines, written once for any number of lanes side by side.

    A lane is one channel of one engine. Its samples lie in rows: sample i of lane j of a block is
    rows[i * lanes + j]. Every lane runs the engine's operations in the engine's order, so its values
    do not depend on how many lanes run beside it or on the instruction set: one engine alone runs
    its 1 or 2 channels as plain floats or the low half of a register, a bank of engines runs its
    lanes padded to whole AVX2 registers, 4 (SSE2) or 8 (AVX2) at a time.

    Every branch of the scalar maths is a select here that picks the value the branch computes, and
    every value is formed by the scalar maths' operations in its order. The kernels are templates on
    their lane set (see dsp/Lanes.h), so a test can run each on plain floats; the functions at the end
    run them on the active instruction set.
*/
namespace morvane::engineKernels
{
/** Lanes of a bank of engines: one engine's channels as they are, more padded to whole AVX2
    registers (the padding lanes compute what nobody reads). */
constexpr int paddedLanes (int lanes) noexcept { return lanes <= 2 ? lanes : (lanes + 7) / 8 * 8; }

/** The most lanes a bank runs: the band engines in stereo. */
inline constexpr int maxLanes = paddedLanes (2 * numBands);

/** The lowest level the peak follower and the saturation envelope and peak take. */
inline constexpr float lowestPeak = -200.0f;
inline constexpr float lowestSaturationEnvelope = -200.0f;
inline constexpr float lowestSaturationPeak = -60.0f;

/** Flags are stored as 1 (set) or 0. */
inline constexpr float on = 1.0f, off = 0.0f;

/** What each lane's gain computer works with: its engine's coefficients, its channel's floor
    limits, and its running state. */
struct alignas (cacheLineBytes) GainComputerLanes
{
    float peakDecayStep[maxLanes], depth[maxLanes], fastDecayThreshold[maxLanes], floorLimit[maxLanes];
    float decayStep[maxLanes], fastDecayStep[maxLanes], floorSmoothing[maxLanes];
    float lowLevelEnabled[maxLanes], lowLevelDistance[maxLanes], lowLevelDepth[maxLanes], lowLevelDecay[maxLanes];
    float attack[maxLanes], release[maxLanes];
    float slope[maxLanes], halfKnee[maxLanes], doubleKneeWidth[maxLanes], stageOffset2[maxLanes],
        stageOffset3[maxLanes];
    float ceiling[maxLanes], excessBleed[maxLanes], steepSlope[maxLanes];

    float peak[maxLanes], floorFast[maxLanes], floorSlow[maxLanes], lowLevel[maxLanes], smoothed[maxLanes],
        reduction[maxLanes];
};

/** What each lane's saturation envelope works with, and its running state. */
struct alignas (cacheLineBytes) SaturationLanes
{
    float attack[maxLanes], keep[maxLanes], peakRelease[maxLanes], peakMaySink[maxLanes], smoothing[maxLanes],
        targetLevel[maxLanes];

    float envelope[maxLanes], peak[maxLanes], level[maxLanes];
};

/** The detector's two filters of each lane (JUCE's state-variable filter): [0] the low-pass, then [1]
    the high-pass; a filter that does not run leaves its lanes as they are. */
struct alignas (cacheLineBytes) DetectorFilterLanes
{
    float g[2][maxLanes], r2[2][maxLanes], h[2][maxLanes], runs[2][maxLanes];

    float s1[2][maxLanes], s2[2][maxLanes];
};

/** Each lane's weights in the parallel mix of the saturated copy. */
struct alignas (cacheLineBytes) MixLanes
{
    float keep[maxLanes], mix[maxLanes];
};

//==============================================================================
/** The three chained soft-knee stages of one engine: the slope S = 1 - 1 / ratio, the knee T = W / 2
    and 2W, and the offsets of the second and third stage; in plain floats or in lanes. */
template <typename V>
struct Knee
{
    V slope, halfKnee, doubleKneeWidth, stageOffset2, stageOffset3;
};

/** The knee of an engine of this ratio, knee width (at least 0.01) and depth position. */
inline Knee<float> kneeFor (float ratio, float kneeWidth, float depthPosition) noexcept
{
    const float width = std::max (kneeWidth, 0.01f);
    return { 1.0f - 1.0f / ratio, 0.5f * width, 2.0f * width, 7.2f * depthPosition, 12.6f * depthPosition };
}

/** A knee in every lane of the lane set L, as the stages use it. */
template <typename L>
struct KneeLanes
{
    using V = typename L::Value;
    V slope, halfKnee, minusHalfKnee, doubleKneeWidth, stageOffset2, stageOffset3;

    static MORVANE_LANES_INLINE KneeLanes from (const Knee<V>& k) noexcept
    {
        return { k.slope,           k.halfKnee,     L::broadcast (0.0f) - k.halfKnee,
                 k.doubleKneeWidth, k.stageOffset2, k.stageOffset3 };
    }

    static MORVANE_LANES_INLINE KneeLanes load (const GainComputerLanes& g, int j) noexcept
    {
        return from (Knee<V> { L::load (g.slope + j), L::load (g.halfKnee + j), L::load (g.doubleKneeWidth + j),
                               L::load (g.stageOffset2 + j), L::load (g.stageOffset3 + j) });
    }
};

/** One soft-knee stage: 0 below -T, a quadratic knee of width W = 2T, then slope x u. */
template <typename L>
MORVANE_LANES_INLINE typename L::Value knee (typename L::Value u, const KneeLanes<L>& k) noexcept
{
    const auto v = u + k.halfKnee;
    return L::select (u < k.minusHalfKnee, L::broadcast (0.0f),
                      L::select (u <= k.halfKnee, k.slope * (v * v) / k.doubleKneeWidth, k.slope * u));
}

/** The reduction in dB of the three stages for a distance d above the floor. Each later stage starts
    from d, lowered by 0.3 of the reduction already granted and by its own offset; above the knee the
    third stage gives slope x d rather than slope x u3, so it jumps there. */
template <typename L>
MORVANE_LANES_INLINE typename L::Value reduction (typename L::Value d, const KneeLanes<L>& k) noexcept
{
    const auto bleedFactor = L::broadcast (0.3f);
    const auto t1 = knee<L> (d, k);
    const auto t2 = knee<L> ((d - bleedFactor * t1) - k.stageOffset2, k);
    const auto u3 = (d - bleedFactor * (t1 + t2)) - k.stageOffset3;
    const auto t3 = L::select (u3 > k.halfKnee, k.slope * d, knee<L> (u3, k));
    return (t1 + t2) + t3;
}

/** The level of a sample in detector units: 20 x ln (1 + u) through JUCE's fast approximation of
    ln (1 + u), u = max (|x|, 1e-21) - 1; -91.3333 for silence. */
template <typename L>
MORVANE_LANES_INLINE typename L::Value detectorLevel (typename L::Value sample) noexcept
{
    using V = typename L::Value;
    const V x = L::maximum (L::abs (sample), L::broadcast (1.0e-21f)) - L::broadcast (1.0f);
    const V numerator = x
                        * (L::broadcast (7560)
                           + x
                                 * (L::broadcast (15120)
                                    + x * (L::broadcast (9870) + x * (L::broadcast (2310) + x * L::broadcast (137)))));
    const V denominator =
        L::broadcast (7560)
        + x
              * (L::broadcast (18900)
                 + x
                       * (L::broadcast (16800)
                          + x * (L::broadcast (6300) + x * (L::broadcast (900) + L::broadcast (30) * x))));
    return L::broadcast (20.0f) * (numerator / denominator);
}

/** The soft clipper with a drive g: tanh (x g) / g through JUCE's tanh approximation, as one quotient
    (y x numerator) / (g x denominator) with y = x g. */
template <typename L>
MORVANE_LANES_INLINE typename L::Value softClip (typename L::Value sample, typename L::Value drive) noexcept
{
    using V = typename L::Value;
    const V y = sample * drive;
    const V y2 = y * y;
    const V numerator = L::broadcast (135135.0f) + y2 * (L::broadcast (17325.0f) + y2 * (L::broadcast (378.0f) + y2));
    const V denominator = L::broadcast (135135.0f)
                          + y2 * (L::broadcast (62370.0f) + y2 * (L::broadcast (3150.0f) + L::broadcast (28.0f) * y2));
    return (y * numerator) / (drive * denominator);
}

//==============================================================================
/** A stored flag (on or off) as a mask. */
template <typename L>
MORVANE_LANES_INLINE auto isOn (const float* flag) noexcept
{
    return L::broadcast (0.5f) < L::load (flag);
}

/** The detector's filters over the input rows, in place. */
struct FilterDetector
{
    template <typename L, int S>
    static MORVANE_LANES_INLINE void run (DetectorFilterLanes& f, float* rows, int n) noexcept
    {
        static_assert (S % L::width == 0);

        for (int j = 0; j < S; j += L::width)
        {
            typename L::Value g[2], r2[2], h[2], s1[2], s2[2];
            decltype (isOn<L> (f.runs[0])) runs[2];

            for (int k = 0; k < 2; ++k)
            {
                g[k] = L::load (f.g[k] + j);
                r2[k] = L::load (f.r2[k] + j);
                h[k] = L::load (f.h[k] + j);
                runs[k] = isOn<L> (f.runs[k] + j);
                s1[k] = L::load (f.s1[k] + j);
                s2[k] = L::load (f.s2[k] + j);
            }

            for (int i = 0; i < n; ++i)
            {
                auto x = L::load (rows + i * S + j);

                // The low-pass over the sample, then the high-pass over what the low-pass gave.
                for (int k = 0; k < 2; ++k)
                {
                    const auto highPass = (((x - s1[k] * r2[k]) - s1[k] * g[k]) - s2[k]) * h[k];
                    const auto bandPass = highPass * g[k] + s1[k];
                    s1[k] = L::select (runs[k], highPass * g[k] + bandPass, s1[k]);
                    const auto lowPass = bandPass * g[k] + s2[k];
                    s2[k] = L::select (runs[k], bandPass * g[k] + lowPass, s2[k]);
                    x = L::select (runs[k], k == 0 ? lowPass : highPass, x);
                }

                L::store (rows + i * S + j, x);
            }

            for (int k = 0; k < 2; ++k)
            {
                L::store (f.s1[k] + j, s1[k]);
                L::store (f.s2[k] + j, s2[k]);
            }
        }
    }
};

/** Peak follower and fast floor: levels in, the peaks and fast floors of every sample out. */
struct TrackFloors
{
    template <typename L, int S>
    static MORVANE_LANES_INLINE void run (GainComputerLanes& g, const float* levels, float* peaks, float* floors,
                                          int n) noexcept
    {
        static_assert (S % L::width == 0);
        const auto lowest = L::broadcast (lowestPeak);

        for (int j = 0; j < S; j += L::width)
        {
            const auto decay = L::load (g.peakDecayStep + j), depth = L::load (g.depth + j);
            const auto threshold = L::load (g.fastDecayThreshold + j), limit = L::load (g.floorLimit + j);
            const auto step = L::load (g.decayStep + j), fastStep = L::load (g.fastDecayStep + j);
            auto peak = L::load (g.peak + j), fast = L::load (g.floorFast + j);

            for (int i = 0; i < n; ++i)
            {
                const auto x = L::load (levels + i * S + j);
                peak = L::select (x < peak, peak - decay, x);
                peak = L::maximum (lowest, peak);

                // Pushed up to the peak less the depth, or else decaying, fast above the threshold,
                // and held at the limit on the way down only.
                const auto pushed = peak - depth;
                auto fallen = fast - L::select (fast > threshold, fastStep, step);
                fallen = L::maximum (limit, fallen);
                fast = L::select (pushed >= fast, pushed, fallen);

                L::store (peaks + i * S + j, peak);
                L::store (floors + i * S + j, fast);
            }

            L::store (g.peak + j, peak);
            L::store (g.floorFast + j, fast);
        }
    }
};

/** Slow floor, low-level attenuation, the three knee stages, smoothing and ceiling: each sample's
    fast floor becomes its gain as a natural-log exponent, -(smoothed reduction + low-level
    attenuation) x ln 10 / 20. */
struct ComputeGains
{
    /** One vector of lanes' other gain-computer coefficients, loaded once a block. */
    template <typename L>
    struct Coefficients
    {
        using V = typename L::Value;
        using Mask = decltype (std::declval<V>() < std::declval<V>());
        V attack, release, floorSmoothing, depth, lowLevelDistance, lowLevelDepth, lowLevelDecay, ceiling, excessBleed;
        Mask lowLevelEnabled, steepSlope;
        KneeLanes<L> knee;

        static MORVANE_LANES_INLINE Coefficients load (const GainComputerLanes& g, int j) noexcept
        {
            Coefficients k;
            k.attack = L::load (g.attack + j);
            k.release = L::load (g.release + j);
            k.floorSmoothing = L::load (g.floorSmoothing + j);
            k.depth = L::load (g.depth + j);
            k.lowLevelDistance = L::load (g.lowLevelDistance + j);
            k.lowLevelDepth = L::load (g.lowLevelDepth + j);
            k.lowLevelDecay = L::load (g.lowLevelDecay + j);
            k.knee = KneeLanes<L>::load (g, j);
            k.ceiling = L::load (g.ceiling + j);
            k.excessBleed = L::load (g.excessBleed + j);
            k.lowLevelEnabled = isOn<L> (g.lowLevelEnabled + j);
            k.steepSlope = isOn<L> (g.steepSlope + j);
            return k;
        }
    };

    template <typename L, int S>
    static MORVANE_LANES_INLINE void run (GainComputerLanes& g, const float* levels, float* floorsToGains,
                                          const float* delayedPeaks, int n) noexcept
    {
        // The slow floor takes back what the ceiling drains, so each sample waits for the one before;
        // all vectors of a sample go together so that their chains overlap.
        using V = typename L::Value;
        constexpr int W = L::width, N = S / W;
        static_assert (S % W == 0);
        V slow[N], low[N], smoothed[N], raw[N];
        Coefficients<L> k[N];

        for (int v = 0; v < N; ++v)
        {
            slow[v] = L::load (g.floorSlow + v * W);
            low[v] = L::load (g.lowLevel + v * W);
            smoothed[v] = L::load (g.smoothed + v * W);
            raw[v] = L::load (g.reduction + v * W);
            k[v] = Coefficients<L>::load (g, v * W);
        }

        const auto zero = L::broadcast (0.0f), ten = L::broadcast (10.0f);
        const auto toExponent = L::broadcast (-decibelsToExponent);

        for (int i = 0; i < n; ++i)
        {
            for (int v = 0; v < N; ++v)
            {
                const auto& c = k[v];
                const int at = i * S + v * W;
                const auto x = L::load (levels + at);

                slow[v] = slow[v] + (L::load (floorsToGains + at) - slow[v]) * c.floorSmoothing;

                const auto quiet = c.lowLevelEnabled & (x < (c.depth + slow[v]) - c.lowLevelDistance);
                low[v] = L::select (quiet, low[v] + (c.lowLevelDepth - low[v]) * c.attack,
                                    low[v] - c.lowLevelDecay * low[v]);

                raw[v] = reduction<L> (L::load (delayedPeaks + at) - slow[v], c.knee);

                const auto coefficient = L::select (raw[v] > smoothed[v], c.attack, c.release);
                smoothed[v] = smoothed[v] + (raw[v] - smoothed[v]) * coefficient;

                // The reduction above the ceiling drains into the slow floor.
                const auto over = smoothed[v] > c.ceiling;
                const auto excess = (smoothed[v] - c.ceiling) * c.excessBleed;
                const auto lift = L::select (c.steepSlope, excess / c.knee.slope, excess * ten);
                slow[v] = L::select (over, slow[v] + lift, slow[v]);
                auto drained = smoothed[v] - excess;
                drained = L::maximum (zero, drained);
                smoothed[v] = L::select (over, drained, smoothed[v]);

                L::store (floorsToGains + at, toExponent * (smoothed[v] + low[v]));
            }
        }

        for (int v = 0; v < N; ++v)
        {
            L::store (g.floorSlow + v * W, slow[v]);
            L::store (g.lowLevel + v * W, low[v]);
            L::store (g.smoothed + v * W, smoothed[v]);
            L::store (g.reduction + v * W, raw[v]);
        }
    }
};

/** The saturation envelope, peak and level of lanes first ... first + S - 1: each level in `levels`
    is replaced by the exponent of its sample's drive, (targetLevel - level) x ln 10 / 20. */
struct TrackSaturation
{
    template <typename L, int S>
    static MORVANE_LANES_INLINE void run (SaturationLanes& s, int first, float* levels, int n) noexcept
    {
        static_assert (S % L::width == 0);
        const auto lowestEnvelope = L::broadcast (lowestSaturationEnvelope);
        const auto lowest = L::broadcast (lowestSaturationPeak);
        const auto toExponent = L::broadcast (decibelsToExponent);

        for (int j = 0; j < S; j += L::width)
        {
            const int lane = first + j;
            const auto a = L::load (s.attack + lane), keep = L::load (s.keep + lane);
            const auto release = L::load (s.peakRelease + lane), smoothing = L::load (s.smoothing + lane);
            const auto target = L::load (s.targetLevel + lane);
            const auto maySink = isOn<L> (s.peakMaySink + lane);
            auto envelope = L::load (s.envelope + lane), held = L::load (s.peak + lane);
            auto level = L::load (s.level + lane);

            for (int i = 0; i < n; ++i)
            {
                const auto lev = L::load (levels + i * S + j);

                // The envelope only rises.
                envelope = L::select (lev >= envelope, envelope * keep + lev * a, envelope);
                envelope = L::maximum (lowestEnvelope, envelope);

                const auto rises = envelope >= held;
                level = L::select (rises, level + (envelope - held), level);
                held = L::select (rises, envelope, L::select (maySink, held - release, held));
                held = L::maximum (lowest, held);

                level = L::select (level < held, level + (held - level) * smoothing, held);
                L::store (levels + i * S + j, toExponent * (target - level));
            }

            L::store (s.envelope + lane, envelope);
            L::store (s.peak + lane, held);
            L::store (s.level + lane, level);
        }
    }
};

/** out = a x keep + b x mix, each lane with its own weights; out may be a. */
struct MixRows
{
    template <typename L, int S>
    static MORVANE_LANES_INLINE void run (const MixLanes& weights, const float* a, const float* b, float* out,
                                          int n) noexcept
    {
        for (int j = 0; j < S; j += L::width)
        {
            const auto k = L::load (weights.keep + j), m = L::load (weights.mix + j);
            for (int i = 0; i < n; ++i)
                L::store (out + i * S + j, L::load (a + i * S + j) * k + L::load (b + i * S + j) * m);
        }
    }
};

//==============================================================================
/** The allpass sections of JUCE's polyphase half-band filter for every lane: the direct path's,
    then the delayed path's, each section's state per lane. */
struct PolyphaseSections
{
    const float* coefficients;
    int count;
    float* states;
    /** The delayed path's last output per lane (down only). */
    float* delays;
};

/** JUCE's polyphase filter of PolyphaseSections, up (n rows to 2n) or down (2n rows to n). With
    Sections < 0 the number is taken at run time; otherwise the states stay in registers. */
struct Polyphase
{
    /** One allpass section as JUCE runs it. */
    template <typename L>
    static MORVANE_LANES_INLINE typename L::Value allpass (typename L::Value alpha, typename L::Value x,
                                                           typename L::Value& state) noexcept
    {
        const auto y = alpha * x + state;
        state = x - alpha * y;
        return y;
    }

    template <typename L, int S, int Sections, bool up>
    static MORVANE_LANES_INLINE void runSections (const PolyphaseSections& p, const float* in, float* out,
                                                  int n) noexcept
    {
        constexpr int maxSections = Sections < 0 ? 16 : Sections;
        const int count = Sections < 0 ? std::min (p.count, 16) : Sections;
        const int direct = count - count / 2;
        const auto half = L::broadcast (0.5f);

        for (int j = 0; j < S; j += L::width)
        {
            typename L::Value alpha[maxSections], state[maxSections];
            for (int k = 0; k < count; ++k)
            {
                alpha[k] = L::broadcast (p.coefficients[k]);
                state[k] = L::load (p.states + k * S + j);
            }

            if constexpr (up)
            {
                for (int i = 0; i < n; ++i)
                {
                    // Both paths take the same sample: the direct one gives the even output, the delayed one the odd.
                    const auto x = L::load (in + i * S + j);
                    auto y = x;
                    for (int k = 0; k < direct; ++k)
                        y = allpass<L> (alpha[k], y, state[k]);
                    L::store (out + 2 * i * S + j, y);

                    y = x;
                    for (int k = direct; k < count; ++k)
                        y = allpass<L> (alpha[k], y, state[k]);
                    L::store (out + (2 * i + 1) * S + j, y);
                }
            }
            else
            {
                auto delay = L::load (p.delays + j);

                for (int i = 0; i < n; ++i)
                {
                    // The direct path takes the even samples, the delayed one the odd ones.
                    auto y = L::load (in + 2 * i * S + j);
                    for (int k = 0; k < direct; ++k)
                        y = allpass<L> (alpha[k], y, state[k]);

                    auto z = L::load (in + (2 * i + 1) * S + j);
                    for (int k = direct; k < count; ++k)
                        z = allpass<L> (alpha[k], z, state[k]);

                    L::store (out + i * S + j, (delay + y) * half);
                    delay = z;
                }

                L::store (p.delays + j, delay);
            }

            for (int k = 0; k < count; ++k)
                L::store (p.states + k * S + j, state[k]);
        }
    }

    /** The engines' stage has seven sections up and six down. */
    template <bool up>
    struct Pass
    {
        template <typename L, int S>
        static MORVANE_LANES_INLINE void run (const PolyphaseSections& p, const float* in, float* out, int n) noexcept
        {
            if (p.count == 7)
                runSections<L, S, 7, up> (p, in, out, n);
            else if (p.count == 6)
                runSections<L, S, 6, up> (p, in, out, n);
            else
                runSections<L, S, -1, up> (p, in, out, n);
        }
    };
};

//==============================================================================
// The kernels above on the active instruction set, for `lanes` lanes: 1, 2 or a multiple of 8 up to
// maxLanes.

void filterDetector (int lanes, DetectorFilterLanes& state, float* rows, int numSamples) noexcept;
void trackFloors (int lanes, GainComputerLanes& state, const float* levels, float* peaks, float* fastFloors,
                  int numSamples) noexcept;
void computeGains (int lanes, GainComputerLanes& state, const float* levels, float* fastFloorsToGains,
                   const float* delayedPeaks, int numSamples) noexcept;
/** For `lanes` lanes from `first` on, each with its own row of `levels` (the rows' stride is `lanes`). */
void trackSaturation (int lanes, SaturationLanes& state, int first, float* levels, int numSamples) noexcept;
void mixRows (int lanes, const MixLanes& weights, const float* a, const float* b, float* out, int numSamples) noexcept;

//==============================================================================
// Loops over plain arrays, the same for any layout.

/** detectorLevel of every value; `levels` may be `samples`. */
void computeDetectorLevels (const float* samples, float* levels, int count) noexcept;

/** e^x in place, as std::exp gives it (morvane::exactExp). */
void exponentiate (float* values, int count) noexcept;

/** softClip of every sample with its own drive. */
void softClip (float* samples, const float* drives, int count) noexcept;

/** out = out + (other - out) x amount: the engine's dry/wet mix. */
void crossfade (float* out, const float* other, float amount, int count) noexcept;

/** out = out x keep + other x amount: the engine's parallel mix. */
void weightedSum (float* out, float keep, const float* other, float amount, int count) noexcept;

/** samples[i] x= start + i x step: the engine's trim ramp. */
void ramp (float* samples, float start, float step, int count) noexcept;

//==============================================================================
// Between channel buffers and rows: channel c is lane c of the rows given.

void interleave (const float* const* channels, int numChannels, float* rows, int lanes, int numSamples) noexcept;
void deinterleave (const float* rows, int lanes, float* const* channels, int numChannels, int numSamples) noexcept;

/** outputs[c][i] = inputs[c][i] x gains[i * lanes + c]. */
void multiplyByRows (const float* const* inputs, const float* gains, int lanes, float* const* outputs, int numChannels,
                     int numSamples) noexcept;

//==============================================================================
/** The polyphase IIR half-band stage of morvane::Oversampler (JUCE's) for every lane, side by side:
    the same allpass sections in the same order per lane. */
class PolyphaseLanes
{
public:
    /** The stage's coefficients, as Oversampler::getPolyphaseCoefficients gives them; allocates. */
    void prepare (int lanes, const std::vector<float>& up, const std::vector<float>& down);
    void reset() noexcept;

    /** n rows at the base rate to 2n rows at the oversampled rate. */
    void processUp (const float* inputRows, float* outputRows, int numSamples) noexcept;

    /** 2n rows at the oversampled rate back to n rows. */
    void processDown (const float* inputRows, float* outputRows, int numSamples) noexcept;

private:
    int lanes = 1;
    CacheAlignedVector<float> coefficientsUp, coefficientsDown, stateUp, stateDown, delayDown;
};
} // namespace morvane::engineKernels
