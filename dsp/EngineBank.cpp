/*
 * Runs a group of engines over one block each, with their channels laid side by side as lanes of
 * interleaved rows, so that one kernel call advances them together. Process compresses, saturates
 * the engines that ask for it, then matches each output to its input level. The row buffers are
 * shared scratch that changes meaning from step to step (levelRows holds levels, later drives;
 * floorRows holds floors, then gains, then delayed mixes), so the order of the calls matters.
 * Matchers, copies and oversamplers stay per engine. The getters at the end read running state,
 * and the net gain comes through published atomics.
 */
#include "dsp/EngineBank.h"

// The engine bank's processing and what it shows; EngineBankSetup.cpp prepares it.

#include <algorithm>
#include <cmath>

namespace morvane
{
namespace
{
namespace kernels = engineKernels;
using kernels::off;
using kernels::on;
} // namespace

//==============================================================================
void EngineBank::process (juce::AudioBuffer<float>* const* buffers, int numSamples) noexcept
{
    // The shortest limit wins for all engines: with 1024 samples asked, 512 prepared and a
    // shortest buffer of 480, n is 480. Samples past n are left as they are.
    int n = std::min (numSamples, maxBlockSize);

    for (int k = 0; k < numEngines; ++k)
    {
        // The lanes run every prepared channel: a buffer without them cannot be processed.
        jassert (buffers[k]->getNumChannels() >= numChannels);
        // Returning from inside the first loop leaves every engine's state and audio untouched,
        // because nothing is processed until all buffers have been checked.
        if (buffers[k]->getNumChannels() < numChannels)
            return;
        n = std::min (n, buffers[k]->getNumSamples());
    }

    // Later steps rely on n being at least 1; trimSaturation divides by it.
    if (n < 1 || numChannels < 1)
        return;

    // Views of the blocks to process, which allocate nothing.
    std::array<juce::AudioBuffer<float>, maxEngines> io;
    // Channels beyond numChannels are not part of a view, so they pass through unchanged.
    for (int k = 0; k < numEngines; ++k)
        io[static_cast<size_t> (k)] = juce::AudioBuffer<float> (buffers[k]->getArrayOfWritePointers(), numChannels, n);

    compress (io.data(), n);

    if (saturationInLanes)
    {
        saturateInLanes (io.data(), n);
    }
    else
    {
        // Engines run one after another here, since they share signalRows and levelRows.
        for (int k = 0; k < numEngines; ++k)
            if (saturates (k))
                saturateAlone (k, io[static_cast<size_t> (k)], n);
    }

    // Also runs for engines that do not saturate: their compressed mix is matched to the input as
    // well.
    for (int k = 0; k < numEngines; ++k)
        matchOutput (k, io[static_cast<size_t> (k)], n);
}

// Turns the input into detector levels, those into floors and gains, and the gains into compressed
// copies. The buffers in `io` are only written by the final mix, so they still hold the input when
// the gains are applied.
void EngineBank::compress (juce::AudioBuffer<float>* io, int n) noexcept
{
    const float* inputs[kernels::maxLanes] {};

    for (int k = 0; k < numEngines; ++k)
    {
        // Levels must be measured before anything writes to io. The wet matcher takes over the
        // same measurement, as both matchers compare against the unprocessed input.
        auto& e = engineAt (k);
        e.outputMatcher.measureInputLevels (io[k], 1);
        e.wetMatcher.takeInputLevelsFrom (e.outputMatcher, io[k].getNumChannels());
        for (int ch = 0; ch < numChannels; ++ch)
            inputs[laneOf (k, ch)] = io[k].getReadPointer (ch);
    }

    kernels::interleave (inputs, liveLanes, levelRows.data(), numLanes, n);

    // Filters the detector's rows only; the audio that is later multiplied by the gains stays
    // unfiltered. It has to precede the level conversion, which discards the sign and the waveform
    // the filters need.
    if (anyDetectorFilter)
        kernels::filterDetector (numLanes, detectorFilters, levelRows.data(), n);

    kernels::computeDetectorLevels (levelRows.data(), levelRows.data(), n * numLanes);

    // The release coefficient is taken once a block: a change from another thread counts from the next one.
    std::fill_n (gainComputer.release, numLanes, releaseCoefficient.load (std::memory_order_relaxed));

    // trackFloors fills the delay's input rows as well as the floors, so the delay can only run
    // after it, and computeGains only after the delay. computeGains replaces the floors in
    // floorRows with gains in exponent form, which exponentiate then turns into linear factors.
    kernels::trackFloors (numLanes, gainComputer, levelRows.data(), controlDelay.getInputRows(), floorRows.data(), n);
    controlDelay.process (delayedRows.data(), n);
    kernels::computeGains (numLanes, gainComputer, levelRows.data(), floorRows.data(), delayedRows.data(), n);
    publish();
    kernels::exponentiate (floorRows.data(), n * numLanes);

    // The compressed copies of all engines at once, then each engine's matching and mix.
    float* wetCopies[kernels::maxLanes] {};
    for (int k = 0; k < numEngines; ++k)
    {
        auto& copy = engineAt (k).wetCopy;
        // The last argument keeps the existing allocation when it is large enough. The contents
        // are undefined until multiplyByRows fills them, and the pointers are taken after the
        // resize because it may move the channels.
        copy.setSize (numChannels, n, false, false, true);
        for (int ch = 0; ch < numChannels; ++ch)
            wetCopies[laneOf (k, ch)] = copy.getWritePointer (ch);
    }

    kernels::multiplyByRows (inputs, floorRows.data(), numLanes, wetCopies, liveLanes, n);

    for (int k = 0; k < numEngines; ++k)
        mixWetCopy (k, io[k], n);
}

// Copies the smoothed values at the end of the block's gain computation into atomics for
// getNetGainDb. The index uses maxChannels per engine rather than the lane, so a reader needs no
// knowledge of the lane layout: at two per engine, channel 1 of engine 3 is entry 7.
void EngineBank::publish() noexcept
{
    for (int k = 0; k < numEngines; ++k)
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto at = static_cast<size_t> (k * maxChannels + ch);
            publishedReduction[at].store (gainComputer.smoothed[laneOf (k, ch)], std::memory_order_relaxed);
            publishedLowLevel[at].store (gainComputer.lowLevel[laneOf (k, ch)], std::memory_order_relaxed);
        }
}

