#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>

namespace morvane::render
{
/** Exit status for bad arguments or input (nothing was rendered for it). */
constexpr int exitBadInput = 2;
/** Exit status for anything else that went wrong. */
constexpr int exitFailure = 1;

/** A failure that ends the command with a message and an exit status. */
class RenderError : public std::runtime_error
{
public:
    RenderError (const juce::String& message, int status)
        : std::runtime_error (message.toStdString())
        , exitStatus (status)
    {
    }

    juce::String message() const { return juce::String (what()); }

    int exitStatus;
};
} // namespace morvane::render
