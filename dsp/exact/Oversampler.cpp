/*
 * Raises blocks of audio to a multiple of their sample rate and brings them back, through a chain
 * of stages that double the rate with half-band filters or, for a dummy, keep it. Going up, each
 * stage filters the previous result into its own buffer, and the caller works in place on a view
 * of the last one. Going down, the chain runs backwards, each stage reading its own buffer and
 * writing into the one before it, the first into the caller's block. initProcessing sizes the
 * buffers and histories, so it has to run before either direction.
 */
#include "dsp/exact/Oversampler.h"

#include "dsp/Lanes.h"

#include <algorithm>
#include <cstring>

namespace morvane
{
using AudioBlock = juce::dsp::AudioBlock<float>;
using ConstAudioBlock = juce::dsp::AudioBlock<const float>;
using lanes::Float4;

// One link of the chain. The block passed to either process call is at the stage's lower rate; the
// stage's own buffer holds factor times as many samples. A block may have no more channels or
// samples than the stage was sized for.
struct Oversampler::Stage
{
    Stage (size_t numChans, size_t newFactor)
        : numChannels (numChans)
        , factor (newFactor)
    {
    }

    virtual ~Stage() = default;

    virtual void initProcessing (size_t maximumNumberOfSamplesBeforeOversampling)
    {
        // The last argument lets a smaller size reuse the memory already held. Nothing is cleared
        // here, so a reset has to follow before the contents mean anything.
        buffer.setSize (static_cast<int> (numChannels),
                        static_cast<int> (maximumNumberOfSamplesBeforeOversampling * factor), false, false, true);
    }

    virtual void reset() { buffer.clear(); }

    // A view into the buffer, not a copy: writing through it changes what processSamplesDown
    // reads. numSamples counts samples at the stage's higher rate.
    AudioBlock getProcessedSamples (size_t numSamples) { return AudioBlock (buffer).getSubBlock (0, numSamples); }

    virtual void processSamplesUp (const ConstAudioBlock&) = 0;
    virtual void processSamplesDown (AudioBlock&) = 0;

    /** The stage's latency at its own (oversampled) rate, as JUCE's stage reports it. */
    virtual float getLatencyInSamples() const noexcept { return 0.0f; }

    // Filled by processSamplesUp and read back by processSamplesDown, with whatever was written to
    // it in between.
    juce::AudioBuffer<float> buffer;
    size_t numChannels, factor;
};

namespace
{
//==============================================================================
struct DummyStage final : Oversampler::Stage
{
    // Factor 1 leaves the sample counts and the latency divisor of the whole chain unchanged.
    explicit DummyStage (size_t numChans)
        : Stage (numChans, 1)
    {
    }

    void processSamplesUp (const ConstAudioBlock& inputBlock) override
    {
        // The copy is needed although nothing is filtered: the next stage, or the caller, works on
        // this stage's buffer, and the input block must stay untouched.
        for (size_t channel = 0; channel < inputBlock.getNumChannels(); ++channel)
            buffer.copyFrom (static_cast<int> (channel), 0, inputBlock.getChannelPointer (channel),
                             static_cast<int> (inputBlock.getNumSamples()));
    }