void EngineBank::mixWetCopy (int k, juce::AudioBuffer<float>& io, int n) noexcept
{
    auto& e = engineAt (k);
    // The gain found in earlier blocks is applied first, the result is measured, and only then is
    // the gain updated. The new gain therefore acts from the next block on.
    e.wetMatcher.applyGain (e.wetCopy);
    e.wetMatcher.measureOutputLevels (e.wetCopy, 1);
    e.wetMatcher.updateChannelGains (n, 1);

    for (int ch = 0; ch < io.getNumChannels(); ++ch)
        kernels::crossfade (io.getWritePointer (ch), e.wetCopy.getReadPointer (ch), e.settings.mix, n);
}

//==============================================================================
void EngineBank::beginSaturation (int k, const juce::AudioBuffer<float>& io) noexcept
{
    auto& e = engineAt (k);
    e.saturationCopy.makeCopyOf (io, true);
    e.saturationMatcher.measureInputLevels (e.saturationCopy, e.oversamplingFactor);

    // The matcher's gain only changes at the end of the block, so this holds for the whole block.
    for (int ch = 0; ch < numChannels; ++ch)
        saturation.peakMaySink[laneOf (k, ch)] = e.saturationMatcher.getGainDb (ch) + e.trimDb < 1.0f ? on : off;
}

// Returns a view, not a copy. At 1x it is the saturation copy itself, so writing to it already
// changes the copy and oversampleDown has nothing left to do.
juce::dsp::AudioBlock<float> EngineBank::oversampleUp (int k, int n) noexcept
{
    auto& e = engineAt (k);
    auto baseBlock = juce::dsp::AudioBlock<float> (e.saturationCopy).getSubBlock (0, static_cast<size_t> (n));
    return e.oversamplingFactor >= 2 ? e.oversampler.processSamplesUp (baseBlock) : baseBlock;
}

void EngineBank::oversampleDown (int k, int n) noexcept
{
    auto& e = engineAt (k);
    auto baseBlock = juce::dsp::AudioBlock<float> (e.saturationCopy).getSubBlock (0, static_cast<size_t> (n));

    if (e.oversamplingFactor >= 2)
        e.oversampler.processSamplesDown (baseBlock);
}

