/*
 * Holds a filter cascade to the exact output bits of JUCE's own IIR filters run one after another.
 * A table of filter chains feeds the same coefficients to both sides, and identical blocks of
 * noise and silence then go through each. States are not read directly: a difference in them would
 * surface in the output of later samples or blocks. Separate tests cover a filter that changes its
 * order between blocks, and allocation while processing.
 */
#include "dsp/exact/IirCascade.h"
#include "dsp/Equaliser.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestSignals.h"

#include "tests/support/InstructionSets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using morvane::IirCascade;
using Coefficients = juce::dsp::IIR::Coefficients<float>;

namespace
{
// The filters are listed in the order the signal passes through them. The pointers are reference
// counted, so JUCE's filters for the different channels share one coefficient object, which stays
// unmodified during the comparison.
struct Chain
{
    const char* name;
    std::vector<Coefficients::Ptr> filters;
};

// The chains have eight, two, one and three filters, and mix first and second order, so that
// cascade code specialised for a length or an order is reached.
std::vector<Chain> chains()
{
    const auto equaliser = [] (double rate)
    {
        std::vector<Coefficients::Ptr> filters;
        const auto settings = morvane::eqSettingsFor (rate);
        // Takes settings 1 to 8, leaving out index 0, which gives a chain of eight.
        for (int i = 1; i < 9; ++i)
        {
            filters.push_back (new Coefficients());
            *filters.back() = morvane::eqCoefficientsFor (i, rate, settings[(size_t) i]);
        }
        return filters;
    };

    auto mixed = equaliser (44100.0);
    // Replaces two of the eight pointers in this chain alone; the equaliser chains in the table
    // are built by separate calls and keep their own filters.
    mixed[3] = Coefficients::makeFirstOrderHighPass (44100.0, 60.0f);
    mixed[6] = Coefficients::makeFirstOrderLowPass (44100.0, 9000.0f);

    return {
        { "equaliser at 48000 Hz", equaliser (48000.0) },
        { "equaliser at 44100 Hz", equaliser (44100.0) },
        { "eight of both orders", mixed },
        { "loudness weighting",
          { Coefficients::makeFirstOrderHighPass (48000.0, 60.0f),
            Coefficients::makeHighShelf (48000.0, 1500.0f, 0.707f, 1.585f) } },
        { "treble shelf", { Coefficients::makeHighShelf (48000.0, 19400.0f, 0.37f, 1.3243415f) } },
        { "three, filter by filter",
          { Coefficients::makePeakFilter (48000.0, 1000.0f, 1.0f, 1.5f),
            Coefficients::makeFirstOrderHighPass (48000.0, 30.0f), Coefficients::makeLowPass (48000.0, 5000.0f) } },
    };
}
} // namespace

// The fixture repeats the comparison for each instruction set, since a vectorised path must give
// the same bits as JUCE's filters, not merely close values.
class IirCascadePaths : public morvane::testing::OnEachInstructionSet
{
};

