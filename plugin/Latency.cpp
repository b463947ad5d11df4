// Latency bookkeeping: the processed signal leaves the plug-in later by the side-chain alignment,
// the crossover bank, the band engines and the output engine. The side-chain path is made a whole
// number of samples long, and the bypass copy is delayed by exactly the reported latency.

#include "plugin/MorvaneAudioProcessor.h"

#include <cmath>

void MorvaneAudioProcessor::updateLatency()
{
    if (prepared.load (std::memory_order_relaxed) == 0)
        return;

    const auto l7 = engines[7].getOversamplingLatency();
    const auto l8 = engines[sideChainEngine].getOversamplingLatency();
    const auto l9 = engines[outputEngine].getOversamplingLatency();

    const auto d73 = crossoverLatencies[morvane::crossover73];
    const auto d150 = crossoverLatencies[morvane::crossover150];
    const auto d950 = crossoverLatencies[morvane::crossover950];

    const auto base = sideChainBaseDelay;
    const float sideChainPath = ((l8 + base) + sideChainLowPassLatency) + sideChainHighPassLatency;
    const float bandPath = ((d950 + l7) + d150) + d73;

    float total = (bandPath + sideChainPath) + l9;
    const float fraction = std::ceil (sideChainPath) - sideChainPath;
    total = total + fraction;
    totalLatency = total;

    sideChainBaseDelay = fraction + base;
    tapSpacing = sideChainBaseDelay / (tapSpread + 1.0f);
    updateTapGains();

    const auto reported = static_cast<int> (total);
    dryDelaySamples = static_cast<float> (reported);
    setLatencySamples (reported);

    pairDelays = morvane::computePairDelays (crossoverLatencies);
}
