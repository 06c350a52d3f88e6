#!/usr/bin/env bash
# morbex-host as a command-line tool, end to end: an output that is the input is refused and
# the input's hash stays; an existing output is asked about on a terminal, refused without
# one, skipped with -n and replaced with -y; Ctrl-C leaves no file and no half-written one;
# the same for the outputs of encode, tag and peaks, and a full disk leaves no partial file;
# "-o -" piped into sox and ffmpeg gives the samples of a file; FLAC output reads back through
# libsndfile; info --json against ffprobe and mutagen on files with rich tags; the time
# syntaxes; the exit statuses; --version, and where it looks for LAME.
# Also: every command --help lists has its entry and an example in the man page and the README.
# Usage: command_line.sh MORBEX_HOST VERSION SOURCE_DIR. Exits 77 (skipped) when a peer tool is
# missing.
set -uo pipefail
host="$(readlink -f "${1:?usage: command_line.sh MORBEX_HOST VERSION}")"
version="${2:?usage: command_line.sh MORBEX_HOST VERSION SOURCE_DIR}"
source_dir="$(readlink -f "${3:?usage: command_line.sh MORBEX_HOST VERSION SOURCE_DIR}")"
# Debian's interpreter has python3-mutagen even when another python3 comes first.
py=python3
if [[ -x /usr/bin/python3 ]]; then py=/usr/bin/python3; fi
for tool in lame sox ffmpeg ffprobe sha256sum "$py"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done
if ! "$py" -c 'import mutagen' 2>/dev/null; then
  echo "skipped: python3-mutagen is not installed"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
# No terminal, whatever ran the test: only ask.py below gives the host one, to be asked on.
exec </dev/null

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# expect STATUS DESCRIPTION COMMAND...: runs the command, output in out.txt and err.txt.
expect() {
  local want="$1" what="$2"
  shift 2
  local got=0
  "$@" >out.txt 2>err.txt || got=$?
  if [[ "$got" != "$want" ]]; then
    fail "$what: exit $got instead of $want: $(head -c 400 err.txt)"
    return 1
  fi
}
has() {  # has FILE TEXT DESCRIPTION
  grep -qF -- "$2" "$1" || fail "$3: '$2' not in $(head -c 400 "$1")"
}

"$py" - <<'EOF'
import math, struct
def wav(name, rate, channels, seconds):
    frames = int(rate * seconds)
    data = bytearray()
    for i in range(frames):
        t = i / rate
        for c in range(channels):
            data += struct.pack('<h', round(0.4 * math.sin(2 * math.pi * (330 + 110 * c) * t) * 32767))
    head = struct.pack('<4sI4s4sIHHIIHH4sI', b'RIFF', 36 + len(data), b'WAVE', b'fmt ', 16, 1,
                       channels, rate, rate * channels * 2, channels * 2, 16, b'data', len(data))
    open(name, 'wb').write(head + data)
wav('s44.wav', 44100, 2, 2.0)
wav('m8.wav', 8000, 1, 2.0)
EOF
lame --quiet -b 128 s44.wav song.mp3
lame --quiet -V 4 s44.wav vbr.mp3
lame --quiet -b 32 m8.wav low.mp3          # 8000 Hz: MPEG 2.5, frames large enough for LAME's tag
lame --quiet -t -b 128 s44.wav notag.mp3   # no LAME tag: frames only

# ---- Same-file refusal: through the name, another spelling, a hard link and a symbolic link.
before="$(sha256sum song.mp3)"
ln song.mp3 hard.wav
ln -s song.mp3 soft.wav
for output in song.mp3 ./song.mp3 "$work/song.mp3" hard.wav soft.wav; do
  if expect 1 "decode song.mp3 -o $output" "$host" decode song.mp3 -o "$output" --format wav -y; then
    has err.txt "is the input file" "decode song.mp3 -o $output"
  fi
done
expect 1 "decode -o - into the input" bash -c "'$host' decode song.mp3 -o - -y >>song.mp3" || true
[[ "$(sha256sum song.mp3)" == "$before" ]] || fail "the input changed"
rm -f hard.wav soft.wav

# ---- Overwrite: refused without a terminal, -n skips, -y replaces, a terminal is asked.
printf 'old contents' >out.wav
old="$(sha256sum out.wav)"
expect 1 "existing output, no terminal" "$host" decode song.mp3 -o out.wav </dev/null && has err.txt "-y overwrites it, -n skips it" "no terminal"
[[ "$(sha256sum out.wav)" == "$old" ]] || fail "refused overwrite changed the file"
expect 0 "-n" "$host" decode song.mp3 -o out.wav -n && has err.txt "not overwritten" "-n"
[[ "$(sha256sum out.wav)" == "$old" ]] || fail "-n changed the file"
expect 2 "-y with -n" "$host" decode song.mp3 -o out.wav -y -n
# On a terminal: the question, then no (the file stays) and yes (it is replaced).
cat >ask.py <<'EOF'
import os, pty, sys
answer = sys.argv[1].encode()
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[2], sys.argv[2:])
seen = b''
while b'[y/N]' not in seen:
    seen += os.read(fd, 1024)
os.write(fd, answer + b'\n')
try:
    while True:
        chunk = os.read(fd, 1024)
        if not chunk:
            break
        seen += chunk
except OSError:
    pass
_, status = os.waitpid(pid, 0)
sys.stdout.write(seen.decode(errors='replace'))
sys.exit(os.waitstatus_to_exitcode(status))
EOF
if expect 0 "prompt answered n" "$py" ask.py n "$host" decode song.mp3 -o out.wav; then
  has out.txt "File 'out.wav' already exists. Overwrite? [y/N]" "the question"
fi
[[ "$(sha256sum out.wav)" == "$old" ]] || fail "answering n changed the file"
expect 0 "prompt answered y" "$py" ask.py y "$host" decode song.mp3 -o out.wav
[[ "$(sha256sum out.wav)" != "$old" ]] || fail "answering y left the file"
printf 'old contents' >out.wav
expect 0 "-y" "$host" decode song.mp3 -o out.wav -y -q
[[ "$(sha256sum out.wav)" != "$old" ]] || fail "-y left the file"
[[ ! -s err.txt ]] || fail "-q still wrote: $(cat err.txt)"

