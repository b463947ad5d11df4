#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace morvane::bench
{
/** CPU of an open editor with audio running, percent of one core per second of wall time. */
struct EditorFigures
{
    double messageThread = 0.0; // timer, painting and the window system's events
    double audioThread = 0.0;   // processBlock in real time, 48000/512 stereo
    double process = 0.0;       // every thread of the process (X server not included)
};

/** Loads a VST3 bundle, opens its editor in a window on the current X display, runs the demo
    signal through it in real time on a thread of its own, and measures each thread's CPU clock
    over the given seconds (after a settling second). Without withEditor the window holds an empty
    component of the editor's size instead: what the host and the audio cost alone. Needs a
    display; on failure returns nothing and fills error.
*/
std::optional<EditorFigures> measureEditor (const juce::File& bundle, double seconds, bool withEditor,
                                            juce::String& error);

/** True when JUCE sees a display to open windows on. */
bool haveDisplay();
} // namespace morvane::bench
