// Reading a saved state defensively: a host may hand us any bytes as our state.

#include "plugin/SavedState.h"

#include "editor/EditorSize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

namespace morvane
{
namespace
{
/** At most this many '<' in the text of a state of ours (it holds three elements). */
constexpr int maximumTagMarks = 256;

/** Whether every '&' of the text opens an entity that a ';' closes a few characters on, as in all
    text we save. JUCE's parser steps past the end of text that stops inside a "&#x" entity. */
bool entitiesAreClosed (const char* text, int length)
{
    const auto isEntityCharacter = [] (char c)
    { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '#'; };

    for (int i = 0; i < length; ++i)
    {
        if (text[i] != '&')
            continue;
        auto end = i + 1;
        while (end < length && end <= i + 16 && isEntityCharacter (text[end]))
            ++end;
        if (end >= length || text[end] != ';')
            return false;
        i = end;
    }
    return true;
}

/** Whether every '<' of the text after the XML declaration at its start opens or closes an
    element, as in all text we save: no processing instruction, comment, CDATA or DOCTYPE. JUCE's
    parser loops forever on a processing instruction followed by text inside an element. */
bool hasOnlyElementMarkup (const char* text, int length)
{
    const std::string_view all (text, (size_t) length);
    size_t start = 0;
    if (all.substr (0, 5) == "<?xml")
    {
        const auto declarationEnd = all.find ("?>");
        if (declarationEnd == std::string_view::npos)
            return false;
        start = declarationEnd + 2;
    }

    for (auto mark = all.find ('<', start); mark != std::string_view::npos; mark = all.find ('<', mark + 1))
        if (mark + 1 >= all.size() || all[mark + 1] == '?' || all[mark + 1] == '!')
            return false;
    return true;
}

} // namespace

/** Whether the text of a blob framed as copyXmlToBinary frames it (8 header bytes, then the text,
    read as getXmlFromBinary reads it) is safe to parse. JUCE's XML parser reads past the end of
    text that is not valid UTF-8 or that stops inside an entity, hangs on some markup, and
    recurses once per nested element, so that a blob nested some thousand deep overflows the stack
    of the host thread that restores it. We always save valid, flat, plain text; any other blob is
    taken as corrupt.
*/
bool hasReadableText (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return false;
    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const auto length = juce::jmin (sizeInBytes - 8, declaredLength);
    const auto* text = static_cast<const char*> (data) + 8;
    return length > 0 && juce::CharPointer_UTF8::isValidString (text, length)
           && std::count (text, text + length, '<') <= maximumTagMarks && entitiesAreClosed (text, length)
           && hasOnlyElementMarkup (text, length);
}

/** The tree to restore from a saved state: one "PARAM" per parameter, holding the value the
    parameter takes from it. As with JUCE's own reading, a parameter named without a value gets its
    default, one not named keeps its current value and the last of repeated entries wins; a value
    that is not a number counts as missing. Values are clamped and snapped here, so the tree always
    holds what the parameters hold, and whatever else the blob carries is not saved again.
*/
juce::ValueTree restoredState (const juce::AudioProcessorValueTreeState& apvts, const juce::XmlElement& saved)
{
    juce::ValueTree state (savedStateType);
    std::array<juce::String, parameters.size()> ids;
    for (const auto& description : parameters)
        ids[static_cast<size_t> (description.savedPosition)] = description.id;

    for (const auto& id : ids) // in the order in which JUCE saves a fresh state
    {
        auto* parameter = apvts.getParameter (id);
        auto value = apvts.getRawParameterValue (id)->load (std::memory_order_relaxed);
        for (const auto* entry : saved.getChildWithTagNameIterator ("PARAM"))
        {
            if (entry->getStringAttribute ("id") != id)
                continue;
            const auto savedValue = entry->getDoubleAttribute ("value", std::numeric_limits<double>::quiet_NaN());
            value = std::isnan (savedValue) ? parameter->convertFrom0to1 (parameter->getDefaultValue())
                                            : static_cast<float> (savedValue);
        }
        value = parameter->convertFrom0to1 (parameter->convertTo0to1 (value));
        state.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", value } }), nullptr);
    }
    return state;
}

int restoredEditorSize (const juce::XmlElement& saved)
{
    const auto text = saved.getStringAttribute (editorSizeAttribute);
    if (!text.containsOnly ("0123456789") || text.isEmpty() || text.length() > 9)
        return defaultEditorSize;
    const auto percent = text.getIntValue();
    return isEditorSize (percent) ? percent : defaultEditorSize;
}
} // namespace morvane