    void processSamplesDown (AudioBlock& outputBlock) override
    {
        outputBlock.copyFrom (getProcessedSamples (outputBlock.getNumSamples()));
    }
};

//==============================================================================
// The half-band FIR sums of the stage below: out[t] = sum over even k < M, in increasing k, of
// (x[t + k / 2] + x[t + M - k / 2]) x fir[k], starting from 0 as JUCE's loop does.

/** One such sum. */
inline float halfBandSum (const float* x, const float* fir, size_t M) noexcept
{
    auto sum = 0.0f;

    // Odd k other than the centre are skipped because those taps of a half-band filter are zero,
    // and the symmetry of the rest lets two samples share one tap. With M = 3 the sum is (x[0] +
    // x[3]) x fir[0] + (x[1] + x[2]) x fir[2]; the centre tap fir[3] belongs to the callers.
    for (size_t k = 0; k < M; k += 2)
        sum += (x[k / 2] + x[M - k / 2]) * fir[k];

    return sum;
}

/** R registers of consecutive sums from x, side by side so that their chains of additions overlap. */
template <typename L, int R>
MORVANE_LANES_INLINE void halfBandSums (const float* x, const float* fir, size_t M,
                                        typename L::Value (&sums)[R]) noexcept
{
    // Adding to 0 rather than starting from the first product matters for the bits: 0 + -0 gives
    // +0.
    for (auto& sum : sums)
        sum = L::broadcast (0.0f);

    for (size_t k = 0; k < M; k += 2)
    {
        const auto coefficient = L::broadcast (fir[k]);
        // The two pointers start M samples apart and close in by one sample per pass, so x must be
        // readable up to index M + R x width - 1.
        const auto* a = x + k / 2;
        const auto* b = x + M - k / 2;

        // Register r holds the sums for outputs r x width onwards. The outer loop stays on k so
        // that each lane adds its terms in the same order as halfBandSum.
        for (int r = 0; r < R; ++r)
            sums[r] += (L::load (a + r * L::width) + L::load (b + r * L::width)) * coefficient;
    }
}

/** emit (t, sums from x + t) for two registers of outputs at a time, then one; gives back the first
    output it left. */
template <typename L, typename Emit>
MORVANE_LANES_INLINE size_t runHalfBandSums (const float* x, const float* fir, size_t M, size_t numSamples,
                                             Emit&& emit) noexcept
{
    // With 29 samples and a width of 8, the first loop makes outputs 0 to 15, the second 16 to 23,
    // and the return value 24 leaves the last five to the caller's scalar loop.
    size_t t = 0;

    for (; t + 2 * L::width <= numSamples; t += 2 * L::width)
    {
        typename L::Value sums[2];
        halfBandSums<L> (x + t, fir, M, sums);
        emit (t, sums[0]);
        emit (t + L::width, sums[1]);
    }

    // Runs at most once, since fewer than two registers of outputs remain.
    for (; t + L::width <= numSamples; t += L::width)
    {
        typename L::Value sums[1];
        halfBandSums<L> (x + t, fir, M, sums);
        emit (t, sums[0]);
    }

    return t;
}

/** out[2t] = the sum from h + t, out[2t + 1] = middle[t] x fir[M] (0 x fir[M] without a middle). */
struct FirUp
{
    template <typename L>
    static MORVANE_LANES_INLINE size_t run (const float* h, const float* fir, size_t M, const float* middle, float* out,
                                            size_t numSamples) noexcept
    {
        using V = typename L::Value;
        const auto centre = L::broadcast (fir[M]);

        return runHalfBandSums<L> (
            h, fir, M, numSamples, [&](size_t t, V sum) __attribute__ ((always_inline)) {
                // Multiplying a zero vector instead of storing zeros keeps the sign that 0 x
                // fir[M] has, as the scalar loop in FirStage does.
                const V second = (middle != nullptr ? L::load (middle + t) : V {}) * centre;
                V low, high;
                // Interleaves the two outputs of each input sample: sum 0, second 0, sum 1, second
                // 1 and so on, filling two registers from out + 2t.
                lanes::zip (sum, second, low, high);
                L::store (out + 2 * t, low);
                L::store (out + 2 * t + L::width, high);
            });
    }
};

/** samples[t] = the sum from g + t + odd[t] x fir[M]. */
struct FirDown
{
    template <typename L>
    static MORVANE_LANES_INLINE size_t run (const float* g, const float* odd, const float* fir, size_t M,
                                            float* samples, size_t numSamples) noexcept
    {
        using V = typename L::Value;
        const auto centre = L::broadcast (fir[M]);

        return runHalfBandSums<L> (
            g, fir, M, numSamples, [&](size_t t, V sum) __attribute__ ((always_inline)) {
                // odd is already delayed by the caller, so index t fits the centre tap without a
                // further offset.
                L::store (samples + t, V (sum + L::load (odd + t) * centre));
            });
    }
};

//==============================================================================
/** JUCE's equiripple half-band FIR stage. Its filters have an odd number N = 2M + 1 of taps, and
    of JUCE's tap buffer only the even slots ever hold data: slot 2m holds the input of M - m samples
    ago. A straight history buffer h, with h[t + M] the input at sample t, gives the same values:
    slot 2m at sample t is h[t + m].
*/
struct FirStage final : Oversampler::Stage
{
    // The design functions return reference-counted objects; dereferencing them copies the taps
    // into the members, so the stage does not depend on those objects afterwards.
    FirStage (size_t numChans, float transitionUp, float dBUp, float transitionDown, float dBDown)
        : Stage (numChans, 2)
        , coefficientsUp (
              *juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (transitionUp, dBUp))
        , coefficientsDown (
              *juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (transitionDown, dBDown))
    {
        // A filter of order 30 has 31 taps, so its half is 15, which is both the index of the
        // centre tap and the number of past inputs to keep.
        lengthUp = coefficientsUp.getFilterOrder() + 1;
        lengthDown = coefficientsDown.getFilterOrder() + 1;
        jassert (lengthUp % 2 == 1 && lengthDown % 2 == 1);
        halfUp = lengthUp / 2;
        halfDown = lengthDown / 2;
        // The centre tap delays by halfDown samples at the high rate. For M = 11 this gives 6, and
        // the odd input of 6 steps ago is in[2(t - 6) + 1] = in[2t - 11], exactly M back.
        oddDelay = (halfDown / 2) + 1;
    }

