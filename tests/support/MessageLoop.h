#pragma once

// Runs JUCE's message loop from a test, as a host's event loop would: asynchronous updates,
// posted clicks and timer callbacks are delivered on the calling (message) thread.

#include <juce_events/juce_events.h>

namespace juce
{
// JUCE's own one-step dispatcher on Linux (juce_linux_Messaging.cpp); the public loop functions
// either block for good or need modal loops, which the plug-in's configuration turns off.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace morvane::testing
{
/** Delivers messages until the condition holds or the time is up; returns the condition. */
template <typename Condition>
bool runMessageLoopUntil (Condition&& condition, int timeoutMilliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

/** Delivers messages for the given time. */
inline void runMessageLoopFor (int milliseconds)
{
    runMessageLoopUntil ([] { return false; }, milliseconds);
}
} // namespace morvane::testing
