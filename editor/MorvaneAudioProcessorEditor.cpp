/*
 * Shows the processor's state on a scalable face and sends the user's changes back to it. Children
 * keep unscaled face coordinates and are enlarged by transforms, so a new size or scale goes
 * through updateSize to layoutChildren. A timer polls the processor for its size, meter values and
 * loudness. A bypass click travels from the meter's change message to the hidden button, whose
 * attachment sets the parameter and whose listener call updates the meter and the output read-out.
 */
#include "editor/MorvaneAudioProcessorEditor.h"

#include "editor/ScaledImage.h"

#include <BinaryData.h>

#include <algorithm>

//==============================================================================
MorvaneAudioProcessorEditor::MorvaneAudioProcessorEditor (MorvaneAudioProcessor& p,
                                                          juce::AudioProcessorValueTreeState& state)
    : juce::AudioProcessorEditor (p)
    , audioProcessor (p)
    , apvts (state)
    , background (juce::ImageFileFormat::loadFrom (BinaryData::Morvane8_1000x682_jpg,
                                                   (size_t) BinaryData::Morvane8_1000x682_jpgSize))
{
    // This factor belongs to the Desktop object that the process's JUCE windows share; at 1 it
    // does not multiply the editor's own face scale.
    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    editorSize = audioProcessor.getEditorSize();
    desktopScale = morvane::desktopDisplayScale();
    displayScale = desktopScale;
    const auto size = boundsFor (getFaceScale());
    setSize (size.getWidth(), size.getHeight());
    setLookAndFeel (&lookAndFeel);

    releaseSlider.setup (true, *this, apvts, &lookAndFeel, "release");
    releaseSlider.slider.setTitle ("Release");
    releaseSlider.slider.accessibleValueText = [] (double ms) { return juce::String (ms, 1) + " ms"; };
    // Hidden and never given bounds: the meter is the bypass control, for the mouse, the keyboard
    // and screen readers alike.
    bypassButton.setup (false, *this, this, apvts, &lookAndFeel, "BYP.", "bypass");
    bypassButton.button.setAccessible (false);
    bypassButton.button.setWantsKeyboardFocus (false);

    addAndMakeVisible (scrollMeter);
    scrollMeter.addChangeListener (this);
    addAndMakeVisible (inputDisplay);
    addAndMakeVisible (outputDisplay);

    // Tab and screen readers go from the knob to the bypass strip, then (screen readers only) to
    // the read-outs. A right-click on a read-out is one on the face.
    setTitle ("Morvane");
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    releaseSlider.slider.setExplicitFocusOrder (1);
    scrollMeter.setExplicitFocusOrder (2);
    inputDisplay.setTitle ("Input loudness");
    inputDisplay.setExplicitFocusOrder (3);
    outputDisplay.setTitle ("Output loudness");
    outputDisplay.setExplicitFocusOrder (4);
    for (auto* display : { &inputDisplay, &outputDisplay })
    {
        display->unit = "LUFS";
        display->setInterceptsMouseClicks (false, false);
    }

    // A processor without an input bus gives a null pointer here, and the meter is then fed 0
    // channels.
    const auto* inputBus = audioProcessor.getBus (true, 0);
    numChannels = inputBus != nullptr ? inputBus->getNumberOfChannels() : 0;
    displayToggle = 0;

    // setSize has already run the layout through resized, but before the children were set up and
    // added.
    layoutChildren();
    // Started last, when everything the callback touches is in place.
    startTimerHz (120);
}

MorvaneAudioProcessorEditor::~MorvaneAudioProcessorEditor()
{
    // JUCE requires that no component still uses a LookAndFeel when it is destroyed.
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

    // The bubble becomes a child of the parent, not of the slider, so the slider's transform does
    // not enlarge it; getSliderPopupFont makes up for that.
    slider.setPopupDisplayEnabled (true, true, &parent, 1000);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    slider.setLookAndFeel (lookAndFeel);

    // Assigning alone would build the new attachment while the old one was still connected to the
    // slider.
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
    // Added before the attachment exists, so that its first click is heard. buttonClicked can
    // therefore run inside the editor's constructor, before the meter and read-outs have been
    // added to it.
    button.addListener (listener);

    // Creating the attachment pushes the parameter into the toggle with a synchronous click, so
    // the listener already hears about a bypass that is on.
    attachment.reset();
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, parameterID, button);
}