// Saturates `count` rows of `lanes` values in signalRows in place, with levelRows as scratch:
// levels, then drive exponents, then linear drives for the soft clip. `first` selects the lanes of
// the saturation state only; the rows themselves are read from the start of the buffers.
void EngineBank::saturateRows (int first, int lanes, int count) noexcept
{
    const int values = count * lanes;
    kernels::computeDetectorLevels (signalRows.data(), levelRows.data(), values);
    kernels::trackSaturation (lanes, saturation, first, levelRows.data(), count);
    kernels::exponentiate (levelRows.data(), values);
    kernels::softClip (signalRows.data(), levelRows.data(), values);
}

void EngineBank::saturateAlone (int k, juce::AudioBuffer<float>& io, int n) noexcept
{
    const int channels = io.getNumChannels();

    beginSaturation (k, io);
    auto working = oversampleUp (k, n);
    const int count = static_cast<int> (working.getNumSamples());

    float* signal[maxChannels] {};
    for (int ch = 0; ch < channels; ++ch)
        signal[ch] = working.getChannelPointer (static_cast<size_t> (ch));

    // The rows are packed to this engine's channels alone, starting at 0, while its envelopes stay
    // at its own lanes of the shared state; hence the separate first lane and width in the next
    // call.
    kernels::interleave (signal, channels, signalRows.data(), channels, count);
    saturateRows (laneOf (k, 0), channels, count);
    kernels::deinterleave (signalRows.data(), channels, signal, channels, count);

    oversampleDown (k, n);
    trimSaturation (k, n);
    mixSaturation (k, io, n);
}

void EngineBank::saturateInLanes (juce::AudioBuffer<float>* io, int n) noexcept
{
    // One row count serves all lanes, so an engine with its own oversampler must deliver the same
    // number of samples: 512 at 4x gives 2048 rows.
    const int count = n * oversamplingFactor;
    const auto ownStage = [this] (int k) { return saturates (k) && !polyphaseInLanes[static_cast<size_t> (k)]; };

    // The base-rate copies: those of the polyphase engines are oversampled as lanes here, the others
    // by their own oversampler; at 1x the copies are what is saturated.
    float* copies[kernels::maxLanes] {};
    for (int k = 0; k < numEngines; ++k)
    {
        if (saturates (k))
            beginSaturation (k, io[k]);

        // Engines that do not saturate supply pointers too, to keep the rows complete. What their
        // lanes produce is never written to their io.
        for (int ch = 0; ch < numChannels; ++ch)
            copies[laneOf (k, ch)] = engineAt (k).saturationCopy.getWritePointer (ch);
    }

    // The copies are the mixes too, so their rows are also what the latency alignment delays.
    auto* copyRows = latencyDelay.getInputRows();
    kernels::interleave (copies, liveLanes, copyRows, numLanes, n);

    if (anyPolyphase)
        polyphase.processUp (copyRows, signalRows.data(), n);

    std::array<juce::dsp::AudioBlock<float>, maxEngines> working;
    float* workingChannels[kernels::maxLanes] {};

    if (oversamplingFactor == 1)
    {
        // Copied instead of saturated in place, because latencyDelay still needs the unsaturated
        // mix in copyRows further down.
        std::copy (copyRows, copyRows + n * numLanes, signalRows.begin());
    }
    else
    {
        for (int k = 0; k < numEngines; ++k)
        {
            if (!ownStage (k))
                continue;

            const int first = laneOf (k, 0);
            working[static_cast<size_t> (k)] = oversampleUp (k, n);
            for (int ch = 0; ch < numChannels; ++ch)
                workingChannels[first + ch] =
                    working[static_cast<size_t> (k)].getChannelPointer (static_cast<size_t> (ch));

            // Offset and stride place the engine in its own lanes of the full rows: with 16 lanes
            // and first lane 6, channel 1 of sample 2 goes to 2 x 16 + 7 = 39. It follows
            // processUp, so these lanes hold the engine's own oversampled signal.
            kernels::interleave (workingChannels + first, numChannels, signalRows.data() + first, numLanes, count);
        }
    }

    // The envelopes of an engine that does not saturate stay where they are.
    float kept[3][kernels::maxLanes];
    for (int j = 0; j < liveLanes; ++j)
    {
        kept[0][j] = saturation.envelope[j];
        kept[1][j] = saturation.peak[j];
        kept[2][j] = saturation.level[j];
    }

    saturateRows (0, numLanes, count);

    // saturateRows has advanced all lanes, including those of idle engines, so their saved
    // envelopes are put back.
    for (int k = 0; k < numEngines; ++k)
        if (!saturates (k))
            for (int ch = 0; ch < numChannels; ++ch)
            {
                const int j = laneOf (k, ch);
                saturation.envelope[j] = kept[0][j];
                saturation.peak[j] = kept[1][j];
                saturation.level[j] = kept[2][j];
            }

    const auto saturating = [this] (int k) { return saturates (k); };

    if (oversamplingFactor == 1)
    {
        forRunsOf (saturating, [&] (int first, int lanes)
                   { kernels::deinterleave (signalRows.data() + first, numLanes, copies + first, lanes, n); });
    }
    else
    {
        for (int k = 0; k < numEngines; ++k)
        {
            if (!ownStage (k))
                continue;

            const int first = laneOf (k, 0);
            kernels::deinterleave (signalRows.data() + first, numLanes, workingChannels + first, numChannels, count);
            oversampleDown (k, n);
        }
    }

    if (anyPolyphase)
    {
        // delayedRows is free as scratch here: the delayed peaks were used up in compress, and it
        // is filled anew before the mix.
        polyphase.processDown (signalRows.data(), delayedRows.data(), n);
        forRunsOf ([this] (int k) { return polyphaseInLanes[static_cast<size_t> (k)]; }, [&] (int first, int lanes)
                   { kernels::deinterleave (delayedRows.data() + first, numLanes, copies + first, lanes, n); });
    }

    // The mix and the delays around it, as lanes: a delay of 0 passes a lane through unchanged, and
    // only the engines that saturate take their lanes back.
    for (int k = 0; k < numEngines; ++k)
        if (saturates (k))
            trimSaturation (k, n);

    float* mixes[kernels::maxLanes] {};
    for (int k = 0; k < numEngines; ++k)
        for (int ch = 0; ch < numChannels; ++ch)
            mixes[laneOf (k, ch)] = io[k].getWritePointer (ch);

    // The gains in floorRows are no longer needed, so it takes the delayed mix. The saturated
    // copies are interleaved only now, after the trim has worked on them; their sum goes straight
    // into the output delay's input rows.
    latencyDelay.process (floorRows.data(), n);
    kernels::interleave (copies, liveLanes, delayedRows.data(), numLanes, n);
    kernels::mixRows (numLanes, mixWeights, floorRows.data(), delayedRows.data(), outputDelay.getInputRows(), n);
    outputDelay.process (floorRows.data(), n);

    forRunsOf (saturating, [&] (int first, int lanes)
               { kernels::deinterleave (floorRows.data() + first, numLanes, mixes + first, lanes, n); });
}

