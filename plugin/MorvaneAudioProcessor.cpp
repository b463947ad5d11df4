#include "plugin/MorvaneAudioProcessor.h"

#include "editor/MorvaneAudioProcessorEditor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace
{
const juce::String releaseId { "release" };
const juce::String bypassId { "bypass" };
const juce::Identifier stateType { "PARAMETERS" };

/** At most this many '<' in the text of a state of ours (it holds three elements). */
constexpr int maximumTagMarks = 256;

/** Whether every '&' of the text opens an entity that a ';' closes a few characters on, as in all
    text we save. JUCE's parser steps past the end of text that stops inside a "&#x" entity. */
bool entitiesAreClosed (const char* text, int length)
{
    const auto isEntityCharacter = [] (char c)
    { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '#'; };

    for (int i = 0; i < length; ++i)
    {
        if (text[i] != '&')
            continue;
        auto end = i + 1;
        while (end < length && end <= i + 16 && isEntityCharacter (text[end]))
            ++end;
        if (end >= length || text[end] != ';')
            return false;
        i = end;
    }
    return true;
}

/** Whether every '<' of the text after the XML declaration at its start opens or closes an
    element, as in all text we save: no processing instruction, comment, CDATA or DOCTYPE. JUCE's
    parser loops forever on a processing instruction followed by text inside an element. */
bool hasOnlyElementMarkup (const char* text, int length)
{
    const std::string_view all (text, (size_t) length);
    size_t start = 0;
    if (all.substr (0, 5) == "<?xml")
    {
        const auto declarationEnd = all.find ("?>");
        if (declarationEnd == std::string_view::npos)
            return false;
        start = declarationEnd + 2;
    }

    for (auto mark = all.find ('<', start); mark != std::string_view::npos; mark = all.find ('<', mark + 1))
        if (mark + 1 >= all.size() || all[mark + 1] == '?' || all[mark + 1] == '!')
            return false;
    return true;
}

/** Whether the text of a blob framed as copyXmlToBinary frames it (8 header bytes, then the text,
    read as getXmlFromBinary reads it) is safe to parse. JUCE's XML parser reads past the end of
    text that is not valid UTF-8 or that stops inside an entity, hangs on some markup, and
    recurses once per nested element, so that a blob nested some thousand deep overflows the stack
    of the host thread that restores it. We always save valid, flat, plain text; any other blob is
    taken as corrupt.
*/
bool hasReadableText (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return false;
    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const auto length = juce::jmin (sizeInBytes - 8, declaredLength);
    const auto* text = static_cast<const char*> (data) + 8;
    return length > 0 && juce::CharPointer_UTF8::isValidString (text, length)
           && std::count (text, text + length, '<') <= maximumTagMarks && entitiesAreClosed (text, length)
           && hasOnlyElementMarkup (text, length);
}

/** The tree to restore from a saved state: one "PARAM" per parameter, holding the value the
    parameter takes from it. As with JUCE's own reading, a parameter named without a value gets its
    default, one not named keeps its current value and the last of repeated entries wins; a value
    that is not a number counts as missing. Values are clamped and snapped here, so the tree always
    holds what the parameters hold, and whatever else the blob carries is not saved again.
*/
juce::ValueTree restoredState (const juce::AudioProcessorValueTreeState& apvts, const juce::XmlElement& saved)
{
    juce::ValueTree state (stateType);
    for (const auto& id : { bypassId, releaseId }) // the order in which JUCE saves a fresh state
    {
        auto* parameter = apvts.getParameter (id);
        auto value = apvts.getRawParameterValue (id)->load (std::memory_order_relaxed);
        for (const auto* entry : saved.getChildWithTagNameIterator ("PARAM"))
        {
            if (entry->getStringAttribute ("id") != id)
                continue;
            const auto savedValue = entry->getDoubleAttribute ("value", std::numeric_limits<double>::quiet_NaN());
            value = std::isnan (savedValue) ? parameter->convertFrom0to1 (parameter->getDefaultValue())
                                            : static_cast<float> (savedValue);
        }
        value = parameter->convertFrom0to1 (parameter->convertTo0to1 (value));
        state.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", value } }), nullptr);
    }
    return state;
}

/** How far below the running floor a sample must lie to trigger each engine's low-level attenuation. */
constexpr std::array<float, MorvaneAudioProcessor::numEngines> lowLevelDistances { 47.5f, 51.5f, 55.5f, 59.5f, 63.5f,
                                                                                   67.5f, 71.5f, 75.5f, 45.5f, 45.5f };
} // namespace

