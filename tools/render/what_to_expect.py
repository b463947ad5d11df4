#!/usr/bin/env python3
"""Measures what Morvane does to a few kinds of material, for the README's "What to expect".

    python3 tools/render/what_to_expect.py [FOLDER]      (default: out/what-to-expect)

It makes the material in FOLDER, renders each piece with ./morvane render, and prints the figures.
Everything is made here and deterministic (48 kHz stereo, 24-bit):

  demo       the built-in 20-second demo clip (drums, bass, chord stabs), peaks at -1 dBFS
  loop       the demo's first 18 s three times over and its last 2 s: 56 s of the same
  plucked    40 s of plucked notes over a bass, in phrases that swell and fade by 12 dB:
             dynamic, unmastered material, peaks at -1 dBFS
  jump       the loop with its first 20 s 18 dB down: a jump in level at 20 s
  loud       the loop driven 6 dB into a soft clipper, peaks at -0.1 dBFS: a loud master
  dense      the loop driven 14 dB into the clipper, peaks at -0.1 dBFS: a dense, hot master

Each is rendered to 32-bit float (nothing clips) and the render report's figures are printed;
the dense master is rendered once more to 24-bit, as it would be by default, to show what clips.
Then, on the files: the median peak-to-short-term-loudness ratio (sample peak of each 3 s window
against its BS.1770 loudness), and the level matching, as the loudness of the output against the
input over the first 100 ms and over each second, as the plug-in starts and after the jump.

Needs only Python 3's standard library; the rendering builds the plug-in as ./morvane does.
"""

import array
import json
import math
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
RATE = 48000


# --- WAV files ---------------------------------------------------------------------------------

def read_wav(path):
    """Channels of floats from a 24-bit PCM or 32-bit float WAV."""
    with open(path, "rb") as f:
        raw = f.read()
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(raw):
        chunk, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", raw[pos + 8:pos + 24])
        elif chunk == b"data":
            data = raw[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    channels, bits = fmt[1], fmt[5]
    if bits == 32:
        samples = array.array("f")
        samples.frombytes(data)
        return [list(samples[c::channels]) for c in range(channels)]
    assert bits == 24, path
    values = [int.from_bytes(data[k:k + 3], "little", signed=True) / 8388608.0 for k in range(0, len(data), 3)]
    return [values[c::channels] for c in range(channels)]


def write_wav24(path, channels):
    frames = bytearray()
    for frame in zip(*channels):
        for value in frame:
            frames += max(-8388608, min(8388607, round(value * 8388608.0))).to_bytes(3, "little", signed=True)
    header = struct.pack("<HHIIHH", 1, len(channels), RATE, RATE * len(channels) * 3, len(channels) * 3, 24)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(frames)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(header)) + header)
        f.write(b"data" + struct.pack("<I", len(frames)) + bytes(frames))


# --- Material ----------------------------------------------------------------------------------

def scaled_to_peak(channels, peak_db):
    peak = max(max(abs(v) for v in channel) for channel in channels)
    gain = 10 ** (peak_db / 20) / peak
    return [[v * gain for v in channel] for channel in channels]


def soft_clipped(channels, drive_db):
    drive = 10 ** (drive_db / 20)
    return scaled_to_peak([[math.tanh(drive * v) for v in channel] for channel in channels], -0.1)


