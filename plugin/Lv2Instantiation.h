#pragma once

class MorvaneAudioProcessor;

namespace morvane::lv2
{
/** While one lives on a thread, the processor that JUCE's LV2 client makes there for the instance
    being instantiated is handed to it: the LV2 entry point (plugin/Lv2Entry.cpp) keeps it beside
    JUCE's instance to reset it on activate and read its parameters in run.
*/
class InstantiationScope
{
public:
    InstantiationScope() noexcept;
    ~InstantiationScope();

    MorvaneAudioProcessor* getProcessor() const noexcept { return processor; }

    /** Called by every processor made for LV2; does nothing outside a scope. */
    static void offer (MorvaneAudioProcessor& made) noexcept;

    InstantiationScope (const InstantiationScope&) = delete;
    InstantiationScope& operator= (const InstantiationScope&) = delete;

private:
    MorvaneAudioProcessor* processor = nullptr;
    InstantiationScope* const enclosing;
};
} // namespace morvane::lv2
