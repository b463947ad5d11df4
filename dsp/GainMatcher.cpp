/*
 * Keeps the loudness or the channel levels of a processed signal matched to those of an input by
 * steering a gain in dB. The measure methods store readings, updateGain or updateChannelGains
 * turns them into the next gains, and applyGain ramps the buffer from the previous gains to the
 * current ones. prepare must come first, since measuring, updating and applying do nothing until
 * ready is set. The state that joins these steps is gainsDb and previousGainsDb: an update moves
 * the current gain into the previous one before storing a new one, so one update per applyGain
 * makes consecutive ramps join up.
 */
#include "dsp/GainMatcher.h"
#include "dsp/exact/ExactMath.h"

#include <algorithm>
#include <cmath>

#include "dsp/exact/LaneVectors.h"

namespace
{
// What readings hold until something is measured. It lies below silentReferenceDb, so an
// unmeasured reference counts as silent.
constexpr float silenceDb = -200.0f;
/** Below this reference level the gain may only move back towards 0 dB. */
constexpr float silentReferenceDb = -120.0f;
/** Half-width of the loudness-mode zone in which the slew limit applies. */
constexpr float softZoneDb = 2.0f;

// 10^(dB / 20) equals 2^(dB x log2(10) / 20), and log2(10) / 20 is 0.1660964. For example, -20 dB
// gives 2^-3.322, which is 0.1.
float dbToGain (float db) { return morvane::exactExp2 (db * 0.1660964f); }

using namespace morvane::lanes;
// Eight bytes hold two floats; + works on both lanes at once and [] reads one lane.
typedef float Float2 __attribute__ ((vector_size (8)));

/** AudioBuffer::applyGainRamp's loop (each sample times the gain, then the gain plus the increment)
    on two channels side by side, their gains in the two lanes of a Float2 one sample after the
    other; the gains of four or eight samples are then turned into one vector per channel. */
template <bool Wide>
MORVANE_LANES_INLINE void rampPair (float* first, float* second, int numSamples, float firstGain, float secondGain,
                                    float firstIncrement, float secondIncrement) noexcept
{
    // Lane 0 belongs to the first channel and lane 1 to the second, here and in the shuffles
    // below.
    Float2 gains { firstGain, secondGain };
    const Float2 increments { firstIncrement, secondIncrement };
    int i = 0;

    // The gains of four samples as [first 0..3] and [second 0..3].
    const auto nextFour = [&] (Float4& ofFirst, Float4& ofSecond)
    {
        // Each gain comes from the one before by an addition, as in the scalar loop. Computing
        // start + n x increment instead would round differently and change the output bits.
        const Float2 g0 = gains, g1 = g0 + increments, g2 = g1 + increments, g3 = g2 + increments;
        // Leaves gains at the sample after these four, where the next call or the single-sample
        // loop carries on.
        gains = g3 + increments;
        // Indices 0 and 1 pick from g0, 2 and 3 from g1, so early is [g0 first, g1 first, g0
        // second, g1 second]; late holds samples 2 and 3 the same way.
        const Float4 early = __builtin_shufflevector (g0, g1, 0, 2, 1, 3);
        const Float4 late = __builtin_shufflevector (g2, g3, 0, 2, 1, 3);
        // Joins the lower halves of early and late, giving the first channel's gains in sample
        // order; the upper halves below do so for the second channel.
        ofFirst = __builtin_shufflevector (early, late, 0, 1, 4, 5);
        ofSecond = __builtin_shufflevector (early, late, 2, 3, 6, 7);
    };

    if constexpr (Wide)
    {
        // The three loops share i and gains. With 13 samples the wide version does eight, then
        // four, then one; the narrow one does three fours, then one.
        for (; i + 8 <= numSamples; i += 8)
        {
            Float4 a0, b0, a1, b1;
            // The order of these two calls matters, as each one advances gains by four samples.
            nextFour (a0, b0);
            nextFour (a1, b1);
            const Float8 ofFirst = __builtin_shufflevector (a0, a1, 0, 1, 2, 3, 4, 5, 6, 7);
            const Float8 ofSecond = __builtin_shufflevector (b0, b1, 0, 1, 2, 3, 4, 5, 6, 7);
            Float8 x, y;
            load (x, first + i);
            load (y, second + i);
            store (first + i, x * ofFirst);
            store (second + i, y * ofSecond);
        }
    }

    for (; i + 4 <= numSamples; i += 4)
    {
        Float4 ofFirst, ofSecond, x, y;
        nextFour (ofFirst, ofSecond);
        load (x, first + i);
        load (y, second + i);
        store (first + i, x * ofFirst);
        store (second + i, y * ofSecond);
    }

    // At most three samples are left here.
    for (; i < numSamples; ++i)
    {
        first[i] *= gains[0];
        second[i] *= gains[1];
        gains = gains + increments;
    }
}

void rampPairSse2 (float* first, float* second, int numSamples, float firstGain, float secondGain, float firstIncrement,
                   float secondIncrement) noexcept
{
    rampPair<false> (first, second, numSamples, firstGain, secondGain, firstIncrement, secondIncrement);
}

#if MORVANE_HAS_AVX2_PATHS
// Built for AVX2, so it may be called only on a processor that has it; applyGainRamps picks it by
// the instruction set it is given.
MORVANE_AVX2_FUNCTION void rampPairAvx2 (float* first, float* second, int numSamples, float firstGain, float secondGain,
                                         float firstIncrement, float secondIncrement) noexcept
{
    rampPair<true> (first, second, numSamples, firstGain, secondGain, firstIncrement, secondIncrement);
}
#endif

/** AudioBuffer::applyGainRamp's loop on one channel. */
void rampChannel (float* samples, int numSamples, float gain, float increment) noexcept
{
    int i = 0;

    // The gains one after the other, four samples multiplied at once.
    for (; i + 4 <= numSamples; i += 4)
    {
        // The additions stay in sequence because each sum is rounded before the next; only the
        // multiplication is done in parallel.
        const float g1 = gain + increment, g2 = g1 + increment, g3 = g2 + increment;
        const Float4 gains { gain, g1, g2, g3 };
        gain = g3 + increment;
        Float4 x;
        load (x, samples + i);
        store (samples + i, x * gains);
    }

    for (; i < numSamples; ++i)
    {
        samples[i] *= gain;
        gain += increment;
    }
}

/** Soft limit of one update's step to about +-limit. */
float softLimited (float step, float limit) { return limit * juce::dsp::FastMathApproximations::tanh (step / limit); }
} // namespace

