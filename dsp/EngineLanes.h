#pragma once

#include "dsp/InstructionSet.h"

#include <vector>

/** The per-sample recurrences of DynamicsEngine, written once for any number of lanes side by side.

    A lane is one channel of one engine. Its samples lie in rows: sample i of lane j of a block is
    rows[i * lanes + j]. Every lane runs the engine's operations in the engine's order, so its values
    do not depend on how many lanes run beside it or on the instruction set: `lanes` is 1 or 2 (one
    engine alone) or 8 or 16 (the eight band engines, mono or stereo), and the 8 and 16 lanes run
    4 (SSE2) or 8 (AVX2) at a time as `instructionSet` says.
*/
namespace morvane::engineLanes
{
inline constexpr int maxLanes = 16;

/** The lowest level the peak follower and the saturation envelope and peak take. */
inline constexpr float lowestPeak = -200.0f;
inline constexpr float lowestSaturationEnvelope = -200.0f;
inline constexpr float lowestSaturationPeak = -60.0f;

/** Flags are stored as 1 (set) or 0. */
inline constexpr float on = 1.0f, off = 0.0f;

/** What each lane's gain computer works with: its engine's coefficients, its channel's floor
    limits, and its running state, which the kernels read at the start and write at the end. */
struct GainComputerLanes
{
    float peakDecayStep[maxLanes], depth[maxLanes], fastDecayThreshold[maxLanes], floorLimit[maxLanes];
    float decayStep[maxLanes], fastDecayStep[maxLanes], floorSmoothing[maxLanes];
    float lowLevelEnabled[maxLanes], lowLevelDistance[maxLanes], lowLevelDepth[maxLanes], lowLevelDecay[maxLanes];
    float attack[maxLanes], release[maxLanes];
    float slope[maxLanes], halfKnee[maxLanes], doubleKneeWidth[maxLanes], stageOffset2[maxLanes],
        stageOffset3[maxLanes];
    float ceiling[maxLanes], excessBleed[maxLanes], steepSlope[maxLanes];

    float peak[maxLanes], floorFast[maxLanes], floorSlow[maxLanes], lowLevel[maxLanes], smoothed[maxLanes],
        reduction[maxLanes];
};

/** What each lane's saturation envelope works with, and its running state. */
struct SaturationLanes
{
    float attack[maxLanes], keep[maxLanes], peakRelease[maxLanes], peakMaySink[maxLanes], smoothing[maxLanes],
        targetLevel[maxLanes];

    float envelope[maxLanes], peak[maxLanes], level[maxLanes];
};

/** The detector's two filters of each lane (JUCE's state-variable filter): [0] the low-pass, then [1]
    the high-pass; a filter that does not run leaves its lanes as they are. */
struct DetectorFilterLanes
{
    float g[2][maxLanes], r2[2][maxLanes], h[2][maxLanes], runs[2][maxLanes];