# ---- Ctrl-C: a long decode interrupted once its temporary file exists leaves no new file, and
# an interrupted overwrite leaves the old one whole.
for i in $(seq 60); do cat notag.mp3; done >long.mp3
printf 'keep me' >kept.wav
kept="$(sha256sum kept.wav)"
cat >interrupt.py <<'EOF'
import glob, os, signal, subprocess, sys, time
output, args = sys.argv[1], sys.argv[2:]
name = os.path.basename(output)
process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
pattern = os.path.join(os.path.dirname(output) or '.', '.' + name + '.*.part')
# Poll until the temporary file is there; no clock decides the outcome.
while not glob.glob(pattern) and process.poll() is None:
    time.sleep(0.001)
if process.poll() is not None:
    print('finished before the interrupt')
    sys.exit(3)
process.send_signal(signal.SIGINT)
status = process.wait()
left = glob.glob(pattern)
print('status', status, 'left', left)
sys.exit(0 if status == -signal.SIGINT and not left else 1)
EOF
"$py" interrupt.py new.wav "$host" decode long.mp3 -o new.wav --rate 96000 >int.txt 2>&1 || fail "interrupt of a new output: $(cat int.txt)"
[[ ! -e new.wav ]] || fail "an interrupted decode left new.wav"
"$py" interrupt.py kept.wav "$host" decode long.mp3 -o kept.wav -y --rate 96000 >int.txt 2>&1 || fail "interrupt of an overwrite: $(cat int.txt)"
[[ "$(sha256sum kept.wav)" == "$kept" ]] || fail "an interrupted overwrite damaged the old file"

# ---- encode, tag and peaks write as decode does: the input is refused by any path, an existing
# output is refused without a terminal, asked about on one, skipped with -n and replaced with
# -y; a failed or interrupted job leaves no file, and no temporary one (the module's copy
# included).
temporaries() {  # temporaries FOLDER: the temporary files left in it
  find "$1" -maxdepth 1 \( -name '.*.part' -o -name '.morbex-*.tmp' \) -printf '%f '
}
# overwrite_checks WHAT OUTPUT COMMAND...: COMMAND writes OUTPUT.
overwrite_checks() {
  local what="$1" output="$2"
  shift 2
  printf 'old contents' >"$output"
  local old
  old="$(sha256sum <"$output")"
  expect 1 "$what: existing output, no terminal" "$@" &&
    has err.txt "-y overwrites it, -n skips it" "$what: no terminal"
  expect 0 "$what -n" "$@" -n && has err.txt "not overwritten" "$what -n"
  [[ "$(sha256sum <"$output")" == "$old" ]] || fail "$what: refused or skipped, the file changed"
  if expect 0 "$what: prompt answered n" "$py" ask.py n "$@"; then
    has out.txt "File '$output' already exists. Overwrite? [y/N]" "$what: the question"
  fi
  [[ "$(sha256sum <"$output")" == "$old" ]] || fail "$what: answering n changed the file"
  expect 0 "$what: prompt answered y" "$py" ask.py y "$@"
  [[ "$(sha256sum <"$output")" != "$old" ]] || fail "$what: answering y left the file"
  printf 'old contents' >"$output"
  expect 0 "$what -y -q" "$@" -y -q
  [[ "$(sha256sum <"$output")" != "$old" ]] || fail "$what -y left the file"
  [[ ! -s out.txt && ! -s err.txt ]] || fail "$what -q still wrote: $(cat out.txt err.txt)"
  [[ -z "$(temporaries .)" ]] || fail "$what: left $(temporaries .)"
}
mkdir -p safe
ln -f song.mp3 safe/hard.mp3
ln -sf ../song.mp3 safe/soft.mp3
before="$(sha256sum <song.mp3)"
s44_before="$(sha256sum <s44.wav)"
ln -f s44.wav safe/hard.wav

# tag: -o naming the file itself is a usage error, pointing at --in-place.
for output in song.mp3 ./song.mp3 safe/hard.mp3 safe/soft.mp3; do
  if expect 2 "tag song.mp3 -o $output" "$host" tag song.mp3 -o "$output" --set TITLE=x -y; then
    has err.txt "is the file itself; use --in-place" "tag -o $output"
  fi
done
overwrite_checks "tag -o" tagged.mp3 "$host" tag song.mp3 -o tagged.mp3 --set TITLE=Tagged
"$host" info tagged.mp3 | grep -qF "TITLE = Tagged" || fail "tag -o: the replaced copy lacks its title"
# A copy the module cannot make (an ID3v2.2 tag cannot be kept) leaves no file, and an existing
# output as it was.
printf 'ID3\002\000\000\000\000\000\013TT2\000\000\005\000Old!' | cat - notag.mp3 >v22.mp3
expect 1 "tag of a file it cannot copy" "$host" tag v22.mp3 -o v22copy.mp3 --keep --set TITLE=x
[[ ! -e v22copy.mp3 ]] || fail "a failed tag copy left its output"
printf 'old contents' >v22copy.mp3
expect 1 "tag over a file, failing" "$host" tag v22.mp3 -o v22copy.mp3 --keep --set TITLE=x -y
[[ "$(cat v22copy.mp3)" == "old contents" ]] || fail "a failed tag copy damaged the file it was to replace"
[[ -z "$(temporaries .)" ]] || fail "a failed tag copy left $(temporaries .)"
rm -f v22.mp3 v22copy.mp3

# peaks: the picture and the values.
for output in song.mp3 safe/hard.mp3 safe/soft.mp3; do
  if expect 1 "peaks -o $output" "$host" peaks song.mp3 -o "$output" --width 100 --height 60 -y; then
    has err.txt "is the input file" "peaks -o $output"
  fi
  expect 1 "peaks --values $output" "$host" peaks song.mp3 --values "$output" -y
done
overwrite_checks "peaks -o" wave.png "$host" peaks song.mp3 -o wave.png --width 200 --height 60
[[ "$(head -c 8 wave.png | od -An -tx1 | tr -d ' ')" == 89504e470d0a1a0a ]] || fail "peaks: wave.png is no PNG"
overwrite_checks "peaks --values" wave.tsv "$host" peaks song.mp3 --values wave.tsv --width 200
[[ "$(head -1 wave.tsv)" == "$(printf 'time\tchannel\tmin\tmax')" ]] || fail "peaks: wave.tsv has no header"

