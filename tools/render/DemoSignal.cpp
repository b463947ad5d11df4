#include "tools/render/DemoSignal.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace morvane::render
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double stepSeconds = 0.125; // a sixteenth note at 120 BPM
constexpr int stepsPerBar = 16;

/** Repeatable white noise in [-1, 1) (xorshift). */
class Noise
{
public:
    explicit Noise (std::uint32_t seed)
        : state (seed)
    {
    }

    double next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double> (state) / 2147483648.0 - 1.0;
    }

private:
    std::uint32_t state;
};

/** One-pole filter with its corner in Hz, so the noise colour is the same at every rate. */
class OnePole
{
public:
    OnePole (double cornerHz, double sampleRate)
        : coefficient (1.0 - std::exp (-twoPi * cornerHz / sampleRate))
    {
    }

    double lowPass (double x) { return state += coefficient * (x - state); }
    double highPass (double x) { return x - lowPass (x); }

private:
    double coefficient;
    double state = 0.0;
};

double noteHz (int midiNote) { return 440.0 * std::pow (2.0, (midiNote - 69) / 12.0); }

/** Saw-like tone: the first harmonics, the k-th weighted 1 / k^rollOff. */
template <int count>
class Harmonics
{
public:
    explicit Harmonics (double rollOff)
    {
        for (int k = 1; k <= count; ++k)
            weights[static_cast<size_t> (k - 1)] = 1.0 / std::pow (static_cast<double> (k), rollOff);
    }

    double operator() (double phase) const
    {
        double sum = 0.0;
        for (int k = 1; k <= count; ++k)
            sum += std::sin (k * phase) * weights[static_cast<size_t> (k - 1)];
        return sum;
    }

private:
    std::array<double, count> weights {};
};

double attackDecay (double tau, double attack, double decay)
{
    if (tau < 0.0)
        return 0.0;
    return std::min (1.0, tau / attack) * std::exp (-tau / decay);
}

struct Chord
{
    int bassNote;
    std::array<int, 3> voices;
};

// Am, F, C, G, one bar each.
constexpr std::array<Chord, 4> progression {
    { { 45, { 57, 60, 64 } }, { 41, { 57, 60, 65 } }, { 48, { 55, 60, 64 } }, { 43, { 55, 59, 62 } } }
};

// Arrangement, per bar: an intro without snare and chords, a breakdown without kick and snare.
bool drumsIn (int bar) { return bar != 6; }
bool snareIn (int bar) { return bar >= 2 && bar != 6; }
bool chordsIn (int bar) { return bar >= 2; }

bool kickOn (int bar, int step) { return drumsIn (bar) && (step == 0 || step == 8 || (bar % 2 == 1 && step == 10)); }
bool snareOn (int bar, int step) { return snareIn (bar) && (step == 4 || step == 12); }
bool chordStabOn (int step) { return step == 0 || step == 3 || step == 6 || step == 10; }
} // namespace

