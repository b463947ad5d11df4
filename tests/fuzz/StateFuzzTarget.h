#pragma once

#include "plugin/MorvaneAudioProcessor.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace morvane::testing
{
/** A prepared processor that is handed arbitrary bytes as a saved state, then runs a block and
    saves its state again, the way a host restores a project and plays it.

    Shared by the fuzzer and by the test that replays the committed corpus.
*/
class StateFuzzTarget
{
public:
    StateFuzzTarget();

    /** Restores `data` on top of the default state and checks what follows: the two parameters
        hold valid values (release within 10..300 on its 0.2 ms grid, bypass 0 or 1) and the
        processor follows them, a blob that is not one of our states changes nothing, the next
        block is finite, and the state saved next parses back to the same values.

        Returns an empty string, or a description of the first property that failed.
    */
    std::string check (const std::uint8_t* data, std::size_t size);

private:
    std::string checkParameters() const;
    std::string checkSavedState (const juce::MemoryBlock& saved) const;

    MorvaneAudioProcessor processor;
    juce::MemoryBlock defaultState;
    juce::AudioBuffer<float> block;
    juce::AudioBuffer<float> signal;
    int signalPosition = 0;
};
} // namespace morvane::testing
