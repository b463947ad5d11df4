#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace morvane::testing
{
/** A plain top-level window holding a hosted editor, as a host's plug-in window does. */
struct PluginWindow : juce::DocumentWindow
{
    explicit PluginWindow (juce::AudioProcessorEditor& editor)
        : juce::DocumentWindow ("Morvane", juce::Colours::black, juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (&editor, true);
        setTopLeftPosition (40, 40);
        setVisible (true);
    }

    void closeButtonPressed() override {}
};
} // namespace morvane::testing
