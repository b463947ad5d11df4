#pragma once

#include "dsp/exact/ThiranLanes.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace morvane
{
/** Several juce::dsp::DelayLine<float, Thiran> lines, each delaying its own buffer in place as the
    line's process does, with the same bits. The channels of all lines run side by side in vector
    lanes (8 with AVX2, 4 with SSE2), each with JUCE's operations in JUCE's order. Each line keeps
    only as much of its input as its delay reads; delays are clamped to the lines' limit as JUCE's
    setDelay clamps them. prepare and setDelay allocate; process and reset do not.
*/
class ThiranDelays
{
public:
    static constexpr int maxLines = 4;

    /** Channels and block size as given, `numLines` lines (at most maxLines) limited to
        maximumDelayInSamples (JUCE's getMaximumDelayInSamples). Sizes the histories for the delays
        set, and clears them and the states. */
    void prepare (const juce::dsp::ProcessSpec& spec, int numLines, int maximumDelayInSamples);

    void reset() noexcept;

    /** The delay of one line (clamped as setDelay does) from the next block on; grows its history,
        keeping the newest samples, when the delay reaches further back than it holds. */
    void setDelay (int line, float delay);

    /** Delays buffers[k] in place by line k, for every line, on the prepared channels of each. */
    void process (juce::AudioBuffer<float>* const* buffers) noexcept;

    int getMaximumDelay() const noexcept { return maximumDelay; }
    /** Past samples line `line` keeps per channel. */
    int getHistoryLength (int line) const noexcept { return lines[static_cast<size_t> (line)].historyLength; }

private:
    struct Line
    {
        float requested = 0.0f;
        thiran::Delay delay;
        int historyLength = 1;
        /** Per channel historyLength past samples followed by room for a block. */
        std::vector<float> history;
        /** JUCE's v per channel. */
        std::vector<float> states;
    };

    void allocate (Line& line, int historyLength);

    int numChannels = 0, numLines = 0, blockSize = 1, maximumDelay = 0;
    std::array<Line, maxLines> lines;
};
} // namespace morvane
