#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace morvane::bench
{
/** What the process looked like after one more instance was made. */
struct InstanceStep
{
    double createMilliseconds = 0.0; // creation, layout and preparation of this instance
    double residentBytes = 0.0;      // the whole process's resident memory afterwards
    int threads = 0;                 // the process's threads afterwards
};

/** One process holding count instances of a plug-in, as a DAW session holds them. */
struct InstanceRun
{
    double residentBytesBefore = 0.0; // before the plug-in's module was loaded
    int threadsBefore = 0;
    std::vector<InstanceStep> steps; // one per instance, in order
};

/** The process's resident memory in bytes (from /proc/self/statm). */
double residentBytes();

/** The process's threads (the entries of /proc/self/task). */
int threadCount();

/** One line per figure, for a worker process to hand its run to the bench. */
juce::String toText (const InstanceRun&);
/** The run back from toText's lines; false if they hold none. */
bool fromText (const juce::String&, InstanceRun&);

/** Per-instance figures over runs of several processes. */
struct InstanceSummary
{
    double bytesPerInstance = 0.0;        // median over the runs of (last - first) / (count - 1)
    double createMilliseconds = 0.0;      // median over every instance of every run
    double firstResidentBytes = 0.0;      // median over the runs: what the first instance added
    double firstCreateMilliseconds = 0.0; // median over the runs, module loading included
    int threadsByFirst = 0;               // threads the first instance started (module included)
    double threadsPerFurther = 0.0;       // threads each further instance started
};

InstanceSummary summariseInstances (const std::vector<InstanceRun>& runs);
} // namespace morvane::bench
