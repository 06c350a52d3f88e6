#!/usr/bin/env bash
# Makes examples/chord.mp3: five seconds of a four-chord progression (C, Am, F, G) with a
# plucked envelope, notes spread across the stereo field, encoded by lame as joint stereo
# VBR with its information frame and an ID3v2 title and artist.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 - "$work/chord.wav" <<'PY'
import math, struct, sys, wave

rate = 44100
chord_seconds = 1.25
chords = [  # MIDI note numbers
    [48, 55, 60, 64, 67],  # C
    [45, 52, 57, 60, 64],  # Am
    [41, 48, 53, 57, 60],  # F
    [43, 50, 55, 59, 62],  # G
]

def freq(note):
    return 440.0 * 2.0 ** ((note - 69) / 12.0)

frames = bytearray()
length = int(rate * chord_seconds)
for chord in chords:
    for i in range(length):
        t = i / rate
        attack = min(1.0, t / 0.015)
        envelope = attack * math.exp(-2.2 * t)
        left = right = 0.0
        for k, note in enumerate(chord):
            f = freq(note)
            # A little of the second and third harmonics makes it sound like a string.
            v = (math.sin(2 * math.pi * f * t) + 0.35 * math.sin(4 * math.pi * f * t)
                 + 0.12 * math.sin(6 * math.pi * f * t))
            pan = k / (len(chord) - 1)
            left += v * (1.0 - 0.6 * pan)
            right += v * (0.4 + 0.6 * pan)
        scale = 0.16 * envelope
        frames += struct.pack('<hh', int(32767 * max(-1.0, min(1.0, left * scale))),
                              int(32767 * max(-1.0, min(1.0, right * scale))))

with wave.open(sys.argv[1], 'wb') as out:
    out.setnchannels(2)
    out.setsampwidth(2)
    out.setframerate(rate)
    out.writeframes(bytes(frames))
PY

lame --quiet -m j -V 2 --add-id3v2 --tt "Four Chords" --ta "Morbex Examples" \
  --tl "Morbex" --ty 2026 "$work/chord.wav" "$here/chord.mp3"
ls -l "$here/chord.mp3"