# encode.
if "$host" encode s44.wav -o probe.mp3 -q 2>/dev/null; then
  for output in s44.wav ./s44.wav safe/hard.wav; do
    if expect 1 "encode -o $output" "$host" encode s44.wav -o "$output" -y; then
      has err.txt "is the input file" "encode -o $output"
    fi
  done
  overwrite_checks "encode" enc.mp3 "$host" encode s44.wav -o enc.mp3
  # Ctrl-C: a long render interrupted once its temporary file exists leaves no new file, and an
  # interrupted overwrite leaves the old one whole.
  sox s44.wav long44.wav repeat 29
  "$py" interrupt.py long_enc.mp3 "$host" encode long44.wav -o long_enc.mp3 >int.txt 2>&1 ||
    fail "interrupt of an encode: $(cat int.txt)"
  [[ ! -e long_enc.mp3 ]] || fail "an interrupted encode left long_enc.mp3"
  "$py" interrupt.py kept.wav "$host" encode long44.wav -o kept.wav -y >int.txt 2>&1 ||
    fail "interrupt of an encode over a file: $(cat int.txt)"
  [[ "$(sha256sum kept.wav)" == "$kept" ]] || fail "an interrupted encode damaged the file it was to replace"
  rm -f long44.wav probe.mp3
else
  echo "encode: skipped (no LAME library for the module)"
fi
[[ "$(sha256sum <song.mp3)" == "$before" ]] || fail "tag or peaks changed their input"
[[ "$(sha256sum <s44.wav)" == "$s44_before" ]] || fail "encode changed its input"
rm -rf safe

# tag --in-place, interrupted: the file is as it was or completely updated (an interrupt after
# the rename), never half-written, and no temporary file stays, not even the module's own. The
# module's copy runs with interrupts held, so the interrupt is taken once it is done; a file of
# 30 MB gives it time to arrive while the copy runs.
for i in $(seq 15); do cat long.mp3; done >big.mp3
cp big.mp3 big_done.mp3
"$host" tag big_done.mp3 --in-place --set TITLE=Interrupted -q || fail "tag --in-place of a large file"
original="$(sha256sum <big.mp3)"
updated="$(sha256sum <big_done.mp3)"
cp big.mp3 big_orig.mp3
status=3
for attempt in 1 2 3; do
  status=0
  "$py" interrupt.py big.mp3 "$host" tag big.mp3 --in-place --set TITLE=Interrupted >int.txt 2>&1 || status=$?
  [[ "$status" == 3 ]] || break
  cp big_orig.mp3 big.mp3  # finished first; again
done
if [[ "$status" == 3 ]]; then
  echo "tag --in-place: finished before each interrupt; not checked"
else
  [[ "$status" == 0 ]] || fail "interrupt of tag --in-place: $(cat int.txt)"
  now="$(sha256sum <big.mp3)"
  [[ "$now" == "$original" || "$now" == "$updated" ]] || fail "an interrupted tag --in-place damaged the file"
fi
[[ -z "$(temporaries .)" ]] || fail "an interrupted tag --in-place left $(temporaries .)"
rm -f big.mp3 big_done.mp3 big_orig.mp3 big*.morbindex

# A disk that fills up (a 16 KiB file system in a private mount namespace): the values of peaks,
# the MP3 of encode and the copy of tag are not left half-written, and an old file stays whole.
if unshare -rm true 2>/dev/null; then
  mkdir -p small
  printf 'old contents' >small.old
  unshare -rm sh -c "mount -t tmpfs -o size=16k tmpfs '$work/small' && cp '$work/small.old' '$work/small/v.tsv' && \
    '$host' peaks '$work/song.mp3' --values '$work/small/v.tsv' --width 16384 -y >'$work/full.txt' 2>&1; \
    echo \$? >'$work/full.status'; cat '$work/small/v.tsv' >'$work/full.kept'; ls -A '$work/small' >'$work/full.ls'; \
    '$host' tag '$work/long.mp3' -o '$work/small/t.mp3' --set TITLE=x >>'$work/full.txt' 2>&1; \
    echo \$? >>'$work/full.status'; ls -A '$work/small' >>'$work/full.ls'" || true
  if [[ -f full.status ]]; then
    [[ "$(tr '\n' ' ' <full.status)" == "1 1 " ]] || fail "full disk: exit $(tr '\n' ' ' <full.status): $(cat full.txt)"
    [[ "$(cat full.kept)" == "old contents" ]] || fail "full disk: peaks damaged the old values"
    [[ "$(tr '\n' ' ' <full.ls)" == "v.tsv v.tsv " ]] || fail "full disk: left $(cat full.ls)"
  else
    echo "full disk: skipped (no tmpfs in a private mount namespace)"
  fi
  rm -rf small small.old full.*
else
  echo "full disk: skipped (no private mount namespace)"
fi

# ---- Standard output: the same samples through a pipe as in a file, read by sox and ffmpeg.
"$host" decode song.mp3 -o file.wav -q
"$host" decode song.mp3 -o file16.wav --bits 16 -q
sox file.wav -t f32 file.sox 2>/dev/null
"$host" decode song.mp3 -o - -q | sox -t wav - -t f32 pipe.sox 2>/dev/null
cmp -s file.sox pipe.sox || fail "sox: the WAV stream differs from the file"
ffmpeg -v error -i file.wav -f f32le file.ff
"$host" decode song.mp3 -o - -q | ffmpeg -v error -f wav -i - -f f32le pipe.ff
cmp -s file.ff pipe.ff || fail "ffmpeg: the WAV stream differs from the file"
[[ -s file.ff ]] || fail "ffmpeg read nothing"
sox file16.wav -t s16 file16.raw
"$host" decode song.mp3 -o - --format raw --bits 16 -q | sox -t raw -r 44100 -e signed -b 16 -c 2 - -t s16 pipe16.raw
cmp -s file16.raw pipe16.raw || fail "sox: raw 16-bit samples differ from the file"
"$host" decode song.mp3 -o - --format raw --float --bits 64 -q >pipe.f64
ffmpeg -v error -f f64le -ar 44100 -ac 2 -i pipe.f64 -f f32le pipe64.ff
cmp -s file.ff pipe64.ff || fail "raw 64-bit float differs from the file"
expect 2 "-o - with two files" "$host" decode song.mp3 vbr.mp3 -o -
expect 1 "AIFF to a pipe" bash -o pipefail -c "'$host' decode song.mp3 -o - --format aiff | cat >/dev/null"
has err.txt "AIFF cannot be written to a pipe" "AIFF to a pipe"

