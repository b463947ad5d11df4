#include "plugin/MorvaneAudioProcessor.h"

#include "dsp/InputGuard.h"
#include "dsp/MidSide.h"
#include "editor/EditorSize.h"
#include "editor/MorvaneAudioProcessorEditor.h"
#include "plugin/Lv2Instantiation.h"
#include "plugin/Parameters.h"
#include "plugin/SavedState.h"

#include <algorithm>
#include <cmath>

namespace
{
const auto& releaseId = morvane::releaseParameterId;
const auto& bypassId = morvane::bypassParameterId;
} // namespace

MorvaneAudioProcessor::MorvaneAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , apvts (*this, nullptr, morvane::savedStateType, createParameterLayout())
{
    for (const auto& parameter : morvane::parameters)
        apvts.addParameterListener (parameter.id, this);

    if (wrapperType == wrapperType_LV2)
        morvane::lv2::InstantiationScope::offer (*this);
}

MorvaneAudioProcessor::~MorvaneAudioProcessor() = default;

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout MorvaneAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& p : morvane::parameters)
    {
        if (p.isSwitch)
        {
            layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { p.id, 0 }, p.name,
                                                                    p.defaultValue != 0.0f));
            continue;
        }

        auto attributes = juce::AudioParameterFloatAttributes().withLabel ({}).withCategory (
            juce::AudioProcessorParameter::genericParameter);
        if (juce::String (p.id) == releaseId)
            attributes = attributes.withStringFromValueFunction (&MorvaneAudioProcessor::releaseToText);

        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { p.id, 0 }, p.name,
            juce::NormalisableRange<float> (p.minimum, p.maximum, p.interval, p.skew, false), p.defaultValue,
            attributes));
    }

    return layout;
}

juce::String MorvaneAudioProcessor::releaseToText (float value, int /*maximumStringLength*/)
{
    return juce::String (value, 1) + "ms";
}

void MorvaneAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // Only the band engines follow the knob while audio runs; engines 8 and 9 take the release
    // time at preparation and in the first block.
    if (parameterID == releaseId)
    {
        bands.setRelease (newValue);
    }
    else if (parameterID == bypassId)
    {
        const auto switchValue = static_cast<int> (newValue);
        active.store (switchValue == 0 ? 1 : 0, std::memory_order_relaxed);
    }
}

void MorvaneAudioProcessor::pullParameterValues()
{
    const auto bypassValue = apvts.getRawParameterValue (bypassId)->load (std::memory_order_relaxed);
    active.store (bypassValue == 0.0f ? 1 : 0, std::memory_order_relaxed);
    pullRelease();
}

void MorvaneAudioProcessor::pullRelease()
{
    const auto release = apvts.getRawParameterValue (releaseId)->load (std::memory_order_relaxed);
    bands.setRelease (release);
    sideChain.setRelease (release);
    outputStage.setRelease (release);
}

morvane::EngineView MorvaneAudioProcessor::getEngine (int index) const noexcept
{
    switch (morvane::roleOfEngine (index))
    {
        case morvane::EngineRole::sideChain:
            return sideChain.getEngine();
        case morvane::EngineRole::output:
            return outputStage.getEngine();
        case morvane::EngineRole::band:
            break;
    }
    return bands.getEngines().getEngine (index);
}

//==============================================================================
void MorvaneAudioProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    // A host that asks for no rate or no block at all gets no new preparation; whatever was
    // prepared before stays in use.
    if (!(newSampleRate >= 1.0 && std::isfinite (newSampleRate)) || maximumExpectedSamplesPerBlock < 1)
        return;

    const auto* outputBus = getBus (false, 0);
    const auto newNumChannels = outputBus != nullptr ? outputBus->getNumberOfChannels() : 0;

    // A repeated call for the same rate, block size and layout leaves every state as it is, so a
    // tail still in the delay lines, filters and engines goes on as if nothing had happened.
    if (isPrepared() && newSampleRate == sampleRate && newNumChannels == numChannels
        && maximumExpectedSamplesPerBlock == blockSize)
        return;

    sampleRate = newSampleRate;
    blockSize = maximumExpectedSamplesPerBlock;
    numChannels = newNumChannels;
    const juce::dsp::ProcessSpec spec { sampleRate, static_cast<juce::uint32> (blockSize),
                                        static_cast<juce::uint32> (numChannels) };

    input.setSize (numChannels, blockSize);
    dryPath.prepare (spec);
    sideChain.prepare (spec);
    equaliser.prepare (spec);
    bands.prepare (spec);
    outputStage.prepare (spec);

    pullParameterValues();
    loudnessMatcher.prepare (spec);

    prepared.store (1, std::memory_order_relaxed);
    updateLatency();
}

void MorvaneAudioProcessor::releaseResources() {}

void MorvaneAudioProcessor::setNonRealtime (bool isNonRealtime) noexcept
{
    const auto starting = isNonRealtime && !juce::AudioProcessor::isNonRealtime();
    juce::AudioProcessor::setNonRealtime (isNonRealtime);
    if (starting)
        resetAtNextBlock.store (true, std::memory_order_relaxed);
}

