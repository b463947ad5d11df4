/*
 * Turns audio blocks into decibel readings over a sliding window of about one or three seconds.
 * Each meter hands its samples to BlockSquareSums, which adds their squares into the ring slot
 * being filled, two channels at once where their positions agree. When a slot fills, completeBlock
 * moves the channel on and add refreshes the window sums; its true return tells the meter to work
 * out new decibels. Between completions the readings stand still. The meters ignore audio until
 * prepare has run, and their state is plain memory, so processing and reading belong on one
 * thread.
 */
#include "dsp/LevelMeters.h"

#include "dsp/Lanes.h"
#include "dsp/exact/ExactMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
using namespace morvane::lanes;

// Floor of the readings, also given by an unprepared meter and for a channel out of range.
constexpr float silenceDb = -200.0f;
// Keeps the logarithm's argument above zero. It lies below the floor: 10 * log10 (1e-21) is -210
// dB, so a silent channel still ends at exactly -200 after the clamp.
constexpr float smallestMeanSquare = 1.0e-21f;

// std::max returns its first argument when that is NaN, because the comparison is false, so the
// clamps in the callers let NaN through and this last step has to catch it.
float finiteOrSilence (float db) { return std::isnan (db) ? silenceDb : db; }

// Two channels' sums ride in the two lanes of a Float2, sample after sample; the squares are taken
// four or eight at a time and turned into pairs by shuffles.

MORVANE_LANES_INLINE void loadPair (Float2& v, const float* p) noexcept { std::memcpy (&v, p, sizeof (v)); }
// Copying bytes works at any float address; the slots of a pair need not be aligned to the size of
// a Float2.
MORVANE_LANES_INLINE void storePair (float* p, const Float2& v) noexcept { std::memcpy (p, &v, sizeof (v)); }

/** The squares of samples i of both channels. */
MORVANE_LANES_INLINE void squarePair (Float2& v, const float* a, const float* b, int i) noexcept
{
    v = Float2 { a[i] * a[i], b[i] * b[i] };
}

/** Squares of four samples of both channels as pairs: [a0 b0 a1 b1] and [a2 b2 a3 b3]. */
MORVANE_LANES_INLINE void squaresOfFour (Float4& early, Float4& late, const float* a, const float* b) noexcept
{
    Float4 x, y;
    load (x, a);
    load (y, b);
    const Float4 x2 = x * x, y2 = y * y;
    // Indices 0 to 3 name lanes of x2 and 4 to 7 lanes of y2, so sample i of the two channels is
    // found at i and i + 4.
    early = __builtin_shufflevector (x2, y2, 0, 4, 1, 5);
    late = __builtin_shufflevector (x2, y2, 2, 6, 3, 7);
}

/** The same for eight samples: pairs 0-1, 2-3, 4-5 and 6-7. */
MORVANE_LANES_INLINE void squaresOfEight (Float4 (&pairs)[4], const float* a, const float* b) noexcept
{
    Float8 x, y;
    load (x, a);
    load (y, b);
    const Float8 x2 = x * x, y2 = y * y;
    // Each half of the result draws on the same half of the squares: low holds samples 0, 1 and
    // then 4, 5, high holds 2, 3 and then 6, 7. The pairs below therefore alternate between low
    // and high to come out in time order.
    const Float8 low = __builtin_shufflevector (x2, y2, 0, 8, 1, 9, 4, 12, 5, 13);
    const Float8 high = __builtin_shufflevector (x2, y2, 2, 10, 3, 11, 6, 14, 7, 15);
    pairs[0] = __builtin_shufflevector (low, low, 0, 1, 2, 3);
    pairs[1] = __builtin_shufflevector (high, high, 0, 1, 2, 3);
    pairs[2] = __builtin_shufflevector (low, low, 4, 5, 6, 7);
    pairs[3] = __builtin_shufflevector (high, high, 4, 5, 6, 7);
}

MORVANE_LANES_INLINE void firstOf (Float2& v, const Float4& two) noexcept
{
    v = __builtin_shufflevector (two, two, 0, 1);
}
MORVANE_LANES_INLINE void secondOf (Float2& v, const Float4& two) noexcept
{
    v = __builtin_shufflevector (two, two, 2, 3);
}

