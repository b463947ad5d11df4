/*
 * Copies the host's option array entry by entry, retyping numbers by their size, then looks
 * through the copies for the two block lengths and may redirect the maximum to the nominal. Only
 * the entries are copied: their value pointers still lead to the host's memory, which must stay
 * valid while the list is read.
 */
#include "plugin/Lv2Options.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>

#include <cstdint>
#include <cstring>
#include <optional>

namespace morvane::lv2
{
CorrectedOptions::CorrectedOptions (const LV2_Options_Option* hostOptions, const LV2_URID_Map& map)
{
    if (hostOptions == nullptr)
        return;

    const auto urid = [&map] (const char* uri) { return map.map (map.handle, uri); };
    const LV2_URID intType = urid (LV2_ATOM__Int), longType = urid (LV2_ATOM__Long);
    const LV2_URID floatType = urid (LV2_ATOM__Float), doubleType = urid (LV2_ATOM__Double);
    const LV2_URID maxBlockLength = urid (LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID nominalBlockLength = urid (LV2_BUF_SIZE__nominalBlockLength);

    // One type of each pair for each width: 4 bytes and 8 bytes.
    const auto typeOfSize = [&] (LV2_URID type, uint32_t size) -> LV2_URID
    {
        // Size decides, not the declared type: Int with size 8 becomes Long, while a size of 2
        // fits neither and keeps its type.
        if (type == intType || type == longType)
            return size == sizeof (std::int32_t) ? intType : size == sizeof (std::int64_t) ? longType : type;
        if (type == floatType || type == doubleType)
            return size == sizeof (float) ? floatType : size == sizeof (double) ? doubleType : type;
        return type;
    };

    // An integer option's value, read as its (corrected) type says.
    const auto integerValue = [&] (const LV2_Options_Option& option) -> std::optional<std::int64_t>
    {
        if (option.type == intType && option.size == sizeof (std::int32_t))
        {
            std::int32_t value;
            // Copied bytewise, since a void pointer promises no alignment for the integer.
            std::memcpy (&value, option.value, sizeof (value));
            return value;
        }
        if (option.type == longType && option.size == sizeof (std::int64_t))
        {
            std::int64_t value;
            std::memcpy (&value, option.value, sizeof (value));
            return value;
        }
        return {};
    };

    for (auto* option = hostOptions;; ++option)
    {
        // Pushed before the check, so the copied list keeps its terminator.
        options.push_back (*option);
        if (option->value == nullptr) // the terminating entry, as JUCE's client looks for it
            break;

        auto& copy = options.back();
        copy.type = typeOfSize (copy.type, copy.size);
    }

    LV2_Options_Option* maximum = nullptr;
    const LV2_Options_Option* nominal = nullptr;
    // Pointers into the vector are taken only now, because push_back may move its entries. Of
    // duplicate keys the last counts.
    for (auto& option : options)
    {
        if (option.value != nullptr && option.context == LV2_OPTIONS_INSTANCE && option.key == maxBlockLength)
            maximum = &option;
        if (option.value != nullptr && option.context == LV2_OPTIONS_INSTANCE && option.key == nominalBlockLength)
            nominal = &option;
    }
    if (maximum == nullptr || nominal == nullptr)
        return;

    const auto maximumLength = integerValue (*maximum), nominalLength = integerValue (*nominal);
    // An unreadable, zero or negative nominal length changes nothing.
    if (maximumLength && nominalLength && *nominalLength > 0 && *nominalLength < *maximumLength)
    {
        // All three move together: a 4-byte nominal replacing an 8-byte maximum needs its own size
        // and type to be read correctly.
        maximum->size = nominal->size;
        maximum->type = nominal->type;
        maximum->value = nominal->value;
    }
}
} // namespace morvane::lv2
