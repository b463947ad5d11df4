#include "dsp/LevelMeters.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define MORVANE_METERS_USE_SSE2 1
#else
#define MORVANE_METERS_USE_SSE2 0
#endif

namespace
{
constexpr float silenceDb = -200.0f;
constexpr float smallestMeanSquare = 1.0e-21f;

float finiteOrSilence (float db) { return std::isnan (db) ? silenceDb : db; }

#if MORVANE_METERS_USE_SSE2
// Two channels ride in lanes 0 and 1 of a register; lanes 2 and 3 carry nothing.
__m128 loadPair (const float* pair) noexcept
{
    return _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (pair)));
}
void storePair (float* pair, __m128 value) noexcept
{
    _mm_store_sd (reinterpret_cast<double*> (pair), _mm_castps_pd (value));
}
__m128 squarePair (const float* first, const float* second, int i) noexcept
{
    const auto pair = _mm_unpacklo_ps (_mm_load_ss (first + i), _mm_load_ss (second + i));
    return _mm_mul_ps (pair, pair);
}
#endif
} // namespace

//==============================================================================
void BlockSquareSums::prepare (int newNumChannels, int newNumSlots, int newBlockLength)
{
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

    sumBeforeWriteIndex[index] =
        slot + 1 == numSlots ? 0.0f : sumBeforeWriteIndex[index] + ring[static_cast<size_t> (slot) * stride + index];
    slot = slot + 1 == numSlots ? 0 : slot + 1;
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
        for (int i = 0; i < numSamples;)
        {
            const int count = std::min (numSamples - i, blockLength - filled);
            auto& slot = ring[static_cast<size_t> (writeIndex[index]) * stride + index];
            float sum = slot;

            for (int k = i; k < i + count; ++k)
                sum += x[k] * x[k];

            slot = sum;
            i += count;
            filled += count;

            if (filled == blockLength)
                completeBlock (channel);
        }

        return;
    }

    for (int start = 0; start < numSamples; start += step)
    {
        const int end = std::min (start + step, numSamples);
        float sumOfSquares = 0.0f;

        for (int i = start; i < end; ++i)
            sumOfSquares += x[i] * x[i];

        ring[static_cast<size_t> (writeIndex[index]) * stride + index] += sumOfSquares * groupScale;

        if (++filled == blockLength)
            completeBlock (channel);
    }
}

void BlockSquareSums::addPair (int channel, const float* x0, const float* x1, int numSamples, int step,
                               float groupScale) noexcept
{
#if MORVANE_METERS_USE_SSE2
    const auto index = static_cast<size_t> (channel);
    const auto stride = static_cast<size_t> (numChannels);
    // Both channels share the position of the first.
    const auto pairSlot = [&] { return ring.data() + static_cast<size_t> (writeIndex[index]) * stride + index; };
    auto& filled = samplesInBlock[index];

    const auto completeBoth = [&]
    {
        completeBlock (channel);
        completeBlock (channel + 1);
    };

    if (step == 1)
    {
        for (int i = 0; i < numSamples;)
        {
            const int count = std::min (numSamples - i, blockLength - filled);
            auto* slot = pairSlot();
            auto sum = loadPair (slot);
            int k = i;

            // Four samples of each channel are squared at once, then added one by one in order.
            for (; k + 4 <= i + count; k += 4)
            {
                const auto a = _mm_loadu_ps (x0 + k);
                const auto b = _mm_loadu_ps (x1 + k);
                const auto a2 = _mm_mul_ps (a, a);
                const auto b2 = _mm_mul_ps (b, b);
                const auto low = _mm_unpacklo_ps (a2, b2);
                const auto high = _mm_unpackhi_ps (a2, b2);
                sum = _mm_add_ps (sum, low);
                sum = _mm_add_ps (sum, _mm_movehl_ps (low, low));
                sum = _mm_add_ps (sum, high);
                sum = _mm_add_ps (sum, _mm_movehl_ps (high, high));
            }

            for (; k < i + count; ++k)
                sum = _mm_add_ps (sum, squarePair (x0, x1, k));

            storePair (slot, sum);
            i += count;
            filled += count;
            samplesInBlock[index + 1] = filled;

            if (filled == blockLength)
                completeBoth();
        }

        return;
    }

    const auto scale = _mm_set1_ps (groupScale);
    const auto sumOfGroup = [&] (int start, int end)
    {
        auto sumOfSquares = _mm_setzero_ps();

        for (int i = start; i < end; ++i)
            sumOfSquares = _mm_add_ps (sumOfSquares, squarePair (x0, x1, i));

        return _mm_mul_ps (sumOfSquares, scale);
    };

    // Whole groups up to the end of the slot, its sum kept in a register; groups of two and four
    // samples take their squares four at a time. Each group's sum starts from its first square.
    const int wholeGroups = numSamples / step;

    for (int group = 0; group < wholeGroups;)
    {
        const int count = std::min (wholeGroups - group, blockLength - filled);
        auto* slot = pairSlot();
        auto sum = loadPair (slot);
        int g = group;

        for (; (step == 2 || step == 4) && g + 4 / step <= group + count; g += 4 / step)
        {
            const auto a = _mm_loadu_ps (x0 + g * step);
            const auto b = _mm_loadu_ps (x1 + g * step);
            const auto low = _mm_unpacklo_ps (_mm_mul_ps (a, a), _mm_mul_ps (b, b));
            const auto high = _mm_unpackhi_ps (_mm_mul_ps (a, a), _mm_mul_ps (b, b));
            const auto first = _mm_add_ps (low, _mm_movehl_ps (low, low));
            const auto second = _mm_add_ps (high, _mm_movehl_ps (high, high));

            if (step == 2)
            {
                sum = _mm_add_ps (sum, _mm_mul_ps (first, scale));
                sum = _mm_add_ps (sum, _mm_mul_ps (second, scale));
            }
            else
            {
                sum = _mm_add_ps (
                    sum, _mm_mul_ps (_mm_add_ps (_mm_add_ps (first, high), _mm_movehl_ps (high, high)), scale));
            }
        }

        for (; g < group + count; ++g)
            sum = _mm_add_ps (sum, sumOfGroup (g * step, g * step + step));

        storePair (slot, sum);
        group += count;
        filled += count;
        samplesInBlock[index + 1] = filled;

        if (filled == blockLength)
            completeBoth();
    }

    // A shorter group at the end of the block counts as one all the same.
    if (wholeGroups * step < numSamples)
    {
        auto* slot = pairSlot();
        storePair (slot, _mm_add_ps (loadPair (slot), sumOfGroup (wholeGroups * step, numSamples)));
        samplesInBlock[index + 1] = ++filled;

        if (filled == blockLength)
            completeBoth();
    }
#else
    addChannel (channel, x0, numSamples, step, groupScale);
    addChannel (channel + 1, x1, numSamples, step, groupScale);
#endif
}

