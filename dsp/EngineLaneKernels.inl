// The kernels of EngineLanes.h for one lane type L and S lanes in all (a multiple of L::width).
// No include guard: EngineLanes.cpp includes this file once for the baseline build and once, with
// MORVANE_KERNEL set to the AVX2 attribute, for the AVX2 build, each inside its own namespace.
//
// Every branch of the scalar engine is a select here that picks the value the branch computes, and
// every value is formed by the scalar code's operations in its order.

struct Kernels
{
    template <typename L>
    using Value = typename L::Value;

    /** A constant in every lane (kernels take no lambdas: those would not be compiled for AVX2). */
    template <typename L>
    MORVANE_KERNEL static Value<L> c (float value) noexcept
    {
        return L::broadcast (value);
    }

    /** A stored flag (on or off) as a mask. */
    template <typename L>
    MORVANE_KERNEL static auto isOn (const float* flag) noexcept
    {
        return L::broadcast (0.5f) < L::load (flag);
    }

    /** One soft-knee stage: 0 below -T, a quadratic knee of width W = 2T, then slope x u. */
    template <typename L>
    MORVANE_KERNEL static Value<L> knee (Value<L> u, Value<L> slope, Value<L> halfKnee, Value<L> minusHalfKnee,
                                         Value<L> doubleKneeWidth) noexcept
    {
        const auto v = u + halfKnee;
        return select (u < minusHalfKnee, L::broadcast (0.0f),
                       select (u <= halfKnee, slope * (v * v) / doubleKneeWidth, slope * u));
    }

    //==============================================================================
    template <typename L, int S>
    MORVANE_KERNEL static void filterDetector (DetectorFilterLanes& f, float* rows, int n) noexcept
    {
        static_assert (S % L::width == 0);

        for (int j = 0; j < S; j += L::width)
        {
            Value<L> g[2], r2[2], h[2], s1[2], s2[2];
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
                    s1[k] = select (runs[k], highPass * g[k] + bandPass, s1[k]);
                    const auto lowPass = bandPass * g[k] + s2[k];
                    s2[k] = select (runs[k], bandPass * g[k] + lowPass, s2[k]);
                    x = select (runs[k], k == 0 ? lowPass : highPass, x);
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

    template <typename L, int S>
    MORVANE_KERNEL static void trackFloors (GainComputerLanes& g, const float* levels, float* peaks, float* floors,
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
                peak = select (x < peak, peak - decay, x);
                peak = maximum (lowest, peak);

                // Pushed up to the peak less the depth, or else decaying, fast above the threshold,
                // and held at the limit on the way down only.
                const auto pushed = peak - depth;
                auto fallen = fast - select (fast > threshold, fastStep, step);
                fallen = maximum (limit, fallen);
                fast = select (pushed >= fast, pushed, fallen);

                L::store (peaks + i * S + j, peak);
                L::store (floors + i * S + j, fast);
            }

            L::store (g.peak + j, peak);
            L::store (g.floorFast + j, fast);
        }
    }

    /** One vector of lanes' gain-computer coefficients, loaded once a block. */
    template <typename L>
    struct GainCoefficients
    {
        using V = Value<L>;
        using Mask = decltype (std::declval<V>() < std::declval<V>());
        V attack, release, floorSmoothing, depth, lowLevelDistance, lowLevelDepth, lowLevelDecay;
        V slope, halfKnee, minusHalfKnee, doubleKneeWidth, stageOffset2, stageOffset3, ceiling, excessBleed;
        Mask lowLevelEnabled, steepSlope;
    };

    template <typename L>
    MORVANE_KERNEL static GainCoefficients<L> loadGainCoefficients (const GainComputerLanes& g, int j) noexcept
    {
        GainCoefficients<L> k;
        k.attack = L::load (g.attack + j);
        k.release = L::load (g.release + j);
        k.floorSmoothing = L::load (g.floorSmoothing + j);
        k.depth = L::load (g.depth + j);
        k.lowLevelDistance = L::load (g.lowLevelDistance + j);
        k.lowLevelDepth = L::load (g.lowLevelDepth + j);
        k.lowLevelDecay = L::load (g.lowLevelDecay + j);
        k.slope = L::load (g.slope + j);
        k.halfKnee = L::load (g.halfKnee + j);
        k.minusHalfKnee = L::broadcast (0.0f) - k.halfKnee;
        k.doubleKneeWidth = L::load (g.doubleKneeWidth + j);
        k.stageOffset2 = L::load (g.stageOffset2 + j);
        k.stageOffset3 = L::load (g.stageOffset3 + j);
        k.ceiling = L::load (g.ceiling + j);
        k.excessBleed = L::load (g.excessBleed + j);
        k.lowLevelEnabled = isOn<L> (g.lowLevelEnabled + j);
        k.steepSlope = isOn<L> (g.steepSlope + j);
        return k;
    }

