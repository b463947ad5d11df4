/*
 * Holds morvane::Oversampler to bit-for-bit agreement with juce::dsp::Oversampling. Both get the
 * same stages and the same signal in uneven blocks, and the test compares latency, factor and the
 * blocks on the way up and down. The filters carry history from block to block, so a deviation in
 * one block can also surface in later ones. The suite is instantiated over the sets that
 * everyInstructionSet() lists.
 */
#include "dsp/exact/Oversampler.h"
#include "dsp/EngineSettings.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/InstructionSets.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using FilterType = juce::dsp::Oversampling<float>::FilterType;

/** The stage sets the engines use: 2x IIR, 2x FIR and 4x FIR (two stages), plus the 1x dummy. */
struct StageSet
{
    const char* name;
    FilterType type;
    int numStages;
};

// Compares bit patterns, not values: 0.0f and -0.0f count as different, which == would let pass.
// Blocks of different shape are rejected before a sample is read.
bool sameBits (const juce::dsp::AudioBlock<float>& a, const juce::dsp::AudioBlock<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (size_t ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getChannelPointer (ch), b.getChannelPointer (ch), sizeof (float) * a.getNumSamples()) != 0)
            return false;
    return true;
}

class OversamplerPaths : public morvane::testing::OnEachInstructionSet
{
};
} // namespace

TEST_P (OversamplerPaths, UpDownAndLatencyAreBitIdenticalToJuces)
{
    const StageSet sets[] = { { "2x IIR", FilterType::filterHalfBandPolyphaseIIR, 1 },
                              { "2x FIR", FilterType::filterHalfBandFIREquiripple, 1 },
                              { "4x FIR", FilterType::filterHalfBandFIREquiripple, 2 },
                              { "4x IIR", FilterType::filterHalfBandPolyphaseIIR, 2 },
                              { "1x", FilterType::filterHalfBandFIREquiripple, 0 } };

    for (const auto& set : sets)
        for (const int channels : { 1, 2 })
        {
            SCOPED_TRACE (::testing::Message() << set.name << ", " << channels << " channels");
            constexpr int maximumBlock = 512;
            // Both start without real stages (exponent 0), and addOversamplingStages adds the ones
            // under test. That has to come before initProcessing, which sizes the stages' buffers.
            morvane::Oversampler ours (2, 0, FilterType::filterHalfBandFIREquiripple, true, false);
            juce::dsp::Oversampling<float> juces (2, 0, FilterType::filterHalfBandFIREquiripple, true, false);
            morvane::addOversamplingStages (ours, set.type, set.numStages);
            morvane::addOversamplingStages (juces, set.type, set.numStages);
            ours.initProcessing (maximumBlock);
            juces.initProcessing (maximumBlock);
            ASSERT_EQ (ours.getLatencyInSamples(), juces.getLatencyInSamples());
            ASSERT_EQ (ours.getOversamplingFactor(), juces.getOversamplingFactor());

            const auto input = morvane::testing::makeMusicLikeSignal (48000.0, 0.2, channels);
            // The sizes add up to 1399, so 9600 samples take six full rounds, then 512, 7, 1, 300
            // and a last block cut to 386.
            const int blocks[] = { 512, 7, 1, 300, 512, 64, 3 };
            int start = 0;

            for (int round = 0; start < input.getNumSamples(); ++round)
            {
                const int n = std::min (blocks[round % 7], input.getNumSamples() - start);
                // Two copies, because the way down overwrites its block. They are allocated before
                // the counter starts, so they don't count.
                juce::AudioBuffer<float> a (channels, n), b (channels, n);
                for (int ch = 0; ch < channels; ++ch)
                {
                    a.copyFrom (ch, 0, input, ch, start, n);
                    b.copyFrom (ch, 0, input, ch, start, n);
                }
                juce::dsp::AudioBlock<float> blockA (a), blockB (b);

                const morvane::testing::ScopedAllocationCounter allocations;
                // JUCE returns a view of its own buffer, which processSamplesDown reads later, so
                // the scaling below reaches the way down without being passed on.
                auto upA = ours.processSamplesUp (blockA);
                auto upB = juces.processSamplesUp (blockB);
                ASSERT_TRUE (sameBits (upA, upB)) << "up, block at " << start;

                // The oversampled signal changed a little on the way back, as the engine's saturation does.
                for (size_t ch = 0; ch < upA.getNumChannels(); ++ch)
                    for (size_t i = 0; i < upA.getNumSamples(); i += 5)
                    {
                        // A stride of 5 visits all phases of a 4x signal: indices 0, 5, 10 and 15
                        // are phases 0, 1, 2 and 3.
                        upA.getChannelPointer (ch)[i] *= 0.75f;
                        upB.getChannelPointer (ch)[i] *= 0.75f;
                    }

                ours.processSamplesDown (blockA);
                juces.processSamplesDown (blockB);
                ASSERT_TRUE (sameBits (blockA, blockB)) << "down, block at " << start;
                ASSERT_EQ (allocations.count(), 0u);
                start += n;
            }

            // After a reset both start again from silence.
            ours.reset();
            juces.reset();
            juce::AudioBuffer<float> a (channels, 64), b (channels, 64);
            a.clear();
            b.clear();
            // One sample in otherwise silent input: filter history left in only one of the two
            // would show as a difference.
            a.setSample (0, 3, 0.5f);
            b.setSample (0, 3, 0.5f);
            juce::dsp::AudioBlock<float> blockA (a), blockB (b);
            EXPECT_TRUE (sameBits (ours.processSamplesUp (blockA), juces.processSamplesUp (blockB)));
        }
}

INSTANTIATE_TEST_SUITE_P (Paths, OversamplerPaths, morvane::testing::everyInstructionSet(),
                          morvane::testing::instructionSetName);
