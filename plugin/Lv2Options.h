#pragma once

#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <vector>

namespace morvane::lv2
{
/** The options an LV2 host passes to instantiate, corrected where JUCE's LV2 client would refuse
    them or prepare the plug-in for blocks the host never sends.

    - A number typed as wide as it is not: an option typed atom:Int or atom:Long, or atom:Float or
      atom:Double, whose size is that of the other type of the pair takes that other type, so that
      its value is read at the width the host wrote it. Audacity 3.2 passes its block lengths as
      atom:Int 8 bytes wide, which JUCE's client takes for no block length at all.
    - A maximum block length beyond the nominal one: JUCE's client prepares the plug-in for the
      maximum, and the chain's cost per block follows the size it was prepared for. Audacity 3.2
      gives a maximum of 1048576 samples and runs blocks of its nominal 8192; JUCE's client is
      handed the nominal length as the maximum. (A longer block still runs: JUCE's client then
      grows its buffer once and the processor runs it in pieces of the prepared size.)

    Everything else is handed on as it is.
*/
class CorrectedOptions
{
public:
    /** hostOptions may be null (no options at all). */
    CorrectedOptions (const LV2_Options_Option* hostOptions, const LV2_URID_Map& map);

    /** The options, ending with a terminating entry; null if the host gave none. */
    const LV2_Options_Option* get() const noexcept { return options.empty() ? nullptr : options.data(); }

private:
    std::vector<LV2_Options_Option> options;
};
} // namespace morvane::lv2
