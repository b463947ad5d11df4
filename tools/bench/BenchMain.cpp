// morvane bench: CPU time of processBlock for one hosted Morvane instance and for a peer
// multiband compressor, run interleaved on the same music-like signal, plus a repeatable
// instruction count under callgrind, what one more instance costs in memory, time and threads,
// and what an open editor costs with audio running.

#include "plugin/BusLayouts.h"
#include "plugin/MorvaneAudioProcessor.h"
#include "plugin/StageTimer.h"
#include "tools/bench/BenchStatistics.h"
#include "tools/bench/EditorPass.h"
#include "tools/bench/InstanceCost.h"
#include "tools/hosting/PluginHost.h"
#include "tools/render/DemoSignal.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <ctime>
#include <iostream>
#include <optional>

#if MORVANE_BENCH_HAS_CALLGRIND
#include <valgrind/callgrind.h>
// Goes with the --instr-atstart=no that startCount adds under the same #if. Valgrind then starts
// with instrumentation off, and if the worker did not switch it on here, callgrind would count
// nothing.
#define MORVANE_START_INSTRUMENTATION() CALLGRIND_START_INSTRUMENTATION
#else
// Without the valgrind header the worker cannot switch instrumentation on, so startCount leaves it
// on from the start. Loading then runs slower, but collection is still limited to the counted
// function.
#define MORVANE_START_INSTRUMENTATION()
#endif

namespace
{
using morvane::bench::fromText;
using morvane::bench::haveDisplay;
using morvane::bench::InstanceRun;
using morvane::bench::InstanceSummary;
using morvane::bench::measureEditor;
using morvane::bench::residentBytes;
using morvane::bench::summarise;
using morvane::bench::summariseInstances;
using morvane::bench::Summary;
using morvane::bench::threadCount;
using morvane::bench::toText;

// LV2 plug-ins are found by URI, so these strings go to findAllTypesForFile where a VST3 bundle
// would pass its path. loadPeer chooses between them by channel count; the instance worker takes
// the stereo one, which fits the two channels of instanceConfig.
const juce::String peerStereoUri { "http://lsp-plug.in/plugins/lv2/mb_compressor_stereo" };
const juce::String peerMonoUri { "http://lsp-plug.in/plugins/lv2/mb_compressor_mono" };
// Appears in printed text only; loading goes by the URIs above.
const juce::String peerName { "LSP Multiband Compressor x8" };

// One measuring condition. The same values go to the signal, the loaders and the work buffers, so
// the block size a plug-in is prepared for is the one it is fed.
struct Config
{
    double sampleRate;
    int blockSize;
    int numChannels;

    // Gives, for example, "48000/512 stereo". The text is more than a heading: runCallgrind
    // matches tasks to table rows by it, and printBreakdown splits it at the space. It must
    // therefore differ between the entries of configs and keep exactly one space.
    juce::String label() const
    {
        return juce::String (juce::roundToInt (sampleRate)) + "/" + juce::String (blockSize) + " "
               + (numChannels == 1 ? "mono" : "stereo");
    }
};

// The order here is the row order of the CPU and callgrind tables. main prints the peer's ports
// for the first entry and for each mono one, so a second mono entry would print the mono ports
// twice.
const std::vector<Config> configs { { 44100.0, 512, 2 }, { 48000.0, 512, 2 },  { 48000.0, 64, 2 },
                                    { 96000.0, 512, 2 }, { 192000.0, 512, 2 }, { 48000.0, 512, 1 } };

// A worker process also starts from these defaults and learns only what its parent puts on the
// command line. An option that should affect a worker must therefore be passed on in startCount or
// measureInstances as well.
struct Options
{
    // Timed rounds per configuration; the untimed settling pass comes on top.
    int runs = 7;
    double seconds = 10.0;
    double callgrindSeconds = 1.0;
    // The number of callgrind workers alive at once. runCallgrind advances through its tasks by
    // this step, so it must be at least 1, which parseOptions enforces; with 0 the loop would
    // never end.
    int jobs = 4;
    // Replaces the three tables instead of adding to them: main returns right after the counts, so
    // --only has no effect in this mode.
    bool callgrind = false;
    bool peer = true;
    juce::File bundle = morvane::hosting::builtBundle();
    // Another build of Morvane timed beside this one in the same run (--baseline).
    juce::File baseline;
    // The parts of the report that run (--only).
    bool cpuTable = true, instanceTable = true, editorTable = true;
    // parseOptions keeps this at 2 or more, because the cost of each further instance needs at
    // least one instance after the first.
    int instances = 16;
    int instanceRuns = 3;
    double editorSeconds = 5.0;
    int editorRuns = 3;
    // Worker mode: one plug-in, one configuration, run under callgrind by the parent; or one
    // plug-in's instances held in a process of their own.
    juce::String worker;
    // --rate, --block and --channels overwrite one field each. Only runWorker reads it; the
    // instance worker uses instanceConfig.
    Config workerConfig { 48000.0, 512, 2 };
};

// Ends the process from wherever it is called, without running the destructors of local objects.
// The loaders rely on it not returning: after a failed null check they would otherwise go on to
// use the pointer. In a worker process the exit code 1 is what tells the parent that the worker
// failed.
[[noreturn]] void fail (const juce::String& message)
{
    std::cerr << "morvane bench: " << message << std::endl;
    std::exit (1);
}

// Counts the CPU time of all threads of this process, so work that a plug-in hands to helper
// threads is billed to it, while time spent waiting is not. For the same reason, anything else
// running in the process during a pass is added too. Callers use the difference of two readings.
double processCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &now);
    // Joins the two parts: 3 s and 250000000 ns give 3.25.
    return static_cast<double> (now.tv_sec) + 1.0e-9 * static_cast<double> (now.tv_nsec);
}

// Returns an instance that is ready to play and not null, since each failure ends in fail. The
// layout is set before prepareToPlay so that preparation sees the channel count that will be
// played. Both the bundle under test and the --baseline bundle are loaded this way.
std::unique_ptr<juce::AudioPluginInstance> loadMorvane (const juce::File& bundle, const Config& config)
{
    juce::String error;
    auto instance = morvane::hosting::loadVst3 (bundle, config.sampleRate, config.blockSize, error);
    if (instance == nullptr)
        fail ("cannot load " + bundle.getFullPathName() + ": " + error);
    if (!instance->setBusesLayout (morvane::matchingLayout (config.numChannels)))
        fail ("Morvane refuses the " + config.label() + " layout");
    instance->prepareToPlay (config.sampleRate, config.blockSize);
    return instance;
}

