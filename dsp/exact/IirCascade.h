#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace morvane
{
/** A chain of first- and second-order juce::dsp::IIR::Filter<float>, each with a state per channel,
    run over a block one filter after the other as ProcessorDuplicator runs them, with the same bits.

    JUCE runs each channel of each filter through its recurrence on its own. Here the filters and the
    channels of a pair share vector lanes, filter k working on the sample filter k - 1 finished one
    step before, so that every lane keeps JUCE's operations in JUCE's order while the chain of a pair
    of channels moves on by one sample per step. States are snapped to zero at the end of each block,
    as JUCE snaps them. Channel pairs run in turn, an odd channel on its own. Chains of 1, 2 or 8
    filters run in lanes; other lengths run filter by filter. prepare allocates; the rest does not.
*/
class IirCascade
{
public:
    static constexpr int maxFilters = 8;

    /** Sizes the states for the channels and clears them. */
    void prepare (int numChannels);

    void reset() noexcept;

    /** The number of filters run, from the first. */
    void setNumFilters (int newNumFilters) noexcept;

    /** Filter `index` takes these coefficients (order 1 or 2) from the next block on; as JUCE's filter
        does, it clears its states when its order changes. */
    void setCoefficients (int index, const juce::dsp::IIR::Coefficients<float>& coefficients) noexcept;

    /** Runs the first `numChannels` channels of `buffer` (at most the prepared count) through every
        filter, in place. */
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    /** The same from `input` into `output` (which may be the input), each `numChannels` pointers to
        `numSamples` samples. */
    void process (const float* const* input, float* const* output, int numChannels, int numSamples) noexcept;

    /** The raw coefficients of one filter: b0, b1, b2, a1, a2 (order 1: b0, b1, 0, a1, 0). */
    struct Filter
    {
        int order = 2;
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    };

private:
    int numChannels = 0, numFilters = 0;
    std::array<Filter, maxFilters> filters {};
    /** Per channel and filter: JUCE's state[0] and state[1]. */
    std::vector<std::array<float, 2>> states;
};
} // namespace morvane
