#pragma once

#include <array>
#include <string_view>

/** The plug-in's host parameters: how the host and the saved state name them, their ranges and
    defaults, and where the saved state lists them. The parameter layout, the saved state's reading,
    the processor's listeners and the tests all take the parameters from here.
*/
namespace morvane
{
struct ParameterDescription
{
    /** The id of the host and of the saved state, with version hint 0; never to change. */
    const char* id;
    const char* name;
    /** A switch (juce::AudioParameterBool, default off unless defaultValue is 1) rather than a float. */
    bool isSwitch;
    /** A float's range, step and skew (not symmetric). */
    float minimum, maximum, interval, skew;
    float defaultValue;
    /** The position of its entry in the saved tree: JUCE's state lists the parameters by id. */
    int savedPosition;
};

/** In the order the host lists them. */
inline constexpr std::array<ParameterDescription, 2> parameters { {
    { "release", "Release", false, 10.0f, 300.0f, 0.2f, 0.6f, 62.0f, 1 },
    { "bypass", "Bypass", true, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0 },
} };

/** The entry of one parameter, by id. */
constexpr const ParameterDescription& parameterWithId (std::string_view id)
{
    for (const auto& parameter : parameters)
        if (id == parameter.id)
            return parameter;
    return parameters[0];
}

inline constexpr const ParameterDescription& releaseParameter = parameterWithId ("release");
inline constexpr const ParameterDescription& bypassParameter = parameterWithId ("bypass");
} // namespace morvane
