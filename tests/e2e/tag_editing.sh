#!/usr/bin/env bash
# End to end through `morbex-host tag` and `encode`, held against mutagen and ffprobe: a table
# of edits of a file that mutagen tagged, each changing what it names and nothing else; edits
# in place on a disk with less free space than the file; files the user may not write; chapters
# in the time syntax and their errors; and encodes of tagged FLAC, WAV and AIFF files carrying
# their tags over.
# Usage: tag_editing.sh MORBEX_HOST. Exits 77 (skipped) when a peer tool is missing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/peer_tools.sh"
require_tools ffmpeg ffprobe lame "$python"
require_mutagen
host="$(readlink -f "${1:?usage: tag_editing.sh MORBEX_HOST}")"
work="$(mktemp -d)"
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Four seconds of a sine, and the file mutagen tags as a tagger leaves it: text frames, a
# comment in English, a user text, a front cover and an ID3v1 tag.
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=4" -ac 2 -ar 44100 tone.wav
lame --quiet -b 128 tone.wav tagged.mp3
"$python" - <<'PY'
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TDRC, TRCK, TCON, COMM, TXXX, APIC
import struct, zlib
def png(name, colour):
    raw = b'\x00' + bytes(colour)
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    open(name, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 1, 1, 8, 2, 0, 0, 0))
                           + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
png('old.png', (255, 0, 0))
png('new.png', (0, 0, 255))
open('fake.jpg', 'w').write('not an image at all')
open('cover', 'wb').write(open('new.png', 'rb').read())  # a PNG without an extension
t = ID3()
t.add(TIT2(encoding=3, text='Old Title'))
t.add(TPE1(encoding=3, text='Old Artist'))
t.add(TALB(encoding=3, text='Old Album'))
t.add(TDRC(encoding=3, text='2001'))
t.add(TRCK(encoding=3, text='3/12'))
t.add(TCON(encoding=3, text='Jazz'))
t.add(COMM(encoding=3, lang='eng', desc='', text='English comment'))
t.add(TXXX(encoding=3, desc='mood', text='calm'))
t.add(APIC(encoding=3, mime='image/png', type=3, desc='', data=open('old.png', 'rb').read()))
t.save('tagged.mp3', v1=2)
PY

# What mutagen reads: every ID3v2 frame by its key, as text, and the ID3v1 title and artist;
# the module's own documents (the iXML and XMP private frames that go with the fields it
# manages) left aside.
cat >dump.py <<'PY'
import json, sys
from mutagen.id3 import ID3
def dump(path):
    out = {}
    try:
        tags = ID3(path)
    except Exception:
        tags = {}
    for key, frame in tags.items():
        if key.startswith('PRIV:'):
            continue
        if key.startswith('APIC'):
            out['APIC'] = '%s %d %s' % (frame.mime, frame.type, frame.data.hex()[:80])
        elif key.startswith('CHAP'):
            title = frame.sub_frames.get('TIT2')
            out[key] = '%d-%d %s' % (frame.start_time, frame.end_time, title.text[0] if title else '')
        elif key.startswith('CTOC'):
            out[key] = ','.join(frame.child_element_ids)
        elif hasattr(frame, 'url'):
            out[key] = frame.url
        elif isinstance(frame.text, list):
            out[key] = ' / '.join(str(t) for t in frame.text)
        else:
            out[key] = str(frame.text)
    data = open(path, 'rb').read()
    if data[-128:-125] == b'TAG':
        out['ID3v1 title'] = data[-125:-95].rstrip(b'\0').decode('latin-1')
        out['ID3v1 artist'] = data[-95:-65].rstrip(b'\0').decode('latin-1')
    return out
if sys.argv[1] == 'dump':
    json.dump(dump(sys.argv[2]), open(sys.argv[3], 'w'), sort_keys=True)
    sys.exit(0)
# check BEFORE AFTER CHANGES: CHANGES is KEY=VALUE;KEY=;... (empty: gone; a value ending in *
# a prefix), or "only:" and the whole expected content.
before = json.load(open(sys.argv[2]))
after = dump(sys.argv[3])
wanted = sys.argv[4]
only = wanted.startswith('only:')
expected = {} if only else dict(before)
for item in filter(None, (wanted[5:] if only else wanted).split(';')):
    key, _, value = item.partition('=')
    if value:
        expected[key] = value
    else:
        expected.pop(key, None)
problems = []
for key in sorted(set(expected) | set(after)):
    want, got = expected.get(key), after.get(key)
    if want is not None and want.endswith('*') and got is not None and got.startswith(want[:-1]):
        continue
    if want != got:
        problems.append('%s: expected %r, got %r' % (key, want, got))
if problems:
    print('; '.join(problems))
    sys.exit(1)
PY
"$python" dump.py dump tagged.mp3 before.json
new_png="image/png 3 $("$python" -c "print(open('new.png','rb').read().hex()[:80])")"

