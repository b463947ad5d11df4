#pragma once

#include "tools/render/FileRender.h"
#include "tools/render/RenderInputs.h"
#include "tools/render/RenderReport.h"

#include <functional>
#include <memory>
#include <vector>

namespace morvane::render
{
/** How far a batch has got, for its one progress display. */
struct BatchProgress
{
    juce::int64 samplesDone = 0, samplesTotal = 0; ///< input samples, over every file
    int filesDone = 0, files = 0;                  ///< finished (rendered or failed), of all
};

/** Renders many files, several at once, each through its own FileRender (so through its own
    instance of the plug-in). Instances are set up, finished and destroyed on the calling thread,
    which a host's message thread is; only the streaming runs on threads of its own, one per
    file being rendered. A file that fails is reported and the others still go on.
*/
class BatchRender
{
public:
    using SetUp = std::function<std::unique_ptr<FileRender> (const RenderInput&)>;

    /** Told, on the calling thread, of each file as it ends (in the order they end). */
    struct Listener
    {
        std::function<void (const RenderReport&, const juce::StringArray& warnings)> rendered;
        std::function<void (const RenderFailure&)> failed;
        std::function<void (const BatchProgress&)> progress; ///< now and then while files render
    };

    /** What the batch came to: the reports in the order of the inputs, and the failures. */
    struct Outcome
    {
        std::vector<RenderReport> reports;
        std::vector<RenderFailure> failures;
        double wallSeconds = 0.0;
    };

    /** lengths[i] is the length of inputs[i] in samples (0 if unknown), for the progress display. */
    static Outcome run (const std::vector<RenderInput>& inputs, const std::vector<juce::int64>& lengths, int jobs,
                        const SetUp& setUp, const Listener& listener);
};

/** How many files to render at once: the number asked for, or the number of cores this process
    may use, never more than there are files (and at least one). */
int jobsFor (std::optional<int> asked, size_t files);
} // namespace morvane::render