/** Adds both pairs of `two` to `sum`, the first first. */
MORVANE_LANES_INLINE void addBoth (Float2& sum, const Float4& two) noexcept
{
    // Two separate adds rather than one add of first + second: float addition is not associative,
    // and the sum has to grow in sample order, as in the one-by-one loops, whatever the vector
    // width.
    Float2 first, second;
    firstOf (first, two);
    secondOf (second, two);
    sum = sum + first;
    sum = sum + second;
}

/** slot[0] and slot[1] plus the squares of `count` samples of a and b, added one by one. */
template <bool Wide>
MORVANE_LANES_INLINE void addSquares (float* slot, const float* a, const float* b, int count) noexcept
{
    Float2 sum;
    loadPair (sum, slot);
    // k carries the position from loop to loop: 15 samples go as 8 + 4 + 3 single ones when Wide,
    // otherwise as 4 + 4 + 4 + 3.
    int k = 0;

    if constexpr (Wide)
    {
        for (; k + 8 <= count; k += 8)
        {
            Float4 pairs[4];
            squaresOfEight (pairs, a + k, b + k);

            for (const auto& two : pairs)
                addBoth (sum, two);
        }
    }

    for (; k + 4 <= count; k += 4)
    {
        Float4 early, late;
        squaresOfFour (early, late, a + k, b + k);
        addBoth (sum, early);
        addBoth (sum, late);
    }

    for (; k < count; ++k)
    {
        Float2 square;
        squarePair (square, a, b, k);
        sum = sum + square;
    }

    storePair (slot, sum);
}

/** The sum of one group's squares (from its first, as 0 + the first is the first), times scale. */
MORVANE_LANES_INLINE void groupOfPairs (Float2& group, const float* a, const float* b, int start, int end,
                                        const Float2& scale) noexcept
{
    Float2 square;
    group = Float2 {};

    for (int i = start; i < end; ++i)
    {
        squarePair (square, a, b, i);
        group = group + square;
    }

    group = group * scale;
}

/** slot[0] and slot[1] plus `groups` whole groups of `step` samples, each its sum of squares times
    scale; groups of two and four take their squares four or eight at a time. */
template <bool Wide>
MORVANE_LANES_INLINE void addGroups (float* slot, const float* a, const float* b, int groups, int step,
                                     float groupScale) noexcept
{
    Float2 sum, scale { groupScale, groupScale }, first, second;
    loadPair (sum, slot);
    int g = 0;

    // Each group's sum starts from its first square: 0 + a square is that square.
    const auto addPairOfTwo = [&] (const Float4& two)
    {
        firstOf (first, two);
        secondOf (second, two);
        // A group is summed by itself and scaled before it joins the running sum, the same order
        // of operations as in groupOfPairs, so it does not matter which loop a group falls into.
        sum = sum + (first + second) * scale;
    };

    const auto addGroupOfFour = [&] (const Float4& early, const Float4& late)
    {
        Float2 third, fourth;
        firstOf (first, early);
        secondOf (second, early);
        firstOf (third, late);
        secondOf (fourth, late);
        sum = sum + (((first + second) + third) + fourth) * scale;
    };

    if (step == 2 || step == 4)
    {
        // The number of groups in four samples: 2 for step 2, 1 for step 4. Seven groups of two
        // thus go as 4 in the wide loop, 2 in the next and 1 in the last. Other steps leave all
        // their groups to the last loop.
        const int perFour = 4 / step;

        if constexpr (Wide)
        {
            for (; g + 2 * perFour <= groups; g += 2 * perFour)
            {
                Float4 pairs[4];
                squaresOfEight (pairs, a + g * step, b + g * step);

                if (step == 2)
                {
                    for (const auto& two : pairs)
                        addPairOfTwo (two);
                }
                else
                {
                    addGroupOfFour (pairs[0], pairs[1]);
                    addGroupOfFour (pairs[2], pairs[3]);
                }
            }
        }

        for (; g + perFour <= groups; g += perFour)
        {
            Float4 early, late;
            squaresOfFour (early, late, a + g * step, b + g * step);

            if (step == 2)
            {
                addPairOfTwo (early);
                addPairOfTwo (late);
            }
            else
            {
                addGroupOfFour (early, late);
            }
        }
    }

    for (; g < groups; ++g)
    {
        Float2 group;
        groupOfPairs (group, a, b, g * step, g * step + step, scale);
        sum = sum + group;
    }

    storePair (slot, sum);
}

