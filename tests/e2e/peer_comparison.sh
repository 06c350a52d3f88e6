#!/usr/bin/env bash
# End to end through morbex-host and the module it loads: short files of every stream kind,
# made here with lame and twolame, decoded by `morbex-host decode` and compared with libmpg123
# and ffmpeg; files with bytes behind the audio against their clean originals; slices against
# the whole decode; resampled lengths; copies with new tags (`morbex-host tag`), which decode
# exactly as their sources and which mp3val and ffprobe accept; the errors of the command line.
# Usage: peer_comparison.sh MORBEX_HOST. Exits 77 (skipped) when a peer tool is missing.
set -euo pipefail
for tool in lame twolame mpg123 ffmpeg python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done
host="$(readlink -f "${1:?usage: peer_comparison.sh MORBEX_HOST}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# Signals: a sweep, two sines and a little noise per channel, fixed seed.
python3 - <<'EOF'
import math, random, struct
def wav(name, rate, channels, seconds):
    random.seed(rate * channels)
    frames = int(rate * seconds)
    data = bytearray()
    for i in range(frames):
        t = i / rate
        for c in range(channels):
            v = (0.3 * math.sin(2 * math.pi * (220 * (c + 1) + 300 * t) * t)
                 + 0.15 * math.sin(2 * math.pi * min(3100, rate * 0.4) * t + c)
                 + (random.random() - 0.5) * 0.02)
            data += struct.pack('<h', round(v * 32767))
    head = struct.pack('<4sI4s4sIHHIIHH4sI', b'RIFF', 36 + len(data), b'WAVE', b'fmt ', 16, 1,
                       channels, rate, rate * channels * 2, channels * 2, 16, b'data', len(data))
    open(name, 'wb').write(head + data)
    open(name + '.frames', 'w').write(str(frames))
wav('s44.wav', 44100, 2, 1.5)
wav('m22.wav', 22050, 1, 1.5)
wav('s8.wav', 8000, 2, 2.0)
wav('s48.wav', 48000, 2, 1.5)
EOF

lame --quiet -b 128 s44.wav cbr44.mp3
lame --quiet -V 2 s44.wav vbr44.mp3
lame --quiet -t -b 160 s48.wav notag48.mp3
lame --quiet --resample 22.05 -V 4 m22.wav vbr22m.mp3
lame --quiet --resample 8 -b 32 s8.wav cbr8.mp3
twolame --quiet -b 192 s48.wav l2_48.mp2
cp s44.wav.frames cbr44.mp3.frames
cp s44.wav.frames vbr44.mp3.frames
cp m22.wav.frames vbr22m.mp3.frames
cp s8.wav.frames cbr8.mp3.frames

