#include "dsp/exact/LinearDelay.h"

#include "dsp/Lanes.h"
#include "dsp/exact/BlockHistory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace morvane
{
namespace
{
/** JUCE's linear interpolation, value1 + frac x (value2 - value1), for each sample of a block; no
    state, so the compiler runs the samples side by side in the widest registers. */
struct Interpolate
{
    template <typename L>
    static MORVANE_LANES_INLINE void run (const float* value1, const float* value2, float frac, float* out,
                                          int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            out[i] = value1[i] + frac * (value2[i] - value1[i]);
    }
};
} // namespace

void LinearDelay::prepare (const juce::dsp::ProcessSpec& spec, int maximumDelayInSamples)
{
    numChannels = static_cast<int> (spec.numChannels);
    maximumDelay = std::max (0, maximumDelayInSamples);
    history.clear();
    historyLength = 1;
    written = 0;
    setDelay (requestedDelay);
    resize (delayInt + 1, std::max (1, static_cast<int> (spec.maximumBlockSize)));
    reset();
}

void LinearDelay::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0f);
    written = 0;
}

void LinearDelay::setDelay (float newDelay)
{
    // juce::dsp::DelayLine<float, Linear>::setDelay.
    requestedDelay = newDelay;
    delay = juce::jlimit (0.0f, static_cast<float> (maximumDelay), newDelay);
    delayInt = static_cast<int> (std::floor (delay));
    delayFrac = delay - static_cast<float> (delayInt);

    if (delayInt + 1 > historyLength)
        resize (delayInt + 1, room);
}

void LinearDelay::resize (int newHistoryLength, int newRoom)
{
    regrowHistory (history, numChannels, historyLength, room, newHistoryLength, newRoom);
    historyLength = newHistoryLength;
    room = newRoom;
}

void LinearDelay::write (const juce::AudioBuffer<float>& input) noexcept
{
    written = input.getNumSamples();
    writtenChannels = std::min (numChannels, input.getNumChannels());

    // A block longer than prepared makes room, as a copy of it would have to.
    if (written > room)
        resize (historyLength, written);

    const auto stride = static_cast<size_t> (historyLength + room);

    for (int ch = 0; ch < writtenChannels; ++ch)
        std::copy_n (input.getReadPointer (ch), written,
                     history.data() + static_cast<size_t> (ch) * stride + static_cast<size_t> (historyLength));
}

void LinearDelay::read (juce::AudioBuffer<float>* output) noexcept
{
    const auto stride = static_cast<size_t> (historyLength + room);
    // JUCE's ring holds max (4, maximumDelay + 1) samples: value2 one further back than the delay
    // wraps round to the newest sample when the delay is the ring's whole length.
    const int ringSize = std::max (4, maximumDelay + 1);
    const int value2Back = (delayInt + 1) % ringSize;

    for (int ch = 0; ch < writtenChannels; ++ch)
    {
        auto* h = history.data() + static_cast<size_t> (ch) * stride;

        if (output != nullptr && ch < output->getNumChannels())
        {
            const auto* now = h + historyLength;
            const int n = std::min (written, output->getNumSamples());
            lanes::runWidest<Interpolate> (now - delayInt, now - value2Back, delayFrac, output->getWritePointer (ch),
                                           n);
        }

        std::memmove (h, h + written, sizeof (float) * static_cast<size_t> (historyLength));
    }

    written = 0;
}
} // namespace morvane