/** The sums of squares of a channel pair into its two slots: `step` 1 adds `count` samples, a larger
    step adds `count` groups of that many samples, each group's sum times `scale`. */
struct AddPair
{
    struct Pair
    {
        float* slot;
        const float *a, *b;
    };

    template <typename L>
    static MORVANE_LANES_INLINE void run (const Pair& p, int count, int step, float scale) noexcept
    {
        // With step 1 the scale is ignored, here as in addChannel; both meters pass 1 for it in
        // that case.
        if (step == 1)
            addSquares<L::width == 8> (p.slot, p.a, p.b, count);
        else
            addGroups<L::width == 8> (p.slot, p.a, p.b, count, step, scale);
    }
};
} // namespace

namespace morvane
{
//==============================================================================
void BlockSquareSums::prepare (int newNumChannels, int newNumSlots, int newBlockLength)
{
    // The lower bounds matter: with a block length of 0 the loops that take at most blockLength -
    // filled samples would never advance, and with no slots writeIndex would never meet its wrap.
    // Zero channels are allowed: the arrays stay empty and add returns false.
    numChannels = std::max (0, newNumChannels);
    numSlots = std::max (1, newNumSlots);
    blockLength = std::max (1, newBlockLength);
    const auto channels = static_cast<size_t> (numChannels);
    ring.assign (channels * static_cast<size_t> (numSlots), 0.0f);
    writeIndex.assign (channels, 0);
    samplesInBlock.assign (channels, 0);
    sumBeforeWriteIndex.assign (channels, 0.0f);
    sums.assign (channels, 0.0f);
    changed.assign (channels, 0);
}

void BlockSquareSums::reset() noexcept
{
    // These go back together: sumBeforeWriteIndex is the sum of the ring slots below writeIndex,
    // so clearing one without the other would falsify later sums. The sizes stay as prepared.
    std::fill (ring.begin(), ring.end(), 0.0f);
    std::fill (writeIndex.begin(), writeIndex.end(), 0);
    std::fill (samplesInBlock.begin(), samplesInBlock.end(), 0);
    std::fill (sumBeforeWriteIndex.begin(), sumBeforeWriteIndex.end(), 0.0f);
    std::fill (sums.begin(), sums.end(), 0.0f);
    std::fill (changed.begin(), changed.end(), 0);
}

bool BlockSquareSums::add (const float* const* channels, int channelsGiven, int numSamples, int step,
                           float groupScale) noexcept
{
    // Channels the caller does not supply keep their position and sum. They can then fall out of
    // step with their neighbours, which is why the loop below compares slot and fill before it
    // treats two channels as a pair.
    const int count = std::min (channelsGiven, numChannels);
    step = std::max (1, step);
    int ch = 0;

    for (; ch + 1 < count; ch += 2)
    {
        const auto first = static_cast<size_t> (ch);

        if (writeIndex[first] == writeIndex[first + 1] && samplesInBlock[first] == samplesInBlock[first + 1])
        {
            addPair (ch, channels[ch], channels[ch + 1], numSamples, step, groupScale);
        }
        else
        {
            addChannel (ch, channels[ch], numSamples, step, groupScale);
            addChannel (ch + 1, channels[ch + 1], numSamples, step, groupScale);
        }
    }

    for (; ch < count; ++ch)
        addChannel (ch, channels[ch], numSamples, step, groupScale);

    // updateSums clears the flags before add returns, so a 1 here stems from this call. A long
    // input may complete several blocks of a channel, yet its sum is added up once, for the final
    // position.
    const bool anyCompleted = std::find (changed.begin(), changed.end(), 1) != changed.end();

    if (anyCompleted)
        updateSums();

    return anyCompleted;
}

void BlockSquareSums::completeBlock (int channel) noexcept
{
    const auto index = static_cast<size_t> (channel);
    auto& slot = writeIndex[index];
    const auto stride = static_cast<size_t> (numChannels);

    // Reads the old slot, so it has to precede the move. With four slots, completing slot 1 turns
    // s0 into s0 + s1 for index 2, and completing slot 3 wraps to index 0, which has nothing
    // before it. Starting from 0 on each turn keeps rounding errors, or a NaN, from staying in the
    // sum for good.
    sumBeforeWriteIndex[index] =
        slot + 1 == numSlots ? 0.0f : sumBeforeWriteIndex[index] + ring[static_cast<size_t> (slot) * stride + index];
    slot = slot + 1 == numSlots ? 0 : slot + 1;
    // The slot moved to holds the oldest block, which leaves the window here. Without the zero,
    // new squares would be added on top of it.
    ring[static_cast<size_t> (slot) * stride + index] = 0.0f;
    samplesInBlock[index] = 0;
    changed[index] = 1;
}

void BlockSquareSums::addChannel (int channel, const float* x, int numSamples, int step, float groupScale) noexcept
{
    const auto index = static_cast<size_t> (channel);
    const auto stride = static_cast<size_t> (numChannels);
    auto& filled = samplesInBlock[index];

    if (step == 1)
    {
        // Looks the slot up afresh on each call, because completeBlock moves writeIndex between
        // the uses below.
        const auto slotNow = [&]() -> float& { return ring[static_cast<size_t> (writeIndex[index]) * stride + index]; };

        // Each slot's sum is a chain of adds that must keep its order, but the sums of two slots
        // do not depend on each other: the rest of this slot and all of the next (which a
        // completed block starts at 0) are summed side by side.
        for (int i = 0; i < numSamples;)
        {
            // With a block length of 220, 200 already filled and 256 samples given, the first turn
            // takes 20 samples to finish the slot and 220 for the whole next one. The second turn
            // takes the remaining 16, and as they do not fill the slot, secondCount is 0.
            const int firstCount = std::min (numSamples - i, blockLength - filled);
            const int secondStart = i + firstCount;
            const int secondCount =
                filled + firstCount == blockLength ? std::min (numSamples - secondStart, blockLength) : 0;
            const float* first = x + i;
            const float* second = x + secondStart;
            float firstSum = slotNow(), secondSum = 0.0f;

            const int both = std::min (firstCount, secondCount);
            for (int k = 0; k < both; ++k)
            {
                firstSum += first[k] * first[k];
                secondSum += second[k] * second[k];
            }
            for (int k = both; k < firstCount; ++k)
                firstSum += first[k] * first[k];
            for (int k = both; k < secondCount; ++k)
                secondSum += second[k] * second[k];

            // The first slot is stored and completed before the second sum is written:
            // completeBlock zeroes the slot it moves to and would wipe a sum put there earlier.
            slotNow() = firstSum;
            filled += firstCount;
            if (filled == blockLength)
                completeBlock (channel);

            if (secondCount > 0)
            {
                slotNow() = secondSum;
                filled += secondCount;
                if (filled == blockLength)
                    completeBlock (channel);
            }

            i = secondStart + secondCount;
        }

        return;
    }

    // The slot's sum and the block's count stay in registers while the block fills: updating them
    // in memory group by group would chain every add through a store and a load.
    auto* slot = &ring[static_cast<size_t> (writeIndex[index]) * stride + index];
    float sum = *slot;
    // For this path the fill counts groups, not samples. completeBlock zeroes the member, but the
    // local count is the one that goes on and is written back after the loop.
    int groups = filled;

    for (int start = 0; start < numSamples; start += step)
    {
        // A group cut short by the end of the input is scaled like a full one, counts as one and
        // is not continued in the next call: ten samples with step 4 make groups of 4, 4 and 2.
        const int end = std::min (start + step, numSamples);
        float sumOfSquares = 0.0f;

        for (int i = start; i < end; ++i)
            sumOfSquares += x[i] * x[i];

        sum += sumOfSquares * groupScale;

        if (++groups == blockLength)
        {
            *slot = sum;
            completeBlock (channel);
            slot = &ring[static_cast<size_t> (writeIndex[index]) * stride + index];
            sum = *slot;
            groups = 0;
        }
    }

    *slot = sum;
    filled = groups;
}

void BlockSquareSums::addPair (int channel, const float* x0, const float* x1, int numSamples, int step,
                               float groupScale) noexcept
{
    const auto index = static_cast<size_t> (channel);
    const auto stride = static_cast<size_t> (numChannels);
    auto& filled = samplesInBlock[index];
    // Both channels share the position of the first: their slots lie side by side.
    const auto pairSlot = [&] { return ring.data() + static_cast<size_t> (writeIndex[index]) * stride + index; };

    const auto moveOn = [&] (int count)
    {
        // The callers never pass more than the room left in the slot, so the equality test below
        // cannot be jumped over. Both channels get the same fill and complete together, which
        // keeps them a pair for the next call.
        filled += count;
        samplesInBlock[index + 1] = filled;

        if (filled == blockLength)
        {
            completeBlock (channel);
            completeBlock (channel + 1);
        }
    };

    if (step == 1)
    {
        for (int i = 0; i < numSamples;)
        {
            const int count = std::min (numSamples - i, blockLength - filled);
            runWidest<AddPair> (AddPair::Pair { pairSlot(), x0 + i, x1 + i }, count, 1, 1.0f);

            i += count;
            moveOn (count);
        }

        return;
    }

    // Whole groups up to the end of the slot, then a shorter group at the end of the block, which
    // counts as one all the same.
    const int wholeGroups = numSamples / step;

    for (int group = 0; group < wholeGroups;)
    {
        const int count = std::min (wholeGroups - group, blockLength - filled);
        const auto start = group * step;
        runWidest<AddPair> (AddPair::Pair { pairSlot(), x0 + start, x1 + start }, count, step, groupScale);

        group += count;
        moveOn (count);
    }

    if (const auto rest = numSamples - wholeGroups * step; rest > 0)
    {
        const auto start = wholeGroups * step;
        // The rest forms one group whose step is its own length, so nothing past the end of the
        // input is read.
        addGroups<false> (pairSlot(), x0 + start, x1 + start, 1, rest, groupScale);
        moveOn (1);
    }
}

void BlockSquareSums::updateSums() noexcept
{
    const auto stride = static_cast<size_t> (numChannels);
    // The first slot after the one being filled. While the last slot is being filled this lies
    // past the end, and the tail is empty.
    const auto tailOf = [&] (size_t ch) { return static_cast<size_t> (writeIndex[ch] + 1) * stride + ch; };
    const auto end = static_cast<size_t> (numSlots) * stride;
    size_t ch = 0;

    for (; ch + 1 < stride; ch += 2)
    {
        // From the first pair that cannot run together, the scalar loop takes over all remaining
        // channels and checks each flag itself. It adds the slots in the same order.
        if (!(changed[ch] && changed[ch + 1] && writeIndex[ch] == writeIndex[ch + 1]))
            break;

        Float2 sum { sumBeforeWriteIndex[ch], sumBeforeWriteIndex[ch + 1] }, slot;
        auto at = tailOf (ch);

        // With two channels the pairs of two slots lie side by side.
        if (stride == 2)
        {
            // If an odd number of slots is left, the loop after this one takes the last.
            for (; at + 4 <= end; at += 4)
            {
                Float4 two;
                load (two, ring.data() + at);
                firstOf (slot, two);
                sum = sum + slot;
                secondOf (slot, two);
                sum = sum + slot;
            }
        }

        for (; at < end; at += stride)
        {
            loadPair (slot, ring.data() + at);
            sum = sum + slot;
        }

        sums[ch] = sum[0];
        sums[ch + 1] = sum[1];
        changed[ch] = changed[ch + 1] = 0;
    }

    for (; ch < stride; ++ch)
    {
        if (!changed[ch])
            continue;

        float sum = sumBeforeWriteIndex[ch];

        for (auto slot = tailOf (ch); slot < end; slot += stride)
            sum += ring[slot];

        sums[ch] = sum;
        changed[ch] = 0;
    }
}

//==============================================================================
void LoudnessMeter::prepare (const juce::dsp::ProcessSpec& spec)
{
    numChannels = std::max (0, static_cast<int> (spec.numChannels));
    sampleRate = spec.sampleRate;
    blockCount = 600;
    // Integer division: 44100 / 200 gives 220 samples, just under 5 ms. The bound of 1 covers
    // rates below 200.
    blockLength = std::max (1, static_cast<int> (sampleRate) / 200);
    const auto maxBlockSize = static_cast<int> (spec.maximumBlockSize);

    history.prepare (numChannels, blockCount, blockLength);

    // process leaves the copy at the length of its latest block, so that length is compared here,
    // not necessarily the one prepared before.
    if (weighted.getNumChannels() != numChannels || weighted.getNumSamples() != maxBlockSize)
        weighted.setSize (numChannels, maxBlockSize);

    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    weighting.prepare (numChannels);
    weighting.setNumFilters (2);
    weighting.setCoefficients (0, *Coefficients::makeFirstOrderHighPass (sampleRate, 60.0f));
    // The last argument is a linear gain: 1.585 lifts the highs by about 4 dB.
    weighting.setCoefficients (1, *Coefficients::makeHighShelf (sampleRate, 1500.0f, 0.707f, 1.585f));

    ready = true;
    updateLoudness();
}

void LoudnessMeter::reset() noexcept
{
    history.reset();
    // Filter memory goes with the sums; otherwise the tail of the old audio would ring into the
    // first new block.
    weighting.reset();
    updateLoudness();
}

void LoudnessMeter::process (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (!ready)
        return;

    const int channels = std::min (numChannels, buffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();

    if (channels == 0 || numSamples == 0)
        return;

    // The weighted copy takes the block's length; it reallocates only for a block longer than prepared.
    weighted.setSize (numChannels, numSamples, false, false, true);
    weighting.process (buffer.getArrayOfReadPointers(), weighted.getArrayOfWritePointers(), channels, numSamples);

    if (history.add (weighted.getArrayOfReadPointers(), channels, numSamples, 1, 1.0f))
        updateLoudness();
}

void LoudnessMeter::updateLoudness() noexcept
{
    // One slot is always being filled, so blockCount - 1 blocks count: 599 * 220 = 131780 samples
    // at 44.1 kHz.
    const float normalise = 1.0f / static_cast<float> ((blockCount - 1) * blockLength);
    float total = 0.0f;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        // A NaN sum stays NaN here and carries into the total, so one such channel brings the
        // whole reading to -200 until the NaN has left the ring.
        const float meanSquare = std::max (history.getSum (ch) * normalise, smallestMeanSquare);
        // Counted from 0, so the fifth and sixth channels weigh about 1.5 dB more.
        const float weight = (ch == 4 || ch == 5) ? 1.4f : 1.0f;
        total += meanSquare * weight;
    }

    // The total is a power, hence 10 rather than 20 before the logarithm: 0.01 gives -20 - 0.621 =
    // -20.621 dB.
    loudness = finiteOrSilence (std::max (10.0f * exactLog10 (total) - 0.621f, silenceDb));
}

float LoudnessMeter::getLoudness() const noexcept { return ready ? loudness : silenceDb; }

//==============================================================================
void RmsMeter::prepare (const juce::dsp::ProcessSpec& spec)
{
    numChannels = std::max (0, static_cast<int> (spec.numChannels));
    sampleRate = spec.sampleRate;
    blockCount = 200;
    // Taken from the prepared rate, while process counts groups: for audio at four times that rate
    // and step 4, a block of 220 groups spans 880 samples but the same time.
    blockLength = std::max (1, static_cast<int> (sampleRate) / 200);

    history.prepare (numChannels, blockCount, blockLength);
    levels.assign (static_cast<size_t> (numChannels), silenceDb);

    ready = true;
    updateLevels();
}

void RmsMeter::reset() noexcept
{
    history.reset();
    updateLevels();
}

void RmsMeter::process (const juce::AudioBuffer<float>& buffer, int step) noexcept
{
    const int channels = std::min (numChannels, buffer.getNumChannels());

    if (!ready || channels == 0)
        return;

    // Bounded here as well as in add, because the scale below divides by it.
    step = std::max (1, step);

    // The scale makes each group a mean square, so the level does not grow with step: four samples
    // of 0.5 add 4 * 0.25 / 4 = 0.25, as a single one would with step 1.
    if (history.add (buffer.getArrayOfReadPointers(), channels, buffer.getNumSamples(), step,
                     1.0f / static_cast<float> (step)))
        updateLevels();
}

void RmsMeter::updateLevels() noexcept
{
    // The full window from the start, so levels climb after a reset. At 44.1 kHz it is 199 * 220 =
    // 43780: a constant input of 1.0 reads 10 * log10 (220 / 43780), about -23 dB, after its first
    // block and 0 dB after 199.
    const auto divisor = static_cast<float> ((blockCount - 1) * blockLength);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float meanSquare = std::max (history.getSum (ch) / divisor, smallestMeanSquare);
        levels[static_cast<size_t> (ch)] = finiteOrSilence (std::max (10.0f * exactLog10 (meanSquare), silenceDb));
    }
}

float RmsMeter::getLevel (int channel) const noexcept
{
    if (!ready || channel < 0 || channel >= numChannels)
        return silenceDb;

    return levels[static_cast<size_t> (channel)];
}
} // namespace morvane