// Returns a pointer that belongs to the processor, or null when no parameter has the symbol.
// JUCE's LV2 host puts "sym:" before the port symbol in its parameter IDs, so cr_0 is found as
// "sym:cr_0". The cast is needed because the base parameter class has no ID.
juce::HostedAudioProcessorParameter* findPort (juce::AudioProcessor& processor, const juce::String& symbol)
{
    for (auto* parameter : processor.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (hosted->getParameterID() == "sym:" + symbol)
                return hosted;
    return nullptr;
}

/** The ports the peer is set to: all eight bands on, every band at 4:1. */
std::vector<std::pair<juce::String, float>> peerPortSettings()
{
    // Makes twelve entries: cbe_1, cbe_3, cbe_5 and cbe_7 at 1, then cr_0 to cr_7 at 4. The first
    // loop steps by two, so even-numbered cbe ports are not written. loadPeer goes through the
    // list twice, once to set the ports and once to check them.
    std::vector<std::pair<juce::String, float>> ports;
    for (int band = 1; band < 8; band += 2)
        ports.emplace_back ("cbe_" + juce::String (band), 1.0f);
    for (int band = 0; band < 8; ++band)
        ports.emplace_back ("cr_" + juce::String (band), 4.0f);
    return ports;
}

// Returns the peer prepared, set and checked, after it has played one block of silence. The steps
// build on each other: layout, preparation, port values, one block, then the read-back. A missing
// port or a value that did not take ends the process, so no figures come from a peer with other
// settings.
std::unique_ptr<juce::AudioPluginInstance> loadPeer (const Config& config, bool printPorts)
{
    juce::LV2PluginFormat format;
    const auto uri = config.numChannels == 1 ? peerMonoUri : peerStereoUri;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, uri);
    if (descriptions.isEmpty())
        fail ("the peer " + uri + " is not installed (Debian package lsp-plugins-lv2)");

    juce::String error;
    auto instance =
        format.createInstanceFromDescription (*descriptions.getFirst(), config.sampleRate, config.blockSize, error);
    if (instance == nullptr)
        fail ("cannot load " + uri + ": " + error);
    if (!instance->setBusesLayout (morvane::matchingLayout (config.numChannels)))
        fail (uri + " refuses the " + config.label() + " layout");

    // JUCE's LV2 host rebuilds the plug-in in prepareToPlay and restores the plug-in's own saved
    // state, which still holds the defaults: the ports are set after preparing, or they are lost.
    instance->prepareToPlay (config.sampleRate, config.blockSize);
    for (const auto& [symbol, value] : peerPortSettings())
    {
        auto* port = findPort (*instance, symbol);
        if (port == nullptr)
            fail (uri + " has no port " + symbol);
        // Host parameters take a normalised value from 0 to 1, so a plain number such as the ratio
        // 4 first goes through the port's own text conversion.
        port->setValueNotifyingHost (port->getValueForText (juce::String (value)));
    }

    // Run one block so the plug-in takes the new values, then read every port back from the
    // instance, so a setting that did not take shows.
    auto work = juce::AudioBuffer<float> (
        std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), config.blockSize);
    // A new AudioBuffer holds undefined samples, and whatever they were would be fed to the peer.
    work.clear();
    juce::MidiBuffer midi;
    instance->processBlock (work, midi);
    juce::StringArray shown;
    for (const auto& [symbol, value] : peerPortSettings())
    {
        // The pointer is set here, since the first loop has already failed for any symbol without
        // a port.
        auto* port = findPort (*instance, symbol);
        const auto text = port->getCurrentValueAsText();
        // The text is compared as a number, with a thousandth of slack for rounding. A switch
        // shows "On", which parses as 0 against the wanted 1, so that word is accepted as it
        // stands.
        if (std::abs (text.getFloatValue() - value) > 1.0e-3f && text != "On")
            fail (uri + ": port " + symbol + " reads " + text + " after being set to " + juce::String (value));
        shown.add (symbol + "=" + text);
    }
    if (printPorts)
        std::cout << "  " << uri << " ports: " << shown.joinIntoString (" ") << "\n";
    return instance;
}

/** The demo, cut to a whole number of blocks: the timed passes follow one another on the same
    instance, and a short last block would shift every later block against the partitions of the
    convolutions, which then run twice per block (a host with a steady block size never does that). */
juce::AudioBuffer<float> benchSignal (const Config& config, double seconds)
{
    auto signal = morvane::render::synthesiseDemo (config.sampleRate, seconds, config.numChannels);
    // With 441000 samples, as 10 s at 44100 make, and blocks of 512, this keeps 861 blocks or
    // 440832 samples. For a signal shorter than one block it asks for a whole block, and the
    // minimum in the next line brings that back to the samples there are.
    const auto wholeBlocks = std::max (1, signal.getNumSamples() / config.blockSize) * config.blockSize;
    // The true keeps the existing samples; without it their contents after the resize would be
    // undefined.
    signal.setSize (signal.getNumChannels(), std::min (wholeBlocks, signal.getNumSamples()), true);
    return signal;
}

/** One pass over the signal in blocks, as a host's audio callback would feed it. */
void runPass (juce::AudioProcessor& instance, const juce::AudioBuffer<float>& signal, int blockSize,
              juce::AudioBuffer<float>& work)
{
    // One MIDI buffer serves the whole pass and starts out empty, so the plug-in is sent no
    // events.
    juce::MidiBuffer midi;
    const auto workChannels = work.getNumChannels();
    for (int position = 0; position < signal.getNumSamples(); position += blockSize)
    {
        // A full block except perhaps the last: 1000 samples in blocks of 512 give 512, then 488.
        const auto count = std::min (blockSize, signal.getNumSamples() - position);
        // The last argument tells JUCE to keep the memory when it is large enough. The work
        // buffers are made with blockSize samples, so neither a short last block nor the return to
        // full size on the next pass allocates inside the timed loop.
        work.setSize (workChannels, count, false, false, true);
        // The input is copied again for each block because processBlock writes its output over it.
        // Channels that the signal does not have are silenced; otherwise they would feed the
        // output of the previous block back in.
        for (int channel = 0; channel < workChannels; ++channel)
        {
            if (channel < signal.getNumChannels())
                work.copyFrom (channel, 0, signal, channel, position, count);
            else
                work.clear (channel, 0, count);
        }
        instance.processBlock (work, midi);
        // A plug-in may leave events of its own in the buffer, and these must not come back as
        // input to the next block.
        midi.clear();
    }
}
} // namespace

/** The pass that callgrind counts (its own symbol, so --toggle-collect can find it). */
extern "C" __attribute__ ((noinline)) void morvane_bench_counted_pass (juce::AudioPluginInstance* instance,
                                                                       const juce::AudioBuffer<float>* signal,
                                                                       int blockSize, juce::AudioBuffer<float>* work)
{
    // The C linkage keeps the name unmangled, and it must match the --toggle-collect argument in
    // startCount. Collection switches on when this function is entered and off when it returns, so
    // everything called from here is counted.
    runPass (*instance, *signal, blockSize, *work);
}

namespace
{
// Must be called after the layout is set, because the channel counts come from it. processBlock
// reads and writes the same buffer, so the larger side decides: 4 inputs and 2 outputs need 4
// channels. A processor that reports no channels still gets one.
juce::AudioBuffer<float> workBufferFor (juce::AudioProcessor& instance, int blockSize)
{
    const auto channels = std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    return juce::AudioBuffer<float> (std::max (1, channels), blockSize);
}

/** CPU seconds of one pass. */
double timedPass (juce::AudioProcessor& instance, const juce::AudioBuffer<float>& signal, int blockSize,
                  juce::AudioBuffer<float>& work)
{
    // The readings enclose the whole of runPass, so copying the input into the work buffer is part
    // of the figure for each plug-in.
    const auto start = processCpuSeconds();
    runPass (instance, signal, blockSize, work);
    return processCpuSeconds() - start;
}

// False as soon as one sample is NaN or infinite. measure gives it the work buffer after a pass,
// which by then holds the output of the last block only.
bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite (buffer.getSample (channel, i)))
                return false;
    return true;
}

