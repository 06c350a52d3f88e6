#!/usr/bin/env bash
# End to end through `morbex-host encode`: files rendered through the module's sink from WAV,
# FLAC and AIFF inputs, held against the peers: ffmpeg and mpg123 decode them to the input's
# length, sample-aligned; mp3val finds nothing wrong; the information frame counts the frames
# and bytes the file holds; mutagen and ffprobe read the tags as given. Then the module
# without its LAME library, the plug-in folder that comes before the system's, the errors of
# the command line, and a disk that fills up during the render.
# Usage: encode_peers.sh MORBEX_HOST. Exits 77 (skipped) when a peer tool is missing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/peer_tools.sh"
require_tools ffmpeg ffprobe mpg123 mp3val "$python"
require_mutagen
host="$(readlink -f "${1:?usage: encode_peers.sh MORBEX_HOST}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
unset MORBEX_LAME_DIR

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Inputs: two sines per channel (a different pair in each) and a little noise, as 16-bit WAV,
# with their frame counts beside them; neither length is a multiple of a frame.
"$python" - <<'EOF'
import math, random, struct
def wav(name, rate, channels, frames):
    random.seed(rate + channels)
    data = bytearray()
    for i in range(frames):
        t = i / rate
        for c in range(channels):
            v = (0.3 * math.sin(2 * math.pi * rate * (0.011 + 0.004 * c) * t)
                 + 0.2 * math.sin(2 * math.pi * rate * (0.047 + 0.01 * c) * t + c)
                 + (random.random() - 0.5) * 0.01)
            data += struct.pack('<h', round(v * 32767))
    head = struct.pack('<4sI4s4sIHHIIHH4sI', b'RIFF', 36 + len(data), b'WAVE', b'fmt ', 16, 1,
                       channels, rate, rate * channels * 2, channels * 2, 16, b'data', len(data))
    open(name, 'wb').write(head + data)
    open(name + '.frames', 'w').write(str(frames))
wav('s44.wav', 44100, 2, 44100 + 12345)
wav('m22.wav', 22050, 1, 22050 + 4321)
wav('s8.wav', 8000, 2, 8000 + 777)
wav('s96.wav', 96000, 2, 96000)
wav('six48.wav', 48000, 6, 48000 + 100)
EOF
ffmpeg -v error -y -i s44.wav s44.flac
ffmpeg -v error -y -i m22.wav m22.aiff
cp s44.wav.frames s44.flac.frames
cp m22.wav.frames m22.aiff.frames
ffmpeg -v error -y -f lavfi -i "color=c=blue:s=16x16" -frames:v 1 cover.png