//==============================================================================
MorvaneAudioProcessorEditor::Layout MorvaneAudioProcessorEditor::layoutFor (int width, int height)
{
    // The casts cut fractions off. For a 500 x 341 face the side is 105, the knob goes to 67, 213,
    // the meter to 50, 85 at 400 x 34, and the input read-out to 17, 26 at 50 x 16.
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

// If numBands were 4, engine 1 would use traces 1 and 5, and engine 4 traces 8 and 9. The channel
// must be 0 or 1, or indices would collide.
int MorvaneAudioProcessorEditor::traceIndex (int engine, int channel)
{
    // The bands fill the first 2 * numBands traces (mids, then sides); after them every other
    // engine's two channels sit side by side, at 2 * engine and the one after.
    return engine < numBands ? engine + numBands * channel : 2 * engine + channel;
}

float MorvaneAudioProcessorEditor::limitTraceValue (float rawDb)
{
    if (rawDb > 10.0f)
        return 10.0f;
    // The order of this test matters: every comparison with not-a-number is false, so it falls to
    // -15 here, while asking whether rawDb is below -15 would let it through.
    return rawDb >= -15.0f ? rawDb : -15.0f; // also catches not-a-number
}

float MorvaneAudioProcessorEditor::readPublished (Published what, int engine, int channel) const
{
    return readPublishedFrom (audioProcessor, what, engine, channel);
}

//==============================================================================
juce::Rectangle<int> MorvaneAudioProcessorEditor::boundsFor (float faceScale)
{
    // Each side is rounded by itself: a 500 x 341 face at 1.25 becomes 625 x 426, from 426.25.
    return { juce::roundToInt ((float) editorWidth * faceScale), juce::roundToInt ((float) editorHeight * faceScale) };
}

juce::AffineTransform MorvaneAudioProcessorEditor::childTransform (juce::Point<int> position, float faceScale,
                                                                   float pixelScale)
{
    // The distance from the scaled coordinate to the nearest whole physical pixel, in editor
    // units. Coordinate 85 at a face scale of 1.25 lands on 106.25; with a pixel scale of 1 that
    // rounds to 106, so the shift is -0.25. Without it, a child's corner could fall between pixels
    // and its artwork would blur.
    const auto shift = [&] (int coordinate)
    {
        const auto scaled = (float) coordinate * faceScale;
        return (float) juce::roundToInt (scaled * pixelScale) / pixelScale - scaled;
    };
    return juce::AffineTransform::scale (faceScale).translated (shift (position.x), shift (position.y));
}

float MorvaneAudioProcessorEditor::pixelScale() const
{
    // There is no peer until the editor is in a window, so the platform's factor counts as 1 until
    // then.
    const auto* peer = getPeer();
    return hostScale * (peer != nullptr ? (float) peer->getPlatformScaleFactor() : 1.0f);
}

//==============================================================================
void MorvaneAudioProcessorEditor::paint (juce::Graphics& g) { paintBackground (g); }

void MorvaneAudioProcessorEditor::paintBackground (juce::Graphics& g)
{
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto bounds = getLocalBounds();
    // The meter's backdrop is painted through here as well as the editor itself, so both share
    // this one kept picture.
    if (scaledBackground.isNull() || !morvane::isSameScale (scaledBackgroundScale, scale)
        || scaledBackgroundBounds != bounds)
    {
        // The face scaled once to the window's pixels; every paint then only copies from it.
        scaledBackgroundScale = scale;
        scaledBackgroundBounds = bounds;
        scaledBackground = morvane::makeScaledImage (bounds.getWidth(), bounds.getHeight(), scale);
        morvane::paintScaledImage (scaledBackground, scale,
                                   [&] (juce::Graphics& scaled)
                                   {
                                       scaled.drawImage (background, 0, 0, bounds.getWidth(), bounds.getHeight(), 0, 0,
                                                         background.getWidth(), background.getHeight(), false);
                                   });
    }

    morvane::drawScaledImage (g, scaledBackground, scaledBackgroundScale, 0, 0);
}

void MorvaneAudioProcessorEditor::resized() { layoutChildren(); }

// Joining a window can change the pixel scale without changing the size, in which case resized
// would not be called.
void MorvaneAudioProcessorEditor::parentHierarchyChanged() { layoutChildren(); }

void MorvaneAudioProcessorEditor::layoutChildren()
{
    // Laid out for the unscaled face whatever the editor's present size; the transforms alone do
    // the enlarging.
    const auto layout = layoutFor (editorWidth, editorHeight);
    const auto faceScale = getFaceScale();
    const auto pixels = pixelScale();
    const auto place = [&] (juce::Component& child, juce::Rectangle<int> bounds)
    {
        child.setBounds (bounds);
        child.setTransform (childTransform (bounds.getPosition(), faceScale, pixels));
    };

    place (releaseSlider.slider, layout.releaseSlider);
    place (inputDisplay, layout.inputDisplay);
    place (outputDisplay, layout.outputDisplay);

    const auto meterTransform = childTransform (layout.scrollMeter.getPosition(), faceScale, pixels);
    // An unmoved meter keeps its backdrop, so the repeated layout calls do not set it again. The
    // exact comparison works because equal inputs give the same transform.
    if (scrollMeter.getBounds() == layout.scrollMeter && scrollMeter.getTransform() == meterTransform)
        return;
    // Placed before the backdrop is set, because the function passed there reads the meter's
    // position and transform.
    place (scrollMeter, layout.scrollMeter);
    // The strip keeps the part of the face behind it (in its own coordinates, as the editor
    // paints it): a new place shows another part.
    scrollMeter.setBackdrop (
        [this] (juce::Graphics& g)
        {
            // JUCE shows a child by moving it to its position and then applying its transform. The
            // inverse takes editor coordinates back to the meter's: unscaled, with the meter at
            // 50, 85, that point of the face lands on the strip's 0, 0.
            g.addTransform (juce::AffineTransform::translation (scrollMeter.getPosition().toFloat())
                                .followedBy (scrollMeter.getTransform())
                                .inverted());
            paintBackground (g);
        });
}

void MorvaneAudioProcessorEditor::updateSize()
{
    // setSize does nothing when the size is unchanged, yet the pixel scale may have changed, so
    // the children are then placed directly.
    const auto bounds = boundsFor (getFaceScale());
    if (getWidth() == bounds.getWidth() && getHeight() == bounds.getHeight())
        layoutChildren();
    else
        setSize (bounds.getWidth(), bounds.getHeight()); // the host's window follows; resized lays out
}

void MorvaneAudioProcessorEditor::setScaleFactor (float newScale)
{
    juce::AudioProcessorEditor::setScaleFactor (newScale);
    // Stored before updateSize, whose layout reads it through pixelScale. With a desktop scale of
    // 1.5, a host passing 2 brings displayScale to 1, and a host passing 1 leaves it at 1.5.
    hostScale = newScale;
    // A host that scales the editor for the display knows the display: Xft.dpi is not applied on
    // top of it.
    displayScale = juce::approximatelyEqual (newScale, 1.0f) ? desktopScale : 1.0f;
    updateSize();
    // A host wrapper may set its earlier size back after this call: the size is set again after it.
    triggerAsyncUpdate();
}

void MorvaneAudioProcessorEditor::handleAsyncUpdate() { updateSize(); }

void MorvaneAudioProcessorEditor::setEditorSize (int percent)
{
    if (!morvane::isEditorSize (percent))
        return;
    // Stored before editorSize changes and even when the two agree: timerCallback takes the
    // processor's size as the true one and would otherwise undo the choice at its next tick.
    audioProcessor.setEditorSize (percent);
    if (percent == editorSize)
        return;
    editorSize = percent;
    updateSize();
}

void MorvaneAudioProcessorEditor::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
        showSizeMenu();
}