/** A processor of our own, compiled into the bench, whose stages can be timed one by one. */
std::unique_ptr<MorvaneAudioProcessor> makeDirect (const Config& config)
{
    // No plug-in format stands between this object and the bench, which is what lets measure reach
    // setStageTimer. As in loadMorvane, the layout goes in before preparing.
    auto processor = std::make_unique<MorvaneAudioProcessor>();
    if (!processor->setBusesLayout (morvane::matchingLayout (config.numChannels)))
        fail ("the direct processor refuses the " + config.label() + " layout");
    processor->prepareToPlay (config.sampleRate, config.blockSize);
    return processor;
}

using morvane::ProcessingStage;

// A row may list several stages; stageMedian then adds them up run by run before it takes the
// median.
struct StageRow
{
    const char* name;
    std::vector<ProcessingStage> stages; // booked together in this row
};

std::vector<StageRow> stageRows()
{
    // A new processing stage needs an entry here. The "sum of stages" row is built from
    // numProcessingStages instead, so a stage missing from this list would still count there and
    // the rows above it would no longer account for the sum.
    return { { "side chain", { ProcessingStage::sideChain } }, { "equaliser", { ProcessingStage::equaliser } },
             { "bands", { ProcessingStage::bands } },          { "output stage", { ProcessingStage::outputStage } },
             { "matcher", { ProcessingStage::matcher } },      { "bypass path", { ProcessingStage::bypass } },
             { "other", { ProcessingStage::other } } };
}

/** Per stage: percent of one core per second of audio, one entry per run. */
using StageTimes = std::array<std::vector<double>, morvane::numProcessingStages>;

// What measure found for one configuration, kept until the tables are printed. The two flags
// decide what may be shown: without a peer or a baseline, the summaries that belong to it come
// from empty lists and carry no measurement.
struct Row
{
    Config config;
    Summary morvane, peer, ratio; // CPU percent of one core; ratio Morvane / peer
    bool hasPeer = false;
    Summary baseline, baselineRatio, nowToBaseline; // the --baseline build, its ratio to the peer, Morvane / it
    bool hasBaseline = false;
    Summary direct;    // CPU percent of the direct instance, stage timer attached
    StageTimes stages; // wall-clock percent of one core per stage of the direct instance
};

// Small figures get a third decimal: 0.1234 prints as "0.123%" and 12.346 as "12.35%".
juce::String percent (double value) { return juce::String (value, value < 1.0 ? 3 : 2) + "%"; }

// Turns the share of a core into a multiple of real time: 0.8 percent gives "125x" and 25 percent
// gives "4.0x". Zero or less gives "-" instead of a division by zero.
juce::String multiple (double cpuPercent)
{
    if (cpuPercent <= 0.0)
        return "-";
    const auto times = 100.0 / cpuPercent;
    return (times < 10.0 ? juce::String (times, 1) : juce::String (juce::roundToInt (times))) + "x";
}

// The maximum chooses the decimals for both ends, so they match: 0.95 to 1.2 prints as
// "0.95-1.20", and 0.5 to 0.75 as "0.500-0.750".
juce::String spread (const Summary& s)
{
    return juce::String (s.minimum, s.maximum < 1.0 ? 3 : 2) + "-" + juce::String (s.maximum, s.maximum < 1.0 ? 3 : 2);
}

// Loads each plug-in at one configuration, lets it settle, then times them in turn for
// options.runs rounds. Ratios are formed inside a round and summarised afterwards, not taken from
// the medians: times of 2 and 4 in one round and 3 and 6 in a slower one both give 0.5.
Row measure (const Options& options, const Config& config, bool printPorts)
{
    const auto signal = benchSignal (config, options.seconds);
    // The length of the signal as benchSignal cut it, not options.seconds. At 44100 with blocks of
    // 512, a 10 s demo comes to about 9.996 s, and dividing by 10 would make every percentage
    // slightly too low.
    const auto seconds = signal.getNumSamples() / config.sampleRate;
    auto morvane = loadMorvane (options.bundle, config);
    auto morvaneWork = workBufferFor (*morvane, config.blockSize);
    std::unique_ptr<juce::AudioPluginInstance> peer, baseline;
    // Each plug-in has a work buffer of its own because their channel counts may differ. A shared
    // one would be resized between passes and would not keep each output for the check below.
    juce::AudioBuffer<float> peerWork, baselineWork;
    if (options.peer)
    {
        peer = loadPeer (config, printPorts);
        peerWork = workBufferFor (*peer, config.blockSize);
    }
    if (options.baseline != juce::File())
    {
        baseline = loadMorvane (options.baseline, config);
        baselineWork = workBufferFor (*baseline, config.blockSize);
    }

    // One untimed pass each settles caches, lazily built tables and the peer's own set-up.
    runPass (*morvane, signal, config.blockSize, morvaneWork);
    if (peer != nullptr)
        runPass (*peer, signal, config.blockSize, peerWork);
    if (baseline != nullptr)
        runPass (*baseline, signal, config.blockSize, baselineWork);
    if (!allFinite (morvaneWork) || (peer != nullptr && !allFinite (peerWork))
        || (baseline != nullptr && !allFinite (baselineWork)))
        std::cerr << "morvane bench: warning: non-finite output at " << config.label() << "\n";

    // The stage breakdown comes from a direct instance run after each pair; it does not enter the
    // ratio, which compares the two hosted plug-ins alone.
    auto direct = makeDirect (config);
    auto directWork = workBufferFor (*direct, config.blockSize);
    morvane::StageTimer timer;
    // Attached before the settling pass, so that this pass takes the same path as the timed ones.
    // What it records is dropped by the clear in the first round.
    direct->setStageTimer (&timer);
    runPass (*direct, signal, config.blockSize, directWork);

    // A B A B (A B C with a baseline): whatever the machine does meanwhile hits them alike.
    std::vector<double> morvaneCpu, peerCpu, ratios, directCpu, baselineCpu, baselineRatios, nowToBaseline;
    StageTimes stages;
    for (int run = 0; run < options.runs; ++run)
    {
        const auto a = timedPass (*morvane, signal, config.blockSize, morvaneWork);
        // CPU seconds become a percentage of the audio's length: 0.05 s spent on 10 s of audio is
        // 0.5 percent of one core.
        morvaneCpu.push_back (100.0 * a / seconds);
        // Declared outside the peer's branch because the baseline's ratio further down divides by
        // the peer time of the same round. Without a peer it stays 0 and is not used.
        auto b = 0.0;
        if (peer != nullptr)
        {
            b = timedPass (*peer, signal, config.blockSize, peerWork);
            peerCpu.push_back (100.0 * b / seconds);
            // If the clock shows no time for the peer, the ratio is entered as 0, which keeps an
            // infinity out of the summary.
            ratios.push_back (b > 0.0 ? a / b : 0.0);
        }
        if (baseline != nullptr)
        {
            const auto c = timedPass (*baseline, signal, config.blockSize, baselineWork);
            baselineCpu.push_back (100.0 * c / seconds);
            if (peer != nullptr)
                baselineRatios.push_back (b > 0.0 ? c / b : 0.0);
            nowToBaseline.push_back (c > 0.0 ? a / c : 0.0);
        }

        // Emptied in each round, so that the seconds read below belong to this round's pass alone.
        timer.clear();
        directCpu.push_back (100.0 * timedPass (*direct, signal, config.blockSize, directWork) / seconds);
        // Each stage gets one entry per round, even when it took no time. stageMedian depends on
        // this, since it reads the number of runs from the first stage's list and uses it for the
        // others.
        for (size_t stage = 0; stage < morvane::numProcessingStages; ++stage)
            stages[stage].push_back (100.0 * timer.seconds (static_cast<ProcessingStage> (stage)) / seconds);
    }

    Row row;
    row.config = config;
    row.morvane = summarise (morvaneCpu);
    row.peer = summarise (peerCpu);
    row.ratio = summarise (ratios);
    row.hasPeer = peer != nullptr;
    row.baseline = summarise (baselineCpu);
    row.baselineRatio = summarise (baselineRatios);
    row.nowToBaseline = summarise (nowToBaseline);
    row.hasBaseline = baseline != nullptr;
    row.direct = summarise (directCpu);
    row.stages = stages;
    return row;
}

