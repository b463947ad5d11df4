#pragma once

#include <array>
#include <chrono>
#include <cstddef>

namespace morvane
{
/** The parts of one processed block, as a StageTimer adds up their time. */
enum class ProcessingStage
{
    sideChain,   // taps, band-pass, main-path delay, engine 8 and the mix of the layer
    equaliser,   // the eight filters before the crossover bank and the treble shelf
    crossover,   // the band split and the aligned recombination
    bandEngines, // engines 0 to 7, run side by side
    outputEngine,
    matcher, // the output loudness matching
    bypass,  // the dry copy and its delay
    other,   // input guard and mid/side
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
