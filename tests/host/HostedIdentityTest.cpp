// The built bundle as a DAW sees it, through JUCE's VST3 hosting.

#include "tools/hosting/PluginHost.h"

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <gtest/gtest.h>

namespace
{
// Returns null on failure, with the loader's error already reported. A fatal ASSERT needs a
// function returning void, so this uses EXPECT and each test asserts the pointer itself before
// using it.
std::unique_ptr<juce::AudioPluginInstance> loadBuiltPlugin (double rate = 48000.0, int block = 512)
{
    juce::String error;
    auto instance = morvane::hosting::loadVst3 (morvane::hosting::builtBundle(), rate, block, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

/** The hosted plug-in's own answers about its program lists, read through the IUnitInfo of the
    component JUCE's host created, as a VST3 host or validator reads them. */
struct ProgramLists
{
    bool hasUnitInfo = false;
    std::vector<std::vector<juce::String>> names; // per list, the name of every program (or a note of the failure)
};

// The visitor collects the answers in its own member while getExtensions() runs, and they are
// copied out afterwards. If no VST3 client is visited, hasUnitInfo stays false and the list is
// empty.
ProgramLists readProgramLists (juce::AudioPluginInstance& instance)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override
        {
            using namespace Steinberg;
            Vst::IUnitInfo* units = nullptr;
            auto* component = client.getIComponentPtr();
            if (component == nullptr || component->queryInterface (Vst::IUnitInfo_iid, (void**) &units) != kResultOk
                || units == nullptr)
                return;

            // Set before the loop, so that a plug-in with no lists can be told from one without
            // the interface.
            lists.hasUnitInfo = true;
            for (int32 list = 0; list < units->getProgramListCount(); ++list)
            {
                Vst::ProgramListInfo info {};
                // The entry is added before the query, so a list that gives no information still
                // has its place and the indices match the plug-in's. The reference holds for this
                // pass, as the vector next grows on the following one.
                auto& names = lists.names.emplace_back();
                if (units->getProgramListInfo (list, info) != kResultOk)
                {
                    names.push_back ("(no information for list " + juce::String (list) + ")");
                    continue;
                }
                for (int32 program = 0; program < info.programCount; ++program)
                {
                    Vst::String128 name {};
                    // Programs are asked for by the list's id, not by its index, since the two
                    // need not be equal. The cast bridges two distinct 16-bit character types, and
                    // the String copies the text before the buffer goes out of scope.
                    names.push_back (
                        units->getProgramName (info.id, program, name) == kResultOk
                            ? juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) name))
                            : juce::String ("(no answer)"));
                }
            }
            // Balances the reference that a successful queryInterface() added; the early return
            // above holds none.
            units->release();
        }

        ProgramLists lists;
    } visitor;

    instance.getExtensions (visitor);
    return visitor.lists;
}

// Builds a layout with exactly one input and one output bus, the shape these tests ask about.
juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}
} // namespace

// Checks the identity twice: first as a scan of the bundle reports it, then as a loaded instance
// answers.
TEST (HostedPlugin, PublishesItsIdentity)
{
    const auto descriptions = morvane::hosting::describeBundle (morvane::hosting::builtBundle());
    // Fatal, because the next step dereferences the first description.
    ASSERT_EQ (descriptions.size(), 1) << "one audio effect class";

    const auto& description = *descriptions.getFirst();
    EXPECT_EQ (description.name, "Morvane");
    EXPECT_EQ (description.manufacturerName, "Halvorn");
    EXPECT_EQ (description.version, "1.0.2");
    EXPECT_EQ (description.category, "Fx|Dynamics");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);

    const auto instance = loadBuiltPlugin();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "Morvane");
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (instance->hasEditor());
}

