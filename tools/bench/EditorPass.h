#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace morvane::bench
{
/** CPU of an open editor with audio running, percent of one core per second of wall time. */
struct EditorFigures
{
    double messageThread = 0.0; // timer, painting and the window system's events
    double audioThread = 0.0;   // processBlock in real time, 48000/512 stereo
    double process = 0.0;       // every thread of the process (X server not included)
    int width = 0, height = 0;  // the window's content
};

/** Loads a VST3 bundle, runs the demo signal through it in real time on a thread of its own, and
    measures each thread's CPU clock over the given seconds (after a settling second), with the
    message loop running and a window of the given size on the current X display. With withEditor
    the window holds the plug-in's editor, at the editor's own size; without, no editor is created
    at all and the window stays empty: what the host and the audio cost alone. Needs a display; on
    failure returns nothing and fills error.
*/
std::optional<EditorFigures> measureEditor (const juce::File& bundle, double seconds, bool withEditor,
                                            juce::Point<int> emptyWindowSize, juce::String& error);

/** True when JUCE sees a display to open windows on. */
bool haveDisplay();
} // namespace morvane::bench
