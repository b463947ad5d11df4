/*
 * Turns one filled-in RenderReport into text for people and JSON for programs. The text path
 * rounds the loudness figures to strings and lays them out in a table, while the JSON path keeps
 * them unrounded and nests one object per measured stream. Both take the speed from
 * realTimeMultiple and must cope with figures that are infinite or not a number, as silence can
 * produce. Neither changes the report, so its fields must be complete before either is called.
 */
#include "tools/render/RenderReport.h"

#include "tools/render/AudioFiles.h"
#include "tools/render/RenderOptions.h"

#include <cmath>

namespace morvane::render
{
namespace
{
// NaN has to be tested first, since isfinite rejects it too and it would otherwise print as an
// infinity. With one decimal, 0.34 dBTP becomes "+0.3 dBTP", while 0.34 LU stays "0.3 LU".
juce::String figure (double value, const juce::String& unit, int decimals = 1)
{
    if (std::isnan (value))
        return "n/a";
    if (!std::isfinite (value))
        return (value < 0 ? "-inf " : "+inf ") + unit;
    // A peak above full scale is shown with its sign, as it is what clips.
    const auto overFullScale = value > 0.0 && (unit == "dBTP" || unit == "dBFS");
    return (overFullScale ? "+" : "") + juce::String (value, decimals) + " " + unit;
}

// Takes a difference, so two silent streams at -inf give NaN, and one silent stream gives an
// infinity; neither is a meaningful change and both print as "n/a".
juce::String change (double value, const juce::String& unit)
{
    if (!std::isfinite (value))
        return "n/a";
    return (value >= 0.0 ? "+" : "") + juce::String (value, 1) + " " + unit;
}

// JSON has no notation for infinity or NaN, so these become an empty var, which is written as
// null.
juce::var number (double value) { return std::isfinite (value) ? juce::var (value) : juce::var(); }

juce::var loudnessToJson (const LoudnessFigures& figures)
{
    // The object is reference-counted, and the var returned below takes hold of it, so nothing
    // here deletes it.
    auto* object = new juce::DynamicObject();
    object->setProperty ("integrated_lufs", number (figures.integratedLufs));
    object->setProperty ("loudness_range_lu", number (figures.rangeLu));
    object->setProperty ("true_peak_dbtp", number (figures.truePeakDbtp));
    object->setProperty ("sample_peak_dbfs", number (figures.samplePeakDbfs));
    object->setProperty ("peak_to_loudness_db", number (figures.peakToLoudnessDb()));
    return juce::var (object);
}
} // namespace

double RenderReport::realTimeMultiple() const
{
    // Guards both divisions. Callers must therefore test the result with isfinite before printing
    // or rounding it. Otherwise 480000 samples at 48000 Hz are 10 s of audio, and 0.5 s of
    // processing gives 20.
    if (processingSeconds <= 0.0 || sampleRate <= 0.0)
        return std::numeric_limits<double>::infinity();
    return (static_cast<double> (processedSamples) / sampleRate) / processingSeconds;
}

juce::String formatReport (const RenderReport& report)
{
    // The change has its own unit because the difference between two LUFS values is in LU, and
    // between two dBTP or dBFS values in dB. The lambdas capture nothing, which lets them convert
    // to plain function pointers.
    struct Row
    {
        const char* name;
        const char* unit;
        const char* changeUnit;
        double (*value) (const LoudnessFigures&);
    };
    static const Row rows[] = {
        { "loudness", "LUFS", "LU", [] (const LoudnessFigures& f) { return f.integratedLufs; } },
        { "loudness range", "LU", "LU", [] (const LoudnessFigures& f) { return f.rangeLu; } },
        { "true peak", "dBTP", "dB", [] (const LoudnessFigures& f) { return f.truePeakDbtp; } },
        { "sample peak", "dBFS", "dB", [] (const LoudnessFigures& f) { return f.samplePeakDbfs; } },
        { "peak-to-loudness", "dB", "dB", [] (const LoudnessFigures& f) { return f.peakToLoudnessDb(); } },
    };

    // The stream before writing is shown only where the file's format changed a printed figure.
    bool streamDiffers = false;
    // Compares the printed strings, not the numbers: -14.04 and -13.96 both print as -14.0 and
    // count as equal. Two NaN figures also match as "n/a", though NaN never equals itself.
    for (const auto& r : rows)
        streamDiffers =
            streamDiffers || figure (r.value (report.out), r.unit) != figure (r.value (report.beforeWriting), r.unit);

    juce::String text;
    // Copies streamDiffers, so the loop above must have finished first. The last column is dropped
    // from the heading and the rows alike, which keeps them aligned.
    auto line = [&text, streamDiffers] (const juce::String& name, const juce::String& a, const juce::String& b,
                                        const juce::String& c, const juce::String& d)
    {
        text << "  " << name.paddedRight (' ', 18) << a.paddedLeft (' ', 12) << b.paddedLeft (' ', 12)
             << c.paddedLeft (' ', 10) << (streamDiffers ? d.paddedLeft (' ', 16) : juce::String()) << "\n";
    };

    text << report.input.getFileName() << " -> " << report.output.getFullPathName() << "\n";
    text << "  " << juce::String (report.numSamples) << " samples, " << juce::String (report.numChannels)
         << (report.numChannels == 1 ? " channel, " : " channels, ") << rateText (report.sampleRate) << " Hz; Release "
         << report.release << (report.bypassed ? ", bypassed" : "") << "\n";
    text << "  latency " << juce::String (report.latencySamples) << " samples (" << juce::String (report.latencyMs(), 2)
         << " ms), " << (report.latencyCompensated ? "compensated" : "not compensated") << "\n";
    text << "  written as " << sampleFormatName (report.outputBits)
         << (report.clippedSamples > 0 ? ": " + juce::String (report.clippedSamples)
                                             + " samples clipped at full scale (--format float keeps them)"
                                       : juce::String (", nothing clipped"))
         << "\n";
    line ("", "input", "output", "change", "before writing");
    // The change comes from the unrounded figures, so it can differ by 0.1 from what the printed
    // columns suggest: -14.04 to -12.96 prints as -14.0, -13.0 and +1.1.
    for (const auto& r : rows)
        line (r.name, figure (r.value (report.in), r.unit), figure (r.value (report.out), r.unit),
              change (r.value (report.out) - r.value (report.in), r.changeUnit),
              figure (r.value (report.beforeWriting), r.unit));
    if (report.plot != juce::File())
        text << "  plot " << report.plot.getFullPathName() << "\n";
    const auto speed = report.realTimeMultiple();
    text << "  speed "
         << (std::isfinite (speed)
                 ? (speed < 100.0 ? juce::String (speed, 1) : juce::String (juce::roundToInt (speed))) + "x"
                 : juce::String ("too fast to time,"))
         << " real time\n";
    return text;
}

juce::var reportToJson (const RenderReport& report)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("input", report.input.getFullPathName());
    object->setProperty ("output", report.output.getFullPathName());
    // A default-constructed File means no plot was drawn, and gives null instead of an empty path.
    object->setProperty ("plot", report.plot == juce::File() ? juce::var() : juce::var (report.plot.getFullPathName()));
    object->setProperty ("sample_rate", report.sampleRate);
    object->setProperty ("channels", report.numChannels);
    object->setProperty ("samples", report.numSamples);
    object->setProperty ("latency_samples", report.latencySamples);
    object->setProperty ("latency_ms", report.latencyMs());
    object->setProperty ("latency_compensated", report.latencyCompensated);
    object->setProperty ("bypass", report.bypassed);
    object->setProperty ("release", report.release);
    // Stays a string in both cases, "float" or for example "24", so readers of the JSON meet a
    // single type.
    object->setProperty ("output_format",
                         report.outputBits == 32 ? juce::String ("float") : juce::String (report.outputBits));
    object->setProperty ("clipped_samples", report.clippedSamples);
    object->setProperty ("input_loudness", loudnessToJson (report.in));
    object->setProperty ("output_loudness", loudnessToJson (report.out));
    object->setProperty ("output_before_writing", loudnessToJson (report.beforeWriting));
    object->setProperty ("peak_to_loudness_change_db", number (report.peakToLoudnessChangeDb()));
    object->setProperty ("real_time_multiple", number (report.realTimeMultiple()));
    return juce::var (object);
}
} // namespace morvane::render
