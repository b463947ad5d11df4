// Audio through the Windows module, hosted by JUCE's VST3 host as a Windows DAW hosts it: the
// latency and the plug-in's bypass at every rate, and the output against the renders the Linux
// build is held to (tests/data).

#include "tests/support/BlockRunner.h"
#include "tests/support/HostedModule.h"
#include "tests/support/ReferenceRenderFiles.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <vector>

namespace
{
using morvane::testing::loadPreparedModule;
using morvane::testing::processInBlocks;
using morvane::testing::ReferenceRender;

/** The largest difference from a stored render, where it is, and how many samples differ at all. */
struct Comparison
{
    double largest = 0.0;
    int channel = 0, sample = 0;
    int differing = 0;
};

Comparison compare (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& expected)
{
    Comparison result;
    for (int ch = 0; ch < expected.getNumChannels(); ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
        {
            const auto a = output.getSample (ch, i), b = expected.getSample (ch, i);
            if (a == b)
                continue;
            ++result.differing;
            const auto difference = std::isnan (a) || std::isnan (b) ? INFINITY : std::abs ((double) a - b);
            if (difference > result.largest)
                result = { difference, ch, i, result.differing };
        }
    return result;
}

juce::AudioBuffer<float> storedRender (const ReferenceRender& render)
{
    const auto file = juce::File (MORVANE_TEST_DATA_DIR).getChildFile (render.fileName);
    return morvane::testing::readRawFloats (file, render.numChannels,
                                            static_cast<int> (render.seconds * render.sampleRate));
}

/** The run's block lengths as a VST3 host sends them: never more than it prepared the plug-in for,
    so a longer block goes in prepared-size pieces (as the processor itself cuts such a block, which
    keeps the output the same; JUCE's VST3 client would overrun its buffers on a longer one). */
std::vector<int> hostSchedule (const ReferenceRender& render)
{
    std::vector<int> schedule;
    for (auto length : render.blockSchedule)
    {
        for (; length > render.preparedBlockSize; length -= render.preparedBlockSize)
            schedule.push_back (render.preparedBlockSize);
        schedule.push_back (length);
    }
    return schedule;
}

/** One stored run through the hosted module, with "Release" set from a typed text if one is given. */
juce::AudioBuffer<float> renderThroughModule (const ReferenceRender& render, const juce::String& release = {})
{
    const auto hosted = loadPreparedModule (render.sampleRate, render.preparedBlockSize, render.numChannels);
    if (hosted == nullptr)
        return {};

    if (release.isNotEmpty())
    {
        auto* parameter = hosted->getParameters()[0];
        parameter->setValueNotifyingHost (parameter->getValueForText (release));
        EXPECT_EQ (parameter->getCurrentValueAsText(), release + "ms");
    }

    return processInBlocks (
        *hosted, morvane::testing::makeMusicLikeSignal (render.sampleRate, render.seconds, render.numChannels),
        hostSchedule (render));
}

} // namespace

TEST (WindowsProcessing, LatencyAndBypassAtEveryRateMatchTheLinuxBuild)
{
    struct Case
    {
        double rate;
        int channels;
        int latency;
    };

    // The figures the Linux build reports at these rates.
    for (const auto& c : { Case { 44100.0, 2, 821 }, Case { 48000.0, 2, 879 }, Case { 48000.0, 1, 879 },
                           Case { 96000.0, 2, 1594 }, Case { 192000.0, 2, 2895 } })
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.channels) + " channel(s)");
        const auto hosted = loadPreparedModule (c.rate, 256, c.channels);
        ASSERT_NE (hosted, nullptr);
        EXPECT_EQ (hosted->getLatencySamples(), c.latency);
        std::cout << "  " << c.rate << " Hz, " << c.channels << " ch: latency " << hosted->getLatencySamples()
                  << " samples\n";

        // The plug-in's own bypass outputs the input delayed by exactly that latency, bit for bit.
        auto* bypass = hosted->getParameters()[1];
        ASSERT_EQ (bypass->getName (64), "Bypass");
        ASSERT_NE (bypass, hosted->getBypassParameter());
        bypass->setValueNotifyingHost (1.0f);

        const auto latency = hosted->getLatencySamples();
        auto input = morvane::testing::makeNoise (c.channels, latency + 3000, 0.6f, 7u);
        input.clear (2000, input.getNumSamples() - 2000);
        const auto output = processInBlocks (*hosted, input, { 256 });

        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < output.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (ch, i), i >= latency ? input.getSample (ch, i - latency) : 0.0f)
                    << "channel " << ch << " sample " << i;
    }
}

TEST (WindowsProcessing, OutputMatchesTheLinuxReferenceRenders)
{
    for (const auto& render : morvane::testing::referenceRenders())
    {
        SCOPED_TRACE (render.fileName);
        const auto expected = storedRender (render);
        ASSERT_GT (expected.getNumSamples(), 0) << "missing or short: " << render.fileName;

        const auto output = renderThroughModule (render);
        ASSERT_EQ (output.getNumChannels(), expected.getNumChannels());
        ASSERT_EQ (output.getNumSamples(), expected.getNumSamples());

        // Kept for a look with the tools that compare raw renders.
        const auto artefacts = juce::File (MORVANE_TEST_ARTEFACTS_DIR).getChildFile ("windows-renders");
        artefacts.createDirectory();
        morvane::testing::writeRawFloats (output, artefacts.getChildFile (render.fileName));

        const auto result = compare (output, expected);
        std::cout << "  " << render.fileName << ": " << result.differing << " of "
                  << expected.getNumChannels() * expected.getNumSamples() << " samples differ, largest difference "
                  << result.largest << " (channel " << result.channel << ", sample " << result.sample << ")\n";
        // Bit for bit: the few library functions whose MinGW builds round otherwise (sine and cosine
        // in the crossover design, log10 in the meters, exp2 in the matcher) are our own copies of
        // glibc's on both systems.
        EXPECT_EQ (result.differing, 0);
    }
}

TEST (WindowsProcessing, TheComparisonSeesASmallChangeOfSetting)
{
    // A release time one millisecond off from the default gives another output.
    const auto& render = morvane::testing::referenceRenders()[1];
    const auto expected = storedRender (render);
    ASSERT_GT (expected.getNumSamples(), 0);

    const auto output = renderThroughModule (render, "63.0");
    ASSERT_EQ (output.getNumSamples(), expected.getNumSamples());
    const auto result = compare (output, expected);
    std::cout << "  with Release at 63.0 ms: " << result.differing << " samples differ, largest difference "
              << result.largest << "\n";
    EXPECT_GT (result.differing, 0);
    EXPECT_GT (result.largest, 1.0e-5);
}