/** Median over the runs of the summed percentages of the given stages. */
double stageMedian (const StageTimes& times, const std::vector<ProcessingStage>& stages)
{
    // The stages are added within each run first, because medians do not add up. With runs of 1,
    // 2, 9 for one stage and 9, 2, 1 for another, the medians sum to 4, while the sums per run are
    // 10, 4 and 10, with a median of 10.
    std::vector<double> sums;
    for (size_t run = 0; run < times[0].size(); ++run)
    {
        double sum = 0.0;
        for (const auto stage : stages)
            sum += times[static_cast<size_t> (stage)][run];
        sums.push_back (sum);
    }
    return summarise (sums).median;
}

void printBreakdown (const std::vector<Row>& rows)
{
    std::cout << "\n  Per-stage breakdown of a direct instance of the same processor (compiled into the bench,\n"
                 "  timed stage by stage): wall-clock time per second of audio, percent of one core, median\n"
                 "  of the runs\n\n";
    // Each label is split at its space over two heading lines, "48000/512" above "stereo", to fit
    // a column of 11 characters.
    std::cout << "  " << juce::String ("stage").paddedRight (' ', 15);
    for (const auto& row : rows)
        std::cout << row.config.label().upToFirstOccurrenceOf (" ", false, false).paddedLeft (' ', 11);
    std::cout << "\n  " << juce::String().paddedRight (' ', 15);
    for (const auto& row : rows)
        std::cout << row.config.label().fromFirstOccurrenceOf (" ", false, false).paddedLeft (' ', 11);
    std::cout << "\n";

    // Every stage by its number, including any that stageRows does not list, for the "sum of
    // stages" row.
    std::vector<ProcessingStage> all;
    for (size_t stage = 0; stage < morvane::numProcessingStages; ++stage)
        all.push_back (static_cast<ProcessingStage> (stage));

    // Prints one line with a column for each configuration. The caller passes a function that
    // takes a Row and returns a percentage, so stage medians and CPU medians share one layout. The
    // widths 15 and 11 must match the two heading lines above.
    auto printRow = [&rows] (const juce::String& name, auto&& value)
    {
        std::cout << "  " << name.paddedRight (' ', 15);
        for (const auto& row : rows)
            std::cout << percent (value (row)).paddedLeft (' ', 11);
        std::cout << "\n";
    };

    for (const auto& stageRow : stageRows())
        printRow (stageRow.name, [&stageRow] (const Row& row) { return stageMedian (row.stages, stageRow.stages); });
    printRow ("sum of stages", [&all] (const Row& row) { return stageMedian (row.stages, all); });
    // These two rows are process CPU time, while the stage rows above are wall-clock time, so the
    // sum of stages need not equal them. The direct instance also carries the stage timer, and the
    // hosted one runs through the plug-in format.
    printRow ("direct, CPU", [] (const Row& row) { return row.direct.median; });
    printRow ("hosted, CPU", [] (const Row& row) { return row.morvane.median; });
}

void printTable (const std::vector<Row>& rows)
{
    // All rows come from the same options, so the first one answers for the whole table.
    const auto withBaseline = !rows.empty() && rows.front().hasBaseline;
    std::cout << "\n  CPU time per second of audio (percent of one core), median and min-max of the runs;\n"
                 "  x = multiple of real time at the median; ratio = median of the per-run Morvane/"
              << peerName << " ratios\n";
    if (withBaseline)
        std::cout << "  baseline = the --baseline build, timed in the same runs; base ratio = baseline/LSP;\n"
                     "  now/base = median of the per-run Morvane/baseline ratios\n";
    // The widths in this heading are repeated in the loop below and in its blank filler, so a
    // column has to be changed in all of these places.
    std::cout << "\n  " << juce::String ("config").paddedRight (' ', 17)
              << juce::String ("Morvane").paddedLeft (' ', 10) << juce::String ("min-max").paddedLeft (' ', 16)
              << juce::String ("x RT").paddedLeft (' ', 10);
    if (withBaseline)
        std::cout << juce::String ("baseline").paddedLeft (' ', 10) << juce::String ("min-max").paddedLeft (' ', 16);
    std::cout << juce::String ("LSP").paddedLeft (' ', 10) << juce::String ("min-max").paddedLeft (' ', 16)
              << juce::String ("x RT").paddedLeft (' ', 8) << juce::String ("ratio").paddedLeft (' ', 10);
    if (withBaseline)
        std::cout << juce::String ("base ratio").paddedLeft (' ', 12) << juce::String ("now/base").paddedLeft (' ', 10);
    std::cout << "\n";
    for (const auto& row : rows)
    {
        std::cout << "  " << row.config.label().paddedRight (' ', 17)
                  << percent (row.morvane.median).paddedLeft (' ', 10) << spread (row.morvane).paddedLeft (' ', 16)
                  << multiple (row.morvane.median).paddedLeft (' ', 10);
        if (withBaseline)
            std::cout << percent (row.baseline.median).paddedLeft (' ', 10)
                      << spread (row.baseline).paddedLeft (' ', 16);
        // Without a peer but with a baseline, blanks of the peer's three column widths and a "-"
        // for the ratio keep the baseline columns that follow under their headings. With neither,
        // the row simply ends here.
        if (row.hasPeer)
            std::cout << percent (row.peer.median).paddedLeft (' ', 10) << spread (row.peer).paddedLeft (' ', 16)
                      << multiple (row.peer.median).paddedLeft (' ', 8)
                      << juce::String (row.ratio.median, 4).paddedLeft (' ', 10);
        else if (withBaseline)
            std::cout << juce::String().paddedLeft (' ', 10 + 16 + 8) << juce::String ("-").paddedLeft (' ', 10);
        if (withBaseline)
            std::cout
                << (row.hasPeer ? juce::String (row.baselineRatio.median, 4) : juce::String ("-")).paddedLeft (' ', 12)
                << juce::String (row.nowToBaseline.median, 4).paddedLeft (' ', 10);
        std::cout << "\n";
    }
    std::cout << "\n  The mono row compares mono Morvane with the peer's mono variant (" << peerMonoUri
              << ") set the same way.\n";

    printBreakdown (rows);
}

// ---------------------------------------------------------------------------------------------
// Instruction counts under callgrind
// ---------------------------------------------------------------------------------------------

