#include "plugin/Lv2Instantiation.h"

namespace morvane::lv2
{
namespace
{
/** The innermost scope of this thread (instantiation runs on one thread, start to end). */
thread_local InstantiationScope* currentScope = nullptr;
} // namespace

InstantiationScope::InstantiationScope() noexcept
    : enclosing (currentScope)
{
    currentScope = this;
}

InstantiationScope::~InstantiationScope() { currentScope = enclosing; }

void InstantiationScope::offer (MorvaneAudioProcessor& made) noexcept
{
    if (currentScope != nullptr && currentScope->processor == nullptr)
        currentScope->processor = &made;
}
} // namespace morvane::lv2
