"""Writes tags with mutagen and prints mutagen's reading of a file in the module's key scheme.

    peer_tags.py write-id3 FILE VERSION   ID3v2.3 or 2.4 tag with many frame kinds
    peer_tags.py write-ape FILE           APEv2 tag with text, binary and locator items
    peer_tags.py write-common FILE ORDER  what common taggers write: several values, "eng" and
                                          described comments, UTF-16 link descriptions, an
                                          ID3v1 tag and an APE tag (ORDER: ape-first or
                                          id3v1-first at the end of the file)
    peer_tags.py write-compressed FILE VERSION  a tag built by hand whose TIT2 and COMM frames
                                          are zlib-compressed (v2.3 or 2.4)
    peer_tags.py view FILE                one "key<TAB>value" line per entry (\\, tab and
                                          line feed escaped as \\\\, \\t and \\n)
    peer_tags.py frames FILE              every ID3v2 frame as mutagen holds it (after its v2.4
                                          translation): its hash key and its full repr
    peer_tags.py eyed3-view FILE          eyeD3's reading of the ID3v2 tag, in the same lines:
                                          version, title, artist, album, comments, user texts,
                                          chapters, pictures (eyeD3 imported only here)
"""
import sys

from mutagen import id3
from mutagen.apev2 import APEv2, APEValue, BINARY, EXTERNAL, TEXT

BINARY_MARKER = "[Binary data] "
EVENT_NAMES = [
    "padding", "end of initial silence", "intro start", "main part start", "outro start",
    "outro end", "verse start", "refrain start", "interlude start", "theme start",
    "variation start", "key change", "time change", "momentary unwanted noise",
    "sustained noise", "sustained noise end", "intro end", "main part end", "verse end",
    "refrain end", "theme end", "profanity", "profanity end",
]


def write_id3(path, version):
    tags = id3.ID3()
    tags.add(id3.TIT2(encoding=1, text=["Sch\u00f6ne Gr\u00fc\u00dfe \U0001F600"]))
    tags.add(id3.TPE1(encoding=0, text=["Artist Name"]))
    tags.add(id3.TALB(encoding=3 if version == 4 else 1, text=["\u0410\u043b\u044c\u0431\u043e\u043c"]))
    tags.add(id3.TCON(encoding=0, text=["(13)"]))
    tags.add(id3.TRCK(encoding=0, text=["3/12"]))
    tags.add(id3.TBPM(encoding=0, text=["120"]))
    tags.add(id3.TKEY(encoding=0, text=["Am"]))
    tags.add(id3.TDRC(encoding=0, text=["2004"]))
    tags.add(id3.COMM(encoding=0, lang="eng", desc="", text=["English comment"]))
    tags.add(id3.COMM(encoding=1, lang="deu", desc="Notiz", text=["Deutscher Kommentar \u00e4"]))
    tags.add(id3.COMM(encoding=1, lang="jpn", desc="", text=["\u65e5\u672c\u8a9e"]))
    tags.add(id3.COMM(encoding=0, lang="XXX", desc="", text=["No language"]))
    tags.add(id3.USLT(encoding=1, lang="fra", desc="", text="Les paroles"))
    tags.add(id3.TXXX(encoding=3 if version == 4 else 1, desc="MORBEX", text=["custom tags"]))
    tags.add(id3.TXXX(encoding=0, desc="TIME_REFERENCE", text=["441000"]))
    tags.add(id3.WXXX(encoding=0, desc="homepage", url="http://example.com/"))
    tags.add(id3.WOAR(url="http://artist.example/"))
    tags.add(id3.PRIV(owner="com.example.owner", data=b"\x00\x01\x02"))
    tags.add(id3.UFID(owner="http://musicbrainz.org", data=b"1234-5678"))
    tags.add(id3.APIC(encoding=0, mime="image/png", type=3, desc="Front cover",
                      data=b"\x89PNG\r\n\x1a\n" + bytes(100)))
    tags.add(id3.CTOC(element_id="toc", flags=id3.CTOCFlags.TOP_LEVEL | id3.CTOCFlags.ORDERED,
                      child_element_ids=["ch1", "ch2"], sub_frames=[]))
    tags.add(id3.CHAP(element_id="ch1", start_time=0, end_time=1000,
                      sub_frames=[id3.TIT2(encoding=0, text=["Intro"])]))
    tags.add(id3.CHAP(element_id="ch2", start_time=1000, end_time=2500,
                      sub_frames=[id3.TIT2(encoding=1, text=["Verse \u00e9"])]))
    tags.add(id3.ETCO(format=2, events=[(2, 0), (6, 5000)]))
    tags.save(path, v2_version=version, v1=0)