TEST_P (IirCascadePaths, OutputAndStatesHaveTheBitsOfJucesFiltersRunInTurn)
{
    // Blocks of every length around the chain's, an empty one; noise, then silence long enough for
    // the states to fall below JUCE's snapping threshold, then noise again.
    const int schedule[] = { 512, 0, 1, 3, 7, 8, 9, 100, 33, 2 };
    // The silence covers samples 6000 to 17999. One pass of the schedule is 675 samples, so both
    // edges fall inside a block, of 100 and 512 samples, rather than on a block boundary.
    auto input = morvane::testing::makeNoise (3, 24000, 0.9f, 21u);
    for (int ch = 0; ch < 3; ++ch)
        juce::FloatVectorOperations::clear (input.getWritePointer (ch, 6000), 12000);

    for (const auto& chain : chains())
        for (const int channels : { 1, 2, 3 })
        {
            SCOPED_TRACE (::testing::Message() << chain.name << ", " << channels << " channels");
            IirCascade ours;
            ours.prepare (channels);
            ours.setNumFilters ((int) chain.filters.size());
            for (size_t f = 0; f < chain.filters.size(); ++f)
                ours.setCoefficients ((int) f, *chain.filters[f]);

            std::vector<std::unique_ptr<juce::dsp::IIR::Filter<float>>> juces;
            for (int ch = 0; ch < channels; ++ch)
                for (const auto& coefficients : chain.filters)
                {
                    // A JUCE filter holds the state of one channel, so each channel gets its own
                    // set. They are stored channel by channel, which the index channel times chain
                    // length plus filter relies on below.
                    juces.push_back (std::make_unique<juce::dsp::IIR::Filter<float>> (coefficients));
                    juces.back()->prepare ({ 48000.0, 512, 1 });
                }

            int start = 0;
            for (int round = 0; start < input.getNumSamples(); ++round)
            {
                // The last block is cut to what is left: after 35 passes start is 23625, and 375
                // samples replace the scheduled 512. The empty block leaves start alone, but round
                // still advances, so the loop ends.
                const int length = std::min (schedule[round % 10], input.getNumSamples() - start);
                juce::AudioBuffer<float> a (channels, length), b (channels, length);
                for (int ch = 0; ch < channels; ++ch)
                {
                    a.copyFrom (ch, 0, input, ch, start, length);
                    b.copyFrom (ch, 0, input, ch, start, length);
                }
                start += length;

                // Both sides must see the same block lengths, because JUCE snaps tiny states to
                // zero at the end of a process call; another split could change the bits.
                ours.process (a);
                for (int ch = 0; ch < channels; ++ch)
                    for (size_t f = 0; f < chain.filters.size(); ++f)
                    {
                        juce::dsp::AudioBlock<float> block (b);
                        auto channel = block.getSingleChannelBlock ((size_t) ch);
                        juces[(size_t) ch * chain.filters.size() + f]->process (
                            juce::dsp::ProcessContextReplacing<float> (channel));
                    }

                for (int ch = 0; ch < channels; ++ch)
                    ASSERT_EQ (
                        std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) length), 0)
                        << "round " << round << ", channel " << ch;
            }
        }
}

// Supplies the parameters; without it the comparison above would never run.
INSTANTIATE_TEST_SUITE_P (Paths, IirCascadePaths, morvane::testing::everyInstructionSet(),
                          morvane::testing::instructionSetName);

TEST (IirCascade, AFilterThatChangesOrderStartsFromSilenceAsJucesDoes)
{
    IirCascade ours;
    ours.prepare (1);
    ours.setNumFilters (1);
    ours.setCoefficients (0, *Coefficients::makeLowPass (48000.0, 2000.0f));
    juce::dsp::IIR::Filter<float> juces (Coefficients::makeLowPass (48000.0, 2000.0f));
    juces.prepare ({ 48000.0, 256, 1 });

    auto a = morvane::testing::makeNoise (1, 256, 0.5f, 5u);
    auto b = a;
    // Leaves non-zero states on both sides. If they survived the change from second to first
    // order, the next block would begin with a remnant of the low pass.
    ours.process (a);
    juce::dsp::AudioBlock<float> block (b);
    juces.process (juce::dsp::ProcessContextReplacing<float> (block));

    *juces.coefficients = *Coefficients::makeFirstOrderHighPass (48000.0, 100.0f);
    // Assigning through the pointer changes the coefficients inside the JUCE filter, which notices
    // the new order at its next process call and resets itself. The cascade has to do the same.
    ours.setCoefficients (0, *juces.coefficients);
    a = morvane::testing::makeNoise (1, 256, 0.5f, 6u);
    b = a;
    ours.process (a);
    // A new view is needed because the assignment to b may have replaced the storage the first one
    // points to.
    juce::dsp::AudioBlock<float> second (b);
    juces.process (juce::dsp::ProcessContextReplacing<float> (second));
    EXPECT_EQ (std::memcmp (a.getReadPointer (0), b.getReadPointer (0), sizeof (float) * 256), 0);
}

TEST (IirCascade, ProcessingAllocatesNothing)
{
    IirCascade cascade;
    cascade.prepare (2);
    cascade.setNumFilters (8);
    for (int f = 0; f < 8; ++f)
        cascade.setCoefficients (f, *Coefficients::makePeakFilter (48000.0, 500.0f * (float) (f + 1), 1.0f, 1.2f));
    auto buffer = morvane::testing::makeNoise (2, 512, 0.5f, 8u);
    juce::AudioBuffer<float> weighted (2, 512);

    morvane::testing::ScopedAllocationCounter counter;
    cascade.process (buffer);
    // Covers the overload with separate input and output next to the in-place one. The output
    // buffer needs no clearing, as it is only written to.
    cascade.process (buffer.getArrayOfReadPointers(), weighted.getArrayOfWritePointers(), 2, 512);
    cascade.reset();
    EXPECT_EQ (counter.count(), 0u);
}