void BlockSquareSums::updateSums() noexcept
{
    const auto stride = static_cast<size_t> (numChannels);
    const auto tailOf = [&] (size_t ch) { return static_cast<size_t> (writeIndex[ch] + 1) * stride + ch; };
    const auto end = static_cast<size_t> (numSlots) * stride;
    size_t ch = 0;

#if MORVANE_METERS_USE_SSE2
    for (; ch + 1 < stride; ch += 2)
    {
        if (!(changed[ch] && changed[ch + 1] && writeIndex[ch] == writeIndex[ch + 1]))
            break;

        auto sum = _mm_unpacklo_ps (_mm_set_ss (sumBeforeWriteIndex[ch]), _mm_set_ss (sumBeforeWriteIndex[ch + 1]));

        for (auto slot = tailOf (ch); slot < end; slot += stride)
            sum = _mm_add_ps (sum, loadPair (ring.data() + slot));

        sums[ch] = _mm_cvtss_f32 (sum);
        sums[ch + 1] = _mm_cvtss_f32 (_mm_shuffle_ps (sum, sum, 1));
        changed[ch] = changed[ch + 1] = 0;
    }
#endif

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
void LoudnessMeter::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    numChannels = std::max (0, static_cast<int> (spec.numChannels));
    sampleRate = spec.sampleRate;
    blockCount = 600;
    blockLength = std::max (1, static_cast<int> (sampleRate) / 200);
    const auto maxBlockSize = static_cast<int> (spec.maximumBlockSize);

    history.prepare (numChannels, blockCount, blockLength);

    if (weighted.getNumChannels() != numChannels || weighted.getNumSamples() != maxBlockSize)
        weighted.setSize (numChannels, maxBlockSize);

    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    weighting.prepare (numChannels);
    weighting.setNumFilters (2);
    weighting.setCoefficients (0, *Coefficients::makeFirstOrderHighPass (sampleRate, 60.0f));
    weighting.setCoefficients (1, *Coefficients::makeHighShelf (sampleRate, 1500.0f, 0.707f, 1.585f));

    ready = true;
    updateLoudness();
}

void LoudnessMeter::reset() noexcept
{
    history.reset();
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
    const float normalise = 1.0f / static_cast<float> ((blockCount - 1) * blockLength);
    float total = 0.0f;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float meanSquare = std::max (history.getSum (ch) * normalise, smallestMeanSquare);
        const float weight = (ch == 4 || ch == 5) ? 1.4f : 1.0f;
        total += meanSquare * weight;
    }

    loudness = finiteOrSilence (std::max (10.0f * std::log10 (total) - 0.621f, silenceDb));
}

float LoudnessMeter::getLoudness() const noexcept { return ready ? loudness : silenceDb; }

//==============================================================================
void RmsMeter::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    numChannels = std::max (0, static_cast<int> (spec.numChannels));
    sampleRate = spec.sampleRate;
    blockCount = 200;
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

    step = std::max (1, step);

    if (history.add (buffer.getArrayOfReadPointers(), channels, buffer.getNumSamples(), step,
                     1.0f / static_cast<float> (step)))
        updateLevels();
}

void RmsMeter::updateLevels() noexcept
{
    const auto divisor = static_cast<float> ((blockCount - 1) * blockLength);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float meanSquare = std::max (history.getSum (ch) / divisor, smallestMeanSquare);
        levels[static_cast<size_t> (ch)] = finiteOrSilence (std::max (10.0f * std::log10 (meanSquare), silenceDb));
    }
}

float RmsMeter::getLevel (int channel) const noexcept
{
    if (!ready || channel < 0 || channel >= numChannels)
        return silenceDb;

    return levels[static_cast<size_t> (channel)];
}