void MorvaneAudioProcessorEditor::showSizeMenu()
{
    // The percentage doubles as the item's ID. That works because 0, which the menu returns when
    // dismissed, is not an offered size.
    juce::PopupMenu menu;
    menu.addSectionHeader ("Size");
    for (const auto size : morvane::editorSizes)
        menu.addItem (size, juce::String (size) + "%", true, size == editorSize);

    // Aimed at a read-out, so that the menu is scaled as the face is, and shown at the mouse.
    const auto mouse = juce::Desktop::getMousePosition();
    // The menu returns at once and answers later, when the editor may already be closed; the safe
    // pointer is null by then.
    const juce::Component::SafePointer<MorvaneAudioProcessorEditor> editor (this);
    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withTargetComponent (&inputDisplay)
                            .withTargetScreenArea ({ mouse.x, mouse.y, 1, 1 }),
                        [editor] (int chosen)
                        {
                            if (editor != nullptr && chosen != 0)
                                editor->setEditorSize (chosen);
                        });
}

// An empty result means the key is not a size key. At either end of the list the present size
// comes back instead, so the key still counts as handled: from 100 plus gives 125, from 200 it
// gives 200.
std::optional<int> MorvaneAudioProcessorEditor::sizeAfterKey (int size, const juce::KeyPress& key)
{
    if (!key.getModifiers().isCommandDown())
        return {};

    const auto& sizes = morvane::editorSizes;
    // A size that is not in the list gives end(), and plus and minus then leave it as it is.
    const auto at = std::find (sizes.begin(), sizes.end(), size);
    const auto character = key.getTextCharacter();
    const auto code = key.getKeyCode();
    // Both the character and the key code are tested, since either may carry the sign while the
    // command key is held. The equals sign stands for plus typed without Shift.
    if (character == '+' || character == '=' || code == '+' || code == '=')
        return at != sizes.end() && at + 1 != sizes.end() ? *(at + 1) : size;
    if (character == '-' || code == '-')
        return at != sizes.end() && at != sizes.begin() ? *(at - 1) : size;
    if (character == '0' || code == '0')
        return morvane::defaultEditorSize;
    return {};
}

