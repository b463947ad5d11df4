/*
 * Feeds arbitrary bytes to one long-lived processor as a saved state and reports the first
 * property that fails, or an empty string. The constructor prepares the processor, keeps its
 * default state as the baseline and builds a test signal. Each check() goes back to that baseline,
 * restores the blob, tests the parameters, plays one block, then saves and restores once more. The
 * processor and the signal position carry over between calls, so the audio history is not reset
 * with the state.
 */
#include "tests/fuzz/StateFuzzTarget.h"

#include <cmath>
#include <limits>

namespace morvane::testing
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockLength = 64;

std::string describe (const juce::String& what, float value)
{
    return (what + " is " + juce::String (value)).toStdString();
}

bool isValidRelease (float ms)
{
    // NaN compares false with both bounds, so the range test alone would let it through.
    if (!std::isfinite (ms) || ms < 10.0f || ms > 300.0f)
        return false;
    // Counts 0.2 ms steps up from 10 ms: 55.6 gives about 228 and passes, 55.55 gives about 227.75
    // and fails. The tolerance absorbs float rounding in the division.
    const auto steps = (ms - 10.0f) / 0.2f;
    return std::abs (steps - std::round (steps)) < 1.0e-3f;
}

/** Asked only of blobs that changed the state, whose text the processor has found valid: JUCE's
    parser must not see any other. */
bool isMorvaneState (const void* data, std::size_t size)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, (int) size);
    return xml != nullptr && xml->getTagName() == "PARAMETERS";
}
} // namespace

// The signal is 64 whole blocks (4096 samples), so the read position goes from 4032 back to 0 and
// a block copy never runs past the end.
StateFuzzTarget::StateFuzzTarget()
    : signal (2, blockLength * 64)
{
    processor.prepareToPlay (rate, blockLength);
    processor.getStateInformation (defaultState);
    block.setSize (2, blockLength);

    // A steady loud two-tone signal, so every block drives the engines.
    for (int i = 0; i < signal.getNumSamples(); ++i)
    {
        const auto t = (double) i / rate;
        signal.setSample (0, i, (float) (0.6 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t)));
        signal.setSample (1, i, (float) (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 2750.0 * t)));
    }
}

std::string StateFuzzTarget::checkParameters() const
{
    const auto release = processor.getParameterState().getRawParameterValue ("release")->load();
    const auto bypass = processor.getParameterState().getRawParameterValue ("bypass")->load();
    const auto* releaseParameter =
        dynamic_cast<const juce::AudioParameterFloat*> (processor.getParameterState().getParameter ("release"));
    const auto* bypassParameter =
        dynamic_cast<const juce::AudioParameterBool*> (processor.getParameterState().getParameter ("bypass"));

    if (!isValidRelease (release))
        return describe ("release", release);
    if (bypass != 0.0f && bypass != 1.0f)
        return describe ("bypass", bypass);
    // Compared exactly, since both are views of one value; NaN has already been turned away above.
    if (releaseParameter->get() != release)
        return describe ("the release parameter differs from its state; it", releaseParameter->get());
    if (bypassParameter->get() != (bypass == 1.0f))
        return "the bypass parameter differs from its state";
    if (processor.isActive() != (bypass == 0.0f))
        return "the processor's active flag does not follow bypass";
    return {};
}

std::string StateFuzzTarget::checkSavedState (const juce::MemoryBlock& saved) const
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    if (xml == nullptr || xml->getTagName() != "PARAMETERS")
        return "the saved state does not parse back";

    for (const auto* id : { "release", "bypass" })
    {
        const auto* param = xml->getChildByAttribute ("id", id);
        // A missing attribute would read as 0, which for bypass looks like a valid "off", so its
        // presence is tested first.
        if (param == nullptr || !param->hasTagName ("PARAM") || !param->hasAttribute ("value"))
            return std::string ("the saved state has no value for ") + id;
        // Narrowed to float before the exact comparison: 55.6 read as a double does not equal the
        // parameter's 55.6f, but its float does.
        const auto savedValue = (float) param->getDoubleAttribute ("value");
        const auto current = processor.getParameterState().getRawParameterValue (id)->load();
        if (savedValue != current)
            return describe (juce::String ("the saved ") + id, savedValue) + ", the parameter "
                   + std::to_string (current);
    }
    return {};
}

std::string StateFuzzTarget::check (const std::uint8_t* data, std::size_t size)
{
    // setStateInformation() takes an int size, so a larger blob cannot be passed on and counts as
    // no failure.
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return {};

    // Starting from the default state keeps one blob's values from deciding the next one's result.
    processor.setStateInformation (defaultState.getData(), (int) defaultState.getSize());
    juce::MemoryBlock before;
    processor.getStateInformation (before);

    processor.setStateInformation (data, (int) size);

    if (auto failure = checkParameters(); !failure.empty())
        return "after restoring: " + failure;

    juce::MemoryBlock after;
    processor.getStateInformation (after);
    // Whole saves are compared, so a change to anything they hold counts, not just release and
    // bypass.
    if (after != before && !isMorvaneState (data, size))
        return "a blob that is not a Morvane state changed the state";

    block.copyFrom (0, 0, signal, 0, signalPosition, blockLength);
    block.copyFrom (1, 0, signal, 1, signalPosition, blockLength);
    signalPosition = (signalPosition + blockLength) % signal.getNumSamples();
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        for (int i = 0; i < blockLength; ++i)
            if (!std::isfinite (block.getSample (ch, i)))
                return "the block after restoring is not finite";

    // `after` was saved before the block was played, so this also fails if processing moved a
    // parameter.
    if (auto failure = checkSavedState (after); !failure.empty())
        return failure;

    // What we save, we restore to the same values.
    processor.setStateInformation (after.getData(), (int) after.getSize());
    juce::MemoryBlock again;
    processor.getStateInformation (again);
    if (again != after)
        return "restoring the saved state changed it";
    return checkParameters();
}
} // namespace morvane::testing