# ---- FLAC, AIFF and raw files; FLAC read back through libsndfile against the 16-bit WAV.
"$host" decode song.mp3 -o song.flac --bits 16 -q
"$host" decode song.mp3 -o song.aiff --bits 16 -q
# A folder that does not exist is made (with its parents), as mkdir -p would.
"$host" decode song.mp3 -o d/e/ --format raw --bits 16 -q || fail "decode -o d/e/ did not make the folder"
[[ -s d/e/song.raw ]] || fail "decode -o d/e/ wrote no d/e/song.raw"
printf 'a file' >blocker
expect 1 "decode -o through a file" "$host" decode song.mp3 -o blocker/sub/ -q && has err.txt "cannot make the folder" "decode -o through a file"
rm -rf d blocker
"$py" - <<'EOF' || fail "libsndfile read-back"
import ctypes, ctypes.util, sys
sf = ctypes.CDLL(ctypes.util.find_library('sndfile') or 'libsndfile.so.1')
class Info(ctypes.Structure):
    _fields_ = [('frames', ctypes.c_int64), ('samplerate', ctypes.c_int), ('channels', ctypes.c_int),
                ('format', ctypes.c_int), ('sections', ctypes.c_int), ('seekable', ctypes.c_int)]
sf.sf_open.restype = ctypes.c_void_p
sf.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(Info)]
sf.sf_readf_short.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
sf.sf_readf_short.restype = ctypes.c_int64
sf.sf_close.argtypes = [ctypes.c_void_p]
def read(name):
    info = Info()
    handle = sf.sf_open(name.encode(), 0x10, ctypes.byref(info))
    if not handle:
        sys.exit('libsndfile cannot open ' + name)
    data = (ctypes.c_short * (info.frames * info.channels))()
    got = sf.sf_readf_short(handle, data, info.frames)
    sf.sf_close(handle)
    return info, list(data)[:got * info.channels]
flac, flac_samples = read('song.flac')
aiff, aiff_samples = read('song.aiff')
wav, wav_samples = read('file16.wav')
if flac.format & 0xFFFF0000 != 0x170000: sys.exit('not FLAC: %x' % flac.format)
if aiff.format & 0xFFFF0000 != 0x020000: sys.exit('not AIFF: %x' % aiff.format)
for info, samples, name in ((flac, flac_samples, 'FLAC'), (aiff, aiff_samples, 'AIFF')):
    if (info.frames, info.samplerate, info.channels) != (88200, 44100, 2):
        sys.exit('%s: %d frames at %d Hz, %d channels' % (name, info.frames, info.samplerate, info.channels))
    if samples != wav_samples:
        sys.exit(name + ' samples differ from the WAV')
EOF
# Several files into a folder, named after them.
mkdir -p outdir
expect 0 "two files into a folder" "$host" decode song.mp3 vbr.mp3 -o outdir/ --format flac -q
[[ -s outdir/song.flac && -s outdir/vbr.flac ]] || fail "the folder lacks song.flac or vbr.flac"
expect 2 "two files, one output" "$host" decode song.mp3 vbr.mp3 -o two.wav

# ---- Times: every syntax for the same place gives the same file.
# Raw samples: a float WAV's PEAK chunk holds the second it was written in, so two WAV files of
# the same samples differ when a second passes between them.
"$host" decode song.mp3 -o t1.raw --start 0.5 --duration 0.25 -q
"$host" decode song.mp3 -o t2.raw --start 0:00.5 --duration 0:00:00.250 -q
"$host" decode song.mp3 -o t3.raw --start 22050s --duration 11025s -q
cmp -s t1.raw t2.raw || fail "--start 0:00.5 differs from 0.5"
cmp -s t1.raw t3.raw || fail "--start 22050s differs from 0.5"
"$py" -c "import os, sys; sys.exit(os.path.getsize('t1.raw') != 11025 * 8)" || fail "t1.raw is not 11025 frames"
for bad in -1 1:60 abc 1.5s 1:2:3:4; do
  expect 2 "--start $bad" "$host" decode song.mp3 -o bad.wav --start "$bad" && has err.txt "--start" "--start $bad"
done
[[ ! -e bad.wav ]] || fail "a bad time left a file"
expect 1 "--start past the end" "$host" decode song.mp3 -o past.wav --start 1:00

# ---- Exit statuses and messages.
expect 0 "help decode" "$host" help decode && has out.txt "--overwrite" "help decode"
expect 0 "decode --help" "$host" decode --help
expect 2 "help of no command" "$host" help frobnicate
expect 2 "no command" "$host"
expect 2 "unknown command" "$host" frobnicate && has err.txt "unknown command 'frobnicate'" "unknown command"
expect 2 "unknown options" "$host" decode --bogus song.mp3 -o x.wav --wrong && {
  has err.txt "--bogus" "unknown option named"
  has err.txt "--wrong" "second unknown option named"
}
expect 2 "unknown global option" "$host" --frob && has err.txt "--frob" "unknown global option"
expect 2 "decode without -o" "$host" decode song.mp3 && has err.txt "-o" "decode without -o"
expect 2 "bad --bits" "$host" decode song.mp3 -o x.wav --bits 8
expect 2 "bad --format" "$host" decode song.mp3 -o x.ogg --format ogg
expect 1 "missing input" "$host" decode missing.mp3 -o x.wav
expect 1 "missing input to info" "$host" info missing.mp3
expect 1 "one good and one missing" "$host" info song.mp3 missing.mp3 && has out.txt "File: song.mp3" "info carries on"

