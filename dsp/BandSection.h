#pragma once

#include "dsp/CrossoverBank.h"
#include "dsp/EngineBank.h"

#include <juce_dsp/juce_dsp.h>

namespace morvane
{
/** The bands: the crossover bank splits the working signal into numBands bands, each runs through
    its own engine (the band engines run side by side in one EngineBank, all aligned to the last),
    and the bank adds them back together aligned. Every band leaves the stage the crossover bank's
    latency plus the band engines' after it came in. prepare designs and allocates; process and reset
    do not.
*/
class BandSection
{
public:
    BandSection() = default;

    void prepare (const juce::dsp::ProcessSpec& spec);
    void reset() noexcept;
    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /** The release time of every band engine; safe from any thread. */
    void setRelease (float ms) noexcept { engines.setRelease (ms); }

    const CrossoverBank& getCrossoverBank() const noexcept { return crossover; }
    const EngineBank& getEngines() const noexcept { return engines; }

private:
    CrossoverBank crossover;
    EngineBank engines { numBands, 0 };

    JUCE_DECLARE_NON_COPYABLE (BandSection)
};
} // namespace morvane
