// Opens the built plug-in's editor in a window, as a host does, and keeps it open for a while
// with audio running through the plug-in: for looking at the artwork in place and taking
// screenshots (see docs/editor.png).
//
//   morvane_show_editor [seconds]     (default 10; the window sits at the screen's top left)

#include "tools/hosting/PluginHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 480;

/** A plain window at the top left of the screen holding the hosted editor. */
struct EditorWindow : juce::DocumentWindow
{
    explicit EditorWindow (juce::AudioProcessorEditor& editor)
        : juce::DocumentWindow ("Morvane", juce::Colours::black, juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (&editor, true);
        setTopLeftPosition (0, 0);
        setVisible (true);
    }

    void closeButtonPressed() override { juce::JUCEApplication::quit(); }
};

/** A steady drum-like test signal: a decaying low thump every half second under soft noise. */
struct TestSignal
{
    void fill (juce::AudioBuffer<float>& buffer)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i, ++sample)
        {
            const auto t = (double) (sample % 24000) / sampleRate;
            const auto thump = std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * t) * std::exp (-t * 9.0);
            const auto noise = (random.nextFloat() * 2.0f - 1.0f) * 0.05f;
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, (float) (0.5 * thump) + noise);
        }
    }

    juce::int64 sample = 0;
    juce::Random random { 7 };
};

class ShowEditorApplication : public juce::JUCEApplication, private juce::Timer
{
public:
    const juce::String getApplicationName() override { return "Morvane editor"; }
    const juce::String getApplicationVersion() override { return "1.0.2"; }

    void initialise (const juce::String& commandLine) override
    {
        const auto seconds = commandLine.trim().isEmpty() ? 10 : commandLine.getIntValue();

        juce::String error;
        instance = morvane::hosting::loadVst3 (morvane::hosting::builtBundle(), sampleRate, blockSize, error);
        if (instance == nullptr)
        {
            std::cerr << error << "\n";
            setApplicationReturnValue (1);
            quit();
            return;
        }

        instance->prepareToPlay (sampleRate, blockSize);
        editor.reset (instance->createEditorIfNeeded());
        if (editor == nullptr)
        {
            std::cerr << "the plug-in made no editor\n";
            setApplicationReturnValue (1);
            quit();
            return;
        }
        window = std::make_unique<EditorWindow> (*editor);

        // Audio in real time, block by block, from the message thread: enough for a look.
        startTimer (10);
        juce::Timer::callAfterDelay (seconds * 1000, [] { quit(); });
    }

    void shutdown() override
    {
        stopTimer();
        window.reset();
        editor.reset();
        if (instance != nullptr)
            instance->releaseResources();
        instance.reset();
    }

private:
    void timerCallback() override
    {
        buffer.setSize (2, blockSize, false, false, true);
        signal.fill (buffer);
        instance->processBlock (buffer, midi);
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<EditorWindow> window;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    TestSignal signal;
};
} // namespace

START_JUCE_APPLICATION (ShowEditorApplication)