# A rendered file against its input: the peers' decoded length and alignment, mp3val, and the
# information frame's counts against the frames and bytes in the file.
check() {
  local name="$1" input="$2" channels="$3" frames="$4"
  local problems
  ffmpeg -v error -y -i "$name" -f s16le -acodec pcm_s16le "$name.ffmpeg" || problems="ffmpeg failed"
  mpg123 -q -e s16 -s "$name" >"$name.mpg123" 2>/dev/null || problems="mpg123 failed"
  if mp3val "$name" | grep -E "WARNING|ERROR" | grep -v "No supported tags" >"$name.mp3val"; then
    fail "$name: mp3val: $(cat "$name.mp3val")"
  fi
  "$python" - "$name" "$input" "$channels" "$frames" <<'EOF' || fail "$name against its input"
import struct, sys
name, source, channels, frames = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
raw = open(source, 'rb').read()[44:]
x = struct.unpack('<%dh' % (len(raw) // 2), raw)
problems = []
for peer in ('ffmpeg', 'mpg123'):
    data = open(name + '.' + peer, 'rb').read()
    y = struct.unpack('<%dh' % (len(data) // 2), data)
    n = len(y) // channels
    if n != frames:
        problems.append('%s decodes %d frames instead of %d' % (peer, n, frames))
    # Error energy at shifts -2..2 over the first channel: the decode lines up at 0.
    def error(lag):
        return sum((x[i * channels] - y[(i + lag) * channels]) ** 2 for i in range(100, min(n, frames) - 100, 3))
    errors = {lag: error(lag) for lag in range(-2, 3)}
    best = min(errors, key=errors.get)
    if best != 0 or errors[0] * 4 > min(errors[l] for l in errors if l != 0):
        problems.append('%s lines up at a shift of %d' % (peer, best))
# The file: ID3v2 tag, frames, APE tag; the information frame's counts.
d = open(name, 'rb').read()
pos = 0
if d[:3] == b'ID3':
    pos = 10 + (d[6] << 21 | d[7] << 14 | d[8] << 7 | d[9])
end = len(d)
if d[-32:-24] == b'APETAGEX':
    end -= struct.unpack('<I', d[-20:-16])[0] + 32
rates = {3: (44100, 48000, 32000), 2: (22050, 24000, 16000), 0: (11025, 12000, 8000)}
mpeg1 = (0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320)
mpeg2 = (0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160)
p, count, first = pos, 0, None
while p + 4 <= end:
    h = struct.unpack('>I', d[p:p + 4])[0]
    if h >> 21 != 0x7FF:
        problems.append('lost sync at byte %d' % p)
        break
    version, bitrate, rate, pad = (h >> 19) & 3, (h >> 12) & 15, (h >> 10) & 3, (h >> 9) & 1
    sr = rates[version][rate]
    length = (144000 * mpeg1[bitrate] // sr if version == 3 else 72000 * mpeg2[bitrate] // sr) + pad
    if first is None:
        first = d[p:p + length]
    p += length
    count += 1
tag = max(first.find(b'Xing'), first.find(b'Info'))
if tag < 0:
    problems.append('no information frame')
else:
    flags, xframes, xbytes = struct.unpack('>III', first[tag + 4:tag + 16])
    if flags & 3 != 3 or xframes != count - 1 or xbytes != end - pos:
        problems.append('information frame: %d frames, %d bytes; the file: %d frames after it, %d bytes'
                        % (xframes, xbytes, count - 1, end - pos))
print('%-22s %d frames, %d MPEG frames%s' % (name, frames, count, ': ' + '; '.join(problems) if problems else ''))
sys.exit(1 if problems else 0)
EOF
}

encode() {
  "$host" encode "$@" >>encode.log 2>&1
}

# Every mode, from WAV, FLAC and AIFF, stereo and mono, at three MPEG versions.
meta=(--meta "ID3:TIT2=Übergang" --meta "APE:Title=Übergang")
for item in "s44.wav:--cbr 128" "s44.flac:--vbr 2" "s44.wav:--abr 160" "s44.wav:--max" \
            "m22.aiff:--cbr 64" "m22.wav:--vbr 4 --quality 5" "s8.wav:--cbr 48 --no-joint" \
            "s44.wav:--cbr 192 --replaygain"; do
  input="${item%%:*}"
  read -r -a options <<<"${item#*:}"
  name="$(basename "$input" | tr . _)$(printf '%s' "${options[*]}" | tr -c 'a-z0-9' _).mp3"
  channels=2
  [[ "$input" == m22.* ]] && channels=1
  base="${input%.*}.wav"
  if encode "$input" -o "$name" "${options[@]}" "${meta[@]}"; then
    check "$name" "$base" "$channels" "$(cat "$input.frames")"
  else
    fail "encode $input ${options[*]}: $(tail -1 encode.log)"
  fi
done

# Tags, read back by mutagen and ffprobe: non-ASCII text, a user text, a comment, two
# chapters with titles, the picture; and the APE tag behind the audio.
if encode s44.wav -o tags.mp3 --meta "ID3:TIT2=Ça va — 曲" --meta "ID3:TPE1=Ærø Ensemble" \
    --meta "ID3:TALB=Морбекс" --meta "ID3:TXXX:MOOD=calm" --meta "ID3:COMM=ünïcode comment" \
    --meta "ID3:CHAP001=0:400:Intro" --meta "ID3:CHAP002=400:1200:Hauptteil" \
    --meta "APE:Title=Ça va — 曲" --meta "APE:Artist=Ærø Ensemble" --picture cover.png; then
  "$python" - <<'EOF' || fail "tags.mp3: mutagen"
import sys
from mutagen.id3 import ID3
from mutagen.apev2 import APEv2
tags = ID3('tags.mp3')
problems = []
def expect(what, got, want):
    if got != want:
        problems.append('%s: %r instead of %r' % (what, got, want))
expect('TIT2', str(tags['TIT2']), 'Ça va — 曲')
expect('TPE1', str(tags['TPE1']), 'Ærø Ensemble')
expect('TALB', str(tags['TALB']), 'Морбекс')
expect('TXXX:MOOD', str(tags['TXXX:MOOD']), 'calm')
comments = tags.getall('COMM')
expect('COMM', [str(c) for c in comments], ['ünïcode comment'])
chapters = sorted(tags.getall('CHAP'), key=lambda c: c.start_time)
expect('chapters', [(c.element_id, c.start_time, c.end_time, str(c.sub_frames['TIT2'])) for c in chapters],
       [('CHAP001', 0, 400, 'Intro'), ('CHAP002', 400, 1200, 'Hauptteil')])
toc = tags.getall('CTOC')
expect('CTOC', [list(t.child_element_ids) for t in toc], [['CHAP001', 'CHAP002']])
pictures = tags.getall('APIC')
expect('APIC', [(p.mime, p.type, p.data == open('cover.png', 'rb').read()) for p in pictures],
       [('image/png', 3, True)])
expect('ID3 version', tags.version[:2], (2, 4))
ape = APEv2('tags.mp3')
expect('APE Title', str(ape['Title']), 'Ça va — 曲')
expect('APE Artist', str(ape['Artist']), 'Ærø Ensemble')
if problems:
    print('; '.join(problems))
    sys.exit(1)
EOF
  ffprobe -v error -show_chapters -show_entries format_tags=title,artist,album -of default=nw=1 tags.mp3 >ffprobe.txt
  for want in "TAG:title=Ça va — 曲" "TAG:artist=Ærø Ensemble" "TAG:album=Морбекс" "TAG:title=Intro" \
              "TAG:title=Hauptteil" "end_time=1.200000"; do
    grep -qF "$want" ffprobe.txt || fail "tags.mp3: ffprobe lacks $want"
  done
  "$host" info tags.mp3 >info.txt 2>&1 || fail "tags.mp3: info"
  for want in "Ça va — 曲" "Ærø Ensemble" "Intro" "Hauptteil" "56445 samples"; do
    grep -qF "$want" info.txt || fail "tags.mp3: info lacks $want"
  done
  check tags.mp3 s44.wav 2 "$(cat s44.wav.frames)"
else
  fail "encode with tags: $(tail -1 encode.log)"
fi

# A rate the sink does not take is resampled by the host to the rate it answers; six input
# channels give the first two.
if encode s96.wav -o r96.mp3 --cbr 192 >r96.txt; then
  grep -q "Resampled from 96000 Hz to 48000 Hz" encode.log || fail "s96: no word of the resampling"
  got="$(ffmpeg -v error -i r96.mp3 -f s16le - | wc -c)"
  [[ "$got" == $((48000 * 4)) ]] || fail "s96: $((got / 4)) frames at 48000 Hz instead of 48000"
else
  fail "encode s96.wav: $(tail -1 encode.log)"
fi
if encode six48.wav -o six.mp3 --cbr 192; then
  grep -q "first 2 of the input's 6 channels" encode.log || fail "six48: no word of the channels"
  [[ "$(ffprobe -v error -show_entries stream=channels -of csv=p=0 six.mp3)" == 2 ]] ||
    fail "six48: not stereo"
  "$python" - <<'EOF' || fail "six48: the first two channels"
import struct, subprocess, sys
raw = open('six48.wav', 'rb').read()[44:]
x = struct.unpack('<%dh' % (len(raw) // 2), raw)
y = subprocess.run(['ffmpeg', '-v', 'error', '-i', 'six.mp3', '-f', 's16le', '-'], capture_output=True).stdout
y = struct.unpack('<%dh' % (len(y) // 2), y)
for c in (0, 1):
    signal = sum(x[i * 6 + c] ** 2 for i in range(100, 48000, 5))
    error = sum((x[i * 6 + c] - y[i * 2 + c]) ** 2 for i in range(100, 48000, 5))
    if error * 30 > signal:
        print('channel %d does not hold input channel %d' % (c, c))
        sys.exit(1)
EOF
else
  fail "encode six48.wav: $(tail -1 encode.log)"
fi

# Without its LAME library the module still loads and offers its sources, but no sink; the
# encode command says why and writes nothing.
mkdir -p empty
if ! MORBEX_LAME_DIR="$work/empty" "$host" modules >modules.txt 2>&1; then
  fail "no LAME: the module did not load: $(cat modules.txt)"
fi
grep -q "pcmsrc" modules.txt || fail "no LAME: no source type"
if grep -q "pcmsink" modules.txt; then fail "no LAME: a sink was offered"; fi
MORBEX_LAME_DIR="$work/empty" "$host" info tags.mp3 >/dev/null 2>&1 || fail "no LAME: info failed"
if MORBEX_LAME_DIR="$work/empty" "$host" encode s44.wav -o nolame.mp3 >nolame.txt 2>&1; then
  fail "no LAME: encode succeeded"
fi
grep -q "libmp3lame.so.0" nolame.txt || fail "no LAME: the message does not name the library: $(cat nolame.txt)"
[[ ! -e nolame.mp3 ]] || fail "no LAME: an output file was left"

# The plug-in folder beside the host executable comes before the system's library path.
# awk reads the whole listing: leaving early would stop ldconfig with SIGPIPE, which pipefail
# turns into a failed script.
lame_library="$(ldconfig -p | awk '/libmp3lame\.so\.0 .*x86-64/ && !found {print $NF; found = 1}')"
if [[ -n "$lame_library" ]]; then
  mkdir -p hostdir/Plugins
  cp "$host" hostdir/morbex-host
  cp "$(dirname "$host")/morbex_mp3.so" hostdir/
  cp "$lame_library" hostdir/Plugins/libmp3lame.so.0
  LD_DEBUG=files hostdir/morbex-host modules >plugins.txt 2>&1 || fail "plug-in folder: modules failed"
  grep -q "file=$work/hostdir/Plugins/libmp3lame.so.0" plugins.txt ||
    fail "plug-in folder: the library was not loaded from hostdir/Plugins"
  grep -q "pcmsink_ext" plugins.txt || fail "plug-in folder: no sink"
fi

# Errors of the command line: a clear reason, exit 1 for a failed job, 2 for bad options.
expect_exit() {
  local want="$1" text="$2"
  shift 2
  local got=0
  "$host" "$@" >err.txt 2>&1 || got=$?
  [[ "$got" == "$want" ]] || fail "$* exited $got instead of $want: $(cat err.txt)"
  grep -qF -- "$text" err.txt || fail "$*: no '$text' in: $(cat err.txt)"
}
expect_exit 1 "cannot read 'missing.wav'" encode missing.wav -o x.mp3
"$python" -c "import random; random.seed(9); open('noise.bin', 'wb').write(bytes(random.getrandbits(8) for _ in range(20000)))"
expect_exit 1 "cannot read 'noise.bin'" encode noise.bin -o x.mp3
expect_exit 1 "cannot write" encode s44.wav -o "$work/no/such/folder/x.mp3"
expect_exit 1 "is the input file" encode s44.wav -o s44.wav
expect_exit 2 "--cbr takes one of" encode s44.wav -o x.mp3 --cbr 100
expect_exit 2 "--vbr must lie between" encode s44.wav -o x.mp3 --vbr 10
expect_exit 2 "--quality must lie between" encode s44.wav -o x.mp3 --quality 12
expect_exit 2 "unknown tag name 'TITEL'" encode s44.wav -o x.mp3 --meta TITEL=x
expect_exit 2 "'ID3:ZZZZ' is no ID3v2 frame" encode s44.wav -o x.mp3 --meta ID3:ZZZZ=x
expect_exit 2 ".jpg, .jpeg or .png" encode s44.wav -o x.mp3 --picture s44.wav
[[ "$(cat s44.wav.frames)" == 56445 && "$(stat -c %s s44.wav)" == $((44 + 56445 * 4)) ]] ||
  fail "the input changed"
[[ ! -e x.mp3 ]] || fail "a refused encode left x.mp3"

# A disk that fills up during the render (a 16 KiB tmpfs in a private mount namespace): the
# host sees the disk-full code, says so, exits 1 and leaves no file.
if unshare -rm true 2>/dev/null; then
  mkdir -p small
  status=0
  unshare -rm sh -c "mount -t tmpfs -o size=16k tmpfs '$work/small' && \
    '$host' encode '$work/s44.wav' -o '$work/small/full.mp3' --cbr 320 >'$work/full.txt' 2>&1; \
    echo \$? >'$work/full.status'; ls '$work/small' >'$work/full.ls'" || status=$?
  if [[ "$status" == 0 && -f full.status ]]; then
    [[ "$(cat full.status)" == 1 ]] || fail "full disk: exit $(cat full.status): $(cat full.txt)"
    grep -q "the disk is full" full.txt || fail "full disk: $(cat full.txt)"
    [[ ! -s full.ls ]] || fail "full disk: left $(cat full.ls)"
  else
    echo "full disk: skipped (no tmpfs in a private mount namespace)"
  fi
else
  echo "full disk: skipped (no private mount namespace)"
fi

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
