#pragma once

// Runs JUCE's message loop from a test, as a host's event loop would: asynchronous updates,
// posted clicks and timer callbacks are delivered on the calling (message) thread.

#include "tools/hosting/MessageLoop.h"

namespace morvane::testing
{
using morvane::hosting::runMessageLoopUntil;

/** Delivers messages for the given time. */
inline void runMessageLoopFor (int milliseconds)
{
    runMessageLoopUntil ([] { return false; }, milliseconds);
}
} // namespace morvane::testing
