#pragma once

#include "dsp/CrossoverBank.h"
#include "dsp/EngineSettings.h"

#include <array>

/** The processor's dynamics engines: which index does what, and the settings of each. The
    processor, its stages, the editor's meter and the tests all take the engines from here.
*/
namespace morvane
{
/** What an engine of the processor works on. */
enum class EngineRole
{
    /** One band of the crossover bank; engine k is band k, from the lowest up. */
    band,
    /** The side-chain layer, before it is lowered and added to the working signal. */
    sideChain,
    /** The recombined full-band signal, before the treble shelf. */
    output
};

/** The bands' engines come first, then the side chain's, then the output stage's. */
inline constexpr int numBandEngines = numBands;
inline constexpr int sideChainEngine = numBands;
inline constexpr int outputEngine = numBands + 1;
inline constexpr int numEngines = numBands + 2;

constexpr EngineRole roleOfEngine (int engine) noexcept
{
    return engine < numBands           ? EngineRole::band
           : engine == sideChainEngine ? EngineRole::sideChain
                                       : EngineRole::output;
}

/** The settings of each engine, by index. */
inline constexpr std::array<EngineSettings, numEngines> engineSettings { {
    // linear phase, 2x, ratio, detector HP, LP, depth position, target level, attack ms, low-level distance
    { false, true, 4.2f, 1.0f, 22049.0f, 0.25f, -16.2f, 60.0f, 47.5f }, // band 0
    { false, true, 4.5f, 1.0f, 22049.0f, 0.35f, -17.6f, 55.0f, 51.5f },
    { false, true, 4.5f, 1.0f, 22049.0f, 0.5f, -37.2f, 45.0f, 55.5f },
    { false, true, 4.3f, 1.0f, 22049.0f, 0.6f, -35.8f, 33.0f, 59.5f },
    { false, true, 4.2f, 1.0f, 22049.0f, 0.65f, -16.2f, 25.0f, 63.5f },
    { false, true, 3.8f, 1.0f, 22049.0f, 0.65f, -31.6f, 19.0f, 67.5f },
    { false, true, 2.8f, 1.0f, 22049.0f, 0.68f, -28.8f, 14.0f, 71.5f },
    { true, true, 1.5f, 1.0f, 22049.0f, 0.48f, -21.8f, 9.0f, 75.5f },    // band 7
    { true, true, 3.5f, 1.0f, 22049.0f, 1.0f, -37.2f, 55.0f, 45.5f },    // side chain
    { true, false, 2.8f, 170.0f, 5500.0f, 0.8f, -27.68f, 55.0f, 45.5f }, // output
} };
} // namespace morvane
