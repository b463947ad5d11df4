#pragma once

#include "editor/DigiDisplay.h"
#include "editor/EditorSize.h"
#include "editor/KestLookAndFeel.h"
#include "editor/Knob.h"
#include "editor/ScrollMeter.h"
#include "plugin/MorvaneAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

/** Morvane's window: a 500 x 341 face with the release knob, the input and output loudness
    read-outs and the gain-trace meter.

    A 120 Hz timer polls the values the processor publishes and pushes them into the meter and the
    read-outs; it repaints only what changes (the meter's moving parts, a read-out whose text is
    new), and the background is drawn from a copy scaled once. There is no visible bypass control:
    a click on the meter toggles a hidden button attached to "bypass".

    The face is laid out in its 500 x 341 design and scaled as a whole: by the size the user picks
    (a right-click on the background, or Ctrl with +, - and 0), kept in the processor's saved
    state, times the scale the desktop sets through Xft.dpi when the host passes none of its own.
    Each child keeps its design size under a scaling transform whose origin falls on a whole pixel,
    so that the layers it keeps are placed pixel for pixel.
*/
class MorvaneAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::Button::Listener,
                                    public juce::ChangeListener,
                                    public juce::Timer,
                                    private juce::AsyncUpdater
{
public:
    MorvaneAudioProcessorEditor (MorvaneAudioProcessor&, juce::AudioProcessorValueTreeState&);
    ~MorvaneAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;
    /** A right-click on the background opens the size menu. */
    void mouseDown (const juce::MouseEvent&) override;
    /** Ctrl (Cmd) with + or =, - and 0: a size larger, smaller, 100 %. */
    bool keyPressed (const juce::KeyPress&) override;
    /** The host's scale for the display (VST3 content scale, Windows' per-monitor DPI). */
    void setScaleFactor (float newScale) override;

    /** Shows the editor at one of morvane::editorSizes (others are ignored) and keeps it in the
        processor, so that it is saved with the session and used when the editor opens again.
    */
    void setEditorSize (int percent);
    int getEditorSize() const noexcept { return editorSize; }
    /** The scale of the face: the size times the desktop's scale where the host gives none. */
    float getFaceScale() const noexcept { return (float) editorSize / 100.0f * displayScale; }

    /** Follows every change of the bypass toggle: meter caption and output read-out. */
    void buttonClicked (juce::Button*) override;
    /** A click on the meter: toggles the bypass button (asynchronously, through its click). */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    /** One poll of the processor, every 8 ms. */
    void timerCallback() override;

    //==============================================================================
    static constexpr int editorWidth = 500;
    static constexpr int editorHeight = 341;
    static constexpr int numEngines = MorvaneAudioProcessor::numEngines;
    static constexpr int numBands = MorvaneAudioProcessor::numBands;

    /** Bounds of the visible children for a given editor size. */
    struct Layout
    {
        juce::Rectangle<int> releaseSlider, scrollMeter, inputDisplay, outputDisplay;
    };
    static Layout layoutFor (int width, int height);

    /** The editor's size for a scale of its face: 500 x 341 scaled, rounded to whole points. */
    static juce::Rectangle<int> boundsFor (float faceScale);

    /** The transform that shows a child laid out at `position` (design coordinates) at a scale of
        the face, with its origin moved to the nearest whole pixel at pixelScale pixels per point;
        identity at scale 1 on whole pixels.
    */
    static juce::AffineTransform childTransform (juce::Point<int> position, float faceScale, float pixelScale);

    /** The size a key press chooses from a given one (Ctrl or Cmd with + or =, - or 0), or none
        for a key that is not a size key.
    */
    static std::optional<int> sizeAfterKey (int size, const juce::KeyPress&);

    /** The meter trace that shows an engine's channel: the bands' mid channels first, then their
        side channels, then the other engines' two channels each (with eight bands: 0..7, 8..15,
        the side-chain engine on 16 and 17, the output engine on 18 and 19).
    */
    static int traceIndex (int engine, int channel);

    /** Keeps a gain change for the meter within -15..10 dB; not-a-number becomes -15. */
    static float limitTraceValue (float rawDb);

    /** Feeds every engine's net gain change (netGainDb (engine, channel), in dB) into its trace:
        channel 0 always, channel 1 only with two or more channels.
    */
    template <typename NetGain>
    static void updateTraces (ScrollMeter& meter, int numChannels, NetGain&& netGainDb)
    {
        const auto numMeteredChannels = numChannels >= 2 ? 2 : 1;
        for (int channel = 0; channel < numMeteredChannels; ++channel)
            for (int engine = 0; engine < numEngines; ++engine)
                ScrollMeter::updateTrace (meter.traces[(size_t) traceIndex (engine, channel)],
                                          limitTraceValue (netGainDb (engine, channel)));
    }

    /** The values the timer polls. */
    enum class Published
    {
        netGain,
        inputLoudness,
        outputLoudness
    };

    /** Reads one published value (relaxed atomics written by the audio thread): an engine's net
        gain change of its compressed copy in dB, or the output matcher's input or output loudness.
    */
    template <typename Processor>
    static float readPublishedFrom (const Processor& p, Published what, int engine, int channel)
    {
        if (what == Published::inputLoudness)
            return p.getOutputGainMatcher().getInputLoudness();
        if (what == Published::outputLoudness)
            return p.getOutputGainMatcher().getOutputLoudness();

        return p.getEngine (engine).getNetGainDb (channel);
    }

private:
    /** A knob and its parameter attachment; the attachment goes first on destruction. */
    struct AttachedSlider
    {
        Knob slider;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

        void setup (bool makeVisible, juce::Component& parent, juce::AudioProcessorValueTreeState& state,
                    juce::LookAndFeel* lookAndFeel, const juce::String& parameterID);
    };

    /** A toggle button and its parameter attachment; the attachment goes first on destruction. */
    struct AttachedButton
    {
        juce::TextButton button;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;

        void setup (bool makeVisible, juce::Component& parent, juce::Button::Listener* listener,
                    juce::AudioProcessorValueTreeState& state, juce::LookAndFeel* lookAndFeel,
                    const juce::String& buttonText, const juce::String& parameterID);
    };

    /** The only place that reads what the audio thread publishes. */
    float readPublished (Published what, int engine = 0, int channel = 0) const;

    static juce::String formatLoudness (float loudness) { return juce::String (loudness, 1); }
    /** The face over the whole editor, drawn from its copy at the context's pixel scale. */
    void paintBackground (juce::Graphics&);
    /** Pixels per point of the editor's own coordinates: the host's scale and the window's. */
    float pixelScale() const;
    /** Puts each child at its design bounds under the face's transform. */
    void layoutChildren();
    /** The editor's size for the present size and display scale (and the children after it). */
    void updateSize();
    void handleAsyncUpdate() override;
    void showSizeMenu();
    /** Sets a read-out's text and repaints it, if the text is new. */
    static void showText (DigiDisplay&, juce::String text);

    //==============================================================================
    int numChannels = 0;
    MorvaneAudioProcessor& audioProcessor;
    juce::AudioProcessorValueTreeState& apvts;
    KestLookAndFeel lookAndFeel;
    int editorSize = morvane::defaultEditorSize;
    /** Xft.dpi's scale, read when the editor opens, and the scale applied for the display. */
    float desktopScale = 1.0f;
    float displayScale = 1.0f;
    float hostScale = 1.0f;
    AttachedSlider releaseSlider;
    AttachedButton bypassButton;
    DigiDisplay inputDisplay;
    DigiDisplay outputDisplay;
    int tickCounter = 0;
    int displayToggle = 0;
    ScrollMeter scrollMeter;
    juce::Image background;
    /** The background at the window's pixel scale, made on the first paint at that scale. */
    juce::Image scaledBackground;
    float scaledBackgroundScale = 0.0f;
    juce::Rectangle<int> scaledBackgroundBounds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MorvaneAudioProcessorEditor)
};
