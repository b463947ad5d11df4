/*
 * Runs a batch of renders with a bounded number in flight. The calling thread sets up a render,
 * hands its streaming to a new thread, and later joins that thread, finishes the render and
 * destroys it. The mutex guards the finished flag and failure that a streaming thread leaves in
 * its Slot, and the condition variable wakes the calling thread to collect them. An exception from
 * a step is turned into a RenderFailure by attempt, so the other files go on.
 */
#include "tools/render/BatchRender.h"

#include "tools/render/RenderError.h"

#include <condition_variable>
#include <mutex>
#include <sched.h>
#include <thread>

namespace morvane::render
{
namespace
{
// Longest wait between two progress reports when no file ends.
constexpr int progressIntervalMs = 100;

/** One file in flight: its render, the thread streaming it and how that ended. */
struct Slot
{
    // Position in inputs, lengths and reports; slots leave in the order they end, so their place
    // in running does not tell it.
    size_t index = 0;
    std::unique_ptr<FileRender> render;
    std::thread thread;
    bool finished = false; ///< guarded by the batch's mutex
    // Set before finished, under the same mutex; empty if streaming succeeded.
    std::optional<RenderFailure> failure;
};

RenderFailure failureOf (const RenderInput& job, const juce::String& message, int status)
{
    // Most messages start with the file they are about; the others are given its name.
    const auto path = job.input.getFullPathName();
    return { job.input, message.startsWith (path) ? message : path + ": " + message, status };
}

/** Runs one step of a file's render; what it throws becomes the file's failure. */
template <typename Step>
std::optional<RenderFailure> attempt (const RenderInput& job, Step&& step)
{
    // This also wraps the body of each streaming thread, where an escaping exception would end the
    // process. A RenderError keeps its own exit status; other standard exceptions get exitFailure.
    try
    {
        step();
        return std::nullopt;
    }
    catch (const RenderError& error)
    {
        return failureOf (job, error.message(), error.exitStatus);
    }
    catch (const std::exception& error)
    {
        return failureOf (job, error.what(), exitFailure);
    }
}
} // namespace

int jobsFor (std::optional<int> asked, size_t files)
{
    auto jobs = asked.value_or (0);
    if (jobs <= 0)
    {
        // The affinity mask counts the cores this process may use, which can be fewer than the
        // machine has.
        cpu_set_t cpus;
        CPU_ZERO (&cpus);
        jobs = sched_getaffinity (0, sizeof (cpus), &cpus) == 0
                   ? CPU_COUNT (&cpus)
                   : static_cast<int> (std::thread::hardware_concurrency());
    }
    // The file count is capped before the cast so that it fits an int. Asking for 8 jobs with 3
    // files gives at most 3; the outer max covers no files and a hardware_concurrency of 0.
    return std::max (1, std::min (jobs, static_cast<int> (std::min<size_t> (files, maximumJobs))));
}

// lengths needs an entry for each input, and jobs must be at least 1, as jobsFor ensures: with 0
// no slot would fill and the loop would not end.
BatchRender::Outcome BatchRender::run (const std::vector<RenderInput>& inputs, const std::vector<juce::int64>& lengths,
                                       int jobs, const SetUp& setUp, const Listener& listener)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    Outcome outcome;
    std::vector<std::optional<RenderReport>> reports (inputs.size());

    BatchProgress progress;
    progress.files = static_cast<int> (inputs.size());
    for (const auto length : lengths)
        progress.samplesTotal += length;
    juce::int64 samplesOfFinished = 0;

    std::mutex mutex;
    std::condition_variable anyFinished;
    std::vector<std::unique_ptr<Slot>> running;
    size_t next = 0;

    auto fail = [&] (const RenderFailure& failure)
    {
        outcome.failures.push_back (failure);
        if (listener.failed)
            listener.failed (failure);
    };

    while (next < inputs.size() || !running.empty())
    {
        // Fill the free slots: the set-up happens here, on the calling thread.
        while (next < inputs.size() && static_cast<int> (running.size()) < jobs)
        {
            const auto index = next++;
            auto slot = std::make_unique<Slot>();
            slot->index = index;
            if (const auto failure = attempt (inputs[index], [&] { slot->render = setUp (inputs[index]); }))
                fail (*failure);
            // A file without a render counts with its whole length, so that progress can still
            // reach the total.
            if (slot->render == nullptr)
            {
                samplesOfFinished += lengths[index];
                ++progress.filesDone;
                continue;
            }

            // The Slot lives on the heap, so this pointer stays valid when running grows or
            // erases; the slot is destroyed only after its thread is joined.
            auto* raw = slot.get();
            raw->thread = std::thread (
                [raw, &inputs, &mutex, &anyFinished]
                {
                    const auto failure = attempt (inputs[raw->index], [raw] { raw->render->run(); });
                    // Locked only after streaming, so renders do not hold each other up.
                    const std::lock_guard<std::mutex> lock (mutex);
                    raw->failure = failure;
                    raw->finished = true;
                    anyFinished.notify_one();
                });
            running.push_back (std::move (slot));
        }

        if (running.empty())
            continue;

        {
            std::unique_lock<std::mutex> lock (mutex);
            // The predicate is tested before waiting, so a thread that ended earlier is not
            // missed.
            anyFinished.wait_for (lock, std::chrono::milliseconds (progressIntervalMs),
                                  [&running]
                                  {
                                      for (const auto& slot : running)
                                          if (slot->finished)
                                              return true;
                                      return false;
                                  });
        }

        // Finish what has ended, on this thread, and let go of its instance here.
        for (auto it = running.begin(); it != running.end();)
        {
            auto& slot = **it;
            bool finished = false;
            {
                // The lock is dropped before finish and the listeners run, so other threads can
                // report their end meanwhile.
                const std::lock_guard<std::mutex> lock (mutex);
                finished = slot.finished;
            }
            if (!finished)
            {
                ++it;
                continue;
            }

            // Joining comes before the render is released, and a std::thread destroyed while still
            // joinable would terminate the process.
            slot.thread.join();
            auto failure = slot.failure;
            juce::StringArray warnings;
            // finish runs only after clean streaming, and its own exception makes the file a
            // failure too.
            if (!failure.has_value())
                failure = attempt (inputs[slot.index], [&] { reports[slot.index] = slot.render->finish (warnings); });
            if (!failure.has_value() && listener.rendered)
                listener.rendered (*reports[slot.index], warnings);
            if (failure.has_value())
                fail (*failure);

            samplesOfFinished += lengths[slot.index];
            ++progress.filesDone;
            slot.render.reset();
            it = running.erase (it);
        }

        // Summed afresh each round: with lengths 100 and 200, the first file ended and the second
        // at 50, this gives 150 of 300.
        progress.samplesDone = samplesOfFinished;
        for (const auto& slot : running)
            progress.samplesDone += slot->render->samplesDone();
        if (listener.progress)
            listener.progress (progress);
    }

    // Failed files left gaps here; skipping them keeps the order of the inputs, whatever order the
    // renders ended in.
    for (auto& report : reports)
        if (report.has_value())
            outcome.reports.push_back (std::move (*report));
    outcome.wallSeconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    return outcome;
}
} // namespace morvane::render