# ---- --version: the project's version, and LAME's when libmp3lame loads.
expect 0 "--version" "$host" --version && has out.txt "morbex-host $version" "--version"
lame_library="$(ldconfig -p 2>/dev/null | awk '/libmp3lame\.so\.0 .*x86-64/ && !found {print $NF; found = 1}')"
if [[ -n "$lame_library" ]]; then
  lame_version="$(lame --version | sed -n 's/.*version \([0-9.]*\).*/\1/p' | sed -n 1p)"
  has out.txt "LAME $lame_version" "--version names LAME"
  # Where the module looks: only the folder MORBEX_LAME_DIR names, else the Plugins folder
  # beside the program before the system's library path.
  mkdir -p nolame lamedir hostdir/Plugins
  cp "$lame_library" lamedir/libmp3lame.so.0
  expect 0 "--version, MORBEX_LAME_DIR without LAME" env MORBEX_LAME_DIR="$work/nolame" "$host" --version
  if grep -q LAME out.txt; then fail "--version found LAME outside MORBEX_LAME_DIR: $(cat out.txt)"; fi
  expect 0 "--version, MORBEX_LAME_DIR" env MORBEX_LAME_DIR="$work/lamedir" "$host" --version &&
    has out.txt "LAME $lame_version ($work/lamedir/libmp3lame.so.0)" "--version in MORBEX_LAME_DIR"
  cp "$host" hostdir/morbex-host
  ldd "$host" | awk '$3 ~ /libmorbex/ {print $3}' | xargs -r cp -t hostdir
  cp "$lame_library" hostdir/Plugins/libmp3lame.so.0
  expect 0 "--version beside the Plugins folder" hostdir/morbex-host --version &&
    has out.txt "LAME $lame_version ($work/hostdir/Plugins/libmp3lame.so.0)" "--version in the Plugins folder"
  rm -rf nolame lamedir hostdir
fi

# ---- info --json on files with rich tags, against ffprobe and mutagen.
"$py" - <<'EOF'
from mutagen.id3 import (ID3, TIT2, TPE1, TALB, TRCK, TPOS, TBPM, TCON, COMM, TXXX, APIC, CHAP,
                         CTOC, CTOCFlags, TYER)
png = b'\x89PNG\r\n\x1a\n' + bytes(range(256)) * 4
for name in ('song.mp3', 'vbr.mp3', 'low.mp3'):
    tags = ID3()
    tags.add(TIT2(encoding=3, text='Caf\u00e9 "Song"'))
    tags.add(TPE1(encoding=1, text='The Artist'))
    tags.add(TALB(encoding=0, text='Album'))
    tags.add(TRCK(encoding=3, text='3/12'))
    tags.add(TPOS(encoding=3, text='1/2'))
    tags.add(TBPM(encoding=3, text='120'))
    tags.add(TCON(encoding=3, text='Jazz'))
    tags.add(TYER(encoding=3, text='2024'))
    tags.add(COMM(encoding=3, lang='eng', desc='', text='A comment'))
    tags.add(TXXX(encoding=3, desc='MOOD', text='calm'))
    tags.add(APIC(encoding=3, mime='image/png', type=3, desc='Cover', data=png))
    tags.add(APIC(encoding=0, mime='image/jpeg', type=4, desc='Back', data=b'\xff\xd8' + bytes(500)))
    tags.add(CTOC(element_id='toc', flags=CTOCFlags.TOP_LEVEL | CTOCFlags.ORDERED,
                  child_element_ids=['c1', 'c2'], sub_frames=[]))
    tags.add(CHAP(element_id='c1', start_time=0, end_time=800, sub_frames=[TIT2(text=['Intro'])]))
    tags.add(CHAP(element_id='c2', start_time=800, end_time=2000, sub_frames=[TIT2(text=['Main'])]))
    tags.save(name, v2_version=3)
EOF
cat >compare.py <<'EOF'
import json, subprocess, sys
from mutagen.mp3 import MP3, BitrateMode
host, name = sys.argv[1], sys.argv[2]
problems = []
def check(what, ours, theirs):
    if ours != theirs:
        problems.append('%s: ours %r, theirs %r' % (what, ours, theirs))
ours = json.loads(subprocess.check_output([host, 'info', '--json', name]))
probe = json.loads(subprocess.check_output(['ffprobe', '-v', 'error', '-show_format', '-show_streams',
                                            '-show_chapters', '-of', 'json', name],
                                           stderr=subprocess.DEVNULL))
stream = probe['streams'][0]
check('sample rate', ours['sample_rate'], int(stream['sample_rate']))
check('channels', ours['channels'], stream['channels'])
check('codec', {3: 'mp3', 2: 'mp2'}[ours['layer']], stream['codec_name'])
check('file size', ours['file_size'], int(probe['format']['size']))
# ffprobe starts after LAME's delay and its decoder's 529 samples; the module removes 530.
if ours['encoder'] and ours['encoder']['delay'] is not None:
    start = round(float(stream['start_time']) * ours['sample_rate'])
    check('delay as ffprobe skips it', ours['encoder']['delay'] + 529, start)
    check('encoder', ours['encoder']['name'], stream['tags'].get('encoder'))
if ours['bitrate_mode'] == 'CBR':
    check('nominal bitrate', ours['nominal_bitrate_kbps'] * 1000, int(stream['bit_rate']))
tags = {t['frame'] + ((':' + t['qualifier']) if 'qualifier' in t else ''): t for t in ours['tags']
        if t['namespace'] == 'ID3'}
for key, theirs in (('title', 'TIT2'), ('artist', 'TPE1'), ('album', 'TALB'), ('track', 'TRCK'),
                    ('genre', 'TCON'), ('disc', 'TPOS'), ('TBPM', 'TBPM')):
    check('ffprobe %s' % key, tags.get(theirs, {}).get('text'), probe['format']['tags'].get(key))
check('ffprobe chapters', [(round(c['start'], 3), round(c['end'], 3), c['title']) for c in ours['chapters']],
      sorted((round(float(c['start_time']), 3), round(float(c['end_time']), 3), c['tags']['title'])
             for c in probe.get('chapters', [])))

audio = MP3(name)
info = audio.info
check('MPEG version', ours['mpeg_version'], {1: '1', 2: '2', 2.5: '2.5'}[info.version])
check('layer', ours['layer'], info.layer)
check('mode', ours['bitrate_mode'], {BitrateMode.CBR: 'CBR', BitrateMode.VBR: 'VBR',
                                     BitrateMode.ABR: 'ABR', BitrateMode.UNKNOWN: 'CBR'}[info.bitrate_mode])
if ours['bitrate_mode'] == 'CBR':
    # mutagen measures a CBR file's bitrate (127997 for 128 kbit/s); the nominal one is the nearest kbit/s.
    check('mutagen bitrate', ours['nominal_bitrate_kbps'], round(info.bitrate / 1000))
if ours['encoder'] and ours['encoder']['name']:
    check('encoder version', ours['encoder']['name'].replace('LAME', 'LAME '), info.encoder_info[:len('LAME 3.100')])
if ours['encoder'] and ours['encoder']['delay'] is not None:
    # Both remove the delay and padding LAME's tag gives.
    check('length in seconds', round(ours['length_seconds'], 3), round(info.length, 3))