void EngineBank::trimSaturation (int k, int n) noexcept
{
    auto& e = engineAt (k);
    auto& copy = e.saturationCopy;
    const float start = std::exp (decibelsToExponent * e.previousTrimDb);
    const float end = std::exp (decibelsToExponent * e.trimDb);
    // The ramp is linear in gain, not in dB: from 1 to 2 over 100 samples the step is 0.01. An
    // unchanged trim gives a step of 0.
    const float step = (end - start) / static_cast<float> (n);

    for (int ch = 0; ch < copy.getNumChannels(); ++ch)
        kernels::ramp (copy.getWritePointer (ch), start, step, n);

    // The next block's ramp starts where this one was heading, which avoids a jump when the trim
    // changes.
    e.previousTrimDb = e.trimDb;

    e.saturationMatcher.applyGain (copy);
    e.saturationMatcher.measureOutputLevels (copy, 1);
    e.saturationMatcher.updateChannelGains (n, 1);
}

void EngineBank::mixSaturation (int k, juce::AudioBuffer<float>& io, int n) noexcept
{
    auto& e = engineAt (k);
    const auto delayInPlace = [&io] (ThiranDelayLine& line, float delay)
    {
        line.setDelay (delay);
        auto block = juce::dsp::AudioBlock<float> (io);
        line.process (juce::dsp::ProcessContextReplacing<float> (block));
    };

    // Only the unsaturated mix is delayed here, because the copy already carries the oversampler's
    // latency; summing them unaligned would cause comb filtering.
    if (e.oversamplingLatency > 0.001f)
        delayInPlace (e.latencyDelay, e.oversamplingLatency);

    // The weights add up to 1: a saturation mix of 0.25 gives 0.75 of the mix plus 0.25 of the
    // copy.
    const float mix = e.settings.saturationMix;
    for (int ch = 0; ch < io.getNumChannels(); ++ch)
        kernels::weightedSum (io.getWritePointer (ch), 1.0f - mix, e.saturationCopy.getReadPointer (ch), mix, n);

    // Applied after the sum, so both parts shift together and stay aligned with each other.
    if (e.extraDelay > 0.001f)
        delayInPlace (e.outputDelay, e.extraDelay);
}

