/*
 * Tests the processor as a host meets it, without judging its sound: bus layouts, fixed answers,
 * the two parameters, the active flag and saved state, together with the allocation counter.
 * Parameters are mostly set through the normalised route a host uses, so that listeners run. The
 * active flag has two sources, the listener and a fresh read of the parameter at a preparation and
 * in the first block after it; some tests call the listener directly to make the two disagree and
 * see which one wins.
 */
#include "plugin/MorvaneAudioProcessor.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using Layout = juce::AudioProcessor::BusesLayout;

// A disabled input set adds no input bus at all, whereas the output set is added even when it is
// disabled. The cases built from this therefore cover a missing input bus and an output bus that
// is present but disabled.
Layout makeLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    Layout layout;
    if (!in.isDisabled())
        layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

float releaseValue (MorvaneAudioProcessor& processor)
{
    // The raw value is in the parameter's own unit, milliseconds, and not normalised; it is held
    // in an atomic, hence the load.
    return processor.getParameterState().getRawParameterValue ("release")->load();
}

float bypassValue (MorvaneAudioProcessor& processor)
{
    return processor.getParameterState().getRawParameterValue ("bypass")->load();
}

// Takes realValue in the parameter's own units and normalises it, since setValueNotifyingHost
// expects 0 to 1. A failed ASSERT leaves only this helper, so the calling test goes on.
void setParameter (MorvaneAudioProcessor& processor, const juce::String& id, float realValue)
{
    auto* parameter = processor.getParameterState().getParameter (id);
    ASSERT_NE (parameter, nullptr);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (realValue));
}
} // namespace

TEST (AllocationCounter, SeesHeapAllocationsOnThisThreadOnly)
{
    morvane::testing::ScopedAllocationCounter counter;
    EXPECT_EQ (counter.count(), 0u);

    auto vector = std::make_unique<std::vector<int>> (100);
    juce::AudioBuffer<float> buffer (2, 512);
    // The vector object, its 100 elements and the sample memory make three allocations. The check
    // is a lower bound, because a library may allocate more than that.
    EXPECT_GE (counter.count(), 3u) << "operator new twice and JUCE's HeapBlock once";
}

TEST (AllocationCounter, IgnoresOtherThreads)
{
    // Two flags force the overlap the test needs: the other thread allocates only after go, which
    // is set once the counter exists, and this thread reads the count only after done.
    std::atomic<bool> go { false };
    std::atomic<bool> done { false };
    // Started before the counter is made, because creating a thread can itself allocate on this
    // one.
    std::thread other (
        [&]
        {
            while (!go.load())
                std::this_thread::yield();
            std::vector<int> elsewhere (1000);
            juce::AudioBuffer<float> buffer (2, 512);
            done.store (true);
        });

    {
        morvane::testing::ScopedAllocationCounter counter;
        go.store (true);
        while (!done.load())
            std::this_thread::yield();
        EXPECT_EQ (counter.count(), 0u);
    }

    // A std::thread that is still joinable when it is destroyed terminates the program.
    other.join();
}