for frame in audio.tags.values():
    if frame.FrameID in ('TIT2', 'TPE1', 'TALB', 'TRCK', 'TPOS', 'TBPM', 'TCON', 'TYER'):
        check(frame.FrameID, tags.get(frame.FrameID, {}).get('text'), str(frame.text[0]))
    elif frame.FrameID == 'TXXX':
        check('TXXX', tags.get('TXXX:' + frame.desc, {}).get('text'), frame.text[0])
check('typed track', tags.get('TRCK', {}).get('value'), {'number': 3, 'total': 12})
check('typed tempo', tags.get('TBPM', {}).get('value'), 120)
check('pictures', [(p['type'], p['mime'], p['description'], p['size']) for p in ours['pictures']],
      [(int(p.type), p.mime, p.desc, len(p.data)) for p in audio.tags.getall('APIC')])
check('chapters', [(c['start'], c['end'], c['title']) for c in ours['chapters']],
      sorted((c.start_time / 1000, c.end_time / 1000, str(c.sub_frames['TIT2'].text[0]))
             for c in audio.tags.getall('CHAP')))
check('ID3 version', ours['id3v2_version'], '2.%d.0' % audio.tags.version[1])
check('frame count', ours['frame_count'] * (1152 if ours['mpeg_version'] == '1' else 576)
      - ours['delay'] - ours['padding'], ours['length_samples'])
print('%s: %s' % (name, '; '.join(problems) if problems else 'agrees with ffprobe and mutagen'))
sys.exit(1 if problems else 0)
EOF
for file in song.mp3 vbr.mp3 low.mp3; do
  "$py" compare.py "$host" "$file" || fail "info --json $file"
done
# The text form tells the same: MPEG 2.5 and the pictures, mono in the singular.
"$host" info low.mp3 >low.txt
has low.txt "Stream: MPEG-2.5 layer III, mono" "info of an MPEG 2.5 file"
has low.txt "Format: 8000 Hz, 1 channel" "mono in the singular"
has low.txt "front cover, image/png, 1032 bytes" "info lists the pictures"
has low.txt "0:00:00.800 - 0:00:02.000  chapter  Main" "chapters as times"
"$host" info song.mp3 >song.txt
has song.txt "Bitrate: 128 kbps nominal" "the nominal bitrate of CBR"
"$host" info notag.mp3 >notag.txt
has notag.txt "Delay: 1106 samples removed at the start" "the delay of an untagged file"
expect 0 "info of two files" "$host" info --json song.mp3 vbr.mp3
# One JSON document: an array of the files' objects; --json-lines one object a line.
"$py" -c "
import json, sys
files = [f['file'] for f in json.load(open('out.txt'))]
sys.exit(files != ['song.mp3', 'vbr.mp3'])" || fail "info --json of two files: not one array of both"
expect 0 "info --json-lines" "$host" info --json-lines song.mp3 vbr.mp3
"$py" -c "
import json, sys
lines = open('out.txt').read().splitlines()
sys.exit([json.loads(l)['file'] for l in lines] != ['song.mp3', 'vbr.mp3'])" || fail "info --json-lines: not one object a line"

# ---- Round two: what a user of lame, ffmpeg and sox expects.
export XDG_CACHE_HOME="$work/cache"
cache="$XDG_CACHE_HOME/morbex"
for i in $(seq 8); do cat long.mp3; done >big.mp3  # over 12 MiB: the module keeps a side file

