#pragma once

#include <array>
#include <chrono>
#include <cstddef>

namespace morvane
{
/** The parts of one processed block, as a StageTimer adds up their time. */
enum class ProcessingStage
{
    tapNetwork,   // the twenty tap delay lines and their sum
    convolutions, // the eight band filters and the side-chain band-pass
    bandEngine0,  // engines 0 to 7 follow in order
    bandEngine1,
    bandEngine2,
    bandEngine3,
    bandEngine4,
    bandEngine5,
    bandEngine6,
    bandEngine7,
    sideChainEngine,
    outputEngine,
    equaliser,
    matcher, // the output loudness matching
    delays,  // main-path, pair and bypass delay lines
    other,   // input guard, copies, mid/side and mixing
    count
};

constexpr std::size_t numProcessingStages = static_cast<std::size_t> (ProcessingStage::count);

/** Adds up the wall-clock time spent in each stage of processBlock, for the benchmark.

    The processor holds a pointer to one, null in normal use. While set, the processor calls
    `startBlock` at the start of every block it processes and `stageDone` after each stage, on the
    audio thread; neither allocates nor locks.
*/
class StageTimer
{
public:
    using Clock = std::chrono::steady_clock;

    void startBlock() noexcept { last = Clock::now(); }

    /** Books the time since the previous mark to `stage`. */
    void stageDone (ProcessingStage stage) noexcept
    {
        const auto now = Clock::now();
        totals[static_cast<std::size_t> (stage)] += now - last;
        last = now;
    }

    void clear() noexcept { totals.fill (Clock::duration::zero()); }

    double seconds (ProcessingStage stage) const noexcept
    {
        return std::chrono::duration<double> (totals[static_cast<std::size_t> (stage)]).count();
    }

private:
    std::array<Clock::duration, numProcessingStages> totals {};
    Clock::time_point last {};
};
} // namespace morvane