    void initProcessing (size_t maximumNumberOfSamplesBeforeOversampling) override
    {
        Stage::initProcessing (maximumNumberOfSamplesBeforeOversampling);
        const auto n = static_cast<int> (maximumNumberOfSamplesBeforeOversampling);
        // Each history needs its past samples plus a whole block behind them, as the process calls
        // append the block before filtering. The new memory is not cleared here;
        // Oversampler::initProcessing does that through reset.
        historyUp.setSize (static_cast<int> (numChannels), static_cast<int> (halfUp) + n + 4);
        historyDown.setSize (static_cast<int> (numChannels), static_cast<int> (halfDown) + n + 4);
        oddHistory.setSize (static_cast<int> (numChannels), static_cast<int> (oddDelay) + n + 4);
    }

    void reset() override
    {
        Stage::reset();
        historyUp.clear();
        historyDown.clear();
        oddHistory.clear();
    }

    void processSamplesUp (const ConstAudioBlock& inputBlock) override
    {
        const auto* fir = coefficientsUp.getRawCoefficients();
        const auto M = halfUp;
        const auto numSamples = inputBlock.getNumSamples();
        // JUCE's second output reads slot M + 1: the history when that slot is even, else a slot
        // that is never written and stays 0.
        const bool secondFromHistory = (M + 1) % 2 == 0;
        // For M = 3 the offset is 2, so h[t + 2] is the input one step back. That is the centre
        // tap seen from output 2t + 1: 2t + 1 - 3 = 2(t - 1).
        const auto secondOffset = (M + 1) / 2;

        for (size_t channel = 0; channel < inputBlock.getNumChannels(); ++channel)
        {
            auto* out = buffer.getWritePointer (static_cast<int> (channel));
            auto* h = historyUp.getWritePointer (static_cast<int> (channel));
            const auto* samples = inputBlock.getChannelPointer (channel);

            // The doubling makes up for the zeros that upsampling puts between the inputs, which
            // would otherwise halve the level. The whole block is appended first because the lane
            // code reads ahead of the current sample.
            for (size_t i = 0; i < numSamples; ++i)
                h[M + i] = 2 * samples[i];

            const auto* middle = secondFromHistory ? h + secondOffset : nullptr;
            auto t = lanes::runWidest<FirUp> (h, fir, M, middle, out, numSamples);
            // Takes the samples that do not fill a register, from where the lane code stopped.
            for (; t < numSamples; ++t)
            {
                out[2 * t] = halfBandSum (h + t, fir, M);
                out[2 * t + 1] = (secondFromHistory ? h[t + secondOffset] : 0.0f) * fir[M];
            }

            // Keeps the newest M inputs as the past of the next block. Source and target overlap
            // when the block is shorter than M (M = 3 with 2 samples moves h[2..4] to h[0..2]),
            // hence memmove. It must come after the outputs, which still read the old past.
            std::memmove (h, h + numSamples, sizeof (float) * M);
        }
    }

    void processSamplesDown (AudioBlock& outputBlock) override
    {
        const auto* fir = coefficientsDown.getRawCoefficients();
        const auto M = halfDown;
        const auto L = oddDelay;
        const auto numSamples = outputBlock.getNumSamples();

        for (size_t channel = 0; channel < outputBlock.getNumChannels(); ++channel)
        {
            const auto* in = buffer.getReadPointer (static_cast<int> (channel));
            auto* g = historyDown.getWritePointer (static_cast<int> (channel));
            auto* q = oddHistory.getWritePointer (static_cast<int> (channel));
            auto* samples = outputBlock.getChannelPointer (channel);

            // Splits the high-rate block into two low-rate histories: even samples meet the even
            // taps, odd samples only the centre tap. Only every second output of the filter is
            // ever worked out, so the others cost nothing.
            for (size_t i = 0; i < numSamples; ++i)
            {
                g[M + i] = in[2 * i];
                q[L + i] = in[2 * i + 1];
            }

            auto t = lanes::runWidest<FirDown> (g, q, fir, M, samples, numSamples);
            // q[t] was stored oddDelay steps earlier, since new odd samples go in at q[L + i].
            for (; t < numSamples; ++t)
                samples[t] = halfBandSum (g + t, fir, M) + q[t] * fir[M];

            // The two histories keep different lengths, M even samples and oddDelay odd ones, so
            // each is shifted by its own amount.
            std::memmove (g, g + numSamples, sizeof (float) * M);
            std::memmove (q, q + numSamples, sizeof (float) * L);
        }
    }