# name | options | what changes (KEY=VALUE; KEY= removes it)
while IFS='|' read -r name options changes; do
  [[ -z "$name" ]] && continue
  cp tagged.mp3 case.mp3
  eval "args=($options)"
  if ! "$host" tag case.mp3 --in-place "${args[@]}" >out.txt 2>&1; then
    fail "$name: tag failed: $(cat out.txt)"
    continue
  fi
  problems="$("$python" dump.py check before.json case.mp3 "$changes")" || fail "$name: $problems"
done <<TABLE
set a title|--set 'TITLE=New Title'|TIT2=New Title;ID3v1 title=New Title
names in any case|--set 'artist=New Artist' --set 'Album=New Album'|TPE1=New Artist;TALB=New Album;ID3v1 artist=New Artist
clear a field|--clear album|TALB=
the common extras|--set 'album artist=Various' --set disc=1/2 --set composer=Someone|TPE2=Various;TPOS=1/2;TCOM=Someone
a comment in another language|--set comment:deu=Kommentar|COMM::deu=Kommentar
lyrics|--set 'lyrics:eng=la la la'|USLT::eng=la la la
a user text|--set TXXX:mood=happy --set TXXX:tempo=slow|TXXX:mood=happy;TXXX:tempo=slow
namespaced keys|--set ID3:TPE2=Band --set ID3:WOAR=https://example.org/artist|TPE2=Band;WOAR:https://example.org/artist=https://example.org/artist
a picture|--picture new.png|APIC=$new_png
a picture named by nothing|--picture cover|APIC=$new_png
no picture|--clear-picture|APIC=
chapters|--chapter 0-1.5:Intro --chapter '0:0:01.5:Verse 1: the start'|CHAP:CHAP001=0-1500 Intro;CHAP:CHAP002=1500-4*;CTOC:TOC=CHAP001,CHAP002
replace all|--replace-all --set title=Only|only:TIT2=Only
strip|--strip|only:
TABLE

# The chapters' and the picture's errors name what is wrong, and leave the file as it was.
cp tagged.mp3 wrong.mp3
unchanged="$(md5sum <wrong.mp3)"
expect_refusal() {
  local text="$1"
  shift
  if "$host" tag wrong.mp3 --in-place "$@" >/dev/null 2>err.txt; then
    fail "$*: accepted"
  elif ! grep -qF -- "$text" err.txt; then
    fail "$*: no '$text' in: $(cat err.txt)"
  fi
  [[ "$(md5sum <wrong.mp3)" == "$unchanged" ]] || fail "$*: the file changed"
}
expect_refusal "chapter 1 ('Back') ends at 0:00:01.000, not after its start" --chapter 2-1:Back
expect_refusal "chapter 2 ('Late') starts at 0:00:09.000, at or past the end" --chapter 0:A --chapter 9:Late
expect_refusal "chapter 1 ('Long') ends at 0:00:10.000, past the end of the file" --chapter 0-0:10:Long
expect_refusal "not a JPEG or PNG image" --picture fake.jpg
expect_refusal "unknown tag name 'titel'" --set titel=x
expect_refusal "'ID3:ZZZZ' is no ID3v2 frame" --set ID3:ZZZZ=x
expect_refusal "'VORBIS:TITLE' is not written to MPEG files" --set VORBIS:TITLE=x

# In place on a disk with less free space than the file: a 768 KiB tmpfs holding a 470 KiB
# file (in a private mount namespace). A tag that outgrows its space needs a copy, which does
# not fit there: refused for want of space, the file as it was.
ffmpeg -v error -f lavfi -i "sine=frequency=300:duration=30" -ac 1 -ar 44100 long.wav
lame --quiet -b 128 long.wav long.mp3
"$host" tag long.mp3 --in-place --set title=Long -q  # the tag with its padding, by a copy
mkdir small
head -c 100000 /dev/zero | tr '\0' x >lyrics.txt
cat >small.sh <<SH
mount -t tmpfs -o size=768k tmpfs '$work/small' || exit 3
cp '$work/long.mp3' '$work/small/'
df -k '$work/small' | tail -1 | awk '{print \$4}' >'$work/free.txt'
'$host' tag '$work/small/long.mp3' --in-place --set 'title=Fits in place' >'$work/small.txt' 2>&1
echo \$? >'$work/small.status'
'$host' tag '$work/small/long.mp3' --in-place --set "lyrics=\$(cat '$work/lyrics.txt')" >'$work/grow.txt' 2>&1
echo \$? >'$work/grow.status'
'$python' '$work/dump.py' dump '$work/small/long.mp3' '$work/small.json'
ls -a '$work/small' >'$work/small.ls'
SH
if unshare -rm sh small.sh 2>/dev/null && [[ -f small.status ]]; then
  (($(cat free.txt) * 1024 < $(stat -c %s long.mp3))) || fail "small disk: $(cat free.txt) KiB free"
  [[ "$(cat small.status)" == 0 ]] || fail "small disk: exit $(cat small.status): $(cat small.txt)"
  grep -q "in the tag's own space" small.txt || fail "small disk: $(cat small.txt)"
  [[ "$(cat grow.status)" == 1 ]] || fail "small disk, grown tag: exit $(cat grow.status)"
  grep -q "No space left on device" grow.txt || fail "small disk, grown tag: $(cat grow.txt)"
  grep -q '"TIT2": "Fits in place"' small.json || fail "small disk: read back $(cat small.json)"
  [[ "$(grep -c . small.ls)" == 3 ]] || fail "small disk: left $(cat small.ls)"