def plucked(seconds=40.0):
    """Plucked notes (decaying harmonics) panned about, over a bass note every two seconds."""
    state = 2024

    def random():
        nonlocal state
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        return state / 4294967296.0

    def phrase_db(t):  # swells and fades over 16 s
        return -12.0 * (0.5 + 0.5 * math.cos(2 * math.pi * t / 16.0))

    notes, t = [], 0.0
    while t < seconds - 4.0:
        accent = 6.0 if random() < 0.15 else 0.0
        note = 57 + [0, 2, 4, 7, 9, 12, 14, 16][int(random() * 8)]
        level_db = phrase_db(t) + accent - 6.0 + 3.0 * random()
        notes.append((t, note, level_db, random(), [0.4, 0.7, 1.0][int(random() * 3)]))
        t += [0.25, 0.5, 0.5, 0.75][int(random() * 4)]
    for bar in range(int(seconds / 2.0) - 2):
        notes.append((2.0 * bar, 45 + [0, 5, 7, 3][bar % 4], phrase_db(2.0 * bar) - 3.0, 0.5, 1.0))

    waves = {}

    def wave(note, decay):  # -40 dB after 4.6 decay times, then a 20 ms fade to silence
        if (note, decay) not in waves:
            frequency = 440.0 * 2 ** ((note - 69) / 12.0)
            length, fade = int(4.6 * decay * RATE), int(0.02 * RATE)
            # (phase step, amplitude, decay per sample) of each harmonic; the higher, the faster it dies
            partials = [(2 * math.pi * k * frequency / RATE, 1.0 / k ** 1.4,
                         math.exp(-(1 + 0.7 * (k - 1)) / (decay * RATE)))
                        for k in range(1, 6) if k * frequency < 16000]
            out = [0.0] * length
            for step, amplitude, factor in partials:
                c, s, x, y, envelope = math.cos(step), math.sin(step), 0.0, 1.0, amplitude
                for i in range(length):
                    x, y = x * c - y * s, x * s + y * c
                    out[i] += envelope * y
                    envelope *= factor
            attack = int(0.002 * RATE)
            for i in range(attack):
                out[i] *= i / attack
            for i in range(fade):
                out[length - fade + i] *= 1.0 - (i + 1) / fade
            waves[(note, decay)] = out
        return waves[(note, decay)]

    left, right = [0.0] * int(seconds * RATE), [0.0] * int(seconds * RATE)
    for start, note, level_db, pan, decay in notes:
        samples, first = wave(note, decay), int(start * RATE)
        gain = 10 ** (level_db / 20)
        for channel, weight in ((left, math.cos(pan * math.pi / 2)), (right, math.sin(pan * math.pi / 2))):
            end = min(len(channel), first + len(samples))
            g = gain * weight
            channel[first:end] = [a + g * b for a, b in zip(channel[first:end], samples)]
    return scaled_to_peak([left, right], -1.0)


# --- Loudness ----------------------------------------------------------------------------------