TEST (HostedPlugin, ExposesReleaseBypassAndTheHostBypass)
{
    const auto instance = loadBuiltPlugin();
    ASSERT_NE (instance, nullptr);

    juce::StringArray names;
    for (auto* parameter : instance->getParameters())
        names.add (parameter->getName (1024));
    // The order matters as well as the names: the tests here reach parameters by index, 0 for
    // release, 1 for the plug-in's bypass and 2 for the host's. Two share a name, so only position
    // or pointer tells them apart.
    EXPECT_EQ (names, juce::StringArray ({ "Release", "Bypass", "Bypass" }))
        << names.joinIntoString (", ").toStdString();

    auto* release = instance->getParameters()[0];
    // getText() takes a normalised value, so 1.0 stands for the top of the range (300 ms) and 0.0
    // for the bottom (10 ms). The current value is read too, to show that a fresh instance starts
    // at the default.
    EXPECT_EQ (release->getText (release->getDefaultValue(), 1024), "62.0ms");
    EXPECT_EQ (release->getCurrentValueAsText(), "62.0ms");
    EXPECT_EQ (release->getText (1.0f, 1024), "300.0ms");
    EXPECT_EQ (release->getText (0.0f, 1024), "10.0ms");

    // The host's own bypass is JUCE's added parameter, not the plug-in's "bypass" (sessions saved
    // with either on come back so); both give the same delayed, faded bypass.
    auto* hostBypass = instance->getBypassParameter();
    ASSERT_NE (hostBypass, nullptr);
    EXPECT_EQ (hostBypass, instance->getParameters()[2]);
    EXPECT_NE (hostBypass, instance->getParameters()[1]);
}

TEST (HostedPlugin, OffersMonoAndStereoLayoutsOnly)
{
    const auto instance = loadBuiltPlugin();
    ASSERT_NE (instance, nullptr);

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    EXPECT_TRUE (instance->checkBusesLayoutSupported (layoutOf (mono, mono)));
    EXPECT_TRUE (instance->checkBusesLayoutSupported (layoutOf (stereo, stereo)));
    // Mono and stereo are each accepted above, so these two fail only because input and output
    // differ; both directions are tried.
    EXPECT_FALSE (instance->checkBusesLayoutSupported (layoutOf (stereo, mono)));
    EXPECT_FALSE (instance->checkBusesLayoutSupported (layoutOf (mono, stereo)));
    EXPECT_FALSE (instance->checkBusesLayoutSupported (
        layoutOf (juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1())));

    // Goes beyond asking: the layout is applied and the channel counts read back. Fatal, since the
    // counts would say nothing about mono if the change were refused.
    ASSERT_TRUE (instance->setBusesLayout (layoutOf (mono, mono)));
    EXPECT_EQ (instance->getMainBusNumInputChannels(), 1);
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 1);
}

// Both instances exist before anything is changed, so the second can get the values only through
// the saved blob.
TEST (HostedPlugin, StateSavedFromOneInstanceRestoresInAnother)
{
    const auto first = loadBuiltPlugin();
    const auto second = loadBuiltPlugin();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    auto* release = first->getParameters()[0];
    auto* bypass = first->getParameters()[1];
    // Values here are normalised, not milliseconds. Bypass is off by default, so turning it on
    // makes a restore that did nothing fail at the end.
    release->setValueNotifyingHost (0.75f);
    bypass->setValueNotifyingHost (1.0f);
    // Taken from the first instance rather than written out, so the test compares what the two
    // display without fixing the text for 0.75.
    const auto expectedText = release->getCurrentValueAsText();

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    second->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    EXPECT_EQ (second->getParameters()[0]->getCurrentValueAsText(), expectedText);
    // The restored value is the plug-in's own, snapped to its 0.2 ms grid.
    EXPECT_NEAR (second->getParameters()[0]->getValue(), release->getValue(), 1.0e-3f);
    EXPECT_EQ (second->getParameters()[1]->getValue(), 1.0f);
}

TEST (HostedPlugin, EveryProgramTheHostSeesHasAName)
{
    const auto instance = loadBuiltPlugin();
    ASSERT_NE (instance, nullptr);

    // The program list a VST3 host (or validator) scans: one list holding the one program.
    const auto lists = readProgramLists (*instance);
    // Each assertion guards the next: without the interface there are no lists, and without
    // exactly one list of one program the indexing below would be out of range.
    ASSERT_TRUE (lists.hasUnitInfo);
    ASSERT_EQ (lists.names.size(), 1u);
    ASSERT_EQ (lists.names[0].size(), 1u);
    // A failed query leaves its note in place of the name, so the mismatch printed here tells
    // which call gave no answer.
    EXPECT_EQ (lists.names[0][0].toStdString(), "Default");

    // JUCE's host lists programs only where the plug-in offers a program change, i.e. more than one.
    for (int program = 0; program < instance->getNumPrograms(); ++program)
        EXPECT_TRUE (instance->getProgramName (program).isNotEmpty()) << program;
}