def write_ape(path):
    tags = APEv2()
    tags["Title"] = "Ape Title \u00e9"
    tags["Artist"] = "Ape Artist"
    tags["Year"] = "1999"
    tags["Genre"] = "Rock"
    tags["Comment"] = "first\x00second"
    tags["Cover Art (Front)"] = APEValue(b"cover.jpg\x00\xff\xd8\xff", BINARY)
    tags["Related"] = APEValue("http://example.com/", EXTERNAL)
    tags.save(path)


def write_common(path, order):
    tags = id3.ID3()
    tags.add(id3.TIT2(encoding=3, text=["Caf\u00e9 au lait"]))
    tags.add(id3.TPE1(encoding=3, text=["One", "Two"]))
    tags.add(id3.TCON(encoding=1, text=["Rock", "17"]))
    tags.add(id3.TRCK(encoding=0, text=["3"]))
    tags.add(id3.TXXX(encoding=1, desc="ARTISTS", text=["One", "Two"]))
    tags.add(id3.COMM(encoding=1, lang="eng", desc="", text=["Tagger comment \u00e9"]))
    tags.add(id3.COMM(encoding=0, lang="eng", desc="iTunNORM", text=[" 00000A 00000B"]))
    tags.add(id3.WXXX(encoding=1, desc="P\u00e1gina", url="http://example.com/p"))
    tags.add(id3.WXXX(encoding=2, desc="\u65e5\u672c", url="http://example.com/j"))
    ape = APEv2()
    ape["REPLAYGAIN_TRACK_GAIN"] = "-6.50 dB"
    ape["Title"] = "Ape Title"
    if order == "ape-first":
        ape.save(path)
        tags.save(path, v2_version=4, v1=2)
    else:
        tags.save(path, v2_version=4, v1=2)
        ape.save(path)


def write_compressed(path, version):
    import struct
    import zlib

    def size(n, syncsafe):
        if syncsafe:
            return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])
        return struct.pack(">I", n)

    def frame(name, data, compressed):
        if not compressed:
            return name + size(len(data), version == 4) + b"\x00\x00" + data
        packed = zlib.compress(data)
        if version == 4:  # data-length indicator (syncsafe) before the zlib data
            body = size(len(data), True) + packed
            return name + size(len(body), True) + b"\x00\x09" + body
        body = struct.pack(">I", len(data)) + packed
        return name + size(len(body), False) + b"\x00\x80" + body

    frames = (frame(b"TIT2", b"\x03" + "Compressed title \u00e9 ".encode() * 8, True) +
              frame(b"COMM", b"\x00eng\x00" + b"compressed comment " * 10, True) +
              frame(b"TPE1", b"\x00Plain artist", False))
    header = b"ID3" + bytes([version, 0, 0]) + size(len(frames), True)
    with open(path, "rb") as f:
        audio = f.read()
    with open(path, "wb") as f:
        f.write(header + frames + audio)


