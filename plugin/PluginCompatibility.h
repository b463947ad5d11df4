#pragma once

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>

namespace Steinberg
{
/** The VST3 plug-in compatibility interface: a class of category "Plugin Compatibility Class"
    answers it with a JSON array naming the older classes this plug-in replaces. The SDK bundled
    with our JUCE predates it, so it is declared here with its published identifier.
*/
class IPluginCompatibility : public FUnknown
{
public:
    virtual tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) = 0;

    static const FUID iid;
};

DECLARE_CLASS_IID (IPluginCompatibility, 0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6)
} // namespace Steinberg

namespace morvane::vst3
{
/** Category string of the compatibility class. */
inline constexpr const char* pluginCompatibilityClass = "Plugin Compatibility Class";
} // namespace morvane::vst3
