#pragma once

#include "tools/render/RenderOptions.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace morvane::render
{
/** One file to render and the file its render is written to. */
struct RenderInput
{
    juce::File input, output;
};

/** A file (or a folder) that was not rendered, and why, in a message that names it. */
struct RenderFailure
{
    juce::File input;
    juce::String message;
    int exitStatus = 0; ///< exitBadInput when it could not be read, exitFailure otherwise
};

/** What the command line's inputs come to once folders are listed. */
struct ExpandedInputs
{
    std::vector<RenderInput> files;
    std::vector<RenderFailure> problems; ///< folders that hold nothing to render
};

/** Whether a folder listing takes the file: WAV, AIFF or FLAC by its extension, and not an earlier
    render of ours (NAME.morvane.wav), which a second run over the same folder would otherwise take
    as new input. */
bool isRenderableFileName (const juce::File& file);

/** Replaces every folder among the inputs by the renderable files in it, in the order of their
    paths (with options.recursive, those of its subfolders too; hidden files and folders never),
    and gives each file its output: -o, or NAME.morvane.wav in --out-dir (below it, a folder's
    files keep their subfolders) or next to the file. Files named on the command line are taken
    as they are; whether they can be read is for the render to find out.
*/
ExpandedInputs expandInputs (const RenderOptions& options);
} // namespace morvane::render
