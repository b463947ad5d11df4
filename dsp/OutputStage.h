#pragma once

#include "dsp/EngineBank.h"
#include "dsp/exact/IirCascade.h"

#include <juce_dsp/juce_dsp.h>

namespace morvane
{
/** The stage after the bands are recombined: the output engine on the whole signal, then, below
    60000 Hz and while the engine saturates, the 19400 Hz treble shelf (filter 0 of the equaliser's
    table), each channel with its own filter state. prepare allocates; process and reset do not.
*/
class OutputStage
{
public:
    OutputStage();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void reset() noexcept;
    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /** The release time of the output engine; safe from any thread. */
    void setRelease (float ms) noexcept { engine.setRelease (ms); }

    /** The delay of the output: the engine's oversampling latency. */
    float getLatency() const noexcept { return engine.getLatency(); }

    EngineView getEngine() const noexcept { return engine.getEngine (0); }

    /** Whether the prepared rate and the engine's settings run the treble shelf. */
    bool runsTrebleShelf() const noexcept { return shelfRuns; }

private:
    EngineBank engine { 1, outputEngine };
    IirCascade trebleShelf;
    bool shelfRuns = false;

    JUCE_DECLARE_NON_COPYABLE (OutputStage)
};
} // namespace morvane
