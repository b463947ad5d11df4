/*
 * Turns the files and folders named on the command line into a list of render jobs, each an input
 * paired with its output. A named file goes straight through and leaves its output path to
 * outputFileFor, while a folder is listed, filtered, sorted and mapped by the helpers here. A
 * folder with nothing to render becomes a problem entry instead of an exception, so the other
 * inputs still go ahead.
 */
#include "tools/render/RenderInputs.h"

#include "tools/render/RenderError.h"

#include <algorithm>

namespace morvane::render
{
namespace
{
bool isHiddenBelow (const juce::File& file, const juce::File& folder)
{
    // The walk stops before the folder itself, so listing /a/.cache works while /a/.cache/.x/b.wav
    // is dropped. The root is its own parent, which ends the loop there too.
    for (auto part = file; part != folder && part != part.getParentDirectory(); part = part.getParentDirectory())
        if (part.getFileName().startsWithChar ('.'))
            return true;
    return false;
}

juce::File outputInFolder (const juce::File& file, const juce::File& folder, const RenderOptions& options)
{
    const auto name = renderFileName (file);
    if (!options.outDir.has_value())
        return file.getSiblingFile (name);
    const auto subfolder = file.getParentDirectory().getRelativePathFrom (folder);
    // A file directly in the folder has the relative path ".". For folder in and --out-dir out,
    // in/x/a.wav goes to out/x/a.morvane.wav.
    const auto base = subfolder == "." ? *options.outDir : options.outDir->getChildFile (subfolder);
    return base.getChildFile (name);
}
} // namespace

bool isRenderableFileName (const juce::File& file)
{
    if (file.getFileName().endsWithIgnoreCase (renderSuffix))
        return false;
    const auto extension = file.getFileExtension().toLowerCase();
    return extension == ".wav" || extension == ".aif" || extension == ".aiff" || extension == ".flac";
}

ExpandedInputs expandInputs (const RenderOptions& options)
{
    ExpandedInputs expanded;
    for (const auto& input : options.inputs)
    {
        if (!input.isDirectory())
        {
            expanded.files.push_back ({ input, outputFileFor (input, options) });
            continue;
        }

        // JUCE's iterator leaves hidden files out but walks into hidden folders: those are skipped here.
        std::vector<juce::File> found;
        for (const auto& entry : juce::RangedDirectoryIterator (input, options.recursive, "*", juce::File::findFiles))
        {
            const auto file = entry.getFile();
            if (isRenderableFileName (file) && !isHiddenBelow (file, input))
                found.push_back (file);
        }
        // Directory iteration promises no order; sorting makes the job order repeatable.
        std::sort (found.begin(), found.end(),
                   [] (const juce::File& a, const juce::File& b) { return a.getFullPathName() < b.getFullPathName(); });

        if (found.empty())
            expanded.problems.push_back ({ input,
                                           input.getFullPathName() + ": holds no WAV, AIFF or FLAC files"
                                               + (options.recursive ? "" : " (-r renders its subfolders too)"),
                                           exitBadInput });
        for (const auto& file : found)
            expanded.files.push_back ({ file, outputInFolder (file, input, options) });
    }
    return expanded;
}
} // namespace morvane::render
