#pragma once

#include "dsp/CrossoverBank.h"
#include "dsp/DynamicsEngine.h"
#include "dsp/EngineLanes.h"
#include "dsp/InstructionSet.h"

#include <array>
#include <vector>

namespace morvane
{
/** The eight band engines, run side by side: each engine's output is the one it gives alone, bit for
    bit, but the per-sample recurrences of all their channels (the gain computer, the control delay,
    the saturation envelope and the polyphase oversampling stages) run as the lanes of one loop.

    Give each band its EngineSettings (the processor's table until then) and prepare; every band is
    then delayed by engine 7's oversampling latency. setRelease may follow from any thread.
*/
class BandEngines
{
public:
    BandEngines();

    /** A band's settings; they take effect at the next prepare. */
    void setSettings (int band, const EngineSettings& settings) noexcept;

    /** The instruction set of the lanes (detectInstructionSet() until set); every one gives the same
        output. Set it before prepare, or between blocks. */
    void setInstructionSet (InstructionSet newInstructionSet) noexcept;

    /** The release time of every band's engine, in ms; safe from any thread. */
    void setRelease (float ms) noexcept;

    void prepare (const juce::dsp::ProcessSpec& spec) noexcept;
    void reset() noexcept;

    /** Processes the first `numSamples` samples of each of the bank's bands in place. */
    void process (CrossoverBank& bands, int numSamples) noexcept;

    /** The delay of every band: engine 7's oversampling latency, which the others are aligned to. */
    float getLatency() const noexcept;

    const DynamicsEngine& getEngine (int band) const noexcept;

private:
    void runSaturationLanes (std::array<juce::AudioBuffer<float>, numBands>& io, int n) noexcept;

    std::array<DynamicsEngine, numBands> engines;
    InstructionSet instructionSet = detectInstructionSet();
    int numChannels = 0, lanes = 0, maxBlockSize = 0;

    /** Whether the saturation paths run as lanes (all eight share one oversampling factor), and which
        engines take part with their polyphase stage run as lanes here. */
    bool saturationInLanes = false;
    int oversamplingFactor = 1;
    std::array<bool, numBands> polyphaseInLanes {};
    /** Whether any of them is. */
    bool anyPolyphase = false;

    engineLanes::ThiranLanes controlDelay;
    engineLanes::PolyphaseLanes polyphase;
    /** The saturating engines' latency alignment and extra delay, and the parallel mix between them. */
    engineLanes::ThiranLanes latencyDelay, outputDelay;
    float keepDry[engineLanes::maxLanes] {}, saturationMix[engineLanes::maxLanes] {};
    /** Rows of all lanes: levels (also oversampled), fast floors and gains (also the base-rate copies to
        oversample), delayed peaks (also the copies coming back), and the oversampled copies. */
    std::vector<float> levelRows, floorRows, delayedRows, signalRows;

    JUCE_DECLARE_NON_COPYABLE (BandEngines)
};
} // namespace morvane
