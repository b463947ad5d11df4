#pragma once

#include <array>
#include <chrono>
#include <cstddef>

namespace morvane
{
/** The parts of one processed block, as a StageTimer adds up their time. */
enum class ProcessingStage
{
    sideChain,   // taps, band-pass, main-path delay, the side chain's engine and the mix of the layer
    equaliser,   // the eight filters before the crossover bank
    bands,       // the band split, the band engines side by side and the aligned recombination
    outputStage, // the output engine and the treble shelf
    matcher,     // the output loudness matching
    bypass,      // the copy of the input and its delay
    other,       // input guard and mid/side
    count
};

constexpr std::size_t numProcessingStages = static_cast<std::size_t> (ProcessingStage::count);

/** Adds up the wall-clock time spent in each stage of processBlock, for the benchmark.

    The processor holds a pointer to one, null in normal use, and times each stage with a Scope on the
    audio thread; neither allocates nor locks.
*/
class StageTimer
{
public:
    using Clock = std::chrono::steady_clock;

    /** Books the time of its own lifetime to one stage of a timer; without a timer it does nothing. */
    class Scope
    {
    public:
        Scope (StageTimer* timerToUse, ProcessingStage stageToBook) noexcept
            : timer (timerToUse)
            , stage (stageToBook)
        {
            if (timer != nullptr)
                start = Clock::now();
        }

        ~Scope()
        {
            if (timer != nullptr)
                timer->totals[static_cast<std::size_t> (stage)] += Clock::now() - start;
        }

        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

    private:
        StageTimer* timer;
        ProcessingStage stage;
        Clock::time_point start {};
    };

    void clear() noexcept { totals.fill (Clock::duration::zero()); }

    double seconds (ProcessingStage stage) const noexcept
    {
        return std::chrono::duration<double> (totals[static_cast<std::size_t> (stage)]).count();
    }

private:
    std::array<Clock::duration, numProcessingStages> totals {};
};
} // namespace morvane
