/*
 * Checks a convolution engine that runs one input through several impulse responses, by comparing
 * it with a separate juce::dsp::Convolution for each response, bit for bit. The engine is prepared
 * for a block size and a number of responses, is given each response by index, and then fills one
 * output buffer per response on every process call. Further tests cover what reset clears, running
 * in place, and preparing the same object again with a larger block. Input is cut into uneven host
 * blocks, because the engine carries its past from one call to the next.
 */
#include "dsp/exact/SharedInputConvolution.h"
#include "dsp/CrossoverBank.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/InstructionSets.h"
#include "tests/support/LibraryReferences.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// One host set-up. The maximum block is what both engines are prepared with, and no entry of
// hostBlocks may exceed it.
struct Case
{
    double sampleRate;
    int maximumBlock;
    int numChannels;
    std::vector<int> hostBlocks; // used in turn
};

// Eight crossover bands plus the short response; testResponses fills its array on that assumption.
constexpr int numResponses = 9;

/** The eight band responses of the crossover bank at this rate, and a response short enough to
    need no older partition. */
std::array<juce::AudioBuffer<float>, numResponses> testResponses (double sampleRate)
{
    std::array<juce::AudioBuffer<float>, numResponses> responses;
    const auto bands = morvane::designCrossovers (sampleRate).bandImpulses;
    std::copy (bands.begin(), bands.end(), responses.begin());
    // Goes in the last place, after the bands, and is only three samples long.
    responses.back() = morvane::testing::makeNoise (1, 3, 0.5f, 9u);
    return responses;
}

class SharedInputConvolutionPaths : public morvane::testing::OnEachInstructionSet
{
};
} // namespace