juce::AudioBuffer<float> synthesiseDemo (double sampleRate, double seconds, int numChannels)
{
    jassert (numChannels == 1 || numChannels == 2);
    const auto numSamples = static_cast<int> (std::llround (seconds * sampleRate));
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    buffer.clear();

    // White noise of equal density per hertz at every rate, so filtered noise keeps its level.
    const auto noiseScale = std::sqrt (sampleRate / 48000.0);
    Noise noise (0x4d6f7276u);
    OnePole hatHigh (7000.0, sampleRate), hatLow (15000.0, sampleRate);
    OnePole snareHigh (1200.0, sampleRate), snareLow (9000.0, sampleRate);
    OnePole bassLow (900.0, sampleRate);
    const double detune = std::pow (2.0, 6.0 / 1200.0);
    const Harmonics<8> bassTone (1.0);
    const Harmonics<6> chordTone (1.5);

    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sampleRate;
        const int globalStep = static_cast<int> (t / stepSeconds);
        const int bar = globalStep / stepsPerBar;
        const int step = globalStep % stepsPerBar;
        const double tau = t - globalStep * stepSeconds; // time since this step began
        const auto& chord = progression[static_cast<size_t> (bar) % progression.size()];

        // Kick: falling sine sweep with a click; its tail runs into the next two steps.
        double kick = 0.0;
        for (int back = 0; back < 3; ++back)
        {
            const int s = globalStep - back;
            if (s < 0 || !kickOn (s / stepsPerBar, s % stepsPerBar))
                continue;
            const double k = t - s * stepSeconds;
            const double phase = twoPi * (48.0 * k + 110.0 * 0.035 * (1.0 - std::exp (-k / 0.035)));
            kick +=
                std::sin (phase) * std::exp (-k / 0.22) + 0.25 * std::exp (-k / 0.003) * std::sin (twoPi * 1800.0 * k);
        }

        // Snare: body tone plus band-limited noise.
        const double white = noise.next() * noiseScale;
        double snare = 0.0;
        for (int back = 0; back < 3; ++back)
        {
            const int s = globalStep - back;
            if (s < 0 || !snareOn (s / stepsPerBar, s % stepsPerBar))
                continue;
            const double k = t - s * stepSeconds;
            snare += 0.45 * std::sin (twoPi * 190.0 * k) * std::exp (-k / 0.07) + 1.6 * std::exp (-k / 0.11) * white;
        }
        snare = snareLow.lowPass (snareHigh.highPass (snare));

        // Hats: short closed hat on every sixteenth, accented on the eighths, open on the last one.
        const double hatDecay = step == 14 ? 0.16 : 0.028;
        const double hatLevel = step % 2 == 0 ? 1.0 : 0.55;
        const double hat = hatLow.lowPass (hatHigh.highPass (white)) * hatLevel * std::exp (-tau / hatDecay);

        // Bass: eighth notes on the chord root, the octave on the off-beats.
        const int eighth = step / 2;
        const double bassTau = t - (globalStep - step % 2) * stepSeconds;
        const double bassFrequency = noteHz (chord.bassNote + (eighth % 2 == 1 ? 12 : 0));
        const double bass =
            bassLow.lowPass (bassTone (twoPi * bassFrequency * bassTau)) * attackDecay (bassTau, 0.004, 0.3);

        // Chords: stabs of three voices, each voice detuned apart in the two channels.
        int stabStep = step;
        while (stabStep > 0 && !chordStabOn (stabStep))
            --stabStep;
        const double stabTau = t - (globalStep - (step - stabStep)) * stepSeconds;
        const double stabEnvelope = chordsIn (bar) ? attackDecay (stabTau, 0.008, bar == 6 ? 0.6 : 0.25) : 0.0;
        double chordLeft = 0.0, chordRight = 0.0;
        for (const auto note : chord.voices)
        {
            const double f = noteHz (note);
            chordLeft += chordTone (twoPi * f / detune * t);
            chordRight += chordTone (twoPi * f * detune * t + 0.7);
        }

        const double centre = 0.9 * kick + 0.5 * snare + 0.32 * bass;
        const double left = centre + 0.12 * hat * 0.55 + 0.11 * stabEnvelope * chordLeft;
        const double right = centre + 0.12 * hat + 0.11 * stabEnvelope * chordRight;

        // One second of fade-out so the clip ends quietly.
        const double fade = std::min (1.0, (seconds - t) / 1.0);

        if (numChannels == 2)
        {
            buffer.setSample (0, i, static_cast<float> (left * fade));
            buffer.setSample (1, i, static_cast<float> (right * fade));
        }
        else
        {
            buffer.setSample (0, i, static_cast<float> (0.5 * (left + right) * fade));
        }
    }

    const auto peak = buffer.getMagnitude (0, numSamples);
    if (peak > 0.0f)
        buffer.applyGain (static_cast<float> (std::pow (10.0, demoPeakDb / 20.0) / peak));
    return buffer;
}
} // namespace morvane::render