TEST (ProcessorShell, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    MorvaneAudioProcessor processor;
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    struct Case
    {
        const char* name;
        Layout layout;
        bool accepted;
    };

    const std::vector<Case> cases {
        { "mono to mono", makeLayout (mono, mono), true },
        { "stereo to stereo", makeLayout (stereo, stereo), true },
        { "stereo to mono", makeLayout (stereo, mono), false },
        { "mono to stereo", makeLayout (mono, stereo), false },
        { "5.1 to 5.1", makeLayout (juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1()),
          false },
        { "no input, stereo out", makeLayout (juce::AudioChannelSet::disabled(), stereo), false },
        { "disabled output", makeLayout (stereo, juce::AudioChannelSet::disabled()), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (processor.checkBusesLayoutSupported (c.layout), c.accepted) << c.name;

    // makeLayout adds an output bus in any case, so a layout without one is put together by hand.
    Layout noOutputBus;
    noOutputBus.inputBuses.add (stereo);
    EXPECT_FALSE (processor.checkBusesLayoutSupported (noOutputBus));
}

TEST (ProcessorShell, FixedAnswersToTheHost)
{
    MorvaneAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Morvane");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    // Hosts keep a bypass switch of their own (processBlockBypassed), beside "bypass".
    EXPECT_EQ (processor.getBypassParameter(), nullptr);

    for (const double rate : { 44100.0, 96000.0, 192000.0 })
    {
        processor.prepareToPlay (rate, 512);
        EXPECT_EQ (processor.getTailLengthSeconds(), 0.0) << rate;
    }
}

TEST (ProcessorShell, ProgramCallsChangeNothing)
{
    MorvaneAudioProcessor processor;
    // Only index 0 exists. Negative and far too large indices must be ignored and must not become
    // the current program.
    for (const int index : { -1, 0, 1, 7, 1000 })
    {
        processor.setCurrentProgram (index);
        processor.changeProgramName (index, "Renamed");
        EXPECT_EQ (processor.getNumPrograms(), 1);
        EXPECT_EQ (processor.getCurrentProgram(), 0);
        EXPECT_EQ (processor.getProgramName (index), "Default");
    }
}

TEST (Parameters, LayoutIsReleaseThenBypass)
{
    MorvaneAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    // Stops here if the count is wrong, since both entries are indexed below. The order counts
    // too, as a host may address parameters by index.
    ASSERT_EQ (parameters.size(), 2);

    auto* release = dynamic_cast<juce::AudioParameterFloat*> (parameters[0]);
    ASSERT_NE (release, nullptr);
    EXPECT_EQ (release->getParameterID(), "release");
    EXPECT_EQ (release->getName (100), "Release");
    EXPECT_EQ (release->getLabel(), juce::String());
    EXPECT_EQ (release->getCategory(), juce::AudioProcessorParameter::genericParameter);
    EXPECT_EQ (release->getVersionHint(), 0);
    // Hosts keep automation as values from 0 to 1. Start, end and skew decide how many
    // milliseconds such a value means, so changing them would shift existing automation.
    EXPECT_FLOAT_EQ (release->range.start, 10.0f);
    EXPECT_FLOAT_EQ (release->range.end, 300.0f);
    EXPECT_FLOAT_EQ (release->range.interval, 0.2f);
    EXPECT_FLOAT_EQ (release->range.skew, 0.6f);
    EXPECT_FALSE (release->range.symmetricSkew);
    EXPECT_FLOAT_EQ (release->get(), 62.0f);

    auto* bypass = dynamic_cast<juce::AudioParameterBool*> (parameters[1]);
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getParameterID(), "bypass");
    EXPECT_EQ (bypass->getName (100), "Bypass");
    EXPECT_FALSE (bypass->get());
}

TEST (Parameters, ReleaseTextHasOneDecimalAndMs)
{
    struct Case
    {
        float value;
        const char* text;
    };

    // The second argument, 2, is shorter than any expected text, so it must not cut the result.
    // The one decimal is rounded and not truncated: 123.46 becomes 123.5, while 123.44 becomes
    // 123.4.
    for (const auto& c : { Case { 62.0f, "62.0ms" }, Case { 300.0f, "300.0ms" }, Case { 10.0f, "10.0ms" },
                           Case { 10.2f, "10.2ms" }, Case { 123.46f, "123.5ms" }, Case { 123.44f, "123.4ms" } })
        EXPECT_EQ (MorvaneAudioProcessor::releaseToText (c.value, 2), c.text) << c.value;

    MorvaneAudioProcessor processor;
    auto* release = processor.getParameterState().getParameter ("release");
    // getText takes a normalised value, so the default is passed as the parameter itself gives it
    // and not as 62.
    EXPECT_EQ (release->getText (release->getDefaultValue(), 1024), "62.0ms");
    EXPECT_EQ (release->getCurrentValueAsText(), "62.0ms");
}

TEST (Parameters, ReleaseSnapsToTheGridFromTenMilliseconds)
{
    MorvaneAudioProcessor processor;
    auto* release = dynamic_cast<juce::AudioParameterFloat*> (processor.getParameterState().getParameter ("release"));
    ASSERT_NE (release, nullptr);

    struct Case
    {
        float requested;
        float snapped;
    };

    // Steps of 0.2 are counted from 10, and the nearest one wins. 10.05 is a quarter step up and
    // falls back to 10.0; 10.11 is 0.55 of a step and goes to 10.2. 62.29 is 261.45 steps and
    // becomes 62.2, 62.31 is 261.55 and becomes 62.4. Values outside 10 to 300 end at the nearer
    // limit.
    for (const auto& c : { Case { 10.05f, 10.0f }, Case { 10.11f, 10.2f }, Case { 62.29f, 62.2f },
                           Case { 62.31f, 62.4f }, Case { 5.0f, 10.0f }, Case { 400.0f, 300.0f } })
    {
        *release = c.requested;
        // The value travels through the skewed 0 to 1 range and back, so it is compared with a
        // tolerance.
        EXPECT_NEAR (release->get(), c.snapped, 1.0e-4f) << c.requested;
    }
}

TEST (Parameters, BypassDrivesActiveThroughListenerAndUpdate)
{
    MorvaneAudioProcessor processor;
    EXPECT_EQ (processor.isActive(), true);

    setParameter (processor, "bypass", 1.0f);
    EXPECT_EQ (processor.isActive(), false);

    setParameter (processor, "bypass", 0.0f);
    EXPECT_EQ (processor.isActive(), true);

    // The listener truncates toward zero; anything that is not 0 bypasses.
    processor.parameterChanged ("bypass", 0.9f);
    // 0.9 is cut to 0, so the processor stays active. These direct calls move only the flag; the
    // parameter itself remains at 0 throughout.
    EXPECT_EQ (processor.isActive(), true);
    processor.parameterChanged ("bypass", 1.0f);
    EXPECT_EQ (processor.isActive(), false);
    // A value of 0 would switch the processor back to active if the ID were not checked, so the
    // flag staying false shows that other IDs are ignored.
    processor.parameterChanged ("something else", 0.0f);
    EXPECT_EQ (processor.isActive(), false);

    // A preparation re-derives the flag from the parameter itself.
    processor.prepareToPlay (48000.0, 64);
    EXPECT_EQ (processor.isActive(), true);
}

TEST (Parameters, FirstBlockPullsParametersOnce)
{
    MorvaneAudioProcessor processor;
    processor.prepareToPlay (48000.0, 64);

    processor.parameterChanged ("bypass", 1.0f); // a stale flag the first block must correct from the parameter
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    EXPECT_EQ (processor.isActive(), true);

    // Later blocks leave the flag to the listener.
    processor.parameterChanged ("bypass", 1.0f);
    processor.processBlock (buffer, midi);
    // The parameter still says 0, so a second pull from it would have made the processor active
    // again.
    EXPECT_EQ (processor.isActive(), false);
}

TEST (State, RoundTripIntoANewInstance)
{
    MorvaneAudioProcessor source;
    // 137.4 lies on the grid, 637 steps of 0.2 above 10, so snapping does not alter it on the way.
    setParameter (source, "release", 137.4f);
    setParameter (source, "bypass", 1.0f);

    juce::MemoryBlock state;
    source.getStateInformation (state);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
    ASSERT_NE (xml, nullptr);
    // The tag and attribute names are the saved format. Renaming them would keep sessions saved
    // earlier from loading.
    EXPECT_TRUE (xml->hasTagName ("PARAMETERS"));
    EXPECT_EQ (xml->getNumChildElements(), 2);
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_TRUE (child->hasTagName ("PARAM"));
        EXPECT_TRUE (child->hasAttribute ("id"));
        EXPECT_TRUE (child->hasAttribute ("value"));
    }

    MorvaneAudioProcessor restored;
    restored.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    EXPECT_NEAR (releaseValue (restored), 137.4f, 1.0e-4f);
    EXPECT_EQ (bypassValue (restored), 1.0f);
    // The flag has to follow the restored parameter at once, with no preparation or block in
    // between.
    EXPECT_EQ (restored.isActive(), false);
}