bool MorvaneAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    const auto next = sizeAfterKey (editorSize, key);
    // Returning false passes the key on, so only size keys are kept from the host.
    if (!next.has_value())
        return false;
    setEditorSize (*next);
    return true;
}

void MorvaneAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    if (button != &bypassButton.button)
        return;

    // The toggle has already flipped when listeners are called, so this is the new state. The
    // read-out is updated here instead of waiting for its turn in timerCallback.
    const auto bypassed = button->getToggleState();
    scrollMeter.setBypassed (bypassed);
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
    // triggerClick posts the click, so the toggle, the parameter and buttonClicked follow after
    // this call has returned.
    bypassButton.button.triggerClick();
}

void MorvaneAudioProcessorEditor::timerCallback()
{
    // A session restored while the editor is open brings its size.
    if (const auto size = audioProcessor.getEditorSize(); size != editorSize)
    {
        // Set directly, not through setEditorSize, because the processor already holds this size.
        editorSize = size;
        updateSize();
    }

    // Until the processor is prepared the meter and read-outs keep what they show; the size check
    // above still runs.
    if (!audioProcessor.isPrepared())
        return;

    updateTraces (scrollMeter, numChannels,
                  [this] (int engine, int channel) { return readPublished (Published::netGain, engine, channel); });
    scrollMeter.repaint();

    // At 120 calls a second, one in ten gets past this point. The two read-outs take turns at
    // those 12, so each is refreshed about 6 times a second.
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
        // An inactive processor shows the same N/A that buttonClicked sets, so this refresh does
        // not bring a number back during bypass.
        displayToggle = 1;
        showText (outputDisplay, audioProcessor.isActive() ? formatLoudness (readPublished (Published::outputLoudness))
                                                           : juce::String ("N/A"));
    }
}
