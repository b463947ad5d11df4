/*
 * Passes the whole block in place through one engine and then, when prepare has switched it on,
 * through a single shelf filter. The switch is worked out once per preparation, so process relies
 * on a prepare for the current rate.
 */
#include "dsp/OutputStage.h"

#include "dsp/Equaliser.h"
#include "dsp/StageContext.h"

namespace morvane
{
namespace
{
/** The treble shelf runs only below this rate. */
constexpr double trebleShelfMaximumRate = 60000.0;
} // namespace

OutputStage::OutputStage() { trebleShelf.setNumFilters (1); }

void OutputStage::prepare (const juce::dsp::ProcessSpec& spec)
{
    engine.prepare (spec);
    trebleShelf.prepare (static_cast<int> (spec.numChannels));
    trebleShelf.setCoefficients (0, eqFilterFor (0, spec.sampleRate));
    // The comparison is strict: 48000 Hz qualifies, 60000 Hz itself does not.
    shelfRuns = engineSettings[outputEngine].saturationEnabled && spec.sampleRate < trebleShelfMaximumRate;
}

void OutputStage::reset() noexcept
{
    engine.reset();
    trebleShelf.reset();
}

void OutputStage::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto buffer = bufferOf (context.getOutputBlock());
    juce::AudioBuffer<float>* const io[] = { &buffer };
    engine.process (io, buffer.getNumSamples());

    if (shelfRuns)
        trebleShelf.process (buffer);
}
} // namespace morvane
