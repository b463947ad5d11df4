/*
 * Streams one audio file through a plug-in instance, measuring input and output on the way. The
 * constructor opens the input, loads the plug-in and starts the output; run() then moves blocks
 * through a reading and a writing callback; finish() commits the file and builds the report from
 * the meters and the stream result. They must run in that order, since each uses what the one
 * before left in the members. Only the sample counter is atomic, so finish() must wait until run()
 * has returned.
 */
#include "tools/render/FileRender.h"

#include "tools/render/LoudnessPlot.h"
#include "tools/render/RenderError.h"

namespace morvane::render
{
FileRender::FileRender (const RenderInput& input, const juce::File& bundle, const RenderOptions& renderOptions,
                        const std::optional<juce::File>& plotFile)
    : job (input)
    , options (renderOptions)
    , plot (plotFile)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    reader = openInput (formats, job.input);
    rate = reader->sampleRate;
    numChannels = static_cast<int> (reader->numChannels);
    numSamples = reader->lengthInSamples;

    prepareOutputFolder (job.output.getParentDirectory());

    PluginSettings settings;
    settings.releaseMs = options.releaseMs;
    settings.bypass = options.bypass;
    instance = loadForRender (bundle, rate, options.blockSize, numChannels, settings);
    // Kept as the value in force at preparation: run() trims by it, and finish() compares it with
    // the plug-in's latency at the end to notice a change.
    latency = instance->getLatencySamples();

    const bool tracing = plot.has_value();
    outputBits = options.outputBits.value_or (outputBitDepth (*reader));
    inputMeter = std::make_unique<LoudnessAnalyser> (numChannels, rate, tracing);
    // The report measures the file as written; an integer format rounds and may clip, so the
    // stream before it is measured as well. A float file holds the stream itself.
    outputMeter = std::make_unique<LoudnessAnalyser> (numChannels, rate, tracing);
    // A null streamMeter marks 32-bit output, and run() and finish() both test for that. It keeps
    // no trace because the plot draws just the other two meters.
    if (outputBits != 32)
        streamMeter = std::make_unique<LoudnessAnalyser> (numChannels, rate, false);
    writer = std::make_unique<AtomicWavWriter> (job.output, rate, numChannels, outputBits);
}

FileRender::~FileRender() = default;

void FileRender::run()
{
    ExactReader input (*reader);
    // With 48000 input samples and a latency of 480, compensation processes 48480 samples; without
    // it 48000 are processed and the output keeps the plug-in's delay.
    const auto trim = options.latencyCompensation ? latency : 0;
    result = renderStream (
        *instance, numChannels, numSamples, options.blockSize, trim,
        [&] (juce::AudioBuffer<float>& block, juce::int64 position, int count)
        {
            if (!input.read (block, position, count))
                throw RenderError (
                    job.input.getFullPathName() + ": reading failed at sample " + juce::String (position), exitFailure);
            inputMeter->add (block, 0, count);
            // Relaxed order is enough because the counter publishes no other data. It ends at
            // numSamples, as the flush after the input calls no read.
            done.store (position + count, std::memory_order_relaxed);
        },
        [&] (const juce::AudioBuffer<float>& block, int start, int count)
        {
            writer->write (block, start, count);
            // Read right after write(), while it holds this block's samples. It is indexed from 0,
            // whereas the stream block is indexed from start.
            outputMeter->add (writer->lastWritten(), 0, count);
            if (streamMeter != nullptr)
                streamMeter->add (block, start, count);
        });
}

RenderReport FileRender::finish (juce::StringArray& warnings)
{
    // Comes first, so an exception here leaves no report or plot for an output that is not in
    // place.
    writer->commit();
    if (instance->getLatencySamples() != latency)
        warnings.add ("the plug-in changed its latency from " + juce::String (latency) + " to "
                      + juce::String (instance->getLatencySamples()) + " samples during the render of "
                      + job.input.getFileName());
    if (writer->clippedSamples() > 0)
        warnings.add (juce::String (writer->clippedSamples()) + " samples of " + job.output.getFileName()
                      + " went past full scale and were clipped in the " + sampleFormatName (outputBits)
                      + " file; render with --format float to keep them");

    RenderReport report;
    report.input = job.input;
    report.output = job.output;
    report.sampleRate = rate;
    report.numChannels = numChannels;
    report.numSamples = numSamples;
    report.latencySamples = latency;
    report.latencyCompensated = options.latencyCompensation;
    report.bypassed = options.bypass;
    report.release = releaseText (*instance);
    report.outputBits = outputBits;
    report.clippedSamples = writer->clippedSamples();
    report.in = inputMeter->figures();
    report.out = outputMeter->figures();
    report.beforeWriting = streamMeter != nullptr ? streamMeter->figures() : report.out;
    report.processingSeconds = result.processingSeconds;
    report.processedSamples = result.processedSamples;

    if (plot.has_value())
    {
        const auto title = "Morvane: " + job.input.getFileName() + " (Release " + report.release
                           + (options.bypass ? ", bypassed" : "") + ")";
        // Both traces are filled because the constructor turned tracing on under the same
        // condition.
        writePngAtomically (drawLoudnessPlot (inputMeter->trace(), outputMeter->trace(), title), *plot);
        report.plot = *plot;
    }
    return report;
}
} // namespace morvane::render
