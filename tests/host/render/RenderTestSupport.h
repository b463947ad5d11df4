#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

namespace morvane::testing
{
/** A fresh, empty folder for the running test under the build's test artefacts. */
juce::File freshTestFolder();

/** Writes test input straight through JUCE: WAV, AIFF or FLAC by the file's extension. */
void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample);

/** A decoded audio file. */
struct AudioFile
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool isFloat = false;
};

AudioFile readAudio (const juce::File& file);

/** What the render command did. */
struct CommandResult
{
    int exitStatus = -1;
    juce::String out, err;
};

/** Runs the built render tool with the arguments, in the folder. */
CommandResult runRender (const juce::StringArray& arguments, const juce::File& workingDirectory);
} // namespace morvane::testing