    float getLatencyInSamples() const noexcept override
    {
        // A symmetric FIR filter delays by half its order. Orders 30 and 22 give 15 + 11 = 26
        // samples at the doubled rate, which Oversampler::getLatencyInSamples turns into 13 for a
        // single stage.
        return static_cast<float> (coefficientsUp.getFilterOrder() + coefficientsDown.getFilterOrder()) * 0.5f;
    }

    juce::dsp::FIR::Coefficients<float> coefficientsUp, coefficientsDown;
    size_t lengthUp = 0, lengthDown = 0, halfUp = 0, halfDown = 0, oddDelay = 0;
    /** Per channel: the inputs of the last M samples (up), the even inputs of the last M samples and
        the odd inputs of the last oddDelay samples (down), followed by room for one block. */
    juce::AudioBuffer<float> historyUp, historyDown, oddHistory;
};

//==============================================================================
/** JUCE's polyphase IIR stage; two channels run side by side. */
struct IirStage final : Oversampler::Stage
{
    IirStage (size_t numChans, float transitionUp, float dBUp, float transitionDown, float dBDown)
        : Stage (numChans, 2)
    {
        using Design = juce::dsp::FilterDesign<float>;
        // The designs are needed only in this constructor: the latency and one alpha per allpass
        // section are taken from them.
        const auto structureUp = Design::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionUp, dBUp);
        const auto structureDown = Design::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionDown, dBDown);
        latency = phaseDelayNearZero (structureUp);
        latency += phaseDelayNearZero (structureDown);

        for (int i = 0; i < structureUp.directPath.size(); ++i)
            coefficientsUp.push_back (structureUp.directPath.getObjectPointer (i)->coefficients[0]);
        // Starts at 1 because the first section of the delayed path is a plain one-sample delay.
        // Going up, writing that path's output to the odd slots stands in for it; going down,
        // delayDown does. The latency above still counts it.
        for (int i = 1; i < structureUp.delayedPath.size(); ++i)
            coefficientsUp.push_back (structureUp.delayedPath.getObjectPointer (i)->coefficients[0]);
        for (int i = 0; i < structureDown.directPath.size(); ++i)
            coefficientsDown.push_back (structureDown.directPath.getObjectPointer (i)->coefficients[0]);
        for (int i = 1; i < structureDown.delayedPath.size(); ++i)
            coefficientsDown.push_back (structureDown.delayedPath.getObjectPointer (i)->coefficients[0]);

        // One float per section and channel, in the order of the coefficients: direct path first,
        // then delayed path.
        stateUp.setSize (static_cast<int> (numChannels), static_cast<int> (coefficientsUp.size()));
        stateDown.setSize (static_cast<int> (numChannels), static_cast<int> (coefficientsDown.size()));
        delayDown.assign (numChannels, 0.0f);
    }

    void reset() override
    {
        Stage::reset();
        stateUp.clear();
        stateDown.clear();
        std::fill (delayDown.begin(), delayDown.end(), 0.0f);
    }

    float getLatencyInSamples() const noexcept override { return latency; }