# The same audio with bytes behind it: junk, and an APE header and footer in front of an ID3v1
# tag (both found, the audio ending before them); and behind an ID3v2.4 tag with padding.
python3 - <<'EOF'
import random, struct
random.seed(5)
audio = open('cbr44.mp3', 'rb').read()
junk = bytes(random.getrandbits(8) for _ in range(1500))
ape = b'APETAGEX' + struct.pack('<IIII', 2000, 32, 0, 0xD0000000) + bytes(8)
id3v1 = b'TAG' + b'Title'.ljust(124, b'\0') + b'\xff'
frame = b'\x03Tagged'
id3v2 = b'ID3\x04\x00\x00' + bytes([0, 0, 8, 0]) + b'TIT2' + bytes([0, 0, 0, len(frame)]) + b'\0\0' + frame
id3v2 = id3v2.ljust(10 + 1024, b'\0')
open('cbr44_junk.mp3', 'wb').write(audio + junk)
open('cbr44_ape_id3v1.mp3', 'wb').write(audio + ape + ape + id3v1)
open('cbr44_id3v2.mp3', 'wb').write(id3v2 + audio)
EOF

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Decodes FILE through the host into FILE.ours (interleaved f64); extra arguments go to decode.
decode() {
  local file="$1" out="$2"
  shift 2
  "$host" decode "$file" -o "$out.wav" -y -q "$@"
  python3 - "$out.wav" "$out" <<'EOF'
import struct, sys
data = open(sys.argv[1], 'rb').read()
at = 12
fmt = None
while at + 8 <= len(data):
    kind, size = struct.unpack('<4sI', data[at:at + 8])
    body = data[at + 8:at + 8 + size]
    if kind == b'fmt ':
        fmt = struct.unpack('<HH', body[:4])
    elif kind == b'data':
        assert fmt and fmt[0] == 3, 'not a float WAV'
        values = struct.unpack('<%df' % (len(body) // 4), body)
        open(sys.argv[2], 'wb').write(struct.pack('<%dd' % len(values), *values))
        open(sys.argv[2] + '.channels', 'w').write(str(fmt[1]))
    at += 8 + size + (size & 1)
EOF
}

# compare OURS PEER FORMAT OFFSET LIMIT_LSB [FRAMES]: our sample i against the peer's i + OFFSET,
# RMS in 16-bit LSB below LIMIT; with FRAMES, our frame count must be exactly that.
compare() {
  python3 - "$@" <<'EOF'
import math, struct, sys
ours_name, peer_name, kind, offset, limit = sys.argv[1:6]
frames = int(sys.argv[6]) if len(sys.argv) > 6 else None
offset, limit = int(offset), float(limit)
c = int(open(ours_name + '.channels').read())
ours = open(ours_name, 'rb').read()
ours = struct.unpack('<%dd' % (len(ours) // 8), ours)
peer = open(peer_name, 'rb').read()
size = 4 if kind == 'f32' else 8
peer = struct.unpack('<%d%s' % (len(peer) // size, 'f' if size == 4 else 'd'), peer)
n, m = len(ours) // c, len(peer) // c
lo, hi = max(0, -offset), min(n, m - offset)
total = sum((ours[i] - peer[i + offset * c]) ** 2 for i in range(lo * c, hi * c))
rms = math.sqrt(total / max(1, (hi - lo) * c)) * 32768
problems = []
if hi - lo < n - 1200:
    problems.append('only %d of %d frames overlap' % (hi - lo, n))
if rms >= limit:
    problems.append('RMS %.4f LSB' % rms)
if frames is not None and n != frames:
    problems.append('%d frames instead of %d' % (n, frames))
print('%-28s %-7s offset %5d: %d frames, RMS %.4f LSB' % (ours_name, peer_name.split('.')[-1], offset, n, rms))
if problems:
    print('  ' + '; '.join(problems))
    sys.exit(1)
EOF
}

# The delay convention: ours drops one sample more than the peers' gapless decode of a LAME
# tagged file; without a tag the peers drop nothing and we drop 1106; layer II: 482.
for item in cbr44.mp3:1 vbr44.mp3:1 vbr22m.mp3:1 cbr8.mp3:1 notag48.mp3:1106 l2_48.mp2:482; do
  file="${item%%:*}"
  offset="${item##*:}"
  frames=()
  if [[ -f "$file.frames" ]]; then frames=("$(cat "$file.frames")"); fi
  decode "$file" "$file.ours" || { fail "$file: decode"; continue; }
  mpg123 -q -e f32 -s "$file" >"$file.mpg123" 2>/dev/null
  compare "$file.ours" "$file.mpg123" f32 "$offset" 0.01 "${frames[@]}" || fail "$file against mpg123"
  # ffmpeg's float layer III decoder, on the MPEG-1 files with a LAME tag.
  if [[ "$offset" == 1 && "$file" == *44.mp3 ]]; then
    ffmpeg -v error -y -i "$file" -f f64le "$file.ffmpeg"
    compare "$file.ours" "$file.ffmpeg" f64 1 0.01 "${frames[@]}" || fail "$file against ffmpeg"
  fi
done

for file in cbr44_junk.mp3 cbr44_ape_id3v1.mp3 cbr44_id3v2.mp3; do
  decode "$file" "$file.ours" || { fail "$file: decode"; continue; }
  compare "$file.ours" cbr44.mp3.ours f64 0 1e-9 "$(cat cbr44.mp3.frames)" || fail "$file against the clean file"
done

# Slices of a fresh source equal the same stretch of the whole decode.
for item in vbr44.mp3:0.5:0.2 vbr44.mp3:1.45:0.5 vbr22m.mp3:0.0001:0.3 l2_48.mp2:1.01:0.1 cbr8.mp3:1.9:0.05; do
  IFS=: read -r file start duration <<<"$item"
  decode "$file" "$file.slice" --start "$start" --duration "$duration" || { fail "$item: decode"; continue; }
  rate="$("$host" info "$file" | sed -n 's/^Format: \([0-9]*\) Hz.*/\1/p')"
  first="$(python3 -c "import math; print(math.floor($start * $rate + 0.5))")"
  # As many frames as asked for, or as the whole decode holds from there on.
  frames="$(python3 -c "import os
whole = os.path.getsize('$file.ours') // 8 // int(open('$file.ours.channels').read())
print(max(0, min(round($duration * $rate), whole - $first)))")"
  compare "$file.slice" "$file.ours" f64 "$first" 1e-9 "$frames" || fail "slice $item"
done

# Resampling through the host gives the length at the new rate.
decode cbr44.mp3 cbr44.r48 --rate 48000 || fail "cbr44.mp3: decode at 48000 Hz"
got="$(python3 -c "import os; print(os.path.getsize('cbr44.r48') // 16)")"
[[ "$got" == 72000 ]] || fail "cbr44.mp3 at 48000 Hz: $got frames instead of 72000"

# Errors: a clear reason and a non-zero exit.
python3 -c "import random; random.seed(9); open('noise.mp3', 'wb').write(bytes(random.getrandbits(8) for _ in range(20000)))"
if "$host" info noise.mp3 >out.txt 2>&1 || ! grep -q "Error synchronizing to MPEG bitstream" out.txt; then
  fail "a file of noise: $(cat out.txt)"
fi
if "$host" decode missing.mp3 -o x.wav >out.txt 2>&1; then fail "a missing file decoded"; fi
if "$host" decode cbr44.mp3 -o "$work/no/such/folder/x.wav" >out.txt 2>&1; then
  fail "an unwritable output succeeded"
fi

# Copies with new tags, then updated in place keeping them: the audio decodes exactly as the
# source's, mp3val finds nothing wrong, ffprobe reads the fields.
for file in cbr44.mp3 vbr44.mp3 notag48.mp3 vbr22m.mp3 cbr8.mp3 l2_48.mp2; do
  copy="tagged_$file"
  if ! "$host" tag "$file" -o "$copy" --set "TITLE=Tagged é" --set COMMENT=e2e >out.txt 2>&1 ||
      ! "$host" tag "$copy" --in-place --keep --set ARTIST=Kept >out.txt 2>&1; then
    fail "$file: tag: $(cat out.txt)"
    continue
  fi
  decode "$copy" "$copy.ours" || { fail "$copy: decode"; continue; }
  cmp -s "$copy.ours" "$file.ours" || fail "$copy decodes otherwise than $file"
  # mp3val judges layer III streams and warns of a file without tags: of a copy it must say
  # nothing it does not say of the source.
  if command -v mp3val >/dev/null 2>&1; then
    problems() { mp3val "$1" | grep -E '^(WARNING|ERROR)' | sed 's/"[^"]*"//' | sort || true; }
    new="$(comm -23 <(problems "$copy") <(problems "$file"))"
    [[ -z "$new" ]] || fail "$copy: mp3val: $new"
  fi
  if command -v ffprobe >/dev/null 2>&1; then
    tags="$(ffprobe -v error -show_entries format_tags=title,artist,comment -of default=nw=1 "$copy")"
    [[ "$tags" == *"TAG:title=Tagged é"* && "$tags" == *"TAG:artist=Kept"* && "$tags" == *"TAG:comment=e2e"* ]] ||
      fail "$copy: ffprobe reads $tags"
  fi
done
if "$host" tag cbr44.mp3 -o cbr44.mp3 --set TITLE=x >out.txt 2>&1; then fail "a copy onto its source succeeded"; fi

if ((failures > 0)); then
  echo "$failures comparison(s) failed"
  exit 1
fi
echo "all comparisons passed"
