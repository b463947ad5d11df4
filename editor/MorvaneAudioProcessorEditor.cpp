#include "editor/MorvaneAudioProcessorEditor.h"

#include "editor/ScaledImage.h"

#include <BinaryData.h>

//==============================================================================
MorvaneAudioProcessorEditor::MorvaneAudioProcessorEditor (MorvaneAudioProcessor& p,
                                                          juce::AudioProcessorValueTreeState& state)
    : juce::AudioProcessorEditor (p)
    , audioProcessor (p)
    , apvts (state)
    , background (juce::ImageFileFormat::loadFrom (BinaryData::Morvane8_1000x682_jpg,
                                                   (size_t) BinaryData::Morvane8_1000x682_jpgSize))
{
    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    setSize (editorWidth, editorHeight);
    setLookAndFeel (&lookAndFeel);

    releaseSlider.setup (true, *this, apvts, &lookAndFeel, "release");
    // Hidden and never given bounds: the meter is the bypass control.
    bypassButton.setup (false, *this, this, apvts, &lookAndFeel, "BYP.", "bypass");

    addAndMakeVisible (scrollMeter);
    scrollMeter.addChangeListener (this);
    addAndMakeVisible (inputDisplay);
    addAndMakeVisible (outputDisplay);

    const auto* inputBus = audioProcessor.getBus (true, 0);
    numChannels = inputBus != nullptr ? inputBus->getNumberOfChannels() : 0;
    displayToggle = 0;

    startTimerHz (120);
}

MorvaneAudioProcessorEditor::~MorvaneAudioProcessorEditor()
{
    setLookAndFeel (nullptr);
    stopTimer();
}

//==============================================================================
void MorvaneAudioProcessorEditor::AttachedSlider::setup (bool makeVisible, juce::Component& parent,
                                                         juce::AudioProcessorValueTreeState& state,
                                                         juce::LookAndFeel* lookAndFeel,
                                                         const juce::String& parameterID)
{
    if (makeVisible)
        parent.addAndMakeVisible (slider);
    else
        parent.addChildComponent (slider);

    slider.setPopupDisplayEnabled (true, true, &parent, 1000);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    slider.setLookAndFeel (lookAndFeel);

    attachment.reset();
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterID, slider);
}

void MorvaneAudioProcessorEditor::AttachedButton::setup (bool makeVisible, juce::Component& parent,
                                                         juce::Button::Listener* listener,
                                                         juce::AudioProcessorValueTreeState& state,
                                                         juce::LookAndFeel* lookAndFeel, const juce::String& buttonText,
                                                         const juce::String& parameterID)
{
    if (makeVisible)
        parent.addAndMakeVisible (button);
    else
        parent.addChildComponent (button);

    button.setLookAndFeel (lookAndFeel);
    button.setButtonText (buttonText);
    button.setClickingTogglesState (true);
    button.setToggleState (false, juce::dontSendNotification);
    button.addListener (listener);

    // Creating the attachment pushes the parameter into the toggle with a synchronous click, so
    // the listener already hears about a bypass that is on.
    attachment.reset();
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, parameterID, button);
}

//==============================================================================
MorvaneAudioProcessorEditor::Layout MorvaneAudioProcessorEditor::layoutFor (int width, int height)
{
    const auto w = (float) width;
    const auto h = (float) height;
    const auto side = 0.21f * w;

    Layout layout;
    layout.releaseSlider = { (int) (0.24f * w - side / 2.0f), (int) (0.78f * h - side / 2.0f), (int) side, (int) side };
    layout.scrollMeter = { (int) (0.1f * w), (int) (0.252f * h), (int) (0.8f * w), (int) (0.1f * h) };
    layout.inputDisplay = { (int) (0.035f * w), (int) (0.079f * h), (int) (0.1f * w), (int) (0.048f * h) };
    layout.outputDisplay = { (int) (0.145f * w), (int) (0.079f * h), (int) (0.1f * w), (int) (0.048f * h) };
    return layout;
}

int MorvaneAudioProcessorEditor::traceIndex (int engine, int channel)
{
    if (engine < numBands)
        return engine + numBands * channel;
    return 2 * numBands + 2 * (engine - numBands) + channel;
}

float MorvaneAudioProcessorEditor::limitTraceValue (float rawDb)
{
    if (rawDb > 10.0f)
        return 10.0f;
    return rawDb >= -15.0f ? rawDb : -15.0f; // also catches not-a-number
}

float MorvaneAudioProcessorEditor::readPublished (Published what, int engine, int channel) const
{
    return readPublishedFrom (audioProcessor, what, engine, channel);
}

//==============================================================================
void MorvaneAudioProcessorEditor::paint (juce::Graphics& g) { paintBackground (g); }

void MorvaneAudioProcessorEditor::paintBackground (juce::Graphics& g)
{
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (scaledBackground.isNull() || scaledBackgroundScale != scale)
    {
        // The face scaled once to the window's pixels; every paint then only copies from it.
        scaledBackgroundScale = scale;
        scaledBackground = morvane::makeScaledImage (editorWidth, editorHeight, scale);
        morvane::paintScaledImage (scaledBackground, scale,
                                   [this] (juce::Graphics& scaled)
                                   {
                                       scaled.drawImage (background, 0, 0, editorWidth, editorHeight, 0, 0,
                                                         background.getWidth(), background.getHeight(), false);
                                   });
    }

    morvane::drawScaledImage (g, scaledBackground, scale, 0, 0);
}

void MorvaneAudioProcessorEditor::resized()
{
    const auto layout = layoutFor (getWidth(), getHeight());
    releaseSlider.slider.setBounds (layout.releaseSlider);
    scrollMeter.setBounds (layout.scrollMeter);
    // The meter keeps the part of the face behind it with its other unchanging layers.
    scrollMeter.setBackdrop (
        [this] (juce::Graphics& g)
        {
            g.setOrigin (-scrollMeter.getPosition());
            paintBackground (g);
        });
    inputDisplay.setBounds (layout.inputDisplay);
    outputDisplay.setBounds (layout.outputDisplay);
}

void MorvaneAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    if (button != &bypassButton.button)
        return;

    const auto bypassed = button->getToggleState();
    scrollMeter.bypassed = bypassed;
    showText (outputDisplay,
              bypassed ? juce::String ("N/A") : formatLoudness (readPublished (Published::outputLoudness)));
}

void MorvaneAudioProcessorEditor::showText (DigiDisplay& display, juce::String text)
{
    // The same text paints the same pixels: only a change is repainted.
    if (text == display.getText())
        return;
    display.setText (std::move (text));
    display.repaint();
}

void MorvaneAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    bypassButton.button.triggerClick();
}

void MorvaneAudioProcessorEditor::timerCallback()
{
    if (!audioProcessor.isPrepared())
        return;

    updateTraces (scrollMeter, numChannels,
                  [this] (int engine, int channel) { return readPublished (Published::netGain, engine, channel); });
    scrollMeter.repaint();

    tickCounter = (tickCounter + 1) % 10;
    if (tickCounter != 0)
        return;

    if (displayToggle != 0)
    {
        displayToggle = 0;
        showText (inputDisplay, formatLoudness (readPublished (Published::inputLoudness)));
    }
    else
    {
        displayToggle = 1;
        showText (outputDisplay, audioProcessor.isActive() ? formatLoudness (readPublished (Published::outputLoudness))
                                                           : juce::String ("N/A"));
    }
}