def escape(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")


def join(values):
    """Several values of a frame, as the map value holds them."""
    return "; ".join(str(value) for value in values if str(value))


def id3_entries(path):
    try:
        tags = id3.ID3(path, translate=False)
    except id3.ID3NoHeaderError:
        return {}
    entries = {}
    chapters = 0
    for frame in tags.values():
        name = frame.FrameID
        key = "ID3:" + name
        if name in ("COMM", "COM", "USLT", "ULT"):
            if frame.lang[:1].islower() and frame.lang[:1].isascii():
                key += ":" + frame.lang
            if frame.desc:
                key += ":" + frame.desc
            text = frame.text[0] if isinstance(frame.text, list) else frame.text
            entries[key] = text or BINARY_MARKER
        elif name in ("TXXX", "TXX"):
            entries[key + (":" + frame.desc if frame.desc else "")] = join(frame.text)
        elif name in ("WXXX", "WXX"):
            entries[key + (":" + frame.desc if frame.desc else "")] = frame.url
        elif name in ("PRIV", "UFID", "UFI"):
            entries[key + (":" + frame.owner if frame.owner else "")] = BINARY_MARKER
        elif name in ("APIC", "PIC"):
            entries[key + (":" + frame.desc if frame.desc else "")] = frame.mime or BINARY_MARKER
        elif name == "CTOC":
            count = len(frame.child_element_ids)
            entries[key] = "%d chapters" % count if count else "[table of contents data]"
        elif name == "CHAP":
            chapters += 1
            value = "%d:%d" % (frame.start_time, frame.end_time)
            titles = [f for f in frame.sub_frames.values() if f.FrameID == "TIT2"]
            if titles:
                value += ":" + titles[0].text[0]
            entries["ID3:CHAP%03d" % chapters] = value
        elif name == "ETCO":
            if frame.format == 2:
                entries[key] = ",".join(
                    "%d:%s" % (time, EVENT_NAMES[kind] if kind < len(EVENT_NAMES) else "unknown")
                    for kind, time in frame.events)
            else:
                entries[key] = BINARY_MARKER
        elif name.startswith("T"):
            text = join(frame.text)
            if name in ("TCON", "TCO") and frame.genres:
                text = join(frame.genres)
            entries[key] = text or BINARY_MARKER
        elif name.startswith("W"):
            entries[key] = frame.url
        else:
            entries[key] = BINARY_MARKER
    return entries


def ape_entries(path):
    try:
        tags = APEv2(path)
    except Exception:
        return {}
    entries = {}
    for key, value in tags.items():
        if value.kind == TEXT:
            text = str(value).split("\x00")[0]
            if text:
                entries["APE:" + key] = text
        else:
            entries["APE:" + key] = BINARY_MARKER
    return entries


def frame_entries(path):
    try:
        tags = id3.ID3(path)
    except id3.ID3NoHeaderError:
        return {}
    return {frame.HashKey: repr(frame) for frame in tags.values()}


def eyed3_entries(path):
    import eyed3
    eyed3.log.setLevel("ERROR")
    audio = eyed3.load(path)
    if audio is None or audio.tag is None:
        return {}
    tag = audio.tag
    entries = {"version": "%d.%d" % tag.version[:2]}
    for name in ("title", "artist", "album"):
        value = getattr(tag, name)
        if value:
            entries[name] = value
    for comment in tag.comments:
        entries["comment:%s:%s" % (comment.lang.decode("latin-1"), comment.description)] = comment.text
    for text in tag.user_text_frames:
        entries["usertext:" + text.description] = text.text
    for chapter in tag.chapters:
        value = "%d:%d" % chapter.times
        if chapter.title:
            value += ":" + chapter.title
        entries["chapter:" + chapter.element_id.decode("latin-1")] = value
    for toc in tag.table_of_contents:
        entries["toc:" + toc.element_id.decode("latin-1")] = ",".join(
            child.decode("latin-1") for child in toc.child_ids)
    for image in tag.images:
        entries["picture:%d" % image.picture_type] = "%s:%s:%d" % (
            image.mime_type, image.description, len(image.image_data))
    return entries


def main():
    command, path = sys.argv[1], sys.argv[2]
    if command == "write-id3":
        write_id3(path, int(sys.argv[3]))
    elif command == "write-ape":
        write_ape(path)
    elif command == "write-common":
        write_common(path, sys.argv[3])
    elif command == "write-compressed":
        write_compressed(path, int(sys.argv[3]))
    elif command in ("view", "frames", "eyed3-view"):
        if command == "view":
            entries = id3_entries(path)
            entries.update(ape_entries(path))
        elif command == "frames":
            entries = frame_entries(path)
        else:
            entries = eyed3_entries(path)
        out = sys.stdout.buffer
        for key in sorted(entries):
            out.write((escape(key) + "\t" + escape(entries[key]) + "\n").encode("utf-8", "surrogatepass"))
    else:
        sys.exit("unknown command " + command)


main()