else
  echo "small disk: skipped (no tmpfs in a private mount namespace)"
fi

# A file the user may not write is refused in place and as an output (-y), whatever the folder
# allows; root writes any file, so the checks run as another user then.
as_user=()
if [[ "$(id -u)" == 0 ]]; then
  if command -v setpriv >/dev/null 2>&1; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    # A build inside a folder only root may enter (a checkout in a private temporary folder)
    # cannot be run by the other user at all; that says nothing about read-only files.
    if ! "${as_user[@]}" "$host" --version >/dev/null 2>&1; then
      as_user=(skip)
    fi
  else
    as_user=(skip)
  fi
fi
if [[ "${as_user[0]:-}" != skip ]]; then
  mkdir -m 0777 open
  chmod o+rx "$work"
  cp tagged.mp3 open/locked.mp3
  cp tone.wav open/locked.wav
  chmod 0444 open/locked.mp3 open/locked.wav
  chmod o+r tone.wav tagged.mp3
  locked="$(md5sum <open/locked.mp3)"
  for command in "tag open/locked.mp3 --in-place --set title=x" \
                 "encode tone.wav -o open/locked.mp3 -y" "decode tagged.mp3 -o open/locked.wav -y"; do
    if "${as_user[@]}" "$host" $command >/dev/null 2>err.txt; then
      fail "$command: a read-only file was written"
    elif ! grep -q "Permission denied" err.txt; then
      fail "$command: $(cat err.txt)"
    fi
  done
  [[ "$(md5sum <open/locked.mp3)" == "$locked" ]] || fail "the read-only file changed"
  [[ "$(ls -A open | grep -c .)" == 2 ]] || fail "left beside the read-only files: $(ls -A open)"
else
  echo "read-only files: skipped (root, and no other user can run the host here)"
fi

# encode carries the input's tags over (libsndfile reads them), ffprobe reads them back.
ffmpeg -v error -i tone.wav -metadata title="Flac Title" -metadata artist="Flac Artist" \
  -metadata album="Flac Album" -metadata date=2019 -metadata genre=Ambient in.flac
ffmpeg -v error -i tone.wav -metadata title="Wav Title" -metadata artist="Wav Artist" \
  -metadata comment="Wav comment" in.wav
ffmpeg -v error -i tone.wav -metadata title="Aiff Title" -metadata author="Aiff Artist" \
  -metadata comment="Aiff comment" in.aiff
while IFS='|' read -r input said expected; do
  [[ -z "$input" ]] && continue
  if ! "$host" encode "$input" -o "$input.mp3" >out.txt 2>&1; then
    fail "encode $input: $(cat out.txt)"
    continue
  fi
  grep -qF "Carried the input's tags: $said" out.txt || fail "encode $input said: $(cat out.txt)"
  got="$(ffprobe -v error -show_entries format_tags=title,artist,album,date,genre,comment \
    -of compact=p=0 "$input.mp3" | tr '|' '\n' | sort | paste -sd '|')"
  expected="$(tr '|' '\n' <<<"$expected" | sort | paste -sd '|')"
  [[ "$got" == "$expected" ]] || fail "encode $input: ffprobe reads '$got', not '$expected'"
done <<TABLE
in.flac|title, artist, album, year, genre|tag:title=Flac Title|tag:artist=Flac Artist|tag:album=Flac Album|tag:date=2019|tag:genre=Ambient
in.wav|title, artist, comment|tag:title=Wav Title|tag:artist=Wav Artist|tag:comment=Wav comment
in.aiff|title, artist, comment|tag:title=Aiff Title|tag:artist=Aiff Artist|tag:comment=Aiff comment
TABLE
# --meta takes the place of what is carried; --no-tags carries nothing.
"$host" encode in.flac -o meta.mp3 --meta title=Given -q
[[ "$(ffprobe -v error -show_entries format_tags=title,artist -of compact=p=0 meta.mp3 |
      tr '|' '\n' | sort | paste -sd '|')" == "tag:artist=Flac Artist|tag:title=Given" ]] || fail "--meta does not take the carried title's place"
"$host" encode in.flac -o none.mp3 --no-tags >out.txt
[[ -z "$(ffprobe -v error -show_entries format_tags=title,artist -of compact=p=0 none.mp3)" ]] ||
  fail "--no-tags carried tags"
if grep -q "Carried" out.txt; then fail "--no-tags said: $(cat out.txt)"; fi

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
