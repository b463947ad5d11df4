/*
 * Checks morvane::parameters against a real MorvaneAudioProcessor in three steps: the host's list,
 * the table's own saved positions, and a round trip through the binary state. The tests loop over
 * the table, so a new row is covered without a change here. The round trip moves each parameter
 * off its default, saves, looks at the XML order, and loads the state into a second processor.
 */
#include "plugin/MorvaneAudioProcessor.h"
#include "plugin/Parameters.h"

#include <gtest/gtest.h>

#include <set>

// The parameter table is the one description of the host parameters: these tests hold the layout
// and the saved state to it, whatever rows it gains.
namespace
{
// Gives null for an ID the processor doesn't know, so callers assert on the result before using
// it.
juce::RangedAudioParameter* parameterOf (MorvaneAudioProcessor& processor, const char* id)
{
    return processor.getParameterState().getParameter (id);
}

/** A value of the parameter's range other than its default: the far end from it. */
float otherThanDefault (const morvane::ParameterDescription& description)
{
    // Any non-zero default counts as on, and the opposite of on is 0.
    if (description.isSwitch)
        return description.defaultValue != 0.0f ? 0.0f : 1.0f;
    const auto middle = 0.5f * (description.minimum + description.maximum);
    // A default of 30 in 0 to 100 gives 100. One exactly in the middle, such as 0 in -24 to 24,
    // gives the minimum.
    return description.defaultValue < middle ? description.maximum : description.minimum;
}
} // namespace

TEST (ParameterTable, TheHostSeesEveryRowInOrder)
{
    MorvaneAudioProcessor processor;
    const auto& hosted = processor.getParameters();
    // Must come first: equal counts keep hosted[i] in range below, and a host parameter without a
    // row fails here.
    ASSERT_EQ (static_cast<size_t> (hosted.size()), morvane::parameters.size());

    for (size_t i = 0; i < morvane::parameters.size(); ++i)
    {
        const auto& description = morvane::parameters[i];
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (hosted[static_cast<int> (i)]);
        ASSERT_NE (parameter, nullptr) << description.id;
        EXPECT_EQ (parameter->getParameterID(), description.id);
        EXPECT_EQ (parameter->getName (100), description.name);
        // getDefaultValue() is normalised to 0..1, so it is converted back to the parameter's own
        // units. The float comparison leaves room for rounding in that conversion.
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), description.defaultValue)
            << description.id;
        if (!description.isSwitch)
        {
            EXPECT_FLOAT_EQ (parameter->getNormalisableRange().start, description.minimum) << description.id;
            EXPECT_FLOAT_EQ (parameter->getNormalisableRange().end, description.maximum) << description.id;
        }
    }
}

TEST (ParameterTable, SavedPositionsNameEveryParameterOnce)
{
    // The set drops duplicates. With N distinct positions, a lowest of 0 and a highest of N - 1,
    // no gap is possible: 0, 1, 1, 3 fails on size, 0, 1, 2, 4 on the highest.
    std::set<int> positions;
    for (const auto& description : morvane::parameters)
        positions.insert (description.savedPosition);

    ASSERT_EQ (positions.size(), morvane::parameters.size());
    EXPECT_EQ (*positions.begin(), 0);
    EXPECT_EQ (*positions.rbegin(), static_cast<int> (morvane::parameters.size()) - 1);
}

TEST (ParameterTable, EveryParameterSurvivesASavedStateAtThePositionJuceGivesIt)
{
    MorvaneAudioProcessor source;
    for (const auto& description : morvane::parameters)
    {
        auto* parameter = parameterOf (source, description.id);
        ASSERT_NE (parameter, nullptr) << description.id;
        // Moving off the default matters: otherwise a state that was never restored would still
        // pass, as a new processor starts at the defaults.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (otherThanDefault (description)));
    }

    juce::MemoryBlock state;
    source.getStateInformation (state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
    ASSERT_NE (xml, nullptr);
    ASSERT_EQ (static_cast<size_t> (xml->getNumChildElements()), morvane::parameters.size());

    // JUCE lists a state's parameters in the order the saved positions say.
    for (const auto& description : morvane::parameters)
    {
        const auto* entry = xml->getChildElement (description.savedPosition);
        ASSERT_NE (entry, nullptr) << description.id;
        EXPECT_EQ (entry->getStringAttribute ("id"), description.id);
    }

    MorvaneAudioProcessor restored;
    restored.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    for (const auto& description : morvane::parameters)
    {
        const auto* parameter = parameterOf (restored, description.id);
        ASSERT_NE (parameter, nullptr) << description.id;
        // The expected value takes the same trip through 0..1 and back, so rounding in the range
        // mapping isn't mistaken for a loss in the saved state.
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getValue()),
                         parameter->convertFrom0to1 (parameter->convertTo0to1 (otherThanDefault (description))))
            << description.id;
    }
}