TEST (State, ForeignOrCorruptBlobsChangeNothing)
{
    MorvaneAudioProcessor processor;
    // 200 differs from the default 62 and from the 20 in the foreign blob, so neither a fall back
    // to the default nor a load of that blob could go unnoticed.
    setParameter (processor, "release", 200.0f);

    juce::MemoryBlock foreign;
    {
        // This blob is well formed and names an existing parameter. Its root tag is what sets it
        // apart from a real state, so the tag has to be what rejects it.
        juce::XmlElement other ("OTHERPLUGIN");
        auto* param = other.createNewChildElement ("PARAM");
        param->setAttribute ("id", "release");
        param->setAttribute ("value", 20.0);
        juce::AudioProcessor::copyXmlToBinary (other, foreign);
    }

    juce::MemoryBlock valid;
    processor.getStateInformation (valid);
    // Begins like a real state but ends halfway through, so the data is shorter than what was
    // written.
    juce::MemoryBlock truncated (valid.getData(), valid.getSize() / 2);

    const char garbage[] = "definitely not a Morvane state";
    std::vector<juce::MemoryBlock> blobs { foreign, truncated, juce::MemoryBlock (garbage, sizeof (garbage)),
                                           juce::MemoryBlock() };

    for (const auto& blob : blobs)
    {
        processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
        EXPECT_NEAR (releaseValue (processor), 200.0f, 1.0e-4f);
        EXPECT_EQ (bypassValue (processor), 0.0f);
    }

    processor.setStateInformation (nullptr, 0);
    EXPECT_NEAR (releaseValue (processor), 200.0f, 1.0e-4f);
}