void MorvaneAudioProcessor::reset()
{
    if (!isPrepared())
        return;

    dryPath.reset();
    sideChain.reset();
    equaliser.reset();
    bands.reset();
    outputStage.reset();
    loudnessMatcher.reset();
}

void MorvaneAudioProcessor::updateLatency()
{
    // The processed signal passes the side chain's alignment, the crossover bank, the band engines
    // (all aligned to the last) and the output engine.
    const float total =
        ((sideChain.getLatency() + bands.getCrossoverBank().getLatency()) + bands.getEngines().getLatency())
        + outputStage.getLatency();

    const auto reported = static_cast<int> (total);
    dryPath.setDelay (reported);
    setLatencySamples (reported);
}

//==============================================================================
void MorvaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ignoreUnused (midiMessages);
    const juce::ScopedNoDenormals noDenormals;

    // Nothing is prepared yet, or the host hands fewer channels than it prepared us for: the audio
    // passes untouched rather than through objects sized for something else.
    if (!isPrepared() || buffer.getNumChannels() < numChannels || numChannels == 0)
        return;

    const auto totalSamples = buffer.getNumSamples();
    if (totalSamples <= 0)
        return;

    // A plain load first: the read-modify-write only runs in the block that takes the request.
    if (resetAtNextBlock.load (std::memory_order_relaxed)
        && resetAtNextBlock.exchange (false, std::memory_order_relaxed))
        reset();

    // The first block takes the parameters as they are now, also when a state was restored after
    // the preparation.
    if (!parametersPulled)
    {
        pullParameterValues();
        parametersPulled = true;
    }

    const auto bypassed = hostBypassing || !isActive();

    // Blocks longer than the prepared maximum (some hosts do this in offline renders) are run in
    // pieces of at most that size, through views that allocate nothing.
    for (int start = 0; start < totalSamples; start += blockSize)
    {
        const auto length = std::min (blockSize, totalSamples - start);
        juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), numChannels, start, length);
        processChunk (chunk, bypassed);
    }
}

void MorvaneAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept
{
    using Stage = morvane::ProcessingStage;
    juce::dsp::AudioBlock<float> block (buffer);
    const juce::dsp::ProcessContextReplacing<float> inPlace (block);

    // Not-a-number, infinite and absurdly large input would poison filter and engine states for
    // good; it is replaced before anything, the input kept for the matcher and the bypass included,
    // sees it.
    runStage (Stage::other, [&] { morvane::guardInput (inPlace); });

    input.setSize (numChannels, buffer.getNumSamples(), false, false, true);
    const juce::dsp::AudioBlock<float> inputBlock (input);
    const juce::dsp::AudioBlock<const float> reference (inputBlock);
    runStage (Stage::bypass, [&] { inputBlock.copyFrom (block); });

    runStage (Stage::other, [&] { morvane::encodeMidSide (inPlace); });
    runStage (Stage::sideChain, [&] { sideChain.process (inPlace); });
    runStage (Stage::equaliser, [&] { equaliser.process (inPlace); });
    runStage (Stage::bands, [&] { bands.process (inPlace); });
    runStage (Stage::outputStage, [&] { outputStage.process (inPlace); });
    runStage (Stage::other, [&] { morvane::decodeMidSide (inPlace); });

    // The last two stages hold the output to the input: its loudness, and while bypassed the input itself.
    juce::dsp::ProcessContextNonReplacing<float> againstInput (reference, block);
    runStage (Stage::matcher, [&] { loudnessMatcher.process (againstInput); });
    againstInput.isBypassed = bypassed;
    runStage (Stage::bypass, [&] { dryPath.process (againstInput); });
}

//==============================================================================
void MorvaneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();
    if (const auto xml = state.createXml())
    {
        // The default size is not written: such a state is byte for byte what earlier builds save.
        if (const auto size = getEditorSize(); size != morvane::defaultEditorSize)
            xml->setAttribute (morvane::editorSizeAttribute, size);
        copyXmlToBinary (*xml, destData);
    }
}

void MorvaneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (!morvane::hasReadableText (data, sizeInBytes))
        return;
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return;

    // Our root exactly as we save it (XmlElement::hasTagName ignores case).
    if (xml->getTagName() != morvane::savedStateType.toString())
        return;
    apvts.replaceState (morvane::restoredState (apvts, *xml));
    editorSize.store (morvane::restoredEditorSize (*xml), std::memory_order_relaxed);

    // A restored Release reaches all ten engines, whether or not a block has run yet, so that a
    // session sounds the same however early or late its host restores it. (Moving the knob while
    // audio runs still moves the band engines only.)
    pullRelease();
    restoreCount.fetch_add (1, std::memory_order_relaxed);
}

void MorvaneAudioProcessor::setEditorSize (int percent) noexcept
{
    if (morvane::isEditorSize (percent))
        editorSize.store (percent, std::memory_order_relaxed);
}

void MorvaneAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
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
// The one program is named: VST3 hosts list it, and a program without a name fails the format's
// conformance checks and shows as a blank entry.
const juce::String MorvaneAudioProcessor::getProgramName (int) { return "Default"; }
void MorvaneAudioProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new MorvaneAudioProcessor(); }
