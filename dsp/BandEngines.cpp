/*
 * Lays the channels of eight band engines side by side, one lane for each band and channel, so
 * that shared loops can step them together. prepare fixes the lane layout, the delays and the row
 * buffers, and process relies on all three. A block is first compressed as one group, then
 * saturated either as lanes or by each engine on its own, and last matched in level engine by
 * engine. The row buffers are scratch space that successive steps overwrite, so the order of the
 * steps matters.
 */
#include "dsp/BandEngines.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
namespace lanes = engineLanes;

BandEngines::BandEngines()
{
    for (size_t k = 0; k < engines.size(); ++k)
    {
        engines[k].grouped = true;
        engines[k].setSettings (engineSettings[k]);
    }
}

void BandEngines::setSettings (int band, const EngineSettings& settings) noexcept
{
    // An out-of-range band is clamped, not rejected: band 9 changes the last engine and band -1
    // the first.
    engines[static_cast<size_t> (juce::jlimit (0, numBands - 1, band))].setSettings (settings);
}

void BandEngines::setInstructionSet (InstructionSet newInstructionSet) noexcept
{
    // The usable set is stored, not the requested one, so the shared loops and the engines run
    // with the same choice.
    instructionSet = usableInstructionSet (newInstructionSet);

    for (auto& engine : engines)
        engine.setInstructionSet (instructionSet);
}

void BandEngines::setRelease (float ms) noexcept
{
    for (auto& engine : engines)
        engine.setRelease (ms);
}

float BandEngines::getLatency() const noexcept { return engines.back().getOversamplingLatency(); }

const DynamicsEngine& BandEngines::getEngine (int band) const noexcept
{
    return engines[static_cast<size_t> (juce::jlimit (0, numBands - 1, band))];
}

//==============================================================================
void BandEngines::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    // This takes two passes because the target latency is the last engine's, known only once that
    // engine is prepared. If it is 60 samples and another engine's is 20, that one gets 40 extra.
    for (auto& engine : engines)
        engine.prepare (spec);

    // Every band is delayed by engine 7's oversampling latency in total.
    for (auto& engine : engines)
        engine.setExtraDelay (getLatency() - engine.getOversamplingLatency());

    numChannels = engines.front().numChannels;
    maxBlockSize = engines.front().maxBlockSize;
    // Band k, channel ch has lane k * numChannels + ch throughout. In stereo there are 16 lanes,
    // and band 3's right channel is lane 7.
    lanes = numBands * numChannels;

    // The saturation envelopes run as lanes when all of them see the same oversampled rate; the
    // polyphase stages of the engines that have one (the same for all) run as lanes too.
    oversamplingFactor = engines.front().oversamplingFactor;
    // One row count serves all lanes in a block, so a single engine with a different factor sends
    // every engine back to its own saturation path.
    saturationInLanes =
        std::all_of (engines.begin(), engines.end(),
                     [this] (const DynamicsEngine& engine) { return engine.oversamplingFactor == oversamplingFactor; });

    // The first saturating engine with polyphase coefficients sets the reference pair. Only
    // engines whose coefficients equal it exactly can share the lanes without changing their
    // output; the others keep their own oversampler.
    std::vector<float> up, down, engineUp, engineDown;
    anyPolyphase = false;

    for (size_t k = 0; k < engines.size(); ++k)
    {
        auto& engine = engines[k];
        polyphaseInLanes[k] = false;

        if (!saturationInLanes)
            engine.prepareSaturationRows();
        else if (engine.settings.saturationEnabled
                 && engine.oversampler.getPolyphaseCoefficients (engineUp, engineDown))
        {
            if (!anyPolyphase)
            {
                up = engineUp;
                down = engineDown;
                anyPolyphase = true;
            }

            polyphaseInLanes[k] = engineUp == up && engineDown == down;
        }
    }

    // With no channels one lane is still prepared. The coefficients stay empty if no engine offers
    // any, and anyPolyphase then keeps process from using these stages.
    polyphase.prepare (std::max (1, lanes), up, down);

    int longestDelay = 0;
    for (const auto& engine : engines)
        longestDelay = std::max (longestDelay, engine.controlDelayLength());

    controlDelay.prepare (std::max (1, lanes), longestDelay, maxBlockSize);

    for (int k = 0; k < numBands; ++k)
        for (int ch = 0; ch < numChannels; ++ch)
            controlDelay.setDelay (k * numChannels + ch, engines[static_cast<size_t> (k)].controlDelaySamples);

    // The control delay carries peaks, not audio, so its history starts at the lowest peak, while
    // the audio delays below start with silence. reset restores the same values.
    controlDelay.fill (lanes::lowestPeak);

    // The alignment delays are lines as long as the engines' own, which limit the delays alike.
    float longestLatency = 0.0f, longestOutput = 0.0f;
    for (const auto& engine : engines)
    {
        longestLatency = std::max (longestLatency, engine.getLatencyDelay());
        longestOutput = std::max (longestOutput, engine.getOutputDelay());
    }

    // Rounds a fractional delay up to whole samples, so 12.3 needs a line of 13, but never beyond
    // the maximum of the engines' own lines.
    const auto lineLength = [this] (float delay)
    {
        const int limit = engines.front().latencyDelay.getMaximumDelayInSamples();
        return std::min (static_cast<int> (std::ceil (delay)), limit);
    };
    latencyDelay.prepare (std::max (1, lanes), lineLength (longestLatency), maxBlockSize);
    outputDelay.prepare (std::max (1, lanes), lineLength (longestOutput), maxBlockSize);

    for (int k = 0; k < numBands; ++k)
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto& engine = engines[static_cast<size_t> (k)];
            const int lane = k * numChannels + ch;
            latencyDelay.setDelay (lane, engine.getLatencyDelay());
            outputDelay.setDelay (lane, engine.getOutputDelay());
            saturationMix[lane] = engine.settings.saturationMix;
            keepDry[lane] = 1.0f - engine.settings.saturationMix;
        }

    latencyDelay.fill (0.0f);
    outputDelay.fill (0.0f);

    // Each row holds one value per lane. Stereo blocks of 512 samples at 4x take 4 * 512 * 16 =
    // 32768 floats. A factor of 0 leaves the buffer empty, as for signalRows when saturation does
    // not run as lanes.
    const auto rows = [this] (std::vector<float>& values, int factor)
    { values.assign (static_cast<size_t> (factor * maxBlockSize * lanes), 0.0f); };
    rows (levelRows, saturationInLanes ? oversamplingFactor : 1);
    rows (floorRows, 1);
    rows (delayedRows, 1);
    rows (signalRows, saturationInLanes ? oversamplingFactor : 0);
}