/** Runs inside valgrind: load one plug-in, a short uncounted pass, then the counted pass. */
int runWorker (const Options& options)
{
    const auto& config = options.workerConfig;
    // Any name other than "morvane" loads the peer. The baseline therefore arrives as a "morvane"
    // worker whose --plugin points at the other bundle.
    auto instance = options.worker == "morvane" ? loadMorvane (options.bundle, config) : loadPeer (config, false);
    // One counted pass: a short last block shifts nothing after it, so the signal keeps its length.
    const auto signal =
        morvane::render::synthesiseDemo (config.sampleRate, options.callgrindSeconds, config.numChannels);
    auto work = workBufferFor (*instance, config.blockSize);

    // Loading and synthesis run natively; valgrind instruments from here on.
    MORVANE_START_INSTRUMENTATION();
    // Up to eight blocks, which is 4096 samples at a block size of 512, or the whole signal if
    // that is shorter. This pass calls runPass directly and not through the counted function, so
    // collection stays off while the plug-in settles.
    juce::AudioBuffer<float> warmUp (signal.getNumChannels(), std::min (signal.getNumSamples(), 8 * config.blockSize));
    for (int channel = 0; channel < signal.getNumChannels(); ++channel)
        warmUp.copyFrom (channel, 0, signal, channel, 0, warmUp.getNumSamples());
    runPass (*instance, warmUp, config.blockSize, work);
    morvane_bench_counted_pass (instance.get(), &signal, config.blockSize, &work);
    return 0;
}

/** One plug-in at one configuration under callgrind. */
struct CountTask
{
    Config config;
    juce::String worker; // "morvane", "baseline" (the --baseline bundle in a Morvane worker) or "peer"
    juce::File outFile;
    // Null before the start and after a failed one. finishCount takes null to mean that startCount
    // has already filled in the error.
    std::unique_ptr<juce::ChildProcess> process;
    // Stays empty when no count was obtained, and the table then shows "-"; a real count of zero
    // remains distinct from that.
    std::optional<double> instructionsPerSecond;
    juce::String error;
};

// Starts the worker and returns without waiting, which is what lets several run side by side. Each
// call must be followed by finishCount on the same task, which collects the output and removes the
// callgrind file.
void startCount (const Options& options, CountTask& task)
{
    task.outFile = juce::File::createTempFile (".callgrind");
    // The bench starts itself again under valgrind; the --worker option turns that copy into a
    // worker.
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    juce::StringArray command { "valgrind", "--tool=callgrind",
                                "--callgrind-out-file=" + task.outFile.getFullPathName(), "--collect-atstart=no",
                                "--toggle-collect=morvane_bench_counted_pass" };
#if MORVANE_BENCH_HAS_CALLGRIND
    command.add ("--instr-atstart=no");
#endif
    const auto isBaseline = task.worker == "baseline";
    // The option names must match those in parseOptions, which the worker uses to read them back.
    // The length in seconds is passed on because finishCount divides the count by the parent's
    // value, so both sides have to agree on it.
    command.addArray ({ self.getFullPathName(), "--worker", isBaseline ? juce::String ("morvane") : task.worker,
                        "--rate", juce::String (juce::roundToInt (task.config.sampleRate)), "--block",
                        juce::String (task.config.blockSize), "--channels", juce::String (task.config.numChannels),
                        "--callgrind-seconds", juce::String (options.callgrindSeconds), "--plugin",
                        (isBaseline ? options.baseline : options.bundle).getFullPathName() });
    task.process = std::make_unique<juce::ChildProcess>();
    if (!task.process->start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        task.process.reset();
        task.error = "cannot start valgrind (Debian package valgrind)";
    }
}

void finishCount (const Options& options, CountTask& task)
{
    if (task.process == nullptr)
        return;
    // Reads until the worker closes its output, and so has to come before the wait: a worker
    // blocked on a full pipe would not exit. The wait after it has no time limit.
    const auto output = task.process->readAllProcessOutput();
    task.process->waitForProcessToFinish (-1);
    // Read before the process object is released in the next line.
    const auto exitCode = task.process->getExitCode();
    task.process.reset();

    juce::StringArray lines;
    lines.addLines (task.outFile.loadFileAsString());
    // Deleted ahead of the returns below, so that a failed worker leaves no file behind either.
    task.outFile.deleteFile();

    // A worker that failed (say, it could not load the plug-in) leaves a valid file counting nothing.
    if (exitCode != 0)
    {
        task.error = "the worker failed (exit " + juce::String (exitCode) + "):\n" + output.getLastCharacters (2000);
        return;
    }

    // Callgrind writes its total on a "summary:" or "totals:" line, and the first one found is
    // used. It is read as a 64-bit number because counts soon pass what an int holds. A total of
    // 250000000 over 0.5 s of audio becomes 500 million per second.
    for (const auto& line : lines)
        if (line.startsWith ("summary:") || line.startsWith ("totals:"))
        {
            task.instructionsPerSecond =
                static_cast<double> (line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue())
                / options.callgrindSeconds;
            return;
        }
    task.error = "callgrind gave no count (exit " + juce::String (exitCode) + "):\n" + output.getLastCharacters (2000);
}

juce::String millions (double value) { return juce::String (value / 1.0e6, 1) + " M"; }

// Starts the workers in groups, then prints one row per configuration. A failed worker does not
// stop the table: its error goes to standard error, its cell shows "-", and the function returns
// 1.
int runCallgrind (const Options& options)
{
    std::cout << "Instructions per second of audio under callgrind (" << options.callgrindSeconds
              << " s of the demo signal, counted inside the processing loop only; the same binary and input\n"
                 "give the same count whatever else the machine is doing)\n"
              << std::flush;

    // Counts do not depend on load, so the workers run side by side.
    const auto withBaseline = options.baseline != juce::File();
    // Holds one task per configuration and plug-in. With the peer and no baseline, the six
    // configurations give twelve tasks.
    std::vector<CountTask> tasks;
    for (const auto& config : configs)
        for (const juce::String worker : { "morvane", "baseline", "peer" })
            if ((worker == "peer" && options.peer) || (worker == "baseline" && withBaseline) || worker == "morvane")
                tasks.push_back ({ config, worker, {}, nullptr, std::nullopt, {} });
    // Each group is finished completely before the next one starts, so twelve tasks with four jobs
    // take three groups. The last group is cut to the tasks that remain.
    for (size_t first = 0; first < tasks.size(); first += static_cast<size_t> (options.jobs))
    {
        const auto last = std::min (tasks.size(), first + static_cast<size_t> (options.jobs));
        for (auto i = first; i < last; ++i)
            startCount (options, tasks[i]);
        for (auto i = first; i < last; ++i)
            finishCount (options, tasks[i]);
    }

    if (withBaseline)
        std::cout << "  baseline = " << options.baseline.getFullPathName()
                  << "; base ratio = baseline/LSP; now/base = Morvane/baseline\n";
    std::cout << "\n  " << juce::String ("config").paddedRight (' ', 17)
              << juce::String ("Morvane").paddedLeft (' ', 14);
    if (withBaseline)
        std::cout << juce::String ("baseline").paddedLeft (' ', 14);
    std::cout << juce::String ("LSP").paddedLeft (' ', 14) << juce::String ("ratio").paddedLeft (' ', 10);
    if (withBaseline)
        std::cout << juce::String ("base ratio").paddedLeft (' ', 12) << juce::String ("now/base").paddedLeft (' ', 10);
    std::cout << "\n";

    // Shows "-" when either count is missing or the divisor is zero, so that one failed worker
    // spoils only the ratios it takes part in.
    const auto ratioText = [] (const std::optional<double>& a, const std::optional<double>& b, int width)
    {
        return (a.has_value() && b.has_value() && *b > 0.0 ? juce::String (*a / *b, 4) : juce::String ("-"))
            .paddedLeft (' ', width);
    };
    const auto countText = [] (const std::optional<double>& count)
    { return (count.has_value() ? millions (*count) : juce::String ("-")).paddedLeft (' ', 14); };

    int status = 0;
    for (const auto& config : configs)
    {
        std::optional<double> morvane, baseline, peer;
        // Tasks are matched to the row by label, not by position in the list, since the number of
        // tasks per configuration depends on the options.
        for (const auto& task : tasks)
            if (task.config.label() == config.label())
            {
                if (!task.error.isEmpty())
                {
                    std::cerr << "morvane bench: " << task.worker << " at " << config.label() << ": " << task.error
                              << "\n";
                    status = 1;
                }
                (task.worker == "morvane"    ? morvane
                 : task.worker == "baseline" ? baseline
                                             : peer) = task.instructionsPerSecond;
            }
        std::cout << "  " << config.label().paddedRight (' ', 17) << countText (morvane);
        if (withBaseline)
            std::cout << countText (baseline);
        std::cout << countText (peer) << ratioText (morvane, peer, 10);
        if (withBaseline)
            std::cout << ratioText (baseline, peer, 12) << ratioText (morvane, baseline, 10);
        std::cout << "\n";
    }
    return status;
}