    /** JUCE's latency of one polyphase filter: its phase delay at 0.0001 of the rate, from the
        transfer function that the two allpass paths multiply out to. */
    static float phaseDelayNearZero (const juce::dsp::FilterDesign<float>::IIRPolyphaseAllpassStructure& structure)
    {
        using Polynomial = juce::dsp::Polynomial<float>;
        constexpr auto one = 1.0f;

        const auto multiplyOut = [] (const auto& path, Polynomial& numerator, Polynomial& denominator)
        {
            for (auto* section : path)
            {
                const auto* c = section->getRawCoefficients();

                // The first-order case is the pure delay at the head of the delayed path. The
                // leading denominator coefficient is not stored in c, so it is put back as one.
                if (section->getFilterOrder() == 1)
                {
                    numerator = numerator.getProductWith (Polynomial ({ c[0], c[1] }));
                    denominator = denominator.getProductWith (Polynomial ({ one, c[2] }));
                }
                else
                {
                    numerator = numerator.getProductWith (Polynomial ({ c[0], c[1], c[2] }));
                    denominator = denominator.getProductWith (Polynomial ({ one, c[3], c[4] }));
                }
            }
        };

        Polynomial numerator1 ({ one }), denominator1 ({ one }), numerator2 ({ one }), denominator2 ({ one });
        multiplyOut (structure.directPath, numerator1, denominator1);
        multiplyOut (structure.delayedPath, numerator2, denominator2);

        // Polynomial's operator[] is not const.
        auto numerator = numerator1.getProductWith (denominator2).getSumWith (numerator2.getProductWith (denominator1));
        auto denominator = denominator1.getProductWith (denominator2);

        juce::dsp::IIR::Coefficients<float> coefficients;
        coefficients.coefficients.clear();
        // JUCE's coefficient array leaves out the leading denominator term and takes it as 1, so
        // everything is divided by it and the second loop starts at 1.
        const auto inversion = one / denominator[0];

        for (int i = 0; i <= numerator.getOrder(); ++i)
            coefficients.coefficients.add (numerator[i] * inversion);

        for (int i = 1; i <= denominator.getOrder(); ++i)
            coefficients.coefficients.add (denominator[i] * inversion);

        // Phase in radians over angular frequency gives a delay in samples: a phase of -0.00314159
        // over 0.000628319 is 5 samples.
        return static_cast<float> (-(coefficients.getPhaseForFrequency (0.0001, 1.0))
                                   / (0.0001 * juce::MathConstants<double>::twoPi));
    }

    /** One allpass section as JUCE runs it. */
    static float allpass (float alpha, float input, float& state) noexcept
    {
        const auto output = alpha * input + state;
        // Uses the output just computed, so the two lines cannot be swapped. With alpha 0.5 and an
        // empty state, inputs 1, 0 give outputs 0.5, 0.75 and leave the state at -0.375.
        state = input - alpha * output;
        return output;
    }