void BandEngines::reset() noexcept
{
    for (auto& engine : engines)
        engine.reset();

    controlDelay.fill (lanes::lowestPeak);
    polyphase.reset();
    latencyDelay.fill (0.0f);
    outputDelay.fill (0.0f);
}

//==============================================================================
void BandEngines::process (CrossoverBank& bands, int numSamples) noexcept
{
    // The row buffers are sized for maxBlockSize, so no step may go past it.
    const int n = std::min (numSamples, maxBlockSize);

    if (n < 1 || numChannels < 1)
        return;

    // Views of the blocks to process, which allocate nothing.
    std::array<juce::AudioBuffer<float>, numBands> io;
    for (int k = 0; k < numBands; ++k)
    {
        auto& band = bands.getBand (k);
        jassert (band.getNumChannels() >= numChannels && band.getNumSamples() >= n);
        io[static_cast<size_t> (k)] = juce::AudioBuffer<float> (band.getArrayOfWritePointers(), numChannels, n);
    }

    // The floor and delayed rows are overwritten by the saturation lanes, so nothing from this
    // step can be expected in them afterwards.
    DynamicsEngine::compressGroup (instructionSet, engines.data(), io.data(), numBands, numChannels, levelRows.data(),
                                   floorRows.data(), delayedRows.data(), controlDelay, n);

    if (saturationInLanes)
    {
        runSaturationLanes (io, n);
    }
    else
    {
        for (size_t k = 0; k < engines.size(); ++k)
            if (engines[k].settings.saturationEnabled)
                engines[k].runSaturationPath (io[k], n);
    }

    // This runs for every engine, saturating or not, and must come last because it works on the
    // band's finished signal.
    for (size_t k = 0; k < engines.size(); ++k)
        engines[k].matchOutput (io[k], n);
}