MorvaneAudioProcessor::MorvaneAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , apvts (*this, nullptr, stateType, createParameterLayout())
{
    apvts.addParameterListener (releaseId, this);
    apvts.addParameterListener (bypassId, this);

    for (int k = 0; k < numEngines; ++k)
    {
        auto& engine = engines[(size_t) k];
        engine.saturationEnabled = true;
        engine.controlDelayEnabled = true;
        engine.oversamplingEnabled = true;
        engine.lowLevelEnabled = true;
        engine.linearPhaseOversampling = k >= 7;
        engine.twoTimesOversampling = k != outputEngine;
        engine.setKnee (4.0f);
        engine.controlDelayFraction = 0.05f;
        engine.setMix (0.33f);
        engine.lowLevelDepth = 1.5f;
        engine.lowLevelDistance = lowLevelDistances[(size_t) k];
    }

    morvane::makePlaceholderEqFilters (eqFilters);

    tapCount = 10;
    sideChainGainDb = -22.0f;
    tapSpacingMs = 0.14f;
    tapSpread = 0.33f;
    tapDecay = 0.2f;
    prepared.store (0, std::memory_order_relaxed);
}

MorvaneAudioProcessor::~MorvaneAudioProcessor() = default;

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout MorvaneAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { releaseId, 0 }, "Release",
        juce::NormalisableRange<float> (10.0f, 300.0f, 0.2f, 0.6f, false), 62.0f,
        juce::AudioParameterFloatAttributes()
            .withLabel ({})
            .withCategory (juce::AudioProcessorParameter::genericParameter)
            .withStringFromValueFunction (&MorvaneAudioProcessor::releaseToText)));

    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { bypassId, 0 }, "Bypass", false));
    return layout;
}

juce::String MorvaneAudioProcessor::releaseToText (float value, int /*maximumStringLength*/)
{
    return juce::String (value, 1) + "ms";
}

void MorvaneAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID == releaseId)
    {
        for (int k = 0; k < numBands; ++k)
            engines[(size_t) k].setRelease (newValue);
    }
    else if (parameterID == bypassId)
    {
        const auto switchValue = static_cast<int> (newValue);
        active.store (switchValue == 0 ? 1 : 0, std::memory_order_relaxed);
    }
}

void MorvaneAudioProcessor::updateParameters()
{
    pullParameterValues();
    designSideChainFilter();
}

void MorvaneAudioProcessor::pullParameterValues()
{
    const auto bypassValue = apvts.getRawParameterValue (bypassId)->load (std::memory_order_relaxed);
    active.store (bypassValue == 0.0f ? 1 : 0, std::memory_order_relaxed);

    for (auto& engine : engines)
        engine.setRelease (apvts.getRawParameterValue (releaseId)->load (std::memory_order_relaxed));
}

//==============================================================================
void MorvaneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void MorvaneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (!hasReadableText (data, sizeInBytes))
        return;
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return;

    // Our root exactly as we save it (XmlElement::hasTagName ignores case).
    if (xml->getTagName() == stateType.toString())
        apvts.replaceState (restoredState (apvts, *xml));
}

void MorvaneAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    if (wrapperType != wrapperType_LV2)
    {
        juce::AudioProcessor::processBlockBypassed (buffer, midiMessages);
        return;
    }
    hostBypassing = true;
    processBlock (buffer, midiMessages);
    hostBypassing = false;
}

//==============================================================================
bool MorvaneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    const auto input = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.getMainInputChannelSet();
    return input == output;
}

const juce::String MorvaneAudioProcessor::getName() const { return "Morvane"; }
double MorvaneAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool MorvaneAudioProcessor::acceptsMidi() const { return false; }
bool MorvaneAudioProcessor::producesMidi() const { return false; }
bool MorvaneAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* MorvaneAudioProcessor::createEditor()
{
    return new MorvaneAudioProcessorEditor (*this, apvts);
}

bool MorvaneAudioProcessor::hasEditor() const { return true; }

int MorvaneAudioProcessor::getNumPrograms() { return 1; }
int MorvaneAudioProcessor::getCurrentProgram() { return 0; }
void MorvaneAudioProcessor::setCurrentProgram (int) {}
const juce::String MorvaneAudioProcessor::getProgramName (int) { return {}; }
void MorvaneAudioProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new MorvaneAudioProcessor(); }