    void processSamplesUp (const ConstAudioBlock& inputBlock) override
    {
        const auto numStages = coefficientsUp.size();
        // The direct path takes the extra section when the count is odd: 5 coefficients split into
        // 3 direct and 2 delayed.
        const auto directStages = numStages - numStages / 2;
        const auto numSamples = inputBlock.getNumSamples();
        size_t channel = 0;

        // Only a block of exactly two channels goes through the lanes; for any other count the
        // scalar loop below takes all its channels.
        if (inputBlock.getNumChannels() == 2)
        {
            const float* samples[2] = { inputBlock.getChannelPointer (0), inputBlock.getChannelPointer (1) };
            float* out[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
            // Works on copies of the states, so stateUp is out of date until storeState writes
            // them back.
            PackedCascade cascade (coefficientsUp, stateUp);

            for (size_t i = 0; i < numSamples; ++i)
            {
                // Both paths of both channels take the same input sample.
                const auto outputs =
                    cascade.run (Float4 { samples[0][i], samples[1][i], samples[0][i], samples[1][i] });

                // (direct 0, delayed 0) and (direct 1, delayed 1) are the two outputs of each channel.
                const Float4 byChannel = __builtin_shufflevector (outputs, outputs, 0, 2, 1, 3);
                lanes::storeHalves (out[0] + 2 * i, out[1] + 2 * i, byChannel);
            }

            cascade.storeState (stateUp);
            channel = 2;
        }
        for (; channel < inputBlock.getNumChannels(); ++channel)
        {
            auto* out = buffer.getWritePointer (static_cast<int> (channel));
            auto* state = stateUp.getWritePointer (static_cast<int> (channel));
            const auto* samples = inputBlock.getChannelPointer (channel);

            for (size_t i = 0; i < numSamples; ++i)
            {
                auto input = samples[i];
                for (size_t n = 0; n < directStages; ++n)
                    input = allpass (coefficientsUp[n], input, state[n]);
                // No doubling as in the FIR stage: each allpass path has a gain of 1 at DC and
                // fills its own output slots, so the level is already right.
                out[2 * i] = input;

                input = samples[i];
                for (size_t n = directStages; n < numStages; ++n)
                    input = allpass (coefficientsUp[n], input, state[n]);
                out[2 * i + 1] = input;
            }
        }

        snapToZero (stateUp);
    }

    void processSamplesDown (AudioBlock& outputBlock) override
    {
        const auto numStages = coefficientsDown.size();
        const auto directStages = numStages - numStages / 2;
        const auto numSamples = outputBlock.getNumSamples();
        size_t channel = 0;

        if (outputBlock.getNumChannels() == 2)
        {
            const float* in[2] = { buffer.getReadPointer (0), buffer.getReadPointer (1) };
            float* samples[2] = { outputBlock.getChannelPointer (0), outputBlock.getChannelPointer (1) };
            PackedCascade cascade (coefficientsDown, stateDown);
            // Only the two lower lanes carry the delay, to line up with the direct outputs; the
            // upper ones just fill the register.
            Float4 delay { delayDown[0], delayDown[1], 0.0f, 0.0f };

            for (size_t i = 0; i < numSamples; ++i)
            {
                // The direct paths take the even samples, the delayed paths the odd ones.
                const auto outputs =
                    cascade.run (Float4 { in[0][2 * i], in[1][2 * i], in[0][2 * i + 1], in[1][2 * i + 1] });

                // Lanes 0 and 1 average the direct output with the delayed output of the step
                // before; the upper lanes are ignored. The half brings the sum of two unity-gain
                // paths back to 1: 0.2 and 0.6 give 0.4.
                const Float4 result = (delay + outputs) * 0.5f;
                samples[0][i] = result[0];
                samples[1][i] = result[1];
                // Moves this step's delayed outputs down to lanes 0 and 1 for the next step.
                delay = __builtin_shufflevector (outputs, outputs, 2, 3, 2, 3);
            }

            cascade.storeState (stateDown);
            delayDown[0] = delay[0];
            delayDown[1] = delay[1];
            channel = 2;
        }
        for (; channel < outputBlock.getNumChannels(); ++channel)
        {
            const auto* in = buffer.getReadPointer (static_cast<int> (channel));
            auto* state = stateDown.getWritePointer (static_cast<int> (channel));
            auto* samples = outputBlock.getChannelPointer (channel);
            auto delay = delayDown[channel];

            for (size_t i = 0; i < numSamples; ++i)
            {
                auto input = in[2 * i];
                for (size_t n = 0; n < directStages; ++n)
                    input = allpass (coefficientsDown[n], input, state[n]);
                const auto directOut = input;

                input = in[2 * i + 1];
                for (size_t n = directStages; n < numStages; ++n)
                    input = allpass (coefficientsDown[n], input, state[n]);

                samples[i] = (delay + directOut) * 0.5f;
                // Must follow the output line, which needs the previous step's value.
                delay = input;
            }

            delayDown[channel] = delay;
        }

        // Has to come after storeState, which would otherwise overwrite the snapped values.
        // delayDown is not snapped.
        snapToZero (stateDown);
    }

    /** The allpass cascades of both paths of two channels, one per lane: (direct 0, direct 1,
        delayed 0, delayed 1). Each lane runs its own path's sections in order, as JUCE does; when
        the direct path has one section more, that section runs last on the direct lanes. */
    struct PackedCascade
    {
        // Reads channels 0 and 1 of states, so the stage needs at least two channels.
        PackedCascade (const std::vector<float>& coefficients, const juce::AudioBuffer<float>& states)
        {
            const auto numStages = coefficients.size();
            directStages = numStages - numStages / 2;
            pairedStages = numStages / 2;
            jassert (directStages <= maxStages);
            const auto* state0 = states.getReadPointer (0);
            const auto* state1 = states.getReadPointer (1);

            for (size_t n = 0; n < directStages; ++n)
            {
                const auto delayed = directStages + n;
                // With 5 coefficients there are 3 direct and 2 paired sections. Section 0 gets
                // alphas (c0, c0, c3, c3); for section 2 the delayed index would be 5, past the
                // end, so its upper lanes get zeros.
                const bool paired = n < pairedStages;
                alphas[n] = Float4 { coefficients[n], coefficients[n], paired ? coefficients[delayed] : 0.0f,
                                     paired ? coefficients[delayed] : 0.0f };
                stateVectors[n] =
                    Float4 { state0[n], state1[n], paired ? state0[delayed] : 0.0f, paired ? state1[delayed] : 0.0f };
            }
        }

        /** One sample through every section; returns (direct 0, direct 1, delayed 0, delayed 1). */
        Float4 run (Float4 input) noexcept
        {
            for (size_t n = 0; n < pairedStages; ++n)
                input = section (n, input);

            if (directStages == pairedStages)
                return input;

            // The extra direct section must leave the delayed lanes' outputs as they are.
            const auto delayedOutputs = input;
            input = section (pairedStages, input);
            // An alpha of 0 does not pass the input through: the output is the state, that is the
            // input of the step before. So lanes 2 and 3 are taken from the saved vector, at
            // indices 6 and 7 of the joined pair.
            return __builtin_shufflevector (input, delayedOutputs, 0, 1, 6, 7);
        }

        Float4 section (size_t n, Float4 input) noexcept
        {
            const Float4 output = alphas[n] * input + stateVectors[n];
            stateVectors[n] = input - alphas[n] * output;
            return output;
        }

        void storeState (juce::AudioBuffer<float>& states) const noexcept
        {
            auto* state0 = states.getWritePointer (0);
            auto* state1 = states.getWritePointer (1);

            for (size_t n = 0; n < directStages; ++n)
            {
                const auto& lanes = stateVectors[n];
                state0[n] = lanes[0];
                state1[n] = lanes[1];

                // The upper lanes of the extra direct section belong to no real section, and their
                // index would lie past the end of the state.
                if (n < pairedStages)
                {
                    state0[directStages + n] = lanes[2];
                    state1[directStages + n] = lanes[3];
                }
            }
        }

        // Room for 16 sections per path, that is up to 32 coefficients.
        static constexpr size_t maxStages = 16;
        size_t directStages = 0, pairedStages = 0;
        Float4 alphas[maxStages];
        Float4 stateVectors[maxStages];
    };

    /** JUCE clears tiny filter states after every block, for every channel of the stage. */
    void snapToZero (juce::AudioBuffer<float>& states) noexcept
    {
#if JUCE_DSP_ENABLE_SNAP_TO_ZERO
        for (int channel = 0; channel < states.getNumChannels(); ++channel)
        {
            auto* state = states.getWritePointer (channel);
            for (int n = 0; n < states.getNumSamples(); ++n)
                juce::dsp::util::snapToZero (state[n]);
        }
#else
        juce::ignoreUnused (states);
#endif
    }

    // One alpha per section, direct path first; the process calls and PackedCascade find the split
    // from the count alone.
    std::vector<float> coefficientsUp, coefficientsDown;
    float latency = 0.0f;
    juce::AudioBuffer<float> stateUp, stateDown;
    // Per channel, the delayed path's last output, carried over to the first sample of the next
    // block.
    std::vector<float> delayDown;
};
} // namespace

