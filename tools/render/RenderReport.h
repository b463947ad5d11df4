#pragma once

#include "tools/render/LoudnessAnalyser.h"

#include <juce_core/juce_core.h>

namespace morvane::render
{
/** Everything the report says about one render. */
struct RenderReport
{
    juce::File input, output;
    juce::File plot; ///< the loudness picture, if one was drawn
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 numSamples = 0;
    int latencySamples = 0;
    bool latencyCompensated = true;
    bool bypassed = false;
    juce::String release; ///< the plug-in's own text for its "Release" value
    int outputBits = 24;  ///< the file's format: 16 or 24-bit PCM, 32 for float
    LoudnessFigures in;
    LoudnessFigures out;              ///< the output file as written, after rounding and clipping
    LoudnessFigures beforeWriting;    ///< the plug-in's output stream, before the file's format
    juce::int64 clippedSamples = 0;   ///< samples past full scale that the format clipped
    double processingSeconds = 0.0;   ///< time spent inside processBlock
    juce::int64 processedSamples = 0; ///< samples fed to processBlock, flush included

    double latencyMs() const { return sampleRate > 0.0 ? 1000.0 * latencySamples / sampleRate : 0.0; }

    /** Output minus input peak-to-loudness ratio; negative means denser. */
    double peakToLoudnessChangeDb() const { return out.peakToLoudnessDb() - in.peakToLoudnessDb(); }

    /** Audio time processed per second of processing time. */
    double realTimeMultiple() const;
};

/** The short human-readable report. */
juce::String formatReport (const RenderReport& report);

/** The same figures as JSON; a figure that is not finite (silence) is null. */
juce::var reportToJson (const RenderReport& report);
} // namespace morvane::render
