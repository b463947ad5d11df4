#pragma once

// Runs JUCE's message loop from a host's own code, as a host's event loop would: asynchronous
// updates, posted clicks and timer callbacks are delivered on the calling (message) thread.

#include <juce_events/juce_events.h>

namespace juce
{
// JUCE's own one-step dispatcher (juce_linux_Messaging.cpp, juce_win32_Messaging.cpp); the public
// loop functions either block for good or need modal loops, which the plug-in's configuration turns
// off. With false it sleeps in the event loop's poll until something arrives.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace morvane::hosting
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
} // namespace morvane::hosting