def k_weighted_blocks(channels, block=RATE // 10):
    """Mean square of the K-weighted signal (BS.1770's 48 kHz filters), summed over channels, per 100 ms."""
    shelf = (1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585)
    high_pass = (1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621)
    count = len(channels[0]) // block
    sums = [0.0] * count
    for x in channels:
        b0, b1, b2, a1, a2 = shelf
        c0, c1, c2, d1, d2 = high_pass
        x1 = x2 = y1 = y2 = z1 = z2 = 0.0
        for k in range(count):
            total = 0.0
            for v in x[k * block:(k + 1) * block]:
                y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
                z = c0 * y + c1 * y1 + c2 * y2 - d1 * z1 - d2 * z2
                x2, x1, y2, y1, z2, z1 = x1, v, y1, y, z1, z
                total += z * z
            sums[k] += total / block
    return sums


def block_peaks(channels, block=RATE // 10):
    """Largest sample magnitude over the channels, per 100 ms."""
    count = len(channels[0]) // block
    return [max(max(map(abs, x[k * block:(k + 1) * block])) for x in channels) for k in range(count)]


def median_peak_to_short_term(blocks, peaks, window=30):
    """Median over 100 ms steps of the sample peak of each 3 s window minus its loudness, in dB."""
    ratios = []
    for end in range(window, len(blocks) + 1):
        loudness = -0.691 + 10 * math.log10(sum(blocks[end - window:end]) / window)
        if loudness > -70.0:
            ratios.append(20 * math.log10(max(peaks[end - window:end])) - loudness)
    ratios.sort()
    return ratios[len(ratios) // 2]


def level_change(blocks_in, blocks_out, first, count):
    """Output minus input loudness, in dB, over `count` blocks of 100 ms from block `first`."""
    return 10 * math.log10(sum(blocks_out[first:first + count]) / sum(blocks_in[first:first + count]))


# --- Rendering and report ----------------------------------------------------------------------

def render(folder, arguments):
    command = [os.path.join(ROOT, "morvane"), "render", "--no-progress", "--json"] + arguments
    result = subprocess.run(command, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit(result.stderr)
    warnings = [line for line in result.stderr.splitlines() if "warning" in line]
    return json.loads(result.stdout)["renders"][0], warnings


def main():
    folder = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "out", "what-to-expect"))
    os.makedirs(folder, exist_ok=True)

    print("making the material in", folder, file=sys.stderr)
    render(folder, ["--out-dir", folder])  # writes demo.wav (and its render)
    demo = read_wav(os.path.join(folder, "demo.wav"))
    loop = [channel[:18 * RATE] * 3 + channel[-2 * RATE:] for channel in demo]
    jump_gain = 10 ** (-18 / 20)
    material = {
        "loop": loop,
        "plucked": plucked(),
        "jump": [[v * jump_gain if i < 20 * RATE else v for i, v in enumerate(channel)] for channel in loop],
        "loud": soft_clipped(loop, 6.0),
        "dense": soft_clipped(loop, 14.0),
    }
    for name, channels in material.items():
        write_wav24(os.path.join(folder, name + ".wav"), channels)

    print("rendering", file=sys.stderr)
    reports = {}
    for name in ["demo"] + list(material):
        reports[name], _ = render(folder, [name + ".wav", "--format", "float"])
    dense24, dense24_warnings = render(folder, ["dense.wav", "-o", "dense.24-bit.wav"])

    def f(value, sign=False):
        return "n/a" if value is None else ("%+.1f" if sign else "%.1f") % value

    print("\nfigures of the render report (rendered to float)")
    print("%-8s %32s %26s %24s %24s" % ("", "loudness LUFS in/out (change)", "loudness range LU in/out",
                                        "true peak dBTP in/out", "peak-to-loudness change"))
    for name, r in reports.items():
        i, o = r["input_loudness"], r["output_loudness"]
        print("%-8s %15s / %6s (%s LU) %17s / %6s %15s / %6s %24s" % (
            name, f(i["integrated_lufs"]), f(o["integrated_lufs"]),
            f(o["integrated_lufs"] - i["integrated_lufs"], True), f(i["loudness_range_lu"]),
            f(o["loudness_range_lu"]), f(i["true_peak_dbtp"], True), f(o["true_peak_dbtp"], True),
            f(r["peak_to_loudness_change_db"], True) + " dB"))

    o, b = dense24["output_loudness"], dense24["output_before_writing"]
    print("\ndense master to 24-bit: %d samples clipped; the file %s dBTP, %s dBFS sample peak; "
          "before writing %s dBTP, %s dBFS" % (
              dense24["clipped_samples"], f(o["true_peak_dbtp"], True), f(o["sample_peak_dbfs"], True),
              f(b["true_peak_dbtp"], True), f(b["sample_peak_dbfs"], True)))
    for warning in dense24_warnings:
        print(" ", warning)

    print("\nmeasured on the files here", file=sys.stderr)
    measured = {}
    for name in reports:
        files = [read_wav(os.path.join(folder, name + suffix)) for suffix in (".wav", ".morvane.wav")]
        measured[name] = [(k_weighted_blocks(channels), block_peaks(channels)) for channels in files]

    print("\npeak-to-short-term loudness (sample peak of each 3 s window minus its loudness), median, dB")
    for name, ((blocks_in, peaks_in), (blocks_out, peaks_out)) in measured.items():
        before = median_peak_to_short_term(blocks_in, peaks_in)
        after = median_peak_to_short_term(blocks_out, peaks_out)
        print("%-8s %.1f -> %.1f (%+.1f)" % (name, before, after, after - before))

    print("\nlevel matching: output minus input loudness, dB")
    for name, start in (("loop", 0), ("plucked", 0), ("dense", 0), ("jump", 200)):
        (blocks_in, _), (blocks_out, _) = measured[name]
        seconds = " ".join("%+.1f" % level_change(blocks_in, blocks_out, start + 10 * k, 10) for k in range(12))
        every = [level_change(blocks_in, blocks_out, 10 * k, 10) for k in range(len(blocks_in) // 10)]
        late = every[-20:]
        where = "from the start" if start == 0 else "from the jump at %d s" % (start // 10)
        print("%-8s %s: first 100 ms %+.1f; each second: %s" % (
            name, where, level_change(blocks_in, blocks_out, start, 1), seconds))
        # The last second after which every whole second is as close to the input as the last 20 s are.
        bound = max(abs(v) for v in late)
        settled = len(every)
        while settled > start // 10 and abs(every[settled - 1]) <= bound:
            settled -= 1
        print("%-8s each second of the last 20 s within %+.1f to %+.1f; every second from %d s on within %.1f dB"
              % ("", min(late), max(late), settled - start // 10, bound))


if __name__ == "__main__":
    main()
