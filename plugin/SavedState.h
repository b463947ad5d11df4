#pragma once

#include "plugin/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace morvane
{
/** The type of the saved parameter tree, and the root of its XML. */
inline const juce::Identifier savedStateType { "PARAMETERS" };

/** The identifiers of the two parameters, as the host and the saved state name them. */
inline const juce::String releaseParameterId { releaseParameter.id };
inline const juce::String bypassParameterId { bypassParameter.id };

/** Whether the text of a blob framed as copyXmlToBinary frames it is safe to hand to JUCE's XML
    parser: valid UTF-8, flat, element markup only, every entity closed. We always save such text;
    any other blob is taken as corrupt.
*/
bool hasReadableText (const void* data, int sizeInBytes);

/** The tree to restore from a saved state: one "PARAM" per parameter of `apvts`, holding the value
    the parameter takes from it (see the source for the rules).
*/
juce::ValueTree restoredState (const juce::AudioProcessorValueTreeState& apvts, const juce::XmlElement& saved);
} // namespace morvane