    template <typename L, int S>
    MORVANE_KERNEL static void computeGains (GainComputerLanes& g, const float* levels, const float* floors,
                                             const float* delayedPeaks, float* gains, int n) noexcept
    {
        // The slow floor takes back what the ceiling drains, so each sample waits for the one before;
        // all vectors of a sample go together so that their chains overlap.
        constexpr int W = L::width, N = S / W;
        static_assert (S % W == 0);
        Value<L> slow[N], low[N], smoothed[N], raw[N];
        GainCoefficients<L> k[N];

        for (int v = 0; v < N; ++v)
        {
            slow[v] = L::load (g.floorSlow + v * W);
            low[v] = L::load (g.lowLevel + v * W);
            smoothed[v] = L::load (g.smoothed + v * W);
            raw[v] = L::load (g.reduction + v * W);
            k[v] = loadGainCoefficients<L> (g, v * W);
        }

        const auto zero = L::broadcast (0.0f), ten = L::broadcast (10.0f), bleedFactor = L::broadcast (0.3f);
        const auto toExponent = L::broadcast (-0.115129255f);

        for (int i = 0; i < n; ++i)
        {
            for (int v = 0; v < N; ++v)
            {
                const auto& c = k[v];
                const int at = i * S + v * W;
                const auto x = L::load (levels + at);

                slow[v] = slow[v] + (L::load (floors + at) - slow[v]) * c.floorSmoothing;

                const auto quiet = c.lowLevelEnabled & (x < (c.depth + slow[v]) - c.lowLevelDistance);
                low[v] =
                    select (quiet, low[v] + (c.lowLevelDepth - low[v]) * c.attack, low[v] - c.lowLevelDecay * low[v]);

                const auto d = L::load (delayedPeaks + at) - slow[v];
                const auto t1 = knee<L> (d, c.slope, c.halfKnee, c.minusHalfKnee, c.doubleKneeWidth);
                const auto t2 = knee<L> ((d - bleedFactor * t1) - c.stageOffset2, c.slope, c.halfKnee, c.minusHalfKnee,
                                         c.doubleKneeWidth);
                // Above the knee the third stage gives slope x d rather than slope x u3.
                const auto u3 = (d - bleedFactor * (t1 + t2)) - c.stageOffset3;
                const auto t3 = select (u3 > c.halfKnee, c.slope * d,
                                        knee<L> (u3, c.slope, c.halfKnee, c.minusHalfKnee, c.doubleKneeWidth));
                raw[v] = (t1 + t2) + t3;

                const auto coefficient = select (raw[v] > smoothed[v], c.attack, c.release);
                smoothed[v] = smoothed[v] + (raw[v] - smoothed[v]) * coefficient;

                // The reduction above the ceiling drains into the slow floor.
                const auto over = smoothed[v] > c.ceiling;
                const auto excess = (smoothed[v] - c.ceiling) * c.excessBleed;
                const auto lift = select (c.steepSlope, excess / c.slope, excess * ten);
                slow[v] = select (over, slow[v] + lift, slow[v]);
                auto drained = smoothed[v] - excess;
                drained = maximum (zero, drained);
                smoothed[v] = select (over, drained, smoothed[v]);

                L::store (gains + at, toExponent * (smoothed[v] + low[v]));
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

    /** Reads every lane's delayed samples from rows of past samples; `offsets` lead from a row to
        each lane's second tap (its first tap lies one row further on). */
    template <typename L, int S>
    MORVANE_KERNEL static void readThiran (const float* history, const int* offsets, const float* alpha,
                                           const float* whole, float* state, float* out, int n) noexcept
    {
        static_assert (S % L::width == 0);

        for (int j = 0; j < S; j += L::width)
        {
            const auto indices = L::loadIndices (offsets + j);
            const auto a = L::load (alpha + j);
            const auto isWhole = isOn<L> (whole + j);
            auto v = L::load (state + j);
            // The second tap of each sample is the first tap of the sample before.
            auto second = L::gather (history, indices);

            for (int i = 0; i < n; ++i)
            {
                const auto first = L::gather (history + (i + 1) * S, indices);
                v = select (isWhole, first, second + a * (first - v));
                second = first;
                L::store (out + i * S + j, v);
            }

            L::store (state + j, v);
        }
    }

    //==============================================================================
    template <typename L, int S>
    MORVANE_KERNEL static void trackSaturation (SaturationLanes& s, float* levels, int n) noexcept
    {
        static_assert (S % L::width == 0);
        const auto lowestEnvelope = L::broadcast (lowestSaturationEnvelope);
        const auto lowest = L::broadcast (lowestSaturationPeak);
        const auto toExponent = L::broadcast (0.115129255f);

        for (int j = 0; j < S; j += L::width)
        {
            const auto a = L::load (s.attack + j), keep = L::load (s.keep + j);
            const auto release = L::load (s.peakRelease + j), smoothing = L::load (s.smoothing + j);
            const auto target = L::load (s.targetLevel + j);
            const auto maySink = isOn<L> (s.peakMaySink + j);
            auto envelope = L::load (s.envelope + j), held = L::load (s.peak + j), level = L::load (s.level + j);

            for (int i = 0; i < n; ++i)
            {
                const auto lev = L::load (levels + i * S + j);

                // The envelope only rises.
                envelope = select (lev >= envelope, envelope * keep + lev * a, envelope);
                envelope = maximum (lowestEnvelope, envelope);

                const auto rises = envelope >= held;
                level = select (rises, level + (envelope - held), level);
                held = select (rises, envelope, select (maySink, held - release, held));
                held = maximum (lowest, held);

                level = select (level < held, level + (held - level) * smoothing, held);
                L::store (levels + i * S + j, toExponent * (target - level));
            }

            L::store (s.envelope + j, envelope);
            L::store (s.peak + j, held);
            L::store (s.level + j, level);
        }
    }

    /** out = a x keep + b x mix, each lane with its own keep and mix. */
    template <typename L, int S>
    MORVANE_KERNEL static void mix (const float* a, const float* b, const float* keep, const float* amount, float* out,
                                    int n) noexcept
    {
        for (int j = 0; j < S; j += L::width)
        {
            const auto k = L::load (keep + j), m = L::load (amount + j);
            for (int i = 0; i < n; ++i)
                L::store (out + i * S + j, L::load (a + i * S + j) * k + L::load (b + i * S + j) * m);
        }
    }

    //==============================================================================
    /** One allpass section as JUCE runs it. */
    template <typename L>
    MORVANE_KERNEL static Value<L> allpass (Value<L> alpha, Value<L> x, Value<L>& state) noexcept
    {
        const auto y = alpha * x + state;
        state = x - alpha * y;
        return y;
    }

    /** JUCE's polyphase filter: the direct path's sections, then the delayed path's, on every lane.
        Sections < 0 takes their number at run time; otherwise the states stay in registers. */
    template <typename L, int S, int Sections>
    MORVANE_KERNEL static void polyphase (bool up, const float* coefficients, int numSections, float* states,
                                          float* delays, const float* in, float* out, int n) noexcept
    {
        constexpr int maxSections = Sections < 0 ? 16 : Sections;
        const int count = Sections < 0 ? numSections : Sections;
        const int direct = count - count / 2;
        const auto half = L::broadcast (0.5f);

        for (int j = 0; j < S; j += L::width)
        {
            Value<L> alpha[maxSections], state[maxSections];
            for (int k = 0; k < count; ++k)
            {
                alpha[k] = L::broadcast (coefficients[k]);
                state[k] = L::load (states + k * S + j);
            }

            if (up)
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
                auto delay = L::load (delays + j);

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

                L::store (delays + j, delay);
            }

            for (int k = 0; k < count; ++k)
                L::store (states + k * S + j, state[k]);
        }
    }

    template <typename L, int S>
    MORVANE_KERNEL static void polyphase (bool up, const float* coefficients, int numSections, float* states,
                                          float* delays, const float* in, float* out, int n) noexcept
    {
        // The engines' stage has seven sections up and six down.
        if (numSections == 7)
            polyphase<L, S, 7> (up, coefficients, numSections, states, delays, in, out, n);
        else if (numSections == 6)
            polyphase<L, S, 6> (up, coefficients, numSections, states, delays, in, out, n);
        else
            polyphase<L, S, -1> (up, coefficients, std::min (numSections, 16), states, delays, in, out, n);
    }

    //==============================================================================
    /** detectorLevel: 20 x ln (1 + u) through JUCE's approximation, u = max (|x|, 1e-21) - 1. */
    template <typename L>
    MORVANE_KERNEL static Value<L> detectorLevel (Value<L> sample) noexcept
    {
        const auto magnitude = L::abs (sample);
        const auto floor = L::broadcast (1.0e-21f);
        const auto x = maximum (magnitude, floor) - L::broadcast (1.0f);
        const auto numerator =
            x * (c<L> (7560) + x * (c<L> (15120) + x * (c<L> (9870) + x * (c<L> (2310) + x * c<L> (137)))));
        const auto denominator =
            c<L> (7560)
            + x * (c<L> (18900) + x * (c<L> (16800) + x * (c<L> (6300) + x * (c<L> (900) + c<L> (30) * x))));
        return c<L> (20.0f) * (numerator / denominator);
    }

    template <typename L>
    MORVANE_KERNEL static void computeDetectorLevels (const float* samples, float* levels, int count) noexcept
    {
        int i = 0;
        for (; i + L::width <= count; i += L::width)
            L::store (levels + i, detectorLevel<L> (L::load (samples + i)));
        for (; i < count; ++i)
            levels[i] = detectorLevel<lanes::Scalar> (samples[i]);
    }

    /** tanh (x g) / g as one quotient: (y x numerator) / (g x denominator) with y = x g. */
    template <typename L>
    MORVANE_KERNEL static Value<L> softClip (Value<L> sample, Value<L> drive) noexcept
    {
        const auto y = sample * drive;
        const auto y2 = y * y;
        const auto numerator = c<L> (135135.0f) + y2 * (c<L> (17325.0f) + y2 * (c<L> (378.0f) + y2));
        const auto denominator = c<L> (135135.0f) + y2 * (c<L> (62370.0f) + y2 * (c<L> (3150.0f) + c<L> (28.0f) * y2));
        return (y * numerator) / (drive * denominator);
    }

    template <typename L>
    MORVANE_KERNEL static void softClip (float* samples, const float* drives, int count) noexcept
    {
        int i = 0;
        for (; i + L::width <= count; i += L::width)
            L::store (samples + i, softClip<L> (L::load (samples + i), L::load (drives + i)));
        for (; i < count; ++i)
            samples[i] = softClip<lanes::Scalar> (samples[i], drives[i]);
    }

    //==============================================================================
    /** out = out + (other - out) x amount. */
    template <typename L>
    MORVANE_KERNEL static void crossfade (float* out, const float* other, float amount, int count) noexcept
    {
        const auto a = L::broadcast (amount);
        int i = 0;
        for (; i + L::width <= count; i += L::width)
        {
            const auto x = L::load (out + i);
            L::store (out + i, x + (L::load (other + i) - x) * a);
        }
        for (; i < count; ++i)
            out[i] = out[i] + (other[i] - out[i]) * amount;
    }

    /** out = out x keep + other x amount. */
    template <typename L>
    MORVANE_KERNEL static void weightedSum (float* out, float keep, const float* other, float amount,
                                            int count) noexcept
    {
        const auto k = L::broadcast (keep), a = L::broadcast (amount);
        int i = 0;
        for (; i + L::width <= count; i += L::width)
            L::store (out + i, L::load (out + i) * k + L::load (other + i) * a);
        for (; i < count; ++i)
            out[i] = out[i] * keep + other[i] * amount;
    }

    /** samples[i] x= start + i x step. */
    template <typename L>
    MORVANE_KERNEL static void ramp (float* samples, float start, float step, int count) noexcept
    {
        const auto first = L::broadcast (start), increment = L::broadcast (step);
        int i = 0;
        for (; i + L::width <= count; i += L::width)
            L::store (samples + i, L::load (samples + i) * (first + L::countFrom (i) * increment));
        for (; i < count; ++i)
            samples[i] *= start + static_cast<float> (i) * step;
    }
};