TEST_P (SharedInputConvolutionPaths, EveryResponseIsBitIdenticalToJucesConvolution)
{
    // Blocks of 512 (two-block partitions), 64 (the ring three times as long), a maximum that is not
    // a power of two (an odd-order transform), mono, hosts whose blocks are shorter or wander, and
    // blocks too short for the vector loops to run.
    const std::vector<Case> cases { { 48000.0, 512, 2, { 512 } },
                                    { 48000.0, 64, 2, { 64 } },
                                    { 44100.0, 100, 1, { 100, 37, 1, 64 } },
                                    { 96000.0, 512, 2, { 480, 1, 512, 300, 17 } },
                                    { 48000.0, 3, 2, { 3, 1, 2 } },
                                    { 48000.0, 1, 1, { 1 } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message()
                      << c.sampleRate << " Hz, block " << c.maximumBlock << ", " << c.numChannels << " channels");
        const juce::dsp::ProcessSpec spec { c.sampleRate, static_cast<juce::uint32> (c.maximumBlock),
                                            static_cast<juce::uint32> (c.numChannels) };
        // Designed anew for each case, since the band responses depend on the sample rate.
        auto responses = testResponses (c.sampleRate);

        morvane::SharedInputConvolution shared;
        shared.prepare (spec, numResponses);
        // The reference needs one engine per response, each keeping its own copy of the input's
        // past, so all of them have to see the same blocks in the same order as the shared engine.
        std::array<std::unique_ptr<juce::dsp::Convolution>, numResponses> juces;

        for (int k = 0; k < numResponses; ++k)
        {
            const auto& response = responses[(size_t) k];
            shared.setImpulseResponse (k, response.getReadPointer (0), response.getNumSamples());
            juces[(size_t) k] = morvane::testing::makeJuceConvolution (spec, response);
        }

        const auto input = morvane::testing::makeMusicLikeSignal (c.sampleRate, 0.25, c.numChannels);
        // Allocated at the maximum block size up front, so that resizing for each host block can
        // reuse the memory.
        std::array<juce::AudioBuffer<float>, numResponses> ours;
        for (auto& band : ours)
            band.setSize (c.numChannels, c.maximumBlock);

        size_t step = 0;
        for (int start = 0; start < input.getNumSamples();)
        {
            // Takes the host's sizes in turn and cuts the last block to what is left. With 100,
            // 37, 1 and 64 the fifth call gets 100 again.
            const int n = std::min (c.hostBlocks[step++ % c.hostBlocks.size()], input.getNumSamples() - start);
            juce::AudioBuffer<float> block (c.numChannels, n);
            for (int ch = 0; ch < c.numChannels; ++ch)
                block.copyFrom (ch, 0, input, ch, start, n);

            // The last argument avoids reallocation: the buffers shrink or grow within the memory
            // they already have. Old content is not kept, so process has to write every sample.
            for (auto& band : ours)
                band.setSize (c.numChannels, n, false, false, true);
            {
                // The scope holds little more than the process call, so allocations made by the
                // test's own buffers or by JUCE's engines are not counted.
                const morvane::testing::ScopedAllocationCounter allocations;
                shared.process (block, ours.data(), numResponses);
                ASSERT_EQ (allocations.count(), 0u);
            }

            for (int k = 0; k < numResponses; ++k)
            {
                // JUCE's engine replaces its input, so it works on a copy and the block stays
                // intact for the next response.
                juce::AudioBuffer<float> theirs (block);
                juce::dsp::AudioBlock<float> audio (theirs);
                juces[(size_t) k]->process (juce::dsp::ProcessContextReplacing<float> (audio));

                // Compares bytes, not values, so even a zero of the other sign fails. The first
                // mismatch ends the test, as later blocks would only repeat it.
                for (int ch = 0; ch < c.numChannels; ++ch)
                    ASSERT_EQ (std::memcmp (ours[(size_t) k].getReadPointer (ch), theirs.getReadPointer (ch),
                                            sizeof (float) * (size_t) n),
                               0)
                        << "band " << k << ", channel " << ch << ", block at " << start;
            }
            start += n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Paths, SharedInputConvolutionPaths, morvane::testing::everyInstructionSet(),
                          morvane::testing::instructionSetName);

TEST (SharedInputConvolution, ResetForgetsThePast)
{
    const juce::dsp::ProcessSpec spec { 48000.0, 256, 1 };
    // Three taps reach two samples back. Without the reset, the second run's sample 0 would also
    // contain 0.25 of noise sample 255 and 0.125 of sample 254.
    const float response[] = { 0.5f, 0.25f, 0.125f };
    morvane::SharedInputConvolution convolution;
    convolution.prepare (spec, 1);
    convolution.setImpulseResponse (0, response, 3);

    auto noise = morvane::testing::makeNoise (1, 256, 0.5f);
    juce::AudioBuffer<float> first (1, 256), second (1, 256);
    convolution.process (noise, &first, 1);
    convolution.reset();
    convolution.process (noise, &second, 1);

    // Exact equality is fair here: the same input from the same empty state goes through the same
    // arithmetic.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (first.getSample (0, i), second.getSample (0, i)) << i;
    // Works out one sample by hand, the first that uses all three taps. Two equally wrong or
    // silent outputs would pass the loop above but not this, and it also shows that the output has
    // no delay.
    EXPECT_NEAR (first.getSample (0, 2),
                 0.5f * noise.getSample (0, 2) + 0.25f * noise.getSample (0, 1) + 0.125f * noise.getSample (0, 0),
                 1e-6f);
}

TEST (SharedInputConvolution, InPlaceGivesWhatASeparateOutputGets)
{
    // The side-chain band-pass runs in place, in host blocks shorter and longer than a partition.
    const juce::dsp::ProcessSpec spec { 48000.0, 512, 2 };
    // At 700 samples the response is longer than the largest block, so the output depends on input
    // from earlier calls as well as the current one.
    const auto response = morvane::testing::makeNoise (1, 700, 0.1f, 5u);
    morvane::SharedInputConvolution inPlace, separate;
    for (auto* convolution : { &inPlace, &separate })
    {
        convolution->prepare (spec, 1);
        convolution->setImpulseResponse (0, response.getReadPointer (0), response.getNumSamples());
    }

    auto input = morvane::testing::makeMusicLikeSignal (48000.0, 0.1, 2);
    // The sizes do not line up with 512: after 512, 100 and 3 samples the next block of 512 starts
    // at sample 615 and crosses a multiple of 512.
    const int blocks[] = { 512, 100, 3, 512, 257 };
    int start = 0;
    for (int round = 0; start < input.getNumSamples(); ++round)
    {
        const int n = std::min (blocks[round % 5], input.getNumSamples() - start);
        juce::AudioBuffer<float> a (2, n), b (2, n);
        for (int ch = 0; ch < 2; ++ch)
            a.copyFrom (ch, 0, input, ch, start, n);
        // Input and output are the same buffer, so the engine must have taken in each input sample
        // before it writes over it.
        inPlace.process (a, &a, 1);
        // The temporary buffer only refers to the input's samples at this offset and copies
        // nothing. The input itself is never written, so it can serve as the source for both
        // engines.
        separate.process (juce::AudioBuffer<float> (input.getArrayOfWritePointers(), 2, start, n), &b, 1);

        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) n), 0)
                << "block at " << start;
        start += n;
    }
}

TEST (SharedInputConvolution, ALargerBlockSizeResizesTheInputRingEvenWhenItKeepsItsLength)
{
    // Unit responses keep a ring of one spectrum at both block sizes; the second preparation needs
    // spectra four times as long.
    morvane::SharedInputConvolution convolution;
    convolution.prepare ({ 48000.0, 512, 1 }, 1);
    // Prepares the same object again, with no response set in between, so whatever the first call
    // sized for 512 has to be resized for 2048.
    convolution.prepare ({ 48000.0, 2048, 1 }, 1);

    const auto input = morvane::testing::makeNoise (1, 2048, 0.5f, 3u);
    juce::AudioBuffer<float> output (1, 2048);
    // Repeats the block so that later rounds run with spectra already stored by earlier ones;
    // leftovers in the ring would show as a difference from the input.
    for (int round = 0; round < 3; ++round)
    {
        convolution.process (input, &output, 1);
        // A unit response returns the input, but only up to the rounding of the transforms, hence
        // a tolerance.
        for (int i = 0; i < 2048; ++i)
            ASSERT_NEAR (output.getSample (0, i), input.getSample (0, i), 1e-5f) << "round " << round << ", " << i;
    }
}
