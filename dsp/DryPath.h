#pragma once

#include "dsp/BypassFade.h"
#include "dsp/exact/LinearDelay.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

namespace morvane
{
/** The bypass path: the plug-in's input, delayed by the latency the processor reports, that replaces
    the processed output while the plug-in is bypassed, reached through a short cross-fade when
    bypass switches. The delay is a whole number of samples, so the linear interpolation of its line
    acts as a plain delay and, once a fade is over, the bypassed output is the input exactly. The
    line keeps only as much of the input as the delay reads, and its output is computed only while
    it is heard. prepare and setDelay allocate; process and reset do not once the block size is
    steady.
*/
class DryPath
{
public:
    DryPath();

    /** Sizes the copy, limits the line to a tenth of a second at the given rate, and clears it. */
    void prepare (const juce::dsp::ProcessSpec& spec);
    void reset() noexcept;

    /** The delay, in samples, applied from the next block on. */
    void setDelay (int samples) noexcept;
    float getDelay() const noexcept { return delaySamples; }
    int getMaximumDelay() const noexcept { return line.getMaximumDelay(); }
    int getNumChannels() const noexcept { return copy.getNumChannels(); }

    /** Takes the context's input block (the plug-in's input) into the line and, when the context
        is bypassed, writes the delayed input over its output block (fading in or out of it across a
        switch); both blocks have the same channels and length. */
    void process (const juce::dsp::ProcessContextNonReplacing<float>& context) noexcept;

    const BypassFade& getFade() const noexcept { return fade; }

private:
    /** The delayed input of the block, while it is heard. */
    juce::AudioBuffer<float> copy;
    LinearDelay line;
    BypassFade fade;
    float delaySamples = 0.0f;
};
} // namespace morvane