namespace morvane
{
// Scales each channel by a gain running linearly from its start towards its end gain. Both arrays
// need an entry for every channel processed. The end gain itself falls on the sample after the
// block: from 1 to 0.5 over four samples the gains are 1, 0.875, 0.75 and 0.625, and the next
// block starts at 0.5.
void applyGainRamps (juce::AudioBuffer<float>& buffer, int numChannels, const float* startGains, const float* endGains,
                     InstructionSet instructionSet) noexcept
{
    // applyGainRamp leaves a buffer marked clear alone.
    if (buffer.hasBeenCleared())
        return;

    const int channels = std::min (numChannels, buffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();
    const auto ramps = [&] (int ch) { return startGains[ch] != endGains[ch]; };
    // For an empty buffer this divides by zero, but the ramp loops then run no pass and leave the
    // result unused.
    const auto increment = [&] (int ch) { return (endGains[ch] - startGains[ch]) / static_cast<float> (numSamples); };
    auto* const* samples = buffer.getArrayOfWritePointers();

    for (int ch = 0; ch < channels; ++ch)
    {
        // Only neighbours that both ramp are paired. If channel 0 is constant and 1 and 2 ramp,
        // channel 0 takes a branch below and 1 and 2 form the pair.
        if (ch + 1 < channels && ramps (ch) && ramps (ch + 1))
        {
#if MORVANE_HAS_AVX2_PATHS
            if (instructionSet == InstructionSet::avx2)
                rampPairAvx2 (samples[ch], samples[ch + 1], numSamples, startGains[ch], startGains[ch + 1],
                              increment (ch), increment (ch + 1));
            else
#endif
                rampPairSse2 (samples[ch], samples[ch + 1], numSamples, startGains[ch], startGains[ch + 1],
                              increment (ch), increment (ch + 1));
            // Skips the second channel of the pair, which would otherwise be scaled twice.
            ++ch;
        }
        else if (ramps (ch))
        {
            rampChannel (samples[ch], numSamples, startGains[ch], increment (ch));
        }
        else if (const auto gain = startGains[ch]; gain != 1.0f)
        {
            // AudioBuffer::applyGain: a gain of 0 clears rather than multiplies.
            if (gain == 0.0f)
                juce::FloatVectorOperations::clear (samples[ch], numSamples);
            else
                juce::FloatVectorOperations::multiply (samples[ch], gain, numSamples);
        }
    }
}
} // namespace morvane

GainMatcher::GainMatcher()
    : instructionSet (morvane::detectInstructionSet())
{
    // Atomics cannot be copied, so they are stored one by one rather than with fill.
    for (auto& gain : gainsDb)
        gain.store (0.0f, std::memory_order_relaxed);

    previousGainsDb.fill (0.0f);
    inputLevels.fill (silenceDb);
    outputLevels.fill (silenceDb);
}

// Takes new settings at once, but prepares the meters and clears the gains only the first time or
// when the format or mode changed. A new time constant or limit alone therefore leaves the running
// gain and readings in place.
void GainMatcher::prepare (const juce::dsp::ProcessSpec& spec, const Settings& newSettings) noexcept
{
    const auto newNumChannels = std::clamp (static_cast<int> (spec.numChannels), 0, maxChannels);
    const auto newMaxBlockSize = static_cast<int> (spec.maximumBlockSize);

    // The comparison has to come before the members are overwritten below.
    if (newNumChannels != numChannels || newMaxBlockSize != maxBlockSize
        || sampleRate != static_cast<float> (spec.sampleRate) || newSettings.mode != settings.mode)
        settingsChanged = true;

    numChannels = newNumChannels;
    sampleRate = static_cast<float> (spec.sampleRate);
    maxBlockSize = newMaxBlockSize;
    settings = newSettings;
    // Share of a difference closed per sample by a one-pole with this time constant: 4 s at 44100
    // Hz gives 1 - e^(-1 / 176400), about 0.0000057.
    smoothing = 1.0f - std::exp (-1.0f / (settings.timeConstantSeconds * sampleRate));

    if (ready && !settingsChanged)
        return;

    clearGainsAndReadings();

    // Only the meters of the mode are used; the others are left unprepared, holding no memory.
    const juce::dsp::ProcessSpec meterSpec { sampleRate, static_cast<juce::uint32> (maxBlockSize),
                                             static_cast<juce::uint32> (numChannels) };

    if (settings.mode == Mode::loudness)
    {
        inputMeter.prepare (meterSpec);
        outputMeter.prepare (meterSpec);
    }
    else
    {
        inputRms.prepare (meterSpec);
        outputRms.prepare (meterSpec);
    }

    settingsChanged = false;
    ready = true;
}

// Keeps the settings, format and ready flag, so processing can go on without another prepare.
void GainMatcher::reset() noexcept
{
    clearGainsAndReadings();
    inputMeter.reset();
    outputMeter.reset();
    inputRms.reset();
    outputRms.reset();
}

// Previous and current gains are cleared together, so an applyGain before the next update has
// equal start and end gains and does not ramp.
void GainMatcher::clearGainsAndReadings() noexcept
{
    inputLevels.fill (silenceDb);
    outputLevels.fill (silenceDb);
    previousGainsDb.fill (0.0f);

    for (auto& gain : gainsDb)
        gain.store (0.0f, std::memory_order_relaxed);

    inputLoudness.store (silenceDb, std::memory_order_relaxed);
    outputLoudness.store (silenceDb, std::memory_order_relaxed);
}

void GainMatcher::measureInput (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (!ready || settings.mode != Mode::loudness)
        return;

    inputMeter.process (buffer);
    inputLoudness.store (inputMeter.getLoudness(), std::memory_order_relaxed);
}

void GainMatcher::measureOutput (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (!ready || settings.mode != Mode::loudness)
        return;

    outputMeter.process (buffer);
    outputLoudness.store (outputMeter.getLoudness(), std::memory_order_relaxed);
}

// Channels the buffer lacks keep their earlier readings, and in loudness mode all of them stay as
// they are.
void GainMatcher::measureLevels (RmsMeter& meter, std::array<float, maxChannels>& levels,
                                 const juce::AudioBuffer<float>& buffer, int step) noexcept
{
    if (!ready || settings.mode != Mode::level)
        return;

    meter.process (buffer, step);

    const int channels = std::min (buffer.getNumChannels(), maxChannels);

    for (int ch = 0; ch < channels; ++ch)
        levels[static_cast<size_t> (ch)] = meter.getLevel (ch);
}

void GainMatcher::measureInputLevels (const juce::AudioBuffer<float>& buffer, int step) noexcept
{
    measureLevels (inputRms, inputLevels, buffer, step);
}

void GainMatcher::measureOutputLevels (const juce::AudioBuffer<float>& buffer, int step) noexcept
{
    measureLevels (outputRms, outputLevels, buffer, step);
}

// Lets one matcher use input levels another has already measured. A negative count copies nothing,
// and channels past the count keep their own readings.
void GainMatcher::takeInputLevelsFrom (const GainMatcher& source, int channels) noexcept
{
    const auto count = static_cast<size_t> (std::clamp (channels, 0, maxChannels));
    std::copy (source.inputLevels.begin(), source.inputLevels.begin() + static_cast<std::ptrdiff_t> (count),
               inputLevels.begin());
}

// The ramp is linear in the factor, not in dB. Without an update in between, a second call repeats
// the same ramp instead of holding its end gain.
void GainMatcher::applyGain (juce::AudioBuffer<float>& buffer) noexcept
{
    if (!ready)
        return;

    const int channels = std::min (numChannels, buffer.getNumChannels());
    std::array<float, maxChannels> startGains {}, endGains {};

    for (size_t ch = 0; ch < static_cast<size_t> (channels); ++ch)
    {
        startGains[ch] = dbToGain (previousGainsDb[ch]);
        endGains[ch] = dbToGain (gainsDb[ch].load (std::memory_order_relaxed));
    }

    morvane::applyGainRamps (buffer, channels, startGains.data(), endGains.data(), instructionSet);
}

// Both rates grow with numSamples / step, the number of groups. For 512 samples in groups of 1 at
// 44100 Hz, with 4 s and 0.2 dB per second, the coefficient is about 0.0029 and the limit about
// 0.0023 dB. Both arguments must be at least 1.
GainMatcher::BlockRates GainMatcher::ratesFor (int numSamples, int step) const noexcept
{
    const auto samples = static_cast<float> (numSamples);
    const auto groupSize = static_cast<float> (step);
    const float blockRate = sampleRate * groupSize / samples;
    return { samples * smoothing / groupSize, settings.maxSlewDbPerSecond / blockRate };
}

float GainMatcher::limited (float gain) const noexcept
{
    // Comparisons with NaN are false, so without the isnan test a NaN would pass through, be
    // stored and spoil every later update.
    if (gain < settings.minGainDb || std::isnan (gain))
        return settings.minGainDb;

    return gain > settings.maxGainDb ? settings.maxGainDb : gain;
}

// The step is added to the previous gain, so away from the limits and silence the gain rests where
// the readings agree. That needs a processed reading that includes the gain; otherwise a constant
// difference keeps pushing it to a limit.
float GainMatcher::nextGain (float previousDb, float referenceDb, float processedDb, BlockRates rates,
                             Mode mode) const noexcept
{
    const float diff = referenceDb - processedDb;
    float gainStep = rates.coefficient * diff;

    // A positive product means the step has the gain's own sign and leads away from 0 dB. At +3
    // dB, a step of +0.01 is dropped while -0.01 is kept.
    if (referenceDb < silentReferenceDb && previousDb * gainStep > 0.0f)
        gainStep = 0.0f;

    // A loudness difference of 2 dB or more skips the limit and closes at the full smoothing rate.
    // The ratio given to tanh does not depend on the block size: with 4 s and 0.2 dB per second, a
    // 1 dB difference gives about 1.25, so the step is about 0.85 of the limit.
    if (mode == Mode::level || std::abs (diff) < softZoneDb)
        gainStep = softLimited (gainStep, rates.stepLimit);

    return limited (previousDb + gainStep);
}

// Works on the values passed in and leaves the stored gains alone. An empty block returns
// previousDb as it is, without limiting it.
float GainMatcher::nextGainDb (float previousDb, float referenceDb, float processedDb, int numSamples, int step,
                               Mode mode) const noexcept
{
    if (numSamples < 1 || step < 1)
        return previousDb;

    return nextGain (previousDb, referenceDb, processedDb, ratesFor (numSamples, step), mode);
}

// One loudness pair drives all channels: channel 0 computes the gain and the others copy it.
void GainMatcher::updateGain (int numSamples, int step) noexcept
{
    // An empty block carries no measurement; updating on it would turn the step into 0/0.
    if (!ready || numChannels < 1 || numSamples < 1 || step < 1)
        return;

    const auto rates = ratesFor (numSamples, step);

    // Must happen before the new gain is stored, since this is where the next ramp starts.
    previousGainsDb[0] = gainsDb[0].load (std::memory_order_relaxed);

    const float gain = nextGain (previousGainsDb[0], inputLoudness.load (std::memory_order_relaxed),
                                 outputLoudness.load (std::memory_order_relaxed), rates, Mode::loudness);
    gainsDb[0].store (gain, std::memory_order_relaxed);

    // The previous gain is copied too, so all channels ramp alike.
    for (size_t ch = 1; ch < static_cast<size_t> (numChannels); ++ch)
    {
        gainsDb[ch].store (gain, std::memory_order_relaxed);
        previousGainsDb[ch] = previousGainsDb[0];
    }
}

// Each channel follows its own pair of levels, so the gains may drift apart, unlike in updateGain.
void GainMatcher::updateChannelGains (int numSamples, int step) noexcept
{
    if (!ready || numSamples < 1 || step < 1)
        return;

    const auto rates = ratesFor (numSamples, step);

    for (size_t ch = 0; ch < static_cast<size_t> (numChannels); ++ch)
    {
        previousGainsDb[ch] = gainsDb[ch].load (std::memory_order_relaxed);
        gainsDb[ch].store (nextGain (previousGainsDb[ch], inputLevels[ch], outputLevels[ch], rates, Mode::level),
                           std::memory_order_relaxed);
    }
}

// Changes only the ramp's end, so it belongs between an update and applyGain. After applyGain, the
// next update would take the scaled gain as its start and the ramp would begin with a jump.
void GainMatcher::scaleGains (float factor) noexcept
{
    for (size_t ch = 0; ch < static_cast<size_t> (numChannels); ++ch)
        gainsDb[ch].store (gainsDb[ch].load (std::memory_order_relaxed) * factor, std::memory_order_relaxed);
}

// The factor applies before the offset: -4 dB with factor 0.5 and offset 1 gives -1 dB. The result
// is not limited until the next update.
void GainMatcher::scaleGains (float factor, float offsetDb) noexcept
{
    for (size_t ch = 0; ch < static_cast<size_t> (numChannels); ++ch)
        gainsDb[ch].store (gainsDb[ch].load (std::memory_order_relaxed) * factor + offsetDb, std::memory_order_relaxed);
}

//==============================================================================
float GainMatcher::getGainDb (int channel) const noexcept
{
    // Checked against the array size, not numChannels; channels beyond the prepared ones read the
    // 0 dB they were cleared to.
    if (channel < 0 || channel >= maxChannels)
        return 0.0f;

    return gainsDb[static_cast<size_t> (channel)].load (std::memory_order_relaxed);
}

void GainMatcher::setInstructionSet (morvane::InstructionSet set) noexcept
{
    // The usable set is stored and passed on, not the requested one, so the ramps and meters
    // agree.
    instructionSet = morvane::usableInstructionSet (set);

    // All four meters are told, whatever the mode, so the choice also reaches those a later mode
    // change will use.
    for (auto* meter : { &inputMeter, &outputMeter })
        meter->setInstructionSet (instructionSet);

    for (auto* meter : { &inputRms, &outputRms })
        meter->setInstructionSet (instructionSet);
}

float GainMatcher::getInputLoudness() const noexcept { return inputLoudness.load (std::memory_order_relaxed); }
float GainMatcher::getOutputLoudness() const noexcept { return outputLoudness.load (std::memory_order_relaxed); }

// Levels are plain floats, unlike the atomic loudness readings, so reading them while another
// thread measures needs synchronisation.
float GainMatcher::getInputLevel (int channel) const noexcept
{
    return channel < 0 || channel >= maxChannels ? silenceDb : inputLevels[static_cast<size_t> (channel)];
}

float GainMatcher::getOutputLevel (int channel) const noexcept
{
    return channel < 0 || channel >= maxChannels ? silenceDb : outputLevels[static_cast<size_t> (channel)];
}
