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

/** The attribute of the saved root that holds the editor's size in percent, when it is not 100. It
    is editor state, not a parameter: hosts never see it, and builds that do not know it ignore it.
*/
inline const juce::Identifier editorSizeAttribute { "editorSize" };

/** Whether the text of a blob framed as copyXmlToBinary frames it is safe to hand to JUCE's XML
    parser: valid UTF-8, flat, element markup only, every entity closed. We always save such text;
    any other blob is taken as corrupt.
*/
bool hasReadableText (const void* data, int sizeInBytes);

/** The tree to restore from a saved state: one "PARAM" per parameter of `apvts`, holding the value
    the parameter takes from it (see the source for the rules).
*/
juce::ValueTree restoredState (const juce::AudioProcessorValueTreeState& apvts, const juce::XmlElement& saved);

/** The editor size a saved root names: one of the sizes the editor offers, else (missing, as in
    states of earlier builds, or unknown) 100.
*/
int restoredEditorSize (const juce::XmlElement& saved);
} // namespace morvane
