#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace morvane
{
/** juce::dsp::DelayLine<float, Linear> over the channels of a block, with the same bits, that keeps
    only as much of its input as its delay reads (delays are clamped to the line's limit as JUCE's
    setDelay clamps them). A block goes in with write and comes out with read, which may leave the
    output out: the linear interpolation holds no state, so a block that nobody listens to costs
    only its copy into the history. The output of a block is computed eight samples at a time with
    AVX2, four with SSE2. prepare and setDelay allocate; write (up to the prepared block size), read
    and reset do not.
*/
class LinearDelay
{
public:
    /** Channels and block size as given, delays limited to maximumDelayInSamples (JUCE's
        getMaximumDelayInSamples). Sizes the history for the delay set, and clears it. */
    void prepare (const juce::dsp::ProcessSpec& spec, int maximumDelayInSamples);

    void reset() noexcept;

    /** Used from the next block on; grows the history, keeping the newest samples, when the delay
        reaches further back than it holds. */
    void setDelay (float newDelay);
    float getDelay() const noexcept { return delay; }
    int getMaximumDelay() const noexcept { return maximumDelay; }

    /** The block enters the line (its first prepared channels). */
    void write (const juce::AudioBuffer<float>& input) noexcept;

    /** The line's output for the block written last, as JUCE's line pushing and popping each sample
        gives it, into `output` (its first channels and samples) when given; then the line moves on.
        Call it once after each write. */
    void read (juce::AudioBuffer<float>* output) noexcept;

private:
    void resize (int newHistoryLength, int newRoom);

    int numChannels = 0, maximumDelay = 0, room = 1, historyLength = 1, written = 0, writtenChannels = 0;
    float requestedDelay = 0.0f, delay = 0.0f, delayFrac = 0.0f;
    int delayInt = 0;
    /** Per channel historyLength past samples followed by room for a block. */
    std::vector<float> history;
};
} // namespace morvane
