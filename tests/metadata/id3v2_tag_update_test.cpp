// The tag update: frames read as they stand and brought to their version 2.4 form, the managed
// ones replaced from a map, and the whole written again as a version 2.4 tag.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/heap_buffer.h"
#include "fileio/file_reader.h"
#include "fileio/file_writer.h"
#include "metadata/id3v2_tag_update.h"
#include "metadata/metadata_map.h"
#include "peer_tools.h"
#include "tag_bytes.h"

namespace morbex {
namespace {

using test::Bytes;
using test::bytes;
using test::id3Frame;
using test::id3Tag;
using test::latin1Text;
using test::operator+;
using test::ParsedFrame;
using test::unsynchronised;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Bytes{0} is a list of one zero byte. It ends a Latin-1 or UTF-8 string inside a frame and has to
// be added by hand, as neither utf8() nor bytes() is relied on to add one.
Bytes nul() { return Bytes{0}; }
// Text as the merge writes it: encoding byte 3, which is UTF-8 in ID3v2, then the characters with
// no terminator. Expected frames built with this therefore also state that a new text frame ends
// at its last character.
Bytes utf8(const std::string& text) { return Bytes{3} + bytes(text); }
// An expected frame. The flags hold the status byte above the format byte, the same packing
// parsed() uses, so 0x2040 is status 0x20 and format 0x40. The content leaves out the ten header
// bytes but includes extra bytes such as a group byte or a data-length indicator.
ParsedFrame frame(const std::string& id, const Bytes& content, uint16_t flags = 0) {
  return {id, flags, content};
}

struct ReadResult {
  // Starts at -1 because 0 is a real answer, the one for a refused tag.
  int64_t length = -1;
  std::vector<ParsedFrame> frames;
};

// Copies the list into plain values that can be compared and that outlive it. A frame's data
// starts with its two flag bytes, so these are joined into one number and content() supplies what
// follows them. The identifier is copied by its length of 4 and needs no terminator.
std::vector<ParsedFrame> parsed(const Id3v2FrameList& list) {
  std::vector<ParsedFrame> out;
  for (const auto& f : list) {
    out.push_back({std::string(f->frameId, 4),
                   static_cast<uint16_t>((f->data.data()[0] << 8) | f->data.data()[1]),
                   Bytes(f->content(), f->content() + f->contentSize())});
  }
  return out;
}

// The tag is taken by value, so the read works on its own buffer and the caller's bytes can't
// change. Pass a list when the frames are needed afterwards, to render them for instance;
// otherwise they go into a local list that dies here, and only the parsed copies return. The
// frames are filled in even when the length is 0, which lets tests see what a refused tag left
// behind.
ReadResult readTag(Bytes tag, Id3v2FrameList* list = nullptr) {
  Id3v2FrameList local;
  Id3v2FrameList* frames = list ? list : &local;
  ReadResult result;
  result.length = ReadId3v2FramesFromTag(tag.data(), tag.size(), frames);
  result.frames = parsed(*frames);
  return result;
}

// The result is a whole tag, its ten-byte header included, so it can go straight back into
// readTag(). A negative return counts as failure, but the test continues because EXPECT is used;
// ASSERT can't be used in a function that returns a value.
Bytes render(const Id3v2FrameList& frames) {
  HeapBuffer out;
  EXPECT_GE(RenderId3v2Frames(frames, &out), 0);
  return Bytes(out.data(), out.data() + out.size());
}

// Two bytes of flags, then a frame of one of the versions with plain or syncsafe size.
Bytes v3Frame(const std::string& id, const Bytes& data, uint8_t status, uint8_t format) {
  // Status and format bytes go out exactly as given, so a case can set any bit. Extra bytes that a
  // format bit calls for must already stand at the front of data, since the size written is simply
  // data.size().
  Bytes out = bytes(id);
  test::putSize(&out, static_cast<uint32_t>(data.size()), 4, false);
  return out + Bytes{status, format} + data;
}
// Same layout as v3Frame(), but the size has seven bits to a byte. The two forms agree up to 127
// and part from 128 on, so short frames alone would not show a mix-up.
Bytes v4Frame(const std::string& id, const Bytes& data, uint8_t status, uint8_t format) {
  Bytes out = bytes(id);
  test::putSize(&out, static_cast<uint32_t>(data.size()), 4, true);
  return out + Bytes{status, format} + data;
}

const Bytes kPicture =
    Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10} + Bytes(294, 0xFF);  // 300 bytes, stuffable

TEST(Id3v2TagUpdate, V23PictureIsReadWholeAndWrittenWithASyncsafeSize) {
  test::TempDir dir;
  const std::string path = dir.path() + "/v23.mp3";
  // Encoding 0, the MIME type, picture type 3 and an empty description, then the image: 1 + 10 + 1
  // + 2 + 300 = 314 bytes.
  const Bytes apic = Bytes{0} + bytes("image/jpeg") + nul() + Bytes{3, 0} + kPicture;
  // Cut to exactly 300 bytes, a size whose two forms differ: plain it is 00 00 01 2C, syncsafe 00
  // 00 02 2C (2 * 128 + 44). Taking the plain form for syncsafe would give 172 and lose the end of
  // the picture.
  const Bytes data300(apic.begin(), apic.begin() + 300);
  const Bytes tag = id3Tag(3, id3Frame(3, "APIC", data300));
  ASSERT_TRUE(test::writeFile(path, tag + test::mpegFrames(2)));
  FileReader reader(path.c_str(), {.asyncMode = 1, .bufferSize = 8192, .bufferCount = 4});
  Id3v2FrameList frames;
  // The length counts the tag's header and frames but not the MPEG frames behind them.
  ASSERT_EQ(ReadId3v2Frames(&reader, &frames), static_cast<int64_t>(tag.size()));
  const Bytes written = render(frames);
  ASSERT_EQ(written.size(), 10u + 10 + 300);
  // The tag header fills bytes 0 to 9 and the frame identifier 10 to 13, so the size stands at 14
  // to 17, the flags at 18 and 19, and the content from 20.
  EXPECT_EQ(Bytes(written.begin() + 14, written.begin() + 18), (Bytes{0x00, 0x00, 0x02, 0x2C}));
  // The content holds long runs of 0xFF and still comes out unchanged, so the writer puts no
  // stuffing bytes into it.
  EXPECT_EQ(Bytes(written.begin() + 20, written.end()), data300);
}

// Each tag is read from memory and judged by two results: the length, which is the header's 10
// bytes plus everything behind it including padding, and the identifiers gathered. The last part
// reads through a file, since a file that ends early can't be shown with a buffer.
TEST(Id3v2TagUpdate, WhatReadingGives) {
  const Bytes title = id3Frame(4, "TIT2", latin1Text("Song"));
  const Bytes artist = id3Frame(4, "TPE1", latin1Text("Band"));
  struct Case {
    const char* name;
    Bytes tag;
    int64_t length;  // 0: refused
    // Frames expected in the list, also after a refusal: those read before the fault stay there,
    // so a caller has to look at the length before using them.
    std::vector<std::string> ids;
  };
  // A title or artist frame takes 15 bytes: 10 of header, an encoding byte and four letters. The
  // zero-identifier case adds 4 + 8 bytes of padding, hence 27, though that padding is not all
  // zeros. The frame running past the tag claims 00 00 01 00, syncsafe for 128, with one byte
  // behind its header. Leftovers shorter than a header pass when they are zeros and are refused
  // when they are letters. The short compressed frame has 3 bytes where v2.3 needs 4 for the
  // unpacked size.
  const std::vector<Case> cases = {
      {"version 2.4", id3Tag(4, title + artist), 10 + 30, {"TIT2", "TPE1"}},
      {"version 2.3", id3Tag(3, id3Frame(3, "TIT2", latin1Text("Song"))), 10 + 15, {"TIT2"}},
      {"padding ends the frames", id3Tag(4, title + Bytes(50, 0)), 10 + 15 + 50, {"TIT2"}},
      {"a zero identifier byte is padding",
       id3Tag(4, title + Bytes{0, 'X', 'X', 'X'} + Bytes(8, 1)),
       10 + 27,
       {"TIT2"}},
      {"padding shorter than a frame header", id3Tag(4, title + Bytes(4, 0)), 10 + 19, {"TIT2"}},
      {"an empty tag", id3Tag(4, {}), 10, {}},
      {"no tag", bytes("TAG") + Bytes(40, 0), 0, {}},
      {"version 2.2", id3Tag(2, id3Frame(2, "TT2", latin1Text("Song"))), 0, {}},
      {"version 2.5", id3Tag(5, title), 0, {}},
      {"identifier outside A-Z and 0-9",
       id3Tag(4, title + id3Frame(4, "tpe1", latin1Text("x"))),
       0,
       {"TIT2"}},
      {"frame running past the tag",
       id3Tag(4, title + bytes("TPE1") + Bytes{0, 0, 1, 0, 0, 0, 0}),
       0,
       {"TIT2"}},
      {"frame of size 0", id3Tag(4, title + bytes("TPE1") + Bytes(6, 0) + artist), 0, {"TIT2"}},
      {"bytes left over that are no frame", id3Tag(4, title + bytes("TP")), 0, {"TIT2"}},
      // Their extra bytes are put in v2.4's order, as many as before.
      {"compressed v2.3 frame is carried",
       id3Tag(3, id3Frame(3, "TIT2", Bytes(8, 1), 0x80)),
       10 + 18,
       {"TIT2"}},
      {"encrypted v2.3 frame is carried",
       id3Tag(3, id3Frame(3, "TIT2", Bytes(8, 1), 0x40)),
       10 + 18,
       {"TIT2"}},
      {"v2.3 frame too short for its extra bytes",
       id3Tag(3, id3Frame(3, "TIT2", Bytes(3, 1), 0x80)),
       0,
       {}},
      {"compressed v2.4 frame is carried",
       id3Tag(4, v4Frame("TIT2", Bytes(8, 1), 0, 0x09)),
       10 + 18,
       {"TIT2"}},
  };
  for (const Case& c : cases) {
    ReadResult got = readTag(c.tag);
    EXPECT_EQ(got.length, c.length) << c.name;
    std::vector<std::string> ids;
    for (const ParsedFrame& f : got.frames) ids.push_back(f.id);
    // Identifiers are compared in order, so a frame in the wrong place fails as well as a lost
    // one.
    EXPECT_EQ(ids, c.ids) << c.name;
  }

  // The file holds less than the header's size.
  test::TempDir dir;
  const std::string path = dir.path() + "/short.mp3";
  const Bytes tag = id3Tag(4, title + artist);
  // Three bytes are cut from the end, so the header promises 30 bytes and the file has 27. The
  // read must answer 0 and not return a shortened last frame.
  ASSERT_TRUE(test::writeFile(path, Bytes(tag.begin(), tag.end() - 3)));
  FileReader reader(path.c_str(), {.bufferSize = 8192, .bufferCount = 1});
  Id3v2FrameList frames;
  EXPECT_EQ(ReadId3v2Frames(&reader, &frames), 0);
}

TEST(Id3v2TagUpdate, FramesAreBroughtToTheirV24Form) {
  const Bytes text = latin1Text("Song");
  // Six bytes before stuffing, which is the number the data-length indicator 00 00 00 06 gives in
  // the case below. One 0xFF stands before 0xE1, where the pair looks like an MPEG sync, and one
  // is the last byte.
  const Bytes stuffed = Bytes{0, 'a', 0xFF, 0xE1, 'b', 0xFF};  // every 0xFF needs stuffing
  struct Case {
    const char* name;
    Bytes tag;
    // Frames in v2.4 form: flag bits moved to their v2.4 places, stuffing removed, and the
    // un-synchronisation bit cleared to match.
    std::vector<ParsedFrame> expected;
  };
  // In the grouping case status 0x40 becomes 0x20 and format 0x20 becomes 0x40, giving 0x2040.
  // Where one v2.4 frame alone is unsynchronised, the other's FF 00 is real data and must keep its
  // zero. With format 0x41 the group byte 9 stays and the indicator 00 00 00 05 goes, leaving
  // 0x0040. The extended headers both state 6 but differ in length: v2.4 counts the size field
  // itself, so 6 bytes in all, while v2.3 does not, so 10.
  const std::vector<Case> cases = {
      // v2.3 status bits 0xE0 become 0x70; grouping 0x20 becomes 0x40, its group byte stays.
      {"v2.3 status flags",
       id3Tag(3, v3Frame("TIT2", text, 0xE0, 0)),
       {frame("TIT2", text, 0x7000)}},
      {"v2.3 grouping",
       id3Tag(3, v3Frame("TIT2", Bytes{7} + text, 0x40, 0x20)),
       {frame("TIT2", Bytes{7} + text, 0x2040)}},
      {"v2.3 unknown format bits",
       id3Tag(3, v3Frame("TIT2", text, 0, 0x1F)),
       {frame("TIT2", text)}},
      {"v2.4 flags kept",
       id3Tag(4, v4Frame("TIT2", Bytes{7} + text, 0x70, 0x40)),
       {frame("TIT2", Bytes{7} + text, 0x7040)}},
      // Un-synchronisation of a whole v2.3 tag: sizes count the bytes before stuffing.
      {"v2.3 unsynchronised tag",
       id3Tag(3, unsynchronised(v3Frame("TIT2", stuffed, 0, 0) + v3Frame("TPE1", stuffed, 0, 0)),
              0x80),
       {frame("TIT2", stuffed), frame("TPE1", stuffed)}},
      // v2.4 sizes count the stored bytes; the header flag means every frame is unsynchronised.
      {"v2.4 unsynchronised tag",
       id3Tag(4,
              v4Frame("TIT2", unsynchronised(stuffed), 0, 0x02) +
                  v4Frame("TPE1", unsynchronised(stuffed), 0, 0),
              0x80),
       {frame("TIT2", stuffed), frame("TPE1", stuffed)}},
      {"v2.4 frame unsynchronised alone",
       id3Tag(4, v4Frame("TIT2", unsynchronised(stuffed), 0, 0x02) +
                     v4Frame("TPE1", Bytes{0xFF, 0x00}, 0, 0)),
       {frame("TIT2", stuffed), frame("TPE1", Bytes{0xFF, 0x00})}},
      // A data-length indicator beside un-synchronisation only is dropped.
      {"v2.4 data length indicator",
       id3Tag(4, v4Frame("TIT2", Bytes{0, 0, 0, 6} + unsynchronised(stuffed), 0, 0x03)),
       {frame("TIT2", stuffed)}},
      {"v2.4 group byte before the indicator",
       id3Tag(4, v4Frame("TIT2", Bytes{9, 0, 0, 0, 5} + text, 0, 0x41)),
       {frame("TIT2", Bytes{9} + text, 0x0040)}},
      {"v2.4 compressed frame keeps its indicator",
       id3Tag(4, v4Frame("TIT2", Bytes{0, 0, 0, 9} + Bytes{0x78, 0x9C, 1, 2}, 0, 0x09)),
       {frame("TIT2", Bytes{0, 0, 0, 9} + Bytes{0x78, 0x9C, 1, 2}, 0x0009)}},
      {"v2.4 extended header",
       id3Tag(4, Bytes{0, 0, 0, 6, 1, 0} + v4Frame("TIT2", text, 0, 0), 0x40),
       {frame("TIT2", text)}},
      {"v2.3 extended header",
       id3Tag(3, Bytes{0, 0, 0, 6, 0, 0, 0, 0, 0, 0} + v3Frame("TIT2", text, 0, 0), 0x40),
       {frame("TIT2", text)}},
  };
  for (const Case& c : cases) {
    Id3v2FrameList frames;
    ReadResult got = readTag(c.tag, &frames);
    // The length is measured in stored bytes. It equals the tag's size even where removing
    // stuffing or an indicator made the frames shorter.
    EXPECT_EQ(got.length, static_cast<int64_t>(c.tag.size())) << c.name;
    EXPECT_EQ(got.frames, c.expected) << c.name;
    // Written again and read back, the frames are the same.
    EXPECT_EQ(readTag(render(frames)).frames, c.expected) << c.name;
  }
}

TEST(Id3v2TagUpdate, PaddingIsNotWrittenAgain) {
  const Bytes title = id3Frame(4, "TIT2", latin1Text("Song"));
  Id3v2FrameList frames;
  // The padding is part of the length read, so whatever follows the tag is found behind it.
  ASSERT_EQ(readTag(id3Tag(4, title + Bytes(200, 0)), &frames).length, 10 + 15 + 200);
  // Only 25 bytes come out of the 225 read: the header and the title frame. The header's size must
  // shrink with them, as the tags are compared byte for byte.
  EXPECT_EQ(render(frames), id3Tag(4, title));
}

// Reads the tag, fills a map with the entries, merges it and returns the frames in their final
// order. The map is the full wanted state and not a list of changes, so a managed field left out
// of it may be removed. Each insert must succeed, or a case would run with fewer entries than it
// shows.
std::vector<ParsedFrame> merge(const Bytes& tag, const Entries& map) {
  Id3v2FrameList frames;
  Bytes copy = tag;
  EXPECT_GT(ReadId3v2FramesFromTag(copy.data(), copy.size(), &frames), 0);
  MetadataMap m;
  for (const auto& [key, value] : map) EXPECT_TRUE(m.insert(key, value));
  EXPECT_TRUE(MergeId3v2Frames(&m, &frames));
  return parsed(frames);
}

TEST(Id3v2TagUpdate, MergeReplacesTheManagedFrames) {
  const Bytes picture =
      id3Frame(4, "APIC", Bytes{0} + bytes("image/png") + nul() + Bytes{3, 0} + Bytes(20, 1));
  const Bytes title = id3Frame(4, "TIT2", latin1Text("Old"));
  const Bytes timeRef = id3Frame(4, "TXXX", latin1Text("TIME_REFERENCE") + nul() + bytes("100"));
  // Encoding 1 with a little-endian byte order mark, the description MORBEX, a two-byte terminator
  // and the value x. Matching it against the map's key takes decoding; comparing raw bytes would
  // miss it.
  const Bytes utf16Morbex =
      id3Frame(4, "TXXX",
               Bytes{1, 0xFF, 0xFE, 'M', 0, 'O', 0, 'R', 0, 'B', 0, 'E', 0, 'X', 0, 0, 0, 'x', 0});
  // The description begins with MORBEX but has one more letter, so it shows that descriptions are
  // matched whole and not by their beginning.
  const Bytes otherTxxx = id3Frame(4, "TXXX", latin1Text("MORBEXX") + nul() + bytes("y"));
  const Bytes lyrics = id3Frame(4, "USLT", Bytes{0} + bytes("eng") + nul() + bytes("la la"));
  const Bytes otherPrivate = id3Frame(4, "PRIV", bytes("com.example") + nul() + Bytes{1, 2});
  const Bytes xmp = id3Frame(4, "PRIV", bytes("XMP") + nul() + bytes("<old/>"));
  // After the indicator come the two bytes of a zlib header and a stream that breaks off at once,
  // so no text can be unpacked from it. That sets it apart from a compressed title that does
  // unpack, which an empty map removes.
  const Bytes compressedTitle = v4Frame("TIT2", Bytes{0, 0, 0, 9, 0x78, 0x9C, 1, 2}, 0, 0x09);
  struct Case {
    const char* name;
    Bytes tag;
    Entries map;
    // Kept frames come first in their old order and a new one follows, which is why the picture
    // stands before the new title here. The begin() + 10 seen in the cases skips a frame's header
    // to leave its content.
    std::vector<ParsedFrame> expected;
  };
  // Absence from the map has more than one meaning. The plain title goes, but the time reference,
  // the unreadable compressed title and the title with format bit 0x80, which v2.4 does not
  // define, stay until the map brings a value. In the Latin-1 case the lone byte F6 is not valid
  // UTF-8 and is written as C3 B6, the UTF-8 form of the same letter.
  const std::vector<Case> cases = {
      {"a new title after the picture",
       id3Tag(4, title + picture),
       {{"ID3:TIT2", "New"}},
       {frame("APIC", Bytes(picture.begin() + 10, picture.end())), frame("TIT2", utf8("New"))}},
      {"a managed field the map lacks goes",
       id3Tag(4, title + lyrics),
       {},
       {frame("USLT", Bytes(lyrics.begin() + 10, lyrics.end()))}},
      {"time reference kept when the map lacks it",
       id3Tag(4, timeRef),
       {},
       {frame("TXXX", Bytes(timeRef.begin() + 10, timeRef.end()))}},
      {"time reference replaced when the map has it",
       id3Tag(4, timeRef),
       {{"ID3:TXXX:TIME_REFERENCE", "200"}},
       {frame("TXXX", utf8("TIME_REFERENCE") + nul() + bytes("200"))}},
      // A user text is known by its description in any encoding.
      {"UTF-16 user text replaced by the new one",
       id3Tag(4, utf16Morbex + otherTxxx),
       {{"ID3:TXXX:MORBEX", "m"}},
       {frame("TXXX", Bytes(otherTxxx.begin() + 10, otherTxxx.end())),
        frame("TXXX", utf8("MORBEX") + nul() + bytes("m"))}},
      {"the binary marker leaves the frame alone",
       id3Tag(4, title),
       {{"ID3:TIT2", "[Binary data] "}},
       {frame("TIT2", latin1Text("Old"))}},
      {"Latin-1 bytes written as UTF-8",
       id3Tag(4, picture),
       {{"ID3:TPE1", "Bj\xF6rk"}},
       {frame("APIC", Bytes(picture.begin() + 10, picture.end())),
        frame("TPE1", utf8("Bj\xC3\xB6rk"))}},
      // The reader cannot read a compressed title into the map: only a new title replaces it.
      {"a compressed title the map cannot stand for stays",
       id3Tag(4, compressedTitle),
       {},
       {frame("TIT2", Bytes(compressedTitle.begin() + 10, compressedTitle.end()), 0x0009)}},
      {"a compressed title gives way to a new one",
       id3Tag(4, compressedTitle),
       {{"ID3:TIT2", "New"}},
       {frame("TIT2", utf8("New"))}},
      {"a title with an undefined flag stays",
       id3Tag(4, id3Frame(4, "TIT2", latin1Text("Odd"), 0x80)),
       {},
       {frame("TIT2", latin1Text("Odd"), 0x0080)}},
      {"private frames of other owners stay; the XMP frame is rebuilt",
       id3Tag(4, otherPrivate + xmp),
       {{"XMP:dm/artist", "A"}},
       {frame("PRIV", Bytes(otherPrivate.begin() + 10, otherPrivate.end()))}},
  };
  for (const Case& c : cases) {
    std::vector<ParsedFrame> got = merge(c.tag, c.map);
    // The case is picked by its name: any other case with XMP in its name would land here too. Its
    // expected list has just the first frame, because the packet is generated and is searched for
    // the one attribute that matters.
    if (std::string(c.name).find("XMP") != std::string::npos) {
      // ASSERT and not EXPECT, as got[1] is read below.
      ASSERT_EQ(got.size(), 2u) << c.name;
      EXPECT_EQ(got[0], c.expected[0]) << c.name;
      const std::string packet(got[1].content.begin(), got[1].content.end());
      EXPECT_EQ(got[1].id, "PRIV");
      // The length 4 is given because the string would otherwise end at the zero byte that closes
      // the owner name.
      EXPECT_EQ(packet.substr(0, 4), std::string("XMP\0", 4));
      EXPECT_NE(packet.find("xmpDM:artist=\"A\""), std::string::npos) << packet;
      continue;
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(Id3v2TagUpdate, AFieldLeftAsItWasKeepsItsFrames) {
  // A frame is written anew only when the map's value is not what the frame reads as.
  auto content = [](const Bytes& f) { return Bytes(f.begin() + 10, f.end()); };
  // Two values, each closed by a zero byte. The last zero must not count as a third, empty value,
  // or the joined text would not equal "One; Two" and the frame would be rewritten.
  const Bytes artists = id3Frame(4, "TPE1", latin1Text("One") + nul() + bytes("Two") + nul());
  // 13 is Pop in the ID3v1 genre list, so the map's "Pop" is this frame unchanged, although the
  // bytes are different.
  const Bytes genre = id3Frame(4, "TCON", latin1Text("(13)"));
  const Bytes utf16Title = id3Frame(4, "TIT2", Bytes{1, 0xFF, 0xFE, 'T', 0, 'i', 0} + Bytes{0, 0});
  // A stream that does unpack. The indicator 5 is the unpacked size, an encoding byte and four
  // letters, and format 0x09 is compression 0x08 with the indicator bit 0x01.
  const Bytes packedTitle =
      id3Frame(4, "TIT2", Bytes{0, 0, 0, 5} + test::zlibStored(latin1Text("Zip!")), 0x09);
  const Bytes chapter = id3Frame(4, "CHAP", bytes("ch1") + nul() + Bytes(16, 0xFF));
  const Bytes toc = id3Frame(4, "CTOC", bytes("toc") + nul() + Bytes{3, 1} + bytes("ch1") + nul());
  struct Case {
    const char* name;
    Bytes tag;
    Entries map;
    std::vector<ParsedFrame> expected;
  };
  // A value is compared as the map would read it. When it matches, the old frame stays with its
  // encoding, compression and flags; when it differs, the frame is rebuilt, and "One; Three" goes
  // out as one string and not as two values. In the last case the new title is put before CHAP,
  // while the unchanged artist frame keeps its place behind CTOC.
  const std::vector<Case> cases = {
      {"several values as the map joins them",
       id3Tag(4, artists),
       {{"ID3:TPE1", "One; Two"}},
       {frame("TPE1", content(artists))}},
      {"several values changed",
       id3Tag(4, artists),
       {{"ID3:TPE1", "One; Three"}},
       {frame("TPE1", utf8("One; Three"))}},
      {"a genre number read as its name",
       id3Tag(4, genre),
       {{"ID3:TCON", "Pop"}},
       {frame("TCON", content(genre))}},
      {"UTF-16 text unchanged",
       id3Tag(4, utf16Title),
       {{"ID3:TIT2", "Ti"}},
       {frame("TIT2", content(utf16Title))}},
      {"a compressed title unchanged",
       id3Tag(4, packedTitle),
       {{"ID3:TIT2", "Zip!"}},
       {frame("TIT2", content(packedTitle), 0x0009)}},
      {"a compressed title the map clears", id3Tag(4, packedTitle), {}, {}},
      // New frames go before the chapters: some readers stop at them.
      {"a new text frame before the chapters",
       id3Tag(4, chapter + toc + artists),
       {{"ID3:TPE1", "One; Two"}, {"ID3:TIT2", "New"}},
       {frame("TIT2", utf8("New")), frame("CHAP", content(chapter)), frame("CTOC", content(toc)),
        frame("TPE1", content(artists))}},
  };
  for (const Case& c : cases) EXPECT_EQ(merge(c.tag, c.map), c.expected) << c.name;
}

TEST(Id3v2TagUpdate, DocumentsThatReadAsTheMapStay) {
  // Wraps a document body as an iXML private frame, with an XML declaration before it and a
  // closing zero byte.
  auto ixml = [](const std::string& body) {
    return test::privFrame(4, "iXML", bytes("<?xml version=\"1.0\"?>" + body) + Bytes{0});
  };
  auto content = [](const Bytes& f) { return Bytes(f.begin() + 10, f.end()); };
  // Another writer's layout, read as the map holds it: kept byte for byte.
  const Bytes foreign = ixml("<BWFXML>\n  <PROJECT>p</PROJECT>\n  <NOTE>n</NOTE>\n</BWFXML>");
  // The map holds the same two values, so the line breaks and indents of the old document survive.
  EXPECT_EQ(merge(id3Tag(4, foreign), {{"IXML:PROJECT", "p"}, {"IXML:NOTE", "n"}}),
            (std::vector<ParsedFrame>{frame("PRIV", content(foreign))}));
  // A value changed: the document is built anew from the map.
  std::vector<ParsedFrame> changed =
      merge(id3Tag(4, foreign), {{"IXML:PROJECT", "q"}, {"IXML:NOTE", "n"}});
  ASSERT_EQ(changed.size(), 1u);
  // NOTE now stands before PROJECT with nothing between them, the reverse of the old document. So
  // the text is generated from the map and not patched in place.
  EXPECT_NE(std::string(changed[0].content.begin(), changed[0].content.end())
                .find("<NOTE>n</NOTE><PROJECT>q</PROJECT>"),
            std::string::npos);
  // An old document with prefixed names reads alike but is made anew, nested.
  const Bytes prefixed = ixml("<BWFXML><BEXT:BWF_DESCRIPTION>d</BEXT:BWF_DESCRIPTION></BWFXML>");
  // Equal values are not enough to keep a document: the map says just what the old one reads as,
  // yet the prefixed name has to become a BEXT element with a child.
  std::vector<ParsedFrame> mended =
      merge(id3Tag(4, prefixed), {{"IXML:BEXT:BWF_DESCRIPTION", "d"}});
  ASSERT_EQ(mended.size(), 1u);
  EXPECT_NE(std::string(mended[0].content.begin(), mended[0].content.end())
                .find("<BEXT><BWF_DESCRIPTION>d</BWF_DESCRIPTION></BEXT>"),
            std::string::npos);
}

TEST(Id3v2TagUpdate, OnlyTheCommentsTheMapStandsForAreReplaced) {
  // The description must bring its own terminator, one zero byte for Latin-1 and two for UTF-16,
  // because the text is joined directly behind it.
  auto comm = [](uint8_t encoding, const std::string& language, const Bytes& description,
                 const Bytes& text) {
    return id3Frame(4, "COMM", Bytes{encoding} + bytes(language) + description + text);
  };
  const Bytes none = comm(0, "XXX", nul(), bytes("no language"));
  // An empty UTF-16 description still has bytes: the order mark and two zeros. It must be decoded
  // before it can count as having no description.
  const Bytes noneUtf16 = comm(1, "XXX", Bytes{0xFF, 0xFE, 0, 0}, Bytes{0xFF, 0xFE, 'u', 0});
  const Bytes english = comm(0, "eng", nul(), bytes("english"));
  const Bytes described = comm(0, "eng", bytes("iTunNORM") + nul(), bytes(" 0000"));
  const Bytes german = comm(0, "deu", nul(), bytes("deutsch"));
  // The order matters: the first comment without description has the language XXX, and that is the
  // one a new comment takes over when the map names none.
  const Bytes tag = id3Tag(4, none + noneUtf16 + english + described + german);
  auto content = [](const Bytes& f) { return Bytes(f.begin() + 10, f.end()); };
  struct Case {
    const char* name;
    // There is no tag field, since these cases all merge into the one tag above. In the last of
    // them ID3:COMM is "u", the text of the second XXX comment, and the first XXX comment is kept
    // as well.
    Entries map;
    std::vector<ParsedFrame> expected;
  };
  // The comment is every comment without description, whatever its language; the described
  // ones (iTunNORM and the like) stay byte for byte.
  const std::vector<Case> cases = {
      {"comment set: in the language of the first it replaces",
       {{"ID3:COMM", "new"}},
       {frame("COMM", content(described)), frame("COMM", utf8("XXX") + nul() + bytes("new"))}},
      {"comment set in the language the map names",
       {{"ID3:COMM", "new"}, {"ID3:COMM_LANG", "eng"}},
       {frame("COMM", content(described)), frame("COMM", utf8("eng") + nul() + bytes("new"))}},
      {"comment cleared", {}, {frame("COMM", content(described))}},
      {"comments as the file reads them stay",
       {{"ID3:COMM", "u"},
        {"ID3:COMM:eng", "english"},
        {"ID3:COMM:eng:iTunNORM", " 0000"},
        {"ID3:COMM:deu", "deutsch"}},
       {frame("COMM", content(none)), frame("COMM", content(noneUtf16)),
        frame("COMM", content(english)), frame("COMM", content(described)),
        frame("COMM", content(german))}},
  };
  // As common taggers write them: one "eng" comment, set and cleared by the host's COMMENT.
  const Bytes tagged = id3Tag(4, english + described);
  // The new comment is "eng" because the frame it replaces was, and it goes behind the described
  // comment that stays.
  EXPECT_EQ(merge(tagged, {{"ID3:COMM", "new"}, {"ID3:COMM:eng:iTunNORM", " 0000"}}),
            (std::vector<ParsedFrame>{frame("COMM", content(described)),
                                      frame("COMM", utf8("eng") + nul() + bytes("new"))}));
  // ID3:COMM is missing but the language key still gives the text, so this is no clearing. With
  // both missing, as in the "comment cleared" case, the frame goes.
  EXPECT_EQ(merge(tagged, {{"ID3:COMM:eng", "english"}, {"ID3:COMM:eng:iTunNORM", " 0000"}}),
            (std::vector<ParsedFrame>{frame("COMM", content(english)),
                                      frame("COMM", content(described))}));
  // The field set to the text the comment has already: the frame stays as it was.
  EXPECT_EQ(merge(tagged, {{"ID3:COMM", "english"}, {"ID3:COMM:eng:iTunNORM", " 0000"}}),
            (std::vector<ParsedFrame>{frame("COMM", content(english)),
                                      frame("COMM", content(described))}));
  // A comment added under its language key is that key's edit: the field's frames stay.
  EXPECT_EQ(merge(tagged, {{"ID3:COMM:eng", "english"},
                           {"ID3:COMM:deu", "deutsch"},
                           {"ID3:COMM:eng:iTunNORM", " 0000"}}),
            (std::vector<ParsedFrame>{frame("COMM", content(english)),
                                      frame("COMM", content(described))}));
  for (const Case& c : cases) EXPECT_EQ(merge(tag, c.map), c.expected) << c.name;
}

TEST(Id3v2TagUpdate, PictureFromTheMapReplacesOnlyItsType) {
  test::TempDir dir;
  const std::string png = dir.path() + "/new.png";
  // The eight-byte PNG signature and ten filler bytes. With the .png name this is enough for the
  // new frame to say image/png, and the image itself need not be a complete one.
  const Bytes image = bytes("\x89PNG\r\n\x1a\n") + Bytes(10, 7);
  ASSERT_TRUE(test::writeFile(png, image));
  auto apic = [](uint8_t type, const std::string& description) {
    return id3Frame(4, "APIC",
                    Bytes{0} + bytes("image/jpeg") + nul() + Bytes{type} + bytes(description) +
                        nul() + Bytes(5, 9));
  };
  // Types 3 and 4 are the front and back cover.
  const Bytes front = apic(3, "front");
  const Bytes back = apic(4, "back");
  // The map names a file and a description but no type. The picture is written as type 3, so it
  // replaces the front cover and leaves the back.
  std::vector<ParsedFrame> got =
      merge(id3Tag(4, front + back), {{"ID3:APIC_FILE", png}, {"ID3:APIC_DESC", "cover"}});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], frame("APIC", Bytes(back.begin() + 10, back.end())));
  // The file's bytes follow the description's terminator unchanged, and the old JPEG type and
  // "front" description do not carry over.
  EXPECT_EQ(got[1],
            frame("APIC", utf8("image/png") + nul() + Bytes{3} + bytes("cover") + nul() + image));
}

TEST(Id3v2TagUpdate, WritingNothing) {
  test::TempDir dir;
  const std::string path = dir.path() + "/out.mp3";
  FileWriter writer(path.c_str(), 1, 8192, 16, 16);
  Id3v2FrameList empty;
  // An empty list writes nothing at all, not even a bare ten-byte header, as the unmoved position
  // shows.
  EXPECT_EQ(WriteId3v2Frames(&writer, empty), 0);
  EXPECT_EQ(writer.position(), 0);
  Id3v2FrameList frames;
  Bytes tag = id3Tag(4, id3Frame(4, "TIT2", latin1Text("Song")));
  ASSERT_GT(ReadId3v2FramesFromTag(tag.data(), tag.size(), &frames), 0);
  // The path runs through folders that were not created in the fresh directory, so the file can't
  // be opened. The result is 0, the same as for an empty list, so 0 alone does not tell a caller
  // which of the two happened.
  FileWriter closed((dir.path() + "/no/such/folder").c_str(), 1, 8192, 16, 16);
  EXPECT_EQ(WriteId3v2Frames(&closed, frames), 0);
  // The count returned is the 15 bytes of frames without the tag header, while the position moves
  // by all 25. Reading counts differently: its length includes the header.
  EXPECT_EQ(WriteId3v2Frames(&writer, frames), 15);
  EXPECT_EQ(writer.position(), 25);
}

}  // namespace
}  // namespace morbex
