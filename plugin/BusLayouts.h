#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace morvane
{
/** The layout a host asks for to run Morvane on a mono (1) or stereo (any other count) signal:
    the same channel set in and out, the only kind the processor accepts.
*/
inline juce::AudioProcessor::BusesLayout matchingLayout (int numChannels)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return layout;
}
} // namespace morvane