# Side files stay out of the user's folder: peak and index files go to the cache folder; with
# --peaks-beside beside the file. info names the side file where it is.
mkdir -p music
cp song.mp3 big.mp3 music/
expect 0 "peaks into the cache" "$host" peaks music/song.mp3 -o wave2.png -q -y
expect 0 "info of a large file" "$host" info music/big.mp3
has out.txt "kept in the side file $cache/" "info names the cached side file"
[[ -z "$(ls music | grep -v '\.mp3$')" ]] || fail "files appeared beside the music: $(ls music)"
ls "$cache"/*song.mp3.morbpeaks >/dev/null 2>&1 || fail "no peak file in $cache"
ls "$cache"/*big.mp3.morbindex >/dev/null 2>&1 || fail "no index side file in $cache"
expect 0 "peaks --peaks-beside" "$host" --peaks-beside peaks music/big.mp3 -o wave3.png -q -y
[[ -f music/big.mp3.morbpeaks ]] || fail "--peaks-beside wrote no music/big.mp3.morbpeaks"
# A quarter of the old format at most: 8 bytes per channel for every 64, 512 and 4096 frames.
cat >size.py <<'PY'
import math, struct, sys
data = open(sys.argv[1], 'rb').read()
magic, version, rate, channels, frames = struct.unpack('<4sIIIQ', data[:24])
old = 28 + 3 * 12 + sum(math.ceil(frames / n) for n in (64, 512, 4096)) * channels * 8
print('peak file', len(data), 'bytes; the old format', old)
sys.exit(not (magic == b'MBPK' and version == 2 and len(data) * 4 <= old))
PY
"$py" size.py "$cache"/*song.mp3.morbpeaks >size.txt || fail "the peak file is larger than a quarter of the old one: $(cat size.txt)"
rm -rf music wave2.png wave3.png size.py size.txt

# A FIFO at the peak file's name is left alone and said, not waited on; a link planted there
# does not lead the write to its target; info calls only a regular file a side file.
mkdir -p plant
cp song.mp3 plant/a.mp3
cp big.mp3 plant/b.mp3
mkfifo plant/a.mp3.morbpeaks
if expect 1 "peaks with a FIFO at the peak file" timeout 60 "$host" --peaks-beside peaks plant/a.mp3 -o plant.png -y -q; then
  has err.txt "is not a regular file" "the FIFO is named"
fi
[[ -p plant/a.mp3.morbpeaks ]] || fail "the FIFO at the peak file's name was replaced"
printf 'precious' >victim
rm plant/a.mp3.morbpeaks
ln -s "$work/victim" plant/a.mp3.morbpeaks
timeout 60 "$host" --peaks-beside peaks plant/a.mp3 -o plant.png -y -q >/dev/null 2>&1
[[ "$(cat victim)" == precious ]] || fail "a link at the peak file's name led the write to its target"
mkfifo plant/b.mp3.morbindex
expect 0 "info with a FIFO at the side file" timeout 60 "$host" --peaks-beside info plant/b.mp3
if grep -q "kept in the side file" out.txt; then fail "info called a FIFO a side file"; fi
rm -rf plant victim plant.png

# Times: every option takes every syntax; a duration of a few samples is warned about.
expect 0 "peaks --start 0:00.5" "$host" peaks song.mp3 --values v1.tsv --start 0:00.5 --duration 0:01.5 --width 100 -q -y
expect 0 "peaks --start 22050s" "$host" peaks song.mp3 --values v2.tsv --start 22050s --duration 66150s --width 100 -q -y
cmp -s v1.tsv v2.tsv || fail "peaks: 0:00.5 and 22050s differ"
expect 0 "--duration 2s" "$host" decode song.mp3 -o short.wav --duration 2s -y
has err.txt "warning: --duration 2s is read as 2 samples" "the warning on 2s"
rm -f v1.tsv v2.tsv short.wav

# Rates as sox takes them; the parser's complaints in the tool's own voice; hints for files
# that hold no MPEG audio.
"$host" decode song.mp3 -o r1.raw --rate 44.1k -q -y && "$host" decode song.mp3 -o r2.raw --rate 44100 -q -y
cmp -s r1.raw r2.raw || fail "--rate 44.1k differs from 44100"
expect 2 "--rate 22050.5" "$host" decode song.mp3 -o r3.raw --rate 22050.5 && has err.txt "not a whole number of hertz" "--rate 22050.5"
for args in "decode song.mp3 -o x.wav --bits x" "decode song.mp3 -o" "info --bogus song.mp3" "encode s44.wav --cbr 128 --vbr 2"; do
  # shellcheck disable=SC2086
  expect 2 "$args" "$host" $args
  if grep -qE "Could not convert|The following|required .* missing|excludes" err.txt; then
    fail "$args: the parser's own words: $(cat err.txt)"
  fi
done
: >empty.mp3
printf 'just some text\n' >text.mp3
expect 1 "info of an empty file" "$host" info empty.mp3 && has err.txt "the file is empty" "the empty file"
expect 1 "info of a text file" "$host" info text.mp3 && has err.txt "it holds text" "the text file"
# peaks of an empty file names the file, not a --start that was never given.
expect 1 "peaks of an empty file" "$host" peaks empty.mp3 -o e.png
if grep -q -- "--start" err.txt; then fail "peaks of an empty file blamed --start: $(cat err.txt)"; fi
rm -f r1.raw r2.raw r3.raw empty.mp3 text.mp3 e.png

# Files by their content: standard input, and names without .mp3.
"$host" decode song.mp3 -o named.raw -q -y
stdin_copies_before="$(ls -d "${TMPDIR:-/tmp}"/morbex-stdin.* 2>/dev/null | wc -l)"
"$host" decode - -o piped.raw -q -y <song.mp3 || fail "decode - failed"
cmp -s named.raw piped.raw || fail "decode - differs from the file"
[[ "$(ls -d "${TMPDIR:-/tmp}"/morbex-stdin.* 2>/dev/null | wc -l)" == "$stdin_copies_before" ]] ||
  fail "decode - left its copy of standard input"
cp song.mp3 song
cp song.mp3 song.mp3.bak
for name in song song.mp3.bak; do
  expect 0 "decode $name" "$host" decode "$name" -o renamed.raw -q -y
  cmp -s named.raw renamed.raw || fail "decode $name differs from the .mp3"
done
rm -f song song.mp3.bak named.raw piped.raw renamed.raw

# Wrong reasons: a dangling link as -o; a file cut while it is decoded exits 1 and says so.
ln -s nowhere/at/all.wav dangling.wav
expect 1 "-o onto a dangling link" "$host" decode song.mp3 -o dangling.wav && has err.txt "dangling" "the dangling link"
if grep -q "appeared while" err.txt; then fail "the dangling link blamed as appearing"; fi
rm -f dangling.wav
cp long.mp3 cut.mp3
cat >cut.py <<'PY'
import glob, os, subprocess, sys, time
process = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
while not glob.glob('.cut.wav.*.part') and process.poll() is None:
    time.sleep(0.001)
os.truncate('cut.mp3', os.path.getsize('cut.mp3') // 3)
_, err = process.communicate()
sys.stdout.write(err.decode())
sys.exit(process.returncode)
PY
status=0
"$py" cut.py "$host" decode cut.mp3 -o cut.wav --rate 96000 -y >cut.txt 2>&1 || status=$?
if grep -q "the output holds" cut.txt; then
  [[ "$status" == 1 ]] || fail "a cut file: exit $status instead of 1"
  has cut.txt "cut while it was read" "the cut is named"
elif [[ "$status" != 0 ]]; then
  fail "decode of a cut file: exit $status: $(cat cut.txt)"
else
  echo "cut file: the decode had read past the cut; not checked"
fi
rm -f cut.mp3 cut.wav cut.txt cut.py

# The progress bar, on a terminal: the file's name, elapsed time, an estimate and the speed.
cat >onterm.py <<'PY'
import os, pty, sys
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
seen = b''
try:
    while True:
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        seen += chunk
except OSError:
    pass
os.waitpid(pid, 0)
sys.stdout.write(seen.decode(errors='replace'))
PY
"$py" onterm.py "$host" decode long.mp3 -o bar.wav -y >bar.txt 2>&1
has bar.txt "long.mp3" "the bar names the file"
has bar.txt "elapsed" "the bar shows the elapsed time"
grep -qE "[0-9]+\.[0-9]x" bar.txt || fail "the bar shows no speed: $(tail -c 300 bar.txt)"
rm -f bar.wav bar.txt onterm.py
expect 0 "no bar without a terminal" "$host" decode song.mp3 -o bar.wav -y
if grep -q "elapsed" err.txt; then fail "a bar without a terminal"; fi
rm -f bar.wav

# Waveforms: decibels, normalising and colours change the picture.
sox -v 0.025 s44.wav quiet.wav 2>/dev/null && lame --quiet -b 128 quiet.wav quiet.mp3
for variant in "lin:" "db:--scale db" "norm:--normalize" "red:--colors cc0000,000000"; do
  # shellcheck disable=SC2086
  "$host" peaks quiet.mp3 -o "w_${variant%%:*}.png" --width 200 --height 80 -q -y ${variant#*:} ||
    fail "peaks ${variant#*:}"
done
for other in db norm red; do
  if cmp -s w_lin.png "w_$other.png"; then fail "peaks: $other drew the same picture as linear"; fi
done
expect 2 "--scale loud" "$host" peaks quiet.mp3 -o w.png --scale loud && has err.txt "linear or db" "--scale loud"
expect 2 "--colors blue" "$host" peaks quiet.mp3 -o w.png --colors blue && has err.txt "RRGGBB" "--colors blue"
rm -f w_*.png quiet.wav quiet.mp3

# lame's habits in encode, and one statement of the VBR level.
if "$host" encode s44.wav -o probe.mp3 -q 2>/dev/null; then
  expect 0 "encode -V 4" "$host" encode s44.wav -o v4.mp3 -V 4 -y && has out.txt "VBR V4 q=2" "encode's VBR level"
  expect 0 "info of a V4 file" "$host" info v4.mp3 && has out.txt "VBR V4" "info's VBR level"
  expect 0 "encode -V 2.5" "$host" encode s44.wav -o v25.mp3 -V 2.5 -y && has err.txt "encoded at V2" "-V 2.5"
  expect 0 "encode -b 192" "$host" encode s44.wav -o b192.mp3 -b 192 -y && has out.txt "192kbps CBR" "-b 192"
  expect 0 "encode --abr 150" "$host" encode s44.wav -o abr.mp3 --abr 150 -y && has out.txt "150kbps ABR" "--abr 150"
  expect 0 "encode -q 7" "$host" encode s44.wav -o q7.mp3 -q 7 -y && has out.txt "q=7" "lame's -q 7"
  expect 0 "encode --max --quality 9" "$host" encode s44.wav -o max.mp3 --max --quality 9 -y &&
    has err.txt "--quality 9 is ignored" "--max --quality 9"
  cp s44.wav lamed.wav
  expect 0 "encode without -o" "$host" encode lamed.wav -q
  [[ -s lamed.mp3 ]] || fail "encode lamed.wav wrote no lamed.mp3"
  for record in 6C33706D 6C33706D800000000000000002000000FFFFFFFF04000000400100000000000000; do
    expect 2 "--record of $((${#record} / 2)) bytes" "$host" encode s44.wav -o rec.mp3 --record "$record" &&
      has err.txt "32 bytes" "--record of $((${#record} / 2)) bytes"
  done
  expect 0 "encoder-settings of a V4 record" "$host" encoder-settings --headless \
    --record 6C33706D20000000000000000200000000000000040000004001000000000000 &&
    has out.txt "settings: VBR V4 (the dialog's quality 60)" "encoder-settings' VBR level"
  # ReplayGain in LAME's tag, as ffprobe reads it.
  lame --quiet --replaygain-accurate -V 2 s44.wav rg.mp3
  "$host" info --json rg.mp3 >rg.json
  ffprobe -hide_banner rg.mp3 2>&1 | sed -n 's/.*track gain - \([-0-9.]*\).*/\1/p' >rg.ffprobe
  "$py" -c "