//==============================================================================
Oversampler::Oversampler (size_t newNumChannels, size_t newFactor, FilterType type, bool isMaximumQuality,
                          bool useIntegerLatency)
    : numChannels (newNumChannels)
{
    jassert (!useIntegerLatency);
    juce::ignoreUnused (useIntegerLatency);

    // newFactor counts doublings, so 3 means eight times the rate. For 0 a dummy keeps the chain
    // from being empty, as the process calls do nothing without a stage.
    if (newFactor == 0)
    {
        stages.push_back (std::make_unique<DummyStage> (numChannels));
        return;
    }

    // JUCE's stage settings for each factor and quality, the same for both filter types.
    for (size_t n = 0; n < newFactor; ++n)
    {
        // The first stage gets half the transition width because the wanted band reaches closest
        // to its cutoff; later stages can be gentler. At maximum quality the widths going up are
        // 0.05, then 0.10, and the levels -90, -80, -70 dB.
        const auto twUp = (isMaximumQuality ? 0.10f : 0.12f) * (n == 0 ? 0.5f : 1.0f);
        const auto twDown = (isMaximumQuality ? 0.12f : 0.15f) * (n == 0 ? 0.5f : 1.0f);
        const auto dBUp = (isMaximumQuality ? -90.0f : -70.0f) + (isMaximumQuality ? 10.0f : 8.0f) * (float) n;
        const auto dBDown = (isMaximumQuality ? -75.0f : -60.0f) + (isMaximumQuality ? 10.0f : 8.0f) * (float) n;

        if (type == FilterType::filterHalfBandPolyphaseIIR)
            stages.push_back (std::make_unique<IirStage> (numChannels, twUp, dBUp, twDown, dBDown));
        else
            stages.push_back (std::make_unique<FirStage> (numChannels, twUp, dBUp, twDown, dBDown));

        factorOversampling *= 2;
    }
}

// Defined here, where Stage is a complete type, as destroying the stages requires.
Oversampler::~Oversampler() = default;

