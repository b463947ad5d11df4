// Writes the processor's output for the fixed reference runs into a folder (tests/data), so that
// the unit tests can hold later builds to it:
//   build/tools/bench/morvane_write_reference tests/data

#include "tests/support/ReferenceRenders.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: morvane_write_reference FOLDER\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    if (!folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    for (const auto& render : morvane::testing::referenceRenders())
    {
        const auto file = folder.getChildFile (render.fileName);
        const auto output = morvane::testing::renderReference (render);
        if (!morvane::testing::writeRawFloats (output, file))
        {
            std::cerr << "cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
        std::cout << file.getFullPathName() << ": " << output.getNumChannels() << " x " << output.getNumSamples()
                  << " samples\n";
    }
    return 0;
}
