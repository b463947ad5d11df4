#pragma once

#include "plugin/BusLayouts.h"
#include "plugin/MorvaneAudioProcessor.h"
#include "tests/support/BlockRunner.h"
#include "tests/support/ReferenceRenderFiles.h"
#include "tests/support/TestSignals.h"

#include <functional>

namespace morvane::testing
{
/** The processor's output for one run, prepared as a host prepares it (on the active instruction
    set); `adjust` may change the prepared processor before the first block. */
inline juce::AudioBuffer<float> renderReference (const ReferenceRender& render,
                                                 const std::function<void (MorvaneAudioProcessor&)>& adjust = {})
{
    MorvaneAudioProcessor processor;
    processor.setBusesLayout (morvane::matchingLayout (render.numChannels));
    processor.prepareToPlay (render.sampleRate, render.preparedBlockSize);
    if (adjust)
        adjust (processor);

    return processInBlocks (processor, makeMusicLikeSignal (render.sampleRate, render.seconds, render.numChannels),
                            render.blockSchedule);
}
} // namespace morvane::testing