    float s1[2][maxLanes], s2[2][maxLanes];
};

//==============================================================================
/** The detector's filters over the input, in place. */
void filterDetector (InstructionSet instructionSet, int lanes, DetectorFilterLanes& state, float* rows,
                     int numSamples) noexcept;

/** Peak follower and fast floor: `levels` in, the peaks and fast floors of every sample out. */
void trackFloors (InstructionSet instructionSet, int lanes, GainComputerLanes& state, const float* levels, float* peaks,
                  float* fastFloors, int numSamples) noexcept;

/** Slow floor, low-level attenuation, the three knee stages, smoothing and ceiling: the gain of every
    sample as a natural-log exponent, -(smoothed reduction + low-level attenuation) x ln 10 / 20. */
void computeGains (InstructionSet instructionSet, int lanes, GainComputerLanes& state, const float* levels,
                   const float* fastFloors, const float* delayedPeaks, float* gainExponents, int numSamples) noexcept;

/** The saturation envelope, peak and level: each level in `levels` is replaced by the exponent of
    its sample's drive, (targetLevel - level) x ln 10 / 20. */
void trackSaturation (InstructionSet instructionSet, int lanes, SaturationLanes& state, float* levels,
                      int numSamples) noexcept;

/** out = a x keep + b x mix, with each lane's keep and mix; out may be a. */
void mixRows (InstructionSet instructionSet, int lanes, const float* a, const float* b, const float* keep,
              const float* mix, float* out, int numSamples) noexcept;

//==============================================================================
// Loops over plain arrays, the same for any layout.

/** detectorLevel of every value; `levels` may be `samples`. */
void computeDetectorLevels (InstructionSet instructionSet, const float* samples, float* levels, int count) noexcept;

/** e^x in place, as std::exp gives it (morvane::exactExp). */
void exponentiate (InstructionSet instructionSet, float* values, int count) noexcept;

/** The soft clipper with each sample's drive g: tanh (x g) / g through JUCE's tanh approximation. */
void softClip (InstructionSet instructionSet, float* samples, const float* drives, int count) noexcept;

/** out = out + (other - out) x amount: the engine's dry/wet mix. */
void crossfade (InstructionSet instructionSet, float* out, const float* other, float amount, int count) noexcept;

/** out = out x keep + other x amount: the engine's parallel mix. */
void weightedSum (InstructionSet instructionSet, float* out, float keep, const float* other, float amount,
                  int count) noexcept;

/** samples[i] x= start + i x step: the engine's trim ramp. */
void ramp (InstructionSet instructionSet, float* samples, float start, float step, int count) noexcept;

//==============================================================================
// Between channel buffers and rows: channel c is lane c of the rows given.

void interleave (InstructionSet instructionSet, const float* const* channels, int numChannels, float* rows, int lanes,
                 int numSamples) noexcept;
void deinterleave (InstructionSet instructionSet, const float* rows, int lanes, float* const* channels, int numChannels,
                   int numSamples) noexcept;

/** outputs[c][i] = inputs[c][i] x gains[i * lanes + c]. */
void multiplyByRows (InstructionSet instructionSet, const float* const* inputs, const float* gains, int lanes,
                     float* const* outputs, int numChannels, int numSamples) noexcept;

//==============================================================================
/** juce::dsp::DelayLine with Thiran interpolation for every lane, as the engines' control delay
    uses it: each block's samples are pushed, and each sample is read back `delay` samples late
    right after its push. Past samples are kept in rows, so the lanes read side by side.
*/
class ThiranLanes
{
public:
    /** Allocates for delays of up to `maximumDelay` samples and blocks of up to `maximumBlockSize`. */
    void prepare (int lanes, int maximumDelay, int maximumBlockSize);

    /** A lane's delay, as DelayLine::setDelay takes it: limited to 0 ... the maximum. */
    void setDelay (int lane, float delayInSamples) noexcept;

    /** Every past sample and every interpolation state becomes `value`. */
    void fill (float value) noexcept;

    /** Where the next block's samples go, one row per sample. */
    float* getInputRows() noexcept { return history.data() + pastRows * lanes; }

    /** The delayed samples of the block written to getInputRows(), which then becomes the past. */
    void process (InstructionSet instructionSet, float* outputRows, int numSamples) noexcept;

    /** The largest delay the line was allocated for. */
    int getMaximumDelay() const noexcept { return maximumDelay; }

private:
    int lanes = 1, maximumDelay = 3, pastRows = 4;
    std::vector<float> history;
    /** Where each lane's second tap lies in the rows before a sample's: the one a sample later is its first. */
    int offsets[maxLanes] {};
    float alpha[maxLanes] {}, whole[maxLanes] {}, state[maxLanes] {};
};

//==============================================================================
/** The polyphase IIR half-band stage of morvane::Oversampler (JUCE's) for every lane, side by side:
    the same allpass sections in the same order per lane. */
class PolyphaseLanes
{
public:
    /** The stage's coefficients, as Oversampler::getPolyphaseCoefficients gives them; allocates. */
    void prepare (int lanes, const std::vector<float>& up, const std::vector<float>& down);
    void reset() noexcept;

    /** n rows at the base rate to 2n rows at the oversampled rate. */
    void processUp (InstructionSet instructionSet, const float* inputRows, float* outputRows, int numSamples) noexcept;

    /** 2n rows at the oversampled rate back to n rows. */
    void processDown (InstructionSet instructionSet, const float* inputRows, float* outputRows,
                      int numSamples) noexcept;

private:
    int lanes = 1;
    std::vector<float> coefficientsUp, coefficientsDown, stateUp, stateDown, delayDown;
};
} // namespace morvane::engineLanes