// Compares against the input levels that compress measured at the start of the same block, so it
// must come after all other changes to io.
void EngineBank::matchOutput (int k, juce::AudioBuffer<float>& io, int n) noexcept
{
    auto& matcher = engineAt (k).outputMatcher;
    matcher.applyGain (io);
    matcher.measureOutputLevels (io, 1);
    matcher.updateChannelGains (n, 1);
}

//==============================================================================
float EngineBank::getNetGainDb (int engine, int channel) const noexcept
{
    if (engine < 0 || engine >= numEngines || channel < 0 || channel >= maxChannels)
        return 0.0f;

    constexpr auto relaxed = std::memory_order_relaxed;
    const auto at = static_cast<size_t> (engine * maxChannels + channel);
    // Make-up of 5 dB with 3 dB of reduction and 1 dB of low-level attenuation shows as +1 dB. The
    // values are loaded separately, so a reader may combine ones from neighbouring blocks.
    return engineAt (engine).wetMatcher.getGainDb (channel)
           - (publishedReduction[at].load (relaxed) + publishedLowLevel[at].load (relaxed));
}

EngineChannelState EngineBank::getChannelState (int engine, int channel) const noexcept
{
    if (engine < 0 || engine >= numEngines || channel < 0 || channel >= numChannels)
        return {};

    // Reads the working lanes rather than the published copies, so it belongs between blocks. The
    // initialiser is positional: its order must match the fields of EngineChannelState.
    const int j = laneOf (engine, channel);
    return { gainComputer.peak[j],      gainComputer.floorFast[j], gainComputer.floorSlow[j],
             gainComputer.reduction[j], gainComputer.smoothed[j],  gainComputer.lowLevel[j],
             saturation.envelope[j],    saturation.peak[j],        saturation.level[j] };
}

EngineConfiguration EngineBank::getConfiguration (int engine) const noexcept
{
    const auto& e = engineAt (juce::jlimit (0, numEngines - 1, engine));
    // The engine's first lane stands for all its channels. An index out of range is clamped to the
    // nearest engine, which requires at least one engine.
    const int j = laneOf (juce::jlimit (0, numEngines - 1, engine), 0);
    EngineConfiguration c;
    c.numChannels = numChannels;
    c.oversamplingFactor = e.oversamplingFactor;
    c.oversamplingStages = e.stageCount;
    c.extraDelay = e.extraDelay;
    c.ratio = e.ratio;
    c.depth = e.depth;
    // The lanes keep the knee width doubled, so 8 there is reported as 4.
    c.kneeWidth = 0.5f * gainComputer.doubleKneeWidth[j];
    c.halfKnee = gainComputer.halfKnee[j];
    c.stageOffset2 = gainComputer.stageOffset2[j];
    c.stageOffset3 = gainComputer.stageOffset3[j];
    c.reductionCeiling = gainComputer.ceiling[j];
    c.attackCoefficient = gainComputer.attack[j];
    c.releaseCoefficient = releaseCoefficient.load (std::memory_order_relaxed);
    c.controlDelaySamples = e.controlDelaySamples;
    c.floorSmoothing = gainComputer.floorSmoothing[j];
    c.saturationAttack = saturation.attack[j];
    c.saturationSmoothing = saturation.smoothing[j];
    c.saturationPeakRelease = saturation.peakRelease[j];
    c.targetLevel = e.targetLevel;
    c.trimDb = e.trimDb;
    return c;
}

const LevelMatcher& EngineBank::getMatcher (int engine, EngineMatcher which) const noexcept
{
    const auto& e = engineAt (juce::jlimit (0, numEngines - 1, engine));
    switch (which)
    {
        case EngineMatcher::wet:
            return e.wetMatcher;
        case EngineMatcher::saturation:
            return e.saturationMatcher;
        // Leaves the switch for the shared return below, which also covers values outside the
        // enumeration.
        case EngineMatcher::output:
            break;
    }
    return e.outputMatcher;
}

float EngineBank::getOversamplingLatency (int engine) const noexcept
{
    return engineAt (juce::jlimit (0, numEngines - 1, engine)).oversamplingLatency;
}
} // namespace morvane
