/*
 * Passes each block through split, the band engines and recombine in that order, using the
 * crossover's band buffers as the only storage between them.
 */
#include "dsp/BandSection.h"

#include "dsp/StageContext.h"

#include <array>

namespace morvane
{
void BandSection::prepare (const juce::dsp::ProcessSpec& spec)
{
    crossover.prepare (spec);
    engines.prepare (spec);
}

void BandSection::reset() noexcept
{
    crossover.reset();
    engines.reset();
}

void BandSection::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto buffer = bufferOf (context.getOutputBlock());
    crossover.split (buffer);

    std::array<juce::AudioBuffer<float>*, numBands> bands;
    for (int k = 0; k < numBands; ++k)
        bands[static_cast<size_t> (k)] = &crossover.getBand (k);
    // The engines write into the bank's own buffers, which is where recombine reads.
    engines.process (bands.data(), buffer.getNumSamples());

    crossover.recombine (buffer);
}
} // namespace morvane
