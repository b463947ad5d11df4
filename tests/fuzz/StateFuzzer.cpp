// libFuzzer entry: arbitrary bytes as a saved state of a prepared processor. A failed property
// aborts, so libFuzzer keeps the input as a crash artefact.

#include "tests/fuzz/StateFuzzTarget.h"

#include <cstdio>
#include <cstdlib>

namespace
{
/** JUCE first, so that the processor (and its timers) go before the message manager at exit. */
struct Fixture
{
    juce::ScopedJuceInitialiser_GUI juce;
    morvane::testing::StateFuzzTarget target;
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto failure = fixture().target.check (data, size);
    if (!failure.empty())
    {
        std::fprintf (stderr, "state property failed: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
