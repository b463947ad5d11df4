#pragma once

#include "dsp/BypassFade.h"
#include "dsp/exact/DelayLines.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

namespace morvane
{
/** The bypass path: a copy of the input, delayed by the latency the processor reports, that replaces
    the processed output while the plug-in is bypassed, reached through a short cross-fade when
    bypass switches. The delay is a whole number of samples, so the linear interpolation of its line
    acts as a plain delay and, once a fade is over, the bypassed output is the input exactly.
    prepare allocates; capture, process and reset do not once the block size is steady.
*/
class DryPath
{
public:
    DryPath();

    /** Sizes the copy and makes the line hold a tenth of a second at the spec's rate, cleared. */
    void prepare (const juce::dsp::ProcessSpec& spec) noexcept;
    void reset() noexcept;

    /** The delay, in samples, applied from the next block on. */
    void setDelay (int samples) noexcept { delaySamples = static_cast<float> (samples); }
    float getDelay() const noexcept { return delaySamples; }
    int getMaximumDelay() const noexcept { return line.getMaximumDelayInSamples(); }
    int getNumChannels() const noexcept { return copy.getNumChannels(); }

    /** Keeps a copy of the block's input (same channels and length). */
    void capture (const juce::AudioBuffer<float>& input) noexcept;

    /** Delays the copy of this block and, when bypassed, writes it over `output` (fading in or out
        of it across a switch). */
    void process (juce::AudioBuffer<float>& output, bool bypassed) noexcept;

    const BypassFade& getFade() const noexcept { return fade; }

private:
    juce::AudioBuffer<float> copy;
    LinearDelayLine line;
    BypassFade fade;
    float delaySamples = 0.0f;
};
} // namespace morvane