// ---------------------------------------------------------------------------------------------
// What one more instance costs
// ---------------------------------------------------------------------------------------------

const Config instanceConfig { 48000.0, 512, 2 };

/** The audio each instance plays before the process's memory is read. */
constexpr double instanceAudioSeconds = 2.0;

/** Runs in a process of its own: makes options.instances instances of one plug-in and keeps them
    all, as a DAW session does, noting the time, memory and threads after each. */
int runInstanceWorker (const Options& options)
{
    // Any other instance worker loads the VST3 bundle given by --plugin, which is how Morvane and
    // the baseline share one worker name.
    const auto isPeer = options.worker == "peer-instances";
    const auto& config = instanceConfig;
    InstanceRun run;
    // Read before the format object exists and the plug-in is scanned, so that whatever memory and
    // threads the module brings in fall to the first instance.
    run.residentBytesBefore = residentBytes();
    run.threadsBefore = threadCount();

    // The plug-in is scanned once, as a host scans it; this is part of the first instance's cost.
    auto start = juce::Time::getMillisecondCounterHiRes();
    // Declared ahead of the instances, so that it is destroyed after them.
    std::unique_ptr<juce::AudioPluginFormat> format;
    if (isPeer)
        format = std::make_unique<juce::LV2PluginFormat>();
    else
        format = std::make_unique<juce::VST3PluginFormat>();
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format->findAllTypesForFile (descriptions, isPeer ? peerStereoUri : options.bundle.getFullPathName());
    if (descriptions.isEmpty())
        fail ("no plug-in found in " + (isPeer ? peerStereoUri : options.bundle.getFullPathName()));

    const auto signal = benchSignal (config, instanceAudioSeconds);
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    for (int i = 0; i < options.instances; ++i)
    {
        // The first instance keeps the start time taken before the scan; each later one is timed
        // from here.
        if (i > 0)
            start = juce::Time::getMillisecondCounterHiRes();
        juce::String error;
        auto instance = format->createInstanceFromDescription (*descriptions.getFirst(), config.sampleRate,
                                                               config.blockSize, error);
        if (instance == nullptr)
            fail ("cannot create an instance: " + error);
        if (!instance->setBusesLayout (morvane::matchingLayout (config.numChannels)))
            fail ("the instance refuses the " + config.label() + " layout");
        instance->prepareToPlay (config.sampleRate, config.blockSize);
        // Taken before the audio pass, so the time covers creation, layout and preparation but no
        // playing.
        const auto milliseconds = juce::Time::getMillisecondCounterHiRes() - start;

        // Audio, untimed, long enough that every buffer an instance touches while playing is in: some
        // plug-ins fill theirs only after a second or more.
        auto work = workBufferFor (*instance, config.blockSize);
        runPass (*instance, signal, config.blockSize, work);
        // Time comes from before the audio pass, memory and thread count from after it, with this
        // instance and all earlier ones still alive.
        run.steps.push_back ({ milliseconds, residentBytes(), threadCount() });
        instances.push_back (std::move (instance));
    }

    // In this mode the bench itself writes nothing else to standard output, because the parent
    // hands the whole text to fromText. It is flushed before the instances are released, so the
    // figures are out before any teardown begins.
    std::cout << toText (run) << std::flush;
    for (auto& instance : instances)
        instance->releaseResources();
    return 0;
}

struct InstanceRows
{
    juce::String name;
    InstanceSummary summary;
};

/** Holds the instances of each plug-in in a fresh process per run (so that no plug-in reuses
    memory another one freed), interleaved: Morvane, baseline, LSP, Morvane, ... */
std::vector<InstanceRows> measureInstances (const Options& options, int& status)
{
    struct Subject
    {
        juce::String name, worker;
        juce::File bundle;
        std::vector<InstanceRun> runs;
    };
    // The order is both the order of measuring and that of the printed rows; printInstanceTable
    // expects Morvane first. The peer has no bundle, since its worker finds it by URI.
    std::vector<Subject> subjects { { "Morvane", "morvane-instances", options.bundle, {} } };
    if (options.baseline != juce::File())
        subjects.push_back ({ "baseline", "morvane-instances", options.baseline, {} });
    if (options.peer)
        subjects.push_back ({ "LSP", "peer-instances", {}, {} });

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    for (int round = 0; round < options.instanceRuns; ++round)
        for (auto& subject : subjects)
        {
            juce::StringArray command { self.getFullPathName(), "--worker", subject.worker, "--instances",
                                        juce::String (options.instances) };
            // Left out for the peer, whose bundle is empty.
            if (subject.bundle != juce::File())
                command.addArray ({ "--plugin", subject.bundle.getFullPathName() });
            juce::ChildProcess process;
            if (!process.start (command, juce::ChildProcess::wantStdOut))
                fail ("cannot start " + self.getFullPathName());
            // Read to the end before waiting, as in finishCount, so that a full pipe cannot keep
            // the worker from exiting.
            const auto output = process.readAllProcessOutput();
            process.waitForProcessToFinish (-1);
            InstanceRun run;
            // A bad exit code and text that fromText cannot read are treated alike: the run is
            // dropped and status becomes 1, but the remaining runs go on.
            if (process.getExitCode() != 0 || !fromText (output, run))
            {
                std::cerr << "morvane bench: the instance worker for " << subject.name << " failed (exit "
                          << (int) process.getExitCode() << "):\n"
                          << output.getLastCharacters (2000) << "\n";
                status = 1;
                continue;
            }
            subject.runs.push_back (run);
        }

    std::vector<InstanceRows> rows;
    // A plug-in whose runs all failed gets no row, so readers of the result cannot count on a
    // fixed position.
    for (const auto& subject : subjects)
        if (!subject.runs.empty())
            rows.push_back ({ subject.name, summariseInstances (subject.runs) });
    return rows;
}