// The stage joins at the high-rate end of the chain. It has no buffers yet, so initProcessing must
// run again before the next block.
void Oversampler::addOversamplingStage (FilterType type, float transitionUp, float dBUp, float transitionDown,
                                        float dBDown)
{
    if (type == FilterType::filterHalfBandPolyphaseIIR)
        stages.push_back (std::make_unique<IirStage> (numChannels, transitionUp, dBUp, transitionDown, dBDown));
    else
        stages.push_back (std::make_unique<FirStage> (numChannels, transitionUp, dBUp, transitionDown, dBDown));

    factorOversampling *= 2;
}

void Oversampler::addDummyOversamplingStage() { stages.push_back (std::make_unique<DummyStage> (numChannels)); }

void Oversampler::clearOversamplingStages()
{
    stages.clear();
    factorOversampling = 1;
}

float Oversampler::getLatencyInSamples() const noexcept
{
    // Each stage's latency counts at the rate it runs at, in JUCE's order of summation.
    auto latency = 0.0f;
    size_t order = 1;

    for (const auto& stage : stages)
    {
        // Includes the stage's own factor before dividing. Two doubling stages with 20 samples
        // each give 20 / 2 + 20 / 4 = 15 samples at the base rate.
        order *= stage->factor;
        latency += stage->getLatencyInSamples() / static_cast<float> (order);
    }

    return latency;
}

void Oversampler::initProcessing (size_t maximumNumberOfSamplesBeforeOversampling)
{
    jassert (!stages.empty());
    auto currentNumSamples = maximumNumberOfSamplesBeforeOversampling;

    for (auto& stage : stages)
    {
        // Each stage is sized for what the one before it puts out: 512 samples through three
        // doubling stages arrive as 512, 1024 and 2048.
        stage->initProcessing (currentNumSamples);
        currentNumSamples *= stage->factor;
    }

    // Must be set before the call below, because reset does nothing until the stages are ready,
    // and they rely on it to clear their new memory.
    isReady = true;
    reset();
}

void Oversampler::reset() noexcept
{
    if (isReady)
        for (auto& stage : stages)
            stage->reset();
}

bool Oversampler::getPolyphaseCoefficients (std::vector<float>& up, std::vector<float>& down) const
{
    // Both vectors are emptied even when the answer is false, which it is unless the chain is a
    // single IIR stage.
    up.clear();
    down.clear();
    const auto* stage = stages.size() == 1 ? dynamic_cast<const IirStage*> (stages.front().get()) : nullptr;

    if (stage == nullptr)
        return false;

    // Direct path first, then the delayed path without its leading delay; an odd count gives the
    // direct path one more.
    up = stage->coefficientsUp;
    down = stage->coefficientsDown;
    return true;
}

AudioBlock Oversampler::processSamplesUp (const ConstAudioBlock& inputBlock) noexcept
{
    if (!isReady || stages.empty())
        return {};

    auto& firstStage = *stages.front();
    firstStage.processSamplesUp (inputBlock);
    auto block = firstStage.getProcessedSamples (inputBlock.getNumSamples() * firstStage.factor);

    // From here on the blocks are views of stage buffers and carry every prepared channel, even if
    // the input had fewer.
    for (size_t i = 1; i < stages.size(); ++i)
    {
        stages[i]->processSamplesUp (block);
        block = stages[i]->getProcessedSamples (block.getNumSamples() * stages[i]->factor);
    }

    // Points into the last stage's buffer, so the next call overwrites it and resizing or removing
    // the stages makes it invalid.
    return block;
}

void Oversampler::processSamplesDown (AudioBlock& outputBlock) noexcept
{
    // An empty chain must stop here: stages.size() - 1 below would wrap round to a huge index.
    if (!isReady || stages.empty())
        return;

    // Becomes the number of samples the last stage has to write. For 512 output samples and three
    // doubling stages that is 512 x 2 x 2 = 2048.
    auto currentNumSamples = outputBlock.getNumSamples();
    for (size_t n = 0; n + 1 < stages.size(); ++n)
        currentNumSamples *= stages[n]->factor;

    for (auto n = stages.size() - 1; n > 0; --n)
    {
        auto& stage = *stages[n];
        // Reuses the buffer that held the previous stage's result on the way up, which is no
        // longer needed by then.
        auto audioBlock = stages[n - 1]->getProcessedSamples (currentNumSamples);
        stage.processSamplesDown (audioBlock);
        currentNumSamples /= stage.factor;
    }

    stages.front()->processSamplesDown (outputBlock);
}
} // namespace morvane