import json, sys
ours = json.load(open('rg.json'))['encoder']['replaygain_track_gain_db']
theirs = float(open('rg.ffprobe').read())
sys.exit(ours is None or abs(ours - theirs) > 0.05)" || fail "ReplayGain: ours $(grep -o '"replaygain_track_gain_db": [^,]*' rg.json), ffprobe $(cat rg.ffprobe)"
  rm -f probe.mp3 v4.mp3 v25.mp3 b192.mp3 abr.mp3 q7.mp3 max.mp3 lamed.wav lamed.mp3 rg.mp3 rg.json rg.ffprobe
else
  echo "encode: round-two checks skipped (no LAME library for the module)"
fi

# Global options before the command, and the shell completion shipped in the tree.
expect 0 "-q before the command" "$host" -q decode song.mp3 -o g.wav -y
[[ ! -s err.txt ]] || fail "-q before the command still wrote: $(cat err.txt)"
expect 2 "-y before info" "$host" -y info song.mp3 && has err.txt "-y does not apply to info" "-y before info"
rm -f g.wav
completion="$source_dir/host/completion/morbex-host.bash"
if [[ -f "$completion" ]]; then
  cat >complete.sh <<'SH'
source "$1"
at() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); _morbex_host; echo "${COMPREPLY[*]}"; }
at "$2" de
at "$2" peaks song.mp3 --sc
at "$2" peaks --scale ''
at "$2" -q enc
SH
  got="$(bash complete.sh "$completion" "$host")"
  [[ "$got" == "$(printf 'decode\n--scale\nlinear db\nencode encoder-settings')" ]] || fail "completion: $got"
  rm -f complete.sh
else
  fail "no bash completion in the tree"
fi

# The dialogs: run without a display, or kept headless, the host says why it prints text.
expect 1 "--screenshot without a display" env -u DISPLAY -u WAYLAND_DISPLAY "$host" properties song.mp3 --screenshot p.png &&
  has err.txt "no display" "--screenshot without a display"
expect 0 "properties kept headless on a display" env DISPLAY=:99 MORBEX_WINDOWING=headless "$host" properties song.mp3 &&
  has err.txt "MORBEX_WINDOWING=headless" "the text said as such"
if command -v xvfb-run >/dev/null 2>&1 && [[ -e "$(dirname "$host")/morbex_windowing_gtk.so" ]]; then
  # GTK, GLib and fontconfig keep their start-up allocations to the end (the ui tests leave
  # them out of the leak check too).
  expect 0 "properties --screenshot under Xvfb" env ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    xvfb-run -a "$host" properties song.mp3 --screenshot p.png
  [[ "$(head -c 8 p.png | od -An -tx1 | tr -d ' ')" == 89504e470d0a1a0a ]] || fail "the screenshot is no PNG"
  rm -f p.png
fi
rm -f big.mp3
unset XDG_CACHE_HOME

# ---- The documentation keeps up with the commands.
commands="$("$host" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF {print $1}')"
[[ -n "$commands" ]] || fail "no commands in --help"
for command in $commands; do
  [[ "$command" == help ]] && continue
  grep -q "^\.B $command\b" "$source_dir/man/morbex-host.1" || fail "the man page has no entry for $command"
  grep -q "^\.B morbex-host $command\b" "$source_dir/man/morbex-host.1" || fail "the man page has no example of $command"
  grep -q "^### $command\$" "$source_dir/README.md" || fail "the README has no section for $command"
  grep -q "^\$ morbex-host $command\b" "$source_dir/README.md" || fail "the README has no example of $command"
done

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all command-line checks passed"