juce::String mebibytes (double bytes) { return juce::String (bytes / (1024.0 * 1024.0), 2) + " MiB"; }
juce::String milliseconds (double ms) { return juce::String (ms, ms < 10.0 ? 2 : 1) + " ms"; }

void printInstanceTable (const Options& options, const std::vector<InstanceRows>& rows)
{
    std::cout << "\n  One more instance at " << instanceConfig.label() << ": " << options.instances
              << " instances held in one process, as a DAW session holds them,\n  " << options.instanceRuns
              << " processes per plug-in, interleaved; memory = resident memory each further instance adds\n"
                 "  (first to last instance, each read after that instance played "
              << instanceAudioSeconds
              << " s of audio), time = creation and\n"
                 "  preparation (median over every instance), threads = threads each further instance starts;\n"
                 "  the first instance brings in the plug-in's module (and its scan) besides\n\n";
    std::cout << "  " << juce::String ("plug-in").paddedRight (' ', 13) << juce::String ("memory").paddedLeft (' ', 12)
              << juce::String ("time").paddedLeft (' ', 11) << juce::String ("threads").paddedLeft (' ', 9)
              << "    first instance: memory, time, threads\n";
    // These point into rows and stay null when that plug-in was left out or all its runs failed.
    // They are found by the names given in measureInstances, so a name changed there must be
    // changed here too.
    const InstanceSummary* peer = nullptr;
    const InstanceSummary* baseline = nullptr;
    for (const auto& row : rows)
    {
        // The thread figure prints without decimals when it is whole, so 2 shows as "2" and 1.5 as
        // "1.50".
        const auto& s = row.summary;
        std::cout << "  " << row.name.paddedRight (' ', 13) << mebibytes (s.bytesPerInstance).paddedLeft (' ', 12)
                  << milliseconds (s.createMilliseconds).paddedLeft (' ', 11)
                  << juce::String (s.threadsPerFurther, s.threadsPerFurther == std::floor (s.threadsPerFurther) ? 0 : 2)
                         .paddedLeft (' ', 9)
                  << "    " << mebibytes (s.firstResidentBytes) << ", " << milliseconds (s.firstCreateMilliseconds)
                  << ", " << s.threadsByFirst << "\n";
        if (row.name == "LSP")
            peer = &row.summary;
        if (row.name == "baseline")
            baseline = &row.summary;
    }

    const auto printRatios = [] (const juce::String& name, const InstanceSummary& of, const InstanceSummary& over)
    {
        // A divisor of zero or less gives "-"; the memory added per instance is a measured
        // difference, so it is not bound to be positive.
        const auto ratio = [] (double a, double b) { return b > 0.0 ? juce::String (a / b, 3) : juce::String ("-"); };
        std::cout << "  " << name.paddedRight (' ', 13)
                  << ratio (of.bytesPerInstance, over.bytesPerInstance).paddedLeft (' ', 12)
                  << ratio (of.createMilliseconds, over.createMilliseconds).paddedLeft (' ', 11) << "\n";
    };
    // Morvane's row can be missing after failed runs, and then none of the ratio lines is printed.
    if (!rows.empty() && rows.front().name == "Morvane")
    {
        const auto& now = rows.front().summary;
        if (peer != nullptr)
            printRatios ("Morvane/LSP", now, *peer);
        if (baseline != nullptr && peer != nullptr)
            printRatios ("baseline/LSP", *baseline, *peer);
        if (baseline != nullptr)
            printRatios ("now/base", now, *baseline);
    }
}

// ---------------------------------------------------------------------------------------------
// The open editor
// ---------------------------------------------------------------------------------------------

int runEditorTable (const Options& options)
{
    // One line of the table. The three lists hold one percentage per run and grow together.
    struct Subject
    {
        juce::String name;
        juce::File bundle;
        bool withEditor;
        std::vector<double> message, audio, process;
    };
    // Positions matter below: Morvane is at index 0, the baseline, if given, at index 1, and the
    // host alone last. The window size, the ratios and the subtraction all rely on this order.
    std::vector<Subject> subjects { { "Morvane", options.bundle, true, {}, {}, {} } };
    if (options.baseline != juce::File())
        subjects.push_back ({ "baseline", options.baseline, true, {}, {}, {} });
    subjects.push_back ({ "host alone", options.bundle, false, {}, {}, {} });

    std::cout
        << "\n  The open editor (in a window on the X display) with audio running in real time at 48000/512\n"
           "  stereo on a thread of its own: CPU percent of one core per second, per thread (thread CPU\n"
           "  clocks; the X server's own work is not counted), median of "
        << options.editorRuns << " runs of " << options.editorSeconds << " s, interleaved"
        << (options.baseline != juce::File() ? " with the baseline" : "")
        << ";\n  host alone = the same host, window (empty, of the editor's size) and audio with no editor created;\n"
           "  editor = process - host alone's process: everything the open editor costs, on any thread\n\n"
        << std::flush;
    if (!haveDisplay())
    {
        std::cerr << "morvane bench: the editor pass needs an X display (./morvane bench runs it under xvfb-run)\n";
        return 1;
    }

    // Morvane comes first in every run: the empty window of host alone takes its editor's size.
    juce::Point<int> editorSize { 500, 341 };
    for (int run = 0; run < options.editorRuns; ++run)
        for (auto& subject : subjects)
        {
            juce::String error;
            // A single failed pass ends this table with an error, unlike the instance table, which
            // carries on with its other runs.
            const auto figures =
                measureEditor (subject.bundle, options.editorSeconds, subject.withEditor, editorSize, error);
            if (!figures.has_value())
            {
                std::cerr << "morvane bench: editor pass: " << error << "\n";
                return 1;
            }
            if (&subject == &subjects.front())
                editorSize = { figures->width, figures->height };
            subject.message.push_back (figures->messageThread);
            subject.audio.push_back (figures->audioThread);
            subject.process.push_back (figures->process);
        }

    const auto hostAlone = summarise (subjects.back().process).median;
    // With a process median of 6.0 percent and 2.5 for the host alone, the editor costs 3.5. As a
    // difference of two medians it can come out slightly below zero when the editor costs less
    // than the noise.
    const auto editorCost = [&] (const Subject& subject)
    { return subject.withEditor ? summarise (subject.process).median - hostAlone : 0.0; };

    std::cout << "  window " << editorSize.x << " x " << editorSize.y << "\n";
    std::cout << "  " << juce::String ("plug-in").paddedRight (' ', 13)
              << juce::String ("message thread").paddedLeft (' ', 16) << juce::String ("min-max").paddedLeft (' ', 16)
              << juce::String ("audio thread").paddedLeft (' ', 14) << juce::String ("process").paddedLeft (' ', 10)
              << juce::String ("editor").paddedLeft (' ', 10) << "\n";
    for (const auto& subject : subjects)
    {
        const auto message = summarise (subject.message);
        std::cout << "  " << subject.name.paddedRight (' ', 13) << percent (message.median).paddedLeft (' ', 16)
                  << spread (message).paddedLeft (' ', 16)
                  << percent (summarise (subject.audio).median).paddedLeft (' ', 14)
                  << percent (summarise (subject.process).median).paddedLeft (' ', 10)
                  << (subject.withEditor ? percent (editorCost (subject)) : juce::String ("-")).paddedLeft (' ', 10)
                  << "\n";
    }
    if (options.baseline != juce::File())
    {
        // The check on the divisor matters most for the editor's cost, which is a difference and
        // may be zero or negative.
        const auto quotient = [] (double now, double before)
        { return before > 0.0 ? juce::String (now / before, 3) : juce::String ("-"); };
        // The argument is a pointer to one of Subject's three lists, so the same code serves the
        // message thread, the audio thread and the process.
        const auto ratio = [&] (std::vector<double> Subject::*figures)
        { return quotient (summarise (subjects[0].*figures).median, summarise (subjects[1].*figures).median); };
        std::cout << "  " << juce::String ("now/base").paddedRight (' ', 13)
                  << ratio (&Subject::message).paddedLeft (' ', 16) << juce::String().paddedLeft (' ', 16)
                  << ratio (&Subject::audio).paddedLeft (' ', 14) << ratio (&Subject::process).paddedLeft (' ', 10)
                  << quotient (editorCost (subjects[0]), editorCost (subjects[1])).paddedLeft (' ', 10) << "\n";
    }
    return 0;
}

