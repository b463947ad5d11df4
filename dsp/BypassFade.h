#pragma once

#include <juce_dsp/juce_dsp.h>

namespace morvane
{
/** Switches a processor's output between its processed signal and the dry copy of its input, with
    a short raised-cosine cross-fade instead of a cut, so that switching bypass never clicks.

    The two signals must be aligned (the dry copy delayed by the processor's latency); they are then
    highly correlated, so the fade keeps their gains summing to one. A switch starts a fade at the
    next sample; a switch back during a fade turns it round from where it stands. Outside a fade the
    output is the chosen signal itself, bit for bit. The first block after prepare() or reset()
    takes its side at once, so a processor that starts bypassed never fades in from the processed
    signal.
*/
class BypassFade
{
public:
    /** Length of a whole fade: long enough to spread the change over a full cycle of 100 Hz with a
        smooth gain curve, short enough to be heard as instant when comparing. */
    static constexpr double fadeSeconds = 0.01;

    /** Sets the fade length for the sample rate, and resets. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Forgets the current side: the next block takes its side without a fade. */
    void reset() noexcept;

    /** Leaves in `processed` the processed signal, the dry one, or the fade between them, on every
        channel of `processed`; `dry` must have at least as many channels and samples. */
    void process (juce::dsp::AudioBlock<float> processed, juce::dsp::AudioBlock<const float> dry,
                  bool bypassed) noexcept;

    /** True when process with this switch would leave the processed signal as it is (no fade, not
        bypassed), so the dry one need not be there. */
    bool leavesProcessedAlone (bool bypassed) const noexcept { return !bypassed && (position == 0 || !sideTaken); }

    /** Samples from one side to the other. */
    int getFadeLengthInSamples() const noexcept { return fadeLength; }

private:
    int fadeLength = 1;
    float radiansPerStep = juce::MathConstants<float>::pi;
    /** Steps towards the dry side: 0 processed only, fadeLength dry only. */
    int position = 0;
    bool sideTaken = false;
};
} // namespace morvane
