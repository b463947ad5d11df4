/*
 * Reads the memory and thread count of the current process, carries a run of such readings between
 * processes as text, and condenses several runs into medians. toText and fromText must agree on
 * the words and field counts of each line. Medians keep one unusual run from dominating the
 * summary.
 */
#include "tools/bench/InstanceCost.h"

#include "tools/bench/BenchStatistics.h"

#include <unistd.h>

namespace morvane::bench
{
double residentBytes()
{
    // statm: total size, then resident pages.
    const auto fields = juce::StringArray::fromTokens (juce::File ("/proc/self/statm").loadFileAsString(), " ", "");
    // The field counts pages, so 2500 pages of 4096 bytes give 10240000; an unreadable file gives
    // 0.
    return fields.size() > 1 ? fields[1].getDoubleValue() * (double) sysconf (_SC_PAGESIZE) : 0.0;
}

int threadCount() { return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories); }

juce::String toText (const InstanceRun& run)
{
    juce::String text;
    text << "before " << juce::String (run.residentBytesBefore, 0) << " " << run.threadsBefore << "\n";
    for (const auto& step : run.steps)
        text << "instance " << juce::String (step.createMilliseconds, 4) << " " << juce::String (step.residentBytes, 0)
             << " " << step.threads << "\n";
    return text;
}

bool fromText (const juce::String& text, InstanceRun& run)
{
    // Cleared first, so a reused run keeps no old steps. Lines of another shape are skipped, which
    // lets other output stand between the figures.
    run = {};
    bool sawBefore = false;
    juce::StringArray lines;
    lines.addLines (text);
    for (const auto& line : lines)
    {
        const auto fields = juce::StringArray::fromTokens (line, " ", "");
        if (fields.size() == 3 && fields[0] == "before")
        {
            run.residentBytesBefore = fields[1].getDoubleValue();
            run.threadsBefore = fields[2].getIntValue();
            sawBefore = true;
        }
        else if (fields.size() == 4 && fields[0] == "instance")
        {
            run.steps.push_back ({ fields[1].getDoubleValue(), fields[2].getDoubleValue(), fields[3].getIntValue() });
        }
    }
    return sawBefore && !run.steps.empty();
}

InstanceSummary summariseInstances (const std::vector<InstanceRun>& runs)
{
    std::vector<double> slopes, times, firstBytes, firstTimes, firstThreads, furtherThreads;
    for (const auto& run : runs)
    {
        if (run.steps.empty())
            continue;
        const auto& first = run.steps.front();
        const auto& last = run.steps.back();
        const auto further = (double) run.steps.size() - 1.0;
        firstBytes.push_back (first.residentBytes - run.residentBytesBefore);
        firstTimes.push_back (first.createMilliseconds);
        firstThreads.push_back (first.threads - run.threadsBefore);
        // A run of one instance has no slope and would divide by zero. With five instances growing
        // from 100 MB to 140 MB, the slope is 40 / 4 = 10 MB.
        if (further > 0.0)
        {
            slopes.push_back ((last.residentBytes - first.residentBytes) / further);
            furtherThreads.push_back ((last.threads - first.threads) / further);
        }
        for (const auto& step : run.steps)
            times.push_back (step.createMilliseconds);
    }

    InstanceSummary summary;
    summary.bytesPerInstance = summarise (slopes).median;
    summary.createMilliseconds = summarise (times).median;
    summary.firstResidentBytes = summarise (firstBytes).median;
    summary.firstCreateMilliseconds = summarise (firstTimes).median;
    // With an even number of runs the median can fall between two counts, such as 3.5 for 3 and 4,
    // hence the rounding.
    summary.threadsByFirst = juce::roundToInt (summarise (firstThreads).median);
    summary.threadsPerFurther = summarise (furtherThreads).median;
    return summary;
}
} // namespace morvane::bench