// Reads the arguments from left to right, so a repeated option takes its last value; an unknown
// one ends the process. The clamped counts and lengths are raised to their minimum, not refused:
// text that is no number reads as 0, so "--runs abc" gives one run.
Options parseOptions (const juce::StringArray& arguments)
{
    Options options;
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        // Takes the next argument and moves i past it, so a branch must call it exactly once.
        // argument is a reference to the option's own string and still names the option after i
        // has moved.
        auto value = [&]() -> juce::String
        {
            if (i + 1 >= arguments.size())
                fail ("option " + argument + " needs a value");
            return arguments[++i];
        };

        if (argument == "--runs")
            options.runs = std::max (1, value().getIntValue());
        else if (argument == "--seconds")
            options.seconds = std::max (0.5, value().getDoubleValue());
        else if (argument == "--callgrind")
            options.callgrind = true;
        else if (argument == "--callgrind-seconds")
            options.callgrindSeconds = std::max (0.1, value().getDoubleValue());
        else if (argument == "--jobs")
            options.jobs = std::max (1, value().getIntValue());
        else if (argument == "--no-peer")
            options.peer = false;
        else if (argument == "--plugin")
            options.bundle = juce::File::getCurrentWorkingDirectory().getChildFile (value());
        else if (argument == "--baseline")
        {
            // A relative path starts from the working directory; an absolute one is taken as it
            // is. A wrong path stops the bench here, before any measuring starts.
            options.baseline = juce::File::getCurrentWorkingDirectory().getChildFile (value());
            if (!options.baseline.exists())
                fail ("no baseline bundle at " + options.baseline.getFullPathName());
        }
        else if (argument == "--only")
        {
            const auto parts = juce::StringArray::fromTokens (value(), ",", "");
            for (const auto& part : parts)
                if (part != "cpu" && part != "instances" && part != "editor")
                    fail ("unknown part '" + part + "' for --only (use cpu, instances, editor)");
            // All three flags are set anew, so "--only cpu" switches the other two off, and a
            // second --only replaces the first.
            options.cpuTable = parts.contains ("cpu");
            options.instanceTable = parts.contains ("instances");
            options.editorTable = parts.contains ("editor");
        }
        else if (argument == "--instances")
            options.instances = std::max (2, value().getIntValue());
        else if (argument == "--instance-runs")
            options.instanceRuns = std::max (1, value().getIntValue());
        else if (argument == "--editor-seconds")
            options.editorSeconds = std::max (1.0, value().getDoubleValue());
        else if (argument == "--editor-runs")
            options.editorRuns = std::max (1, value().getIntValue());
        else if (argument == "--worker")
            options.worker = value();
        else if (argument == "--rate")
            options.workerConfig.sampleRate = value().getDoubleValue();
        else if (argument == "--block")
            options.workerConfig.blockSize = value().getIntValue();
        else if (argument == "--channels")
            options.workerConfig.numChannels = value().getIntValue();
        else if (argument == "-h" || argument == "--help")
        {
            std::cout << "usage: morvane bench [--runs N] [--seconds S] [--no-peer] [--plugin PATH] [--baseline PATH]\n"
                         "                     [--only cpu,instances,editor] [--instances N] [--instance-runs N]\n"
                         "                     [--editor-seconds S] [--editor-runs N]\n"
                         "                     [--callgrind [--callgrind-seconds S] [--jobs N]]\n"
                         "Times processBlock of Morvane and of "
                      << peerName
                      << " on the same signal, interleaved;\n"
                         "then what one more instance costs (memory, creation and preparation time, threads; N\n"
                         "instances in one process, default 16) and what the open editor costs with audio running\n"
                         "(message and audio thread CPU; needs an X display). --only picks some of the three.\n"
                         "--baseline PATH times another Morvane.vst3 beside this one in the same run and prints the\n"
                         "ratios. --callgrind counts instructions per second of audio instead (repeatable).\n";
            // Leaves at once, so options after --help are not looked at.
            std::exit (0);
        }
        else
            fail ("unknown option " + argument);
    }
    return options;
}
} // namespace

int main (int argc, char* argv[])
{
    // Hosting plug-ins and opening editors need JUCE's message manager. As the first object in
    // main it is destroyed last, after whatever the calls below have created.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (argv[i]);
    const auto options = parseOptions (arguments);

    // Must come before the next test, which would send any worker name to runWorker, where a name
    // other than "morvane" means the peer. Workers also return ahead of the heading lines below,
    // which would otherwise mix with the figures the parent reads.
    if (options.worker.endsWith ("-instances"))
        return runInstanceWorker (options);
    if (options.worker.isNotEmpty())
        return runWorker (options);
    if (options.callgrind)
        return runCallgrind (options);

#ifndef NDEBUG
    std::cout << "warning: this is not a Release build; its figures mean little\n";
#endif
    std::cout << "Morvane bench";
    if (options.cpuTable)
        std::cout << ": " << options.seconds << " s of the demo signal per run, " << options.runs
                  << " runs per plug-in, interleaved (Morvane, " << peerName << ", Morvane, ...)";
    std::cout << "\n";
    std::cout << "  Morvane: " << options.bundle.getFullPathName() << " (default parameters)\n";
    if (options.baseline != juce::File())
        std::cout << "  baseline: " << options.baseline.getFullPathName() << "\n";
    if (options.peer)
        std::cout << "  peer: " << peerName << ", all eight bands on, every band at 4:1\n";
    std::cout << std::flush;

    if (options.cpuTable)
    {
        // The table is printed only when all configurations are measured. Until then the progress
        // lines go to standard error, so that redirected output holds just the report.
        std::vector<Row> rows;
        for (const auto& config : configs)
        {
            // The peer's ports are shown once for its stereo and once for its mono variant.
            const bool printPorts = rows.empty() || config.numChannels == 1;
            rows.push_back (measure (options, config, printPorts));
            std::cout << std::flush;
            std::cerr << "  measured " << config.label() << "\n";
        }
        printTable (rows);
    }

    // A failure in one part does not skip the next: the remaining tables still run, and the exit
    // code tells at the end that something is missing.
    int status = 0;
    if (options.instanceTable)
        printInstanceTable (options, measureInstances (options, status));
    std::cout << std::flush;
    if (options.editorTable && runEditorTable (options) != 0)
        status = 1;
    return status;
}