void BandEngines::runSaturationLanes (std::array<juce::AudioBuffer<float>, numBands>& io, int n) noexcept
{
    const int count = n * oversamplingFactor;
    const auto saturates = [this] (size_t k) { return engines[k].settings.saturationEnabled; };
    // These engines saturate in the shared loop but go up and down through their own oversampler.
    // This is consulted only above 1x.
    const auto ownStage = [this, &saturates] (size_t k) { return saturates (k) && !polyphaseInLanes[k]; };

    // Calls `function (first lane, number of lanes)` for each run of neighbouring bands that `chosen` picks.
    const auto forRunsOf = [this] (auto&& chosen, auto&& function)
    {
        // Neighbouring bands are merged so that one call moves them all. With stereo bands 2, 3
        // and 4 chosen, k is 2 and end is 5, giving first lane 4 and 6 lanes.
        for (size_t k = 0; k < engines.size();)
        {
            if (!chosen (k))
            {
                ++k;
                continue;
            }

            auto end = k + 1;
            while (end < engines.size() && chosen (end))
                ++end;
            function (static_cast<int> (k) * numChannels, static_cast<int> (end - k) * numChannels);
            k = end;
        }
    };

    // The base-rate copies: those of the polyphase engines are oversampled as lanes here, the others
    // by their own oversampler; at 1x the copies are what is saturated.
    float* copies[lanes::maxLanes] {};
    // Pointers are gathered even for bands that do not saturate, because the interleave below
    // takes all lanes. The results in those lanes are never written back.
    for (size_t k = 0; k < engines.size(); ++k)
    {
        if (saturates (k))
            engines[k].beginSaturation (io[k]);

        for (int ch = 0; ch < numChannels; ++ch)
            copies[static_cast<int> (k) * numChannels + ch] = engines[k].saturationCopy.getWritePointer (ch);
    }

    // The copies are the mixes too, so their rows are also what the latency alignment delays.
    auto* copyRows = latencyDelay.getInputRows();
    // These rows must stay untouched until latencyDelay.process reads them as the dry side of the
    // mix.
    lanes::interleave (instructionSet, copies, lanes, copyRows, lanes, n);

    if (anyPolyphase)
        polyphase.processUp (instructionSet, copyRows, signalRows.data(), n);

    std::array<juce::dsp::AudioBlock<float>, numBands> working;
    float* workingChannels[lanes::maxLanes] {};

    if (oversamplingFactor == 1)
    {
        // Saturation changes signalRows in place, so it needs a copy that leaves the dry rows
        // intact.
        std::copy (copyRows, copyRows + n * lanes, signalRows.begin());
    }
    else
    {
        for (size_t k = 0; k < engines.size(); ++k)
        {
            if (!ownStage (k))
                continue;

            const int first = static_cast<int> (k) * numChannels;
            // The block returned belongs to the engine's oversampler. Its channel pointers are
            // kept because the saturated samples must go back into the same memory before
            // oversampleDown.
            working[k] = engines[k].oversampleUp (n);
            for (int ch = 0; ch < numChannels; ++ch)
                workingChannels[first + ch] = working[k].getChannelPointer (static_cast<size_t> (ch));

            // The row stride is all lanes but only this band's are written, so the lanes filled by
            // processUp survive. Running processUp after this loop could overwrite these.
            lanes::interleave (instructionSet, workingChannels + first, numChannels, signalRows.data() + first, lanes,
                               count);
        }
    }

    DynamicsEngine::saturateGroup (instructionSet, engines.data(), numBands, numChannels, signalRows.data(),
                                   levelRows.data(), count);

    if (oversamplingFactor == 1)
    {
        forRunsOf (
            saturates, [&] (int first, int numLanes)
            { lanes::deinterleave (instructionSet, signalRows.data() + first, lanes, copies + first, numLanes, n); });
    }
    else
    {
        for (size_t k = 0; k < engines.size(); ++k)
        {
            if (!ownStage (k))
                continue;

            const int first = static_cast<int> (k) * numChannels;
            lanes::deinterleave (instructionSet, signalRows.data() + first, lanes, workingChannels + first, numChannels,
                                 count);
            engines[k].oversampleDown (n);
        }
    }

    if (anyPolyphase)
    {
        // The result goes to separate rows and only the polyphase bands are taken from it, which
        // leaves the copies already brought down by other engines as they are.
        polyphase.processDown (instructionSet, signalRows.data(), delayedRows.data(), n);
        forRunsOf (
            [this] (size_t k) { return polyphaseInLanes[k]; }, [&] (int first, int numLanes)
            { lanes::deinterleave (instructionSet, delayedRows.data() + first, lanes, copies + first, numLanes, n); });
    }

    // The mix and the delays around it, as lanes: a delay of 0 passes a lane through unchanged, and
    // only the engines that saturate take their lanes back.
    for (size_t k = 0; k < engines.size(); ++k)
        if (saturates (k))
            engines[k].trimSaturation (n);

    float* mixes[lanes::maxLanes] {};
    for (size_t k = 0; k < engines.size(); ++k)
        for (int ch = 0; ch < numChannels; ++ch)
            mixes[static_cast<int> (k) * numChannels + ch] = io[k].getWritePointer (ch);

    // From here floorRows holds the delayed dry signal and delayedRows the saturated one. The mix
    // goes straight into the output delay's input rows. With a mix of 0.25, a dry 0.8 and a
    // saturated 0.4 give 0.75 * 0.8 + 0.25 * 0.4 = 0.7.
    latencyDelay.process (instructionSet, floorRows.data(), n);
    lanes::interleave (instructionSet, copies, lanes, delayedRows.data(), lanes, n);
    lanes::mixRows (instructionSet, lanes, floorRows.data(), delayedRows.data(), keepDry, saturationMix,
                    outputDelay.getInputRows(), n);
    outputDelay.process (instructionSet, floorRows.data(), n);

    // Bands without saturation are skipped, so they keep the compressed signal already in their
    // buffers.
    forRunsOf (saturates, [&] (int first, int numLanes)
               { lanes::deinterleave (instructionSet, floorRows.data() + first, lanes, mixes + first, numLanes, n); });
}
} // namespace morvane
