#!/usr/bin/env python3
"""Times a batch render, for the README: 32 files of 60 seconds, one at a time and as many at once
as the machine has cores.

    python3 tools/render/time_batch.py [FOLDER]      (default: out/batch-timing)

The files are made from the demo clip (48 kHz stereo, 24-bit): three times over, each file
starting at another point of it, so that no two are alike. Then `./morvane render FOLDER/in
--out-dir ...` runs with --jobs 1 and with the default, and their summary lines are printed, with
the machine's load average before and after each run.
"""

import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FILES, SECONDS, RATE, FRAME = 32, 60, 48000, 6


def wav_data(path):
    with open(path, "rb") as f:
        raw = f.read()
    pos = 12
    while pos + 8 <= len(raw):
        chunk, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        if chunk == b"data":
            return raw[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    raise ValueError(path + " holds no data")


def write_wav(path, frames):
    header = struct.pack("<HHIIHH", 1, 2, RATE, RATE * FRAME, FRAME, 24)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(frames)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(header)) + header)
        f.write(b"data" + struct.pack("<I", len(frames)) + frames)


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    folder = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join("out", "batch-timing"))
    inputs = os.path.join(folder, "in")
    os.makedirs(inputs, exist_ok=True)
    morvane = os.path.join(ROOT, "morvane")
    subprocess.run([morvane, "render", "--out-dir", folder, "--no-progress"], check=True, stdout=subprocess.DEVNULL)
    demo = wav_data(os.path.join(folder, "demo.wav"))
    looped = demo * (SECONDS * RATE * FRAME // len(demo) + 2)
    for index in range(FILES):
        start = index * (len(demo) // FILES) // FRAME * FRAME
        write_wav(os.path.join(inputs, "song%02d.wav" % (index + 1)), looped[start:start + SECONDS * RATE * FRAME])

    print("%d files of %d s, 48 kHz stereo 24-bit, on %d cores" % (FILES, SECONDS, os.cpu_count()))
    for label, jobs in (("--jobs 1", ["--jobs", "1"]), ("default", [])):
        before = load()
        result = subprocess.run([morvane, "render", inputs, "--out-dir", os.path.join(folder, "out"), "--no-progress"]
                                + jobs, check=True, capture_output=True, text=True)
        summary = result.stdout.strip().splitlines()[-1]
        print("%-9s %s   (load average before %s, after %s)" % (label, summary, before, load()))


if __name__ == "__main__":
    main()
