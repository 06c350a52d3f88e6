/*
 * Tests the reading of tags from a file image in memory: text decoding, size fields, ID3v2 frames
 * and the search for tags at both ends of a file. Most frame tests go through readTag, which puts
 * a tag in front of a few MPEG frames, lets FindTagsInMemory fill a MetadataMap and returns its
 * entries as a sorted map. Because whole maps are compared, a key that should not be there fails a
 * test just as a missing one does. Later tests look at the fields a host asks for by simple name,
 * at the range left to the audio, and at cut or oversized input.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "metadata/field_key_table.h"
#include "metadata/find_tags.h"
#include "metadata/id3_text.h"
#include "metadata/id3v2_reader.h"
#include "metadata/metadata_map.h"
#include "tag_bytes.h"

namespace morbex {
namespace {

using test::Bytes;
using test::bytes;
using test::id3Frame;
using test::id3Tag;
using test::latin1Text;
using test::operator+;
using Entries = std::map<std::string, std::string>;

// Expected where a frame is present but its content is not given as text, as for pictures without
// a MIME type or private data.
const std::string kBinary = kBinaryDataMarker;

// Copies the map into a sorted container, so that the order in which frames stood in the tag plays
// no part in a comparison.
Entries entriesOf(const MetadataMap& map) {
  Entries entries;
  for (int i = 0; i < map.count(); ++i) entries[map.keyAt(i)] = map.valueAt(i);
  return entries;
}

// The map that a file made of the tag and a few MPEG frames gives.
Entries readTag(const Bytes& tag) {
  // Audio follows the tag, so the search has an audio range to report and the tag is not the whole
  // file.
  Bytes file = tag + test::mpegFrames(3);
  MetadataMap map;
  // Neither output may stay at -1, so a call that leaves one unset fails below.
  int64_t start = -1, end = -1;
  EXPECT_EQ(FindTagsInMemory(file.data(), file.size(), &map, &start, &end), 1);
  // The audio must begin exactly where the tag ends, so each tag read through here also has its
  // header size checked.
  EXPECT_EQ(start, static_cast<int64_t>(tag.size()));
  EXPECT_EQ(end, static_cast<int64_t>(file.size()));
  return entriesOf(map);
}

// Writes units low byte first: U+00E9 becomes E9 00. A character beyond U+FFFF is already two
// units in the text and comes out as its surrogate pair.
Bytes utf16le(const std::u16string& text, bool bom = true) {
  Bytes out = bom ? Bytes{0xFF, 0xFE} : Bytes{};
  for (char16_t unit : text) {
    out.push_back(static_cast<uint8_t>(unit));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return out;
}
// The high byte goes first, and the mark is FE FF. There is no default for the mark here, because
// encoding 2 is used without one and encoding 1 with one.
Bytes utf16be(const std::u16string& text, bool bom) {
  Bytes out = bom ? Bytes{0xFE, 0xFF} : Bytes{};
  for (char16_t unit : text) {
    out.push_back(static_cast<uint8_t>(unit >> 8));
    out.push_back(static_cast<uint8_t>(unit));
  }
  return out;
}

TEST(DecodeId3Text, EncodingsAndLengths) {
  const struct {
    int encoding;
    Bytes data;
    std::string text;
    // How many bytes the text took, a mark included and the terminator left out. "Sé" in UTF-16
    // takes 2 + 4 = 6 although a terminator and more bytes follow; "ab" with an odd byte behind it
    // also takes 6 and leaves that byte.
    int used;
  } cases[] = {
      {0, bytes("Song"), "Song", 4},
      {0, bytes("Caf\xE9") + Bytes{0} + bytes("x"), "Caf\xC3\xA9", 4},
      {0, bytes("Caf\xC3\xA9"), "Caf\xC3\xA9", 5},                // UTF-8 stored as Latin-1
      {0, bytes("\xE0\x80\xAF"), "\xC3\xA0\xC2\x80\xC2\xAF", 3},  // overlong: Latin-1
      {0, bytes("\xC3"), "\xC3\x83", 1},                          // cut sequence: Latin-1
      {1, utf16le(u"Sé") + Bytes{0, 0} + bytes("zz"), "S\xC3\xA9", 6},
      {1, utf16be(u"Sé", true), "S\xC3\xA9", 6},
      {1, utf16le(u"Sé", false), "", 0},
      {1, utf16le(u"\U0001F600"), "\xF0\x9F\x98\x80", 6},  // a surrogate pair is one character
      {1, utf16le(u"a") + Bytes{0x00, 0xD8, 'b', 0},
       "a\xEF\xBF\xBD"
       "b",
       8},                                        // lone surrogate
      {1, utf16le(u"ab") + Bytes{'c'}, "ab", 6},  // odd trailing byte
      {2, utf16be(u"Sé", false), "S\xC3\xA9", 4},
      {3, bytes("\xE2\x82\xAC") + Bytes{0} + bytes("x"), "\xE2\x82\xAC", 3},
      {4, bytes("abc"), "", 0},
      {0, Bytes{}, "", 0},
  };
  for (const auto& c : cases) {
    // The old content must be gone even when nothing is decoded, as with encoding 4 or with
    // encoding 1 lacking its mark.
    std::string out = "stale";
    int used = DecodeId3Text(c.encoding, c.data.data(), static_cast<int>(c.data.size()), &out);
    EXPECT_EQ(out, c.text) << c.encoding << " " << c.data.size();
    EXPECT_EQ(used, c.used) << c.encoding << " " << c.data.size();
  }
}

TEST(ReadSizeField, PlainAndSyncsafe) {
  const uint8_t plain[] = {0x01, 0x02, 0x03, 0x04};
  // Four times seven bits set, which is the largest size a four-byte syncsafe field can hold.
  const uint8_t safe[] = {0x7F, 0x7F, 0x7F, 0x7F};
  const uint8_t bad[] = {0x00, 0x80, 0x00, 0x00};
  EXPECT_EQ(ReadSizeField(false, plain, 4), 0x01020304);
  // Three bytes are the width of a v2.2 frame size.
  EXPECT_EQ(ReadSizeField(false, plain, 3), 0x010203);
  EXPECT_EQ(ReadSizeField(true, safe, 4), 0x0FFFFFFF);
  // The second byte has its top bit set, which a syncsafe field never has, so the field is refused
  // instead of being masked.
  EXPECT_EQ(ReadSizeField(true, bad, 4), -1);
  // Without the syncsafe rule the same bytes are an ordinary number.
  EXPECT_EQ(ReadSizeField(false, bad, 4), 0x00800000);
  // Widths of 0 and 5 are outside what the function accepts, and it answers -1 as for a bad field.
  EXPECT_EQ(ReadSizeField(false, plain, 0), -1);
  EXPECT_EQ(ReadSizeField(false, plain, 5), -1);
}

// Builds a chapter frame: the element identifier with its zero, the start and end times, two
// offsets filled with FF, which marks them as unused, and then the embedded frames. The embedded
// frames have to be made for the same version, since a title of 200 characters has different size
// bytes in v2.3 and v2.4.
Bytes chapter(int version, const std::string& id, uint32_t start, uint32_t end,
              const Bytes& embedded) {
  return id3Frame(version, "CHAP",
                  bytes(id) + Bytes{0} + test::be32(start) + test::be32(end) +
                      test::be32(0xFFFFFFFF) + test::be32(0xFFFFFFFF) + embedded);
}

TEST(ReadId3v2Tag, FrameKindsOfEveryVersion) {
  // Some results hang on a single byte. A text frame with only its encoding byte gives no entry,
  // while one more zero byte gives the marker. Encoding 1 without a mark also gives the marker, as
  // the text cannot be decoded.
  const struct {
    const char* name;
    Bytes tag;
    // Keys are built from the identifier as stored, so v2.2 frames keep three characters. A
    // language of "XXX" is left out of the key: that comment reads as "ID3:COMM", the English one
    // as "ID3:COMM:eng", and a description is added after a further colon.
    Entries expected;
  } cases[] = {
      {"v2.3 text frames",
       id3Tag(3,
              id3Frame(3, "TIT2", latin1Text("Song")) + id3Frame(3, "TPE1", latin1Text("Artist"))),
       {{"ID3:TIT2", "Song"}, {"ID3:TPE1", "Artist"}}},
      {"v2.2 text frames keep three characters",
       id3Tag(2, id3Frame(2, "TT2", latin1Text("Song")) + id3Frame(2, "TP1", latin1Text("Artist"))),
       {{"ID3:TT2", "Song"}, {"ID3:TP1", "Artist"}}},
      {"v2.4 UTF-8 and genre number",
       id3Tag(4, id3Frame(4, "TIT2", Bytes{3} + bytes("\xE2\x82\xAC")) +
                     id3Frame(4, "TCON", latin1Text("(13)"))),
       {{"ID3:TIT2", "\xE2\x82\xAC"}, {"ID3:TCON", "Pop"}}},
      {"v2.2 genre", id3Tag(2, id3Frame(2, "TCO", latin1Text("17"))), {{"ID3:TCO", "Rock"}}},
      {"UTF-16 with and without mark",
       id3Tag(3, id3Frame(3, "TIT2", Bytes{1} + utf16le(u"Sé", false)) +
                     id3Frame(3, "TPE1", Bytes{1} + utf16be(u"Sé", true) + Bytes{0, 0}) +
                     id3Frame(3, "TALB", Bytes{2} + utf16be(u"Al", false))),
       {{"ID3:TIT2", kBinary}, {"ID3:TPE1", "S\xC3\xA9"}, {"ID3:TALB", "Al"}}},
      {"empty text frames",
       id3Tag(3, id3Frame(3, "TIT2", Bytes{0}) + id3Frame(3, "TIT3", Bytes{0, 0})),
       {{"ID3:TIT3", kBinary}}},
      {"comments by language and description",
       id3Tag(
           3,
           id3Frame(3, "COMM", latin1Text("eng") + Bytes{0} + bytes("plain")) +
               id3Frame(3, "COMM", latin1Text("XXX") + Bytes{0} + bytes("nolang")) +
               id3Frame(3, "COMM", latin1Text("eng") + bytes("x") + Bytes{0} + bytes("described")) +
               id3Frame(3, "COMM",
                        Bytes{1} + bytes("deu") + utf16le(u"d") + Bytes{0, 0} + utf16le(u"Grüße")) +
               id3Frame(3, "USLT", latin1Text("fra") + Bytes{0} + bytes("paroles"))),
       {{"ID3:COMM:eng", "plain"},
        {"ID3:COMM", "nolang"},
        {"ID3:COMM:eng:x", "described"},
        {"ID3:COMM:deu:d",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"ID3:USLT:fra", "paroles"}}},
      {"v2.2 comment",
       id3Tag(2, id3Frame(2, "COM", latin1Text("eng") + Bytes{0} + bytes("c"))),
       {{"ID3:COM:eng", "c"}}},
      {"comment ending before its text",
       id3Tag(3, id3Frame(3, "COMM", latin1Text("eng") + bytes("desc"))),
       {}},
      {"user texts and links",
       id3Tag(4,
              id3Frame(4, "TXXX", Bytes{3} + bytes("MORBEX") + Bytes{0} + bytes("tags")) +
                  id3Frame(4, "TXXX", Bytes{3} + Bytes{0} + bytes("nodesc")) +
                  id3Frame(4, "WXXX", Bytes{0} + bytes("home") + Bytes{0} + bytes("http://a.b/")) +
                  id3Frame(4, "WOAR", bytes("http://artist/"))),
       {{"ID3:TXXX:MORBEX", "tags"},
        {"ID3:TXXX", "nodesc"},
        {"ID3:WXXX:home", "http://a.b/"},
        {"ID3:WOAR", "http://artist/"}}},
      {"private frames and identifiers",
       id3Tag(3, id3Frame(3, "PRIV", bytes("com.example") + Bytes{0} + Bytes{1, 2, 3}) +
                     id3Frame(3, "UFID", bytes("http://db") + Bytes{0} + bytes("1234")) +
                     id3Frame(3, "PRIV", Bytes{0, 9})),
       {{"ID3:PRIV:com.example", kBinary}, {"ID3:UFID:http://db", kBinary}, {"ID3:PRIV", kBinary}}},
      {"pictures",
       id3Tag(
           3,
           id3Frame(3, "APIC",
                    Bytes{0} + bytes("image/png") + Bytes{0, 3} + bytes("Cover") + Bytes{0, 0x89}) +
               id3Frame(3, "APIC", Bytes{0} + bytes("image/jpeg") + Bytes{0, 4, 0, 0xFF, 0xD8})),
       {{"ID3:APIC:Cover", "image/png"}, {"ID3:APIC", "image/jpeg"}}},
      {"v2.2 picture",
       id3Tag(2, id3Frame(2, "PIC",
                          Bytes{0} + bytes("PNG") + Bytes{3} + bytes("Front") + Bytes{0, 1, 2})),
       {{"ID3:PIC:Front", "PNG"}}},
      {"chapters with and without titles",
       id3Tag(4, id3Frame(4, "CTOC",
                          bytes("toc") + Bytes{0, 3, 2} + bytes("ch1") + Bytes{0} + bytes("ch2") +
                              Bytes{0}) +
                     chapter(4, "ch1", 0, 1000, id3Frame(4, "TIT2", latin1Text("Intro"))) +
                     chapter(4, "ch2", 1000, 5000, Bytes{})),
       {{"ID3:CTOC", "2 chapters"}, {"ID3:CHAP001", "0:1000:Intro"}, {"ID3:CHAP002", "1000:5000"}}},
      {"v2.3 chapter title with a plain size",
       id3Tag(3, chapter(3, "c", 10, 20, id3Frame(3, "TIT2", latin1Text(std::string(200, 't'))))),
       {{"ID3:CHAP001", "10:20:" + std::string(200, 't')}}},
      {"empty table of contents",
       id3Tag(3, id3Frame(3, "CTOC", bytes("toc") + Bytes{0, 3, 0})),
       {{"ID3:CTOC", "[table of contents data]"}}},
      {"event timing in milliseconds",
       id3Tag(3, id3Frame(3, "ETCO",
                          Bytes{2, 0x02} + test::be32(0) + Bytes{0x06} + test::be32(5000) +
                              Bytes{0x30} + test::be32(7))),
       {{"ID3:ETCO", "0:intro start,5000:verse start,7:unknown"}}},
      {"event timing in frames",
       id3Tag(3, id3Frame(3, "ETCO", Bytes{1, 0x02} + test::be32(0))),
       {{"ID3:ETCO", kBinary}}},
      {"event timing of a broken length",
       id3Tag(3, id3Frame(3, "ETCO", Bytes{2, 0x02} + test::be32(0) + Bytes{1})),
       {{"ID3:ETCO", kBinary}}},
      {"other frames",
       id3Tag(3, id3Frame(3, "MCDI", Bytes{1, 2, 3}) + id3Frame(3, "GEOB", Bytes{0, 0, 0, 0})),
       {{"ID3:MCDI", kBinary}, {"ID3:GEOB", kBinary}}},
      {"later frame replaces earlier",
       id3Tag(3, id3Frame(3, "TIT2", latin1Text("one")) + id3Frame(3, "TIT2", latin1Text("two"))),
       {{"ID3:TIT2", "two"}}},
  };
  // In an event timing frame each event takes five bytes, a type and a four-byte time, after one
  // byte for the unit. The events stay in stored order, so time 7 comes after 5000. A length that
  // leaves part of an event over, or a unit other than milliseconds, gives the marker for the
  // whole frame.
  for (const auto& c : cases) {
    EXPECT_EQ(readTag(c.tag), c.expected) << c.name;
  }
}

TEST(ReadId3v2Tag, FramesAsCommonTaggersWriteThem) {
  // A terminator of one byte, for the single-byte encodings and UTF-8. The UTF-16 cases write two
  // zeros instead.
  const Bytes nul{0};
  // Spreads the number over four bytes of seven bits each, highest first: 200 becomes 00 00 01 48,
  // as 1 * 128 + 72.
  auto syncsafe = [](uint32_t n) {
    return Bytes{static_cast<uint8_t>((n >> 21) & 0x7F), static_cast<uint8_t>((n >> 14) & 0x7F),
                 static_cast<uint8_t>((n >> 7) & 0x7F), static_cast<uint8_t>(n & 0x7F)};
  };
  // Includes the encoding byte, so the inflated size is 15 and not the 14 characters of the title.
  const Bytes title = latin1Text("Squeezed title");
  const Bytes packed = test::zlibStored(title);
  // A copy, since the intact stream is still needed by the cases that must inflate.
  Bytes broken = packed;
  broken.back() ^= 1;  // the checksum no longer matches
  struct Case {
    const char* name;
    Bytes tag;
    Entries expected;
  };
  // The format flags add up. In v2.3, 0x80 is compression, 0x20 grouping and 0x40 encryption, so
  // 0xA0 is compressed and grouped. In v2.4, 0x08 is compression, 0x01 the data-length indicator
  // and 0x40 grouping, so 0x49 has all three. The frames that must not inflate fail in three ways:
  // a wrong checksum, a stated size one too large, and compression without an indicator.
  const std::vector<Case> cases = {
      // A user link's address is Latin-1 whatever encoding its description has.
      {"user link with a UTF-16 description",
       id3Tag(3, id3Frame(3, "WXXX",
                          Bytes{1} + utf16le(u"Página") + Bytes{0, 0} +
                              bytes("http://example.com/\xE9"))),
       {{"ID3:WXXX:P\xC3\xA1gina", "http://example.com/\xC3\xA9"}}},
      {"user link with a UTF-16BE description",
       id3Tag(4, id3Frame(4, "WXXX",
                          Bytes{2} + utf16be(u"日本", false) + Bytes{0, 0} +
                              bytes("http://example.com/j"))),
       {{"ID3:WXXX:\xE6\x97\xA5\xE6\x9C\xAC", "http://example.com/j"}}},
      {"user link with a UTF-8 description and none",
       id3Tag(4, id3Frame(4, "WXXX", Bytes{3} + bytes("d\xC3\xA9") + nul + bytes("http://a/")) +
                     id3Frame(4, "WXX0", Bytes{1} + Bytes{0xFF, 0xFE, 0, 0} + bytes("http://b/"))),
       {{"ID3:WXXX:d\xC3\xA9", "http://a/"}, {"ID3:WXX0", "\x01\xC3\xBF\xC3\xBE"}}},
      {"v2.2 user link",
       id3Tag(2, id3Frame(2, "WXX", Bytes{1} + utf16le(u"h") + Bytes{0, 0} + bytes("http://c/"))),
       {{"ID3:WXX:h", "http://c/"}}},
      // Several values: joined with "; ", empty ones (a closing terminator) left out.
      {"several values of every encoding",
       id3Tag(4, id3Frame(4, "TPE1", latin1Text("One") + nul + bytes("Two") + nul) +
                     id3Frame(4, "TCOM", Bytes{1} + utf16le(u"Ä") + Bytes{0, 0} + utf16le(u"B")) +
                     id3Frame(4, "TEXT",
                              Bytes{2} + utf16be(u"x", false) + Bytes{0, 0, 0, 0} +
                                  utf16be(u"y", false)) +
                     id3Frame(4, "TOPE", Bytes{3} + bytes("\xC3\xA9") + nul + bytes("z"))),
       {{"ID3:TPE1", "One; Two"},
        {"ID3:TCOM", "\xC3\x84; B"},
        {"ID3:TEXT", "x; y"},
        {"ID3:TOPE", "\xC3\xA9; z"}}},
      {"several genres and user text values",
       id3Tag(4,
              id3Frame(4, "TCON", latin1Text("13") + nul + bytes("Rock")) +
                  id3Frame(4, "TXXX", latin1Text("ARTISTS") + nul + bytes("A") + nul + bytes("B"))),
       {{"ID3:TCON", "Pop; Rock"}, {"ID3:TXXX:ARTISTS", "A; B"}}},
      {"one value with its terminator, as v2.3 writers end it",
       id3Tag(3, id3Frame(3, "TALB", latin1Text("Album") + nul)),
       {{"ID3:TALB", "Album"}}},
      // A picture reads as its type.
      {"pictures give their MIME type",
       id3Tag(3, id3Frame(3, "APIC", latin1Text("image/jpeg") + Bytes{0, 3, 0, 0xFF}) +
                     id3Frame(3, "APIC", Bytes{0, 0, 4} + bytes("Back") + Bytes{0, 1})),
       {{"ID3:APIC", "image/jpeg"}, {"ID3:APIC:Back", kBinary}}},
      // Compressed frames are inflated: v2.3 puts the inflated size first, v2.4 a data-length
      // indicator, after a group byte when there is one.
      {"compressed v2.3 frame",
       id3Tag(3, id3Frame(3, "TIT2", test::be32(title.size()) + packed, 0x80)),
       {{"ID3:TIT2", "Squeezed title"}}},
      {"compressed and grouped v2.3 frame",
       id3Tag(3, id3Frame(3, "TIT2", test::be32(title.size()) + Bytes{7} + packed, 0xA0)),
       {{"ID3:TIT2", "Squeezed title"}}},
      {"compressed v2.4 frame",
       id3Tag(4, id3Frame(4, "TIT2", syncsafe(title.size()) + packed, 0x09)),
       {{"ID3:TIT2", "Squeezed title"}}},
      {"compressed and grouped v2.4 frame",
       id3Tag(4, id3Frame(4, "TIT2", Bytes{7} + syncsafe(title.size()) + packed, 0x49)),
       {{"ID3:TIT2", "Squeezed title"}}},
      {"compressed frames that do not inflate are skipped",
       id3Tag(4, id3Frame(4, "TIT2", syncsafe(title.size()) + broken, 0x09) +
                     id3Frame(4, "TIT3", syncsafe(title.size() + 1) + packed, 0x09) +
                     id3Frame(4, "TALB", packed, 0x08) +
                     id3Frame(3 + 1, "TPE1", latin1Text("after"))),
       {{"ID3:TPE1", "after"}}},
      {"compressed v2.3 frame that is encrypted too is skipped",
       id3Tag(3, id3Frame(3, "TIT2", test::be32(title.size()) + Bytes{1} + packed, 0xC0) +
                     id3Frame(3, "TPE1", latin1Text("after"))),
       {{"ID3:TPE1", "after"}}},
  };
  // "WXX0" is not the user link identifier and is read as a plain link: its encoding byte and mark
  // become Latin-1 characters, and the text ends at the first zero. Where a frame is skipped,
  // "after" shows that the walk went on to the next one.
  for (const auto& c : cases) {
    EXPECT_EQ(readTag(c.tag), c.expected) << c.name;
  }
}

TEST(FindTags, FieldsOfV22TagsAndCommentsBesideId3v1) {
  // What the host sees of a file: the fields by simple name.
  auto fields = [](const Bytes& file) {
    MetadataMap map;
    // The range is not wanted here, and both outputs may be null.
    FindTagsInMemory(file.data(), file.size(), &map, nullptr, nullptr);
    Entries out;
    // These are the names a host would ask for, not frame identifiers. The lookup has to find
    // "TT2" as well as "TIT2" for "TITLE", and the user text named MORBEX for "DB_CUSTOM".
    for (const char* name : {"TITLE", "ARTIST", "ALBUM", "TRACKNUMBER", "YEAR", "GENRE", "COMMENT",
                             "DESC", "BPM", "KEY", "DB_CUSTOM"}) {
      char value[128];
      // A field that is not found is left out, so the expected maps also state which fields stay
      // empty.
      if (GetFieldValue(name, value, sizeof value, &map)) out[name] = value;
    }
    return out;
  };
  const Bytes audio = test::mpegFrames(3);
  // The album is empty, so no expected map has "ALBUM" from this block. Genre 17 reads as "Rock".
  const Bytes v1 = test::id3v1Block("V1 title", "V1 artist", "", "1999", bytes("v1 comment"), 17);
  // Language, description and text of a comment frame; the zero ends the description, so an empty
  // description leaves just that zero before the text.
  auto comm = [](int version, const std::string& language, const std::string& description,
                 const std::string& text) {
    return id3Frame(version, version == 2 ? "COM" : "COMM",
                    latin1Text(language) + bytes(description) + Bytes{0} + bytes(text));
  };
  struct Case {
    const char* name;
    Bytes file;
    Entries expected;
  };
  // The ID3v1 block fills only the fields that the ID3v2 tag leaves open, and the decision is made
  // for each field. A plain "eng" comment fills "COMMENT" and keeps the old one out; a comment
  // with a description does not count as one. "TDRC" fills "YEAR" and is given whole, not cut to
  // four digits.
  const std::vector<Case> cases = {
      {"v2.2 identifiers fill the fields",
       id3Tag(2, id3Frame(2, "TT2", latin1Text("T")) + id3Frame(2, "TP1", latin1Text("A")) +
                     id3Frame(2, "TAL", latin1Text("L")) + id3Frame(2, "TRK", latin1Text("4/9")) +
                     id3Frame(2, "TYE", latin1Text("2001")) +
                     id3Frame(2, "TCO", latin1Text("(13)")) + comm(2, "eng", "", "c") +
                     id3Frame(2, "TT3", latin1Text("D")) + id3Frame(2, "TBP", latin1Text("120")) +
                     id3Frame(2, "TKE", latin1Text("Am")) +
                     id3Frame(2, "TXX", latin1Text("MORBEX") + Bytes{0} + bytes("m"))) +
           audio,
       {{"TITLE", "T"},
        {"ARTIST", "A"},
        {"ALBUM", "L"},
        {"TRACKNUMBER", "4/9"},
        {"YEAR", "2001"},
        {"GENRE", "Pop"},
        {"COMMENT", "c"},
        {"DESC", "D"},
        {"BPM", "120"},
        {"KEY", "Am"},
        {"DB_CUSTOM", "m"}}},
      {"an eng comment wins over the ID3v1 one",
       id3Tag(3, comm(3, "eng", "", "v2 comment") + comm(3, "eng", "iTunNORM", "n")) + audio + v1,
       {{"TITLE", "V1 title"},
        {"ARTIST", "V1 artist"},
        {"YEAR", "1999"},
        {"GENRE", "Rock"},
        {"COMMENT", "v2 comment"}}},
      {"a described comment alone leaves the ID3v1 one",
       id3Tag(3, comm(3, "eng", "iTunNORM", "n")) + audio + v1,
       {{"TITLE", "V1 title"},
        {"ARTIST", "V1 artist"},
        {"YEAR", "1999"},
        {"GENRE", "Rock"},
        {"COMMENT", "v1 comment"}}},
      {"a v2.4 date keeps the ID3v1 year out",
       id3Tag(4, id3Frame(4, "TDRC", latin1Text("2020-05-01"))) + audio + v1,
       {{"TITLE", "V1 title"},
        {"ARTIST", "V1 artist"},
        {"YEAR", "2020-05-01"},
        {"GENRE", "Rock"},
        {"COMMENT", "v1 comment"}}},
      {"a v2.2 title keeps the ID3v1 title out",
       id3Tag(2, id3Frame(2, "TT2", latin1Text("v2.2"))) + audio + v1,
       {{"TITLE", "v2.2"},
        {"ARTIST", "V1 artist"},
        {"YEAR", "1999"},
        {"GENRE", "Rock"},
        {"COMMENT", "v1 comment"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(fields(c.file), c.expected) << c.name;
}

// Separates two outcomes: a frame that is skipped, after which the next one is still read, and a
// stop, after which nothing more is read.
TEST(ReadId3v2Tag, WalkStopsAndSkips) {
  Bytes title = id3Frame(3, "TIT2", latin1Text("Song"));
  Bytes artist = id3Frame(3, "TPE1", latin1Text("Artist"));
  // In the cases that end the walk, a later frame or an unusable header follows the title and must
  // leave no entry. In the cases that skip, the good frame stands behind the odd one and must be
  // found. The flag 0x40 means grouping in v2.4 but encryption in v2.3, so "TPE1" in the v2.3 tag
  // is passed over.
  const struct {
    const char* name;
    Bytes tag;
    Entries expected;
  } cases[] = {
      {"padding ends the walk", id3Tag(3, title + Bytes(20, 0) + artist), {{"ID3:TIT2", "Song"}}},
      {"size 0 ends the walk",
       id3Tag(3, title + id3Frame(3, "TALB", Bytes{}) + artist),
       {{"ID3:TIT2", "Song"}}},
      {"compressed frame skipped",
       id3Tag(3, id3Frame(3, "TALB", Bytes{0x00, 0x00, 0x00, 0x10, 'x', 'y'}, 0x80) + title),
       {{"ID3:TIT2", "Song"}}},
      // The indicator alone only tells the length; the frame is read past it.
      {"v2.4 data length indicator read",
       id3Tag(4, id3Frame(4, "TALB", Bytes{0, 0, 0, 2, 0, 'x'}, 0x01) +
                     id3Frame(4, "TIT2", latin1Text("Song"))),
       {{"ID3:TALB", "x"}, {"ID3:TIT2", "Song"}}},
      {"v2.4 undefined format flag skipped",
       id3Tag(4,
              id3Frame(4, "TALB", latin1Text("x"), 0x80) + id3Frame(4, "TIT2", latin1Text("Song"))),
       {{"ID3:TIT2", "Song"}}},
      {"v2.4 compressed frame skipped",
       id3Tag(4, id3Frame(4, "TALB", Bytes{0, 0, 0, 2, 0x78, 0x9C}, 0x09) +
                     id3Frame(4, "TIT2", latin1Text("Song"))),
       {{"ID3:TIT2", "Song"}}},
      {"grouping byte skipped",
       id3Tag(3, id3Frame(3, "TIT2", Bytes{7} + latin1Text("Grouped"), 0x20) +
                     id3Frame(4, "TPE1", Bytes{7} + latin1Text("G4"), 0x40)),
       {{"ID3:TIT2", "Grouped"}}},
      {"v2.4 grouping",
       id3Tag(4, id3Frame(4, "TIT2", Bytes{7} + latin1Text("Grouped"), 0x40)),
       {{"ID3:TIT2", "Grouped"}}},
      {"short identifier skipped",
       id3Tag(3, id3Frame(3, std::string("TI\0\0", 4), latin1Text("x")) + title),
       {{"ID3:TIT2", "Song"}}},
      {"frame past the body ends the walk",
       id3Tag(3, title + Bytes{'T', 'P', 'E', '1', 0, 0, 0x10, 0, 0, 0, 0, 'x'}),
       {{"ID3:TIT2", "Song"}}},
      {"v2.4 size not syncsafe ends the walk",
       id3Tag(4, id3Frame(4, "TIT2", latin1Text("Song")) +
                     Bytes{'T', 'P', 'E', '1', 0, 0, 0, 0x81, 0, 0} + Bytes(0x81, 'a')),
       {{"ID3:TIT2", "Song"}}},
      {"v2.3 extended header",
       id3Tag(3, Bytes{0, 0, 0, 6, 0, 0, 0, 0, 0, 0} + title, 0x40),
       {{"ID3:TIT2", "Song"}}},
      {"v2.4 extended header",
       id3Tag(4, Bytes{0, 0, 0, 6, 1, 0} + id3Frame(4, "TIT2", latin1Text("Song")), 0x40),
       {{"ID3:TIT2", "Song"}}},
      {"v2.4 extended header size not syncsafe",
       id3Tag(4, Bytes{0, 0, 0, 0x86, 1, 0} + title, 0x40),
       {}},
      {"extended header past the body", id3Tag(3, Bytes{0, 0, 0x10, 0} + title, 0x40), {}},
  };
  for (const auto& c : cases) {
    // readTag still expects one tag found and the audio right behind it, also for the cases with
    // no entries: a bad extended header loses the frames but not the tag's extent.
    EXPECT_EQ(readTag(c.tag), c.expected) << c.name;
  }
}

TEST(ReadId3v2Tag, Unsynchronisation) {
  // A UTF-16 text whose mark FF FE and the character U+00FF need escaping.
  const Bytes text = Bytes{1} + utf16le(u"\u00FFy\u00FF");
  // The text has nine bytes before escaping: the encoding byte, the two of the mark and three
  // units of two. That is the length given by the data-length indicator further down, which counts
  // the bytes after the escapes are removed.
  const Entries expected{{"ID3:TIT2", "\xC3\xBFy\xC3\xBF"}, {"ID3:TPE1", "A"}};
  // v2.2 and v2.3 unsynchronise the whole body, and their frame sizes count the bytes before.
  for (int version : {2, 3}) {
    std::string title = version == 2 ? "TT2" : "TIT2";
    std::string artist = version == 2 ? "TP1" : "TPE1";
    // The frame headers are built from the lengths before escaping, and only then is the body
    // escaped as a whole. Escaping each frame first would put the longer lengths into the headers,
    // as v2.4 does.
    Bytes body = id3Frame(version, title, text) + id3Frame(version, artist, latin1Text("A"));
    Bytes escaped = test::unsynchronised(body);
    // Each of the three FF bytes is followed by FE or 00 and needs an escape, so at least three
    // bytes are added. Without this check the test could pass on a body that was not escaped at
    // all.
    ASSERT_GT(escaped.size(), body.size() + 2);
    Entries want{{"ID3:" + title, expected.at("ID3:TIT2")}, {"ID3:" + artist, "A"}};
    EXPECT_EQ(readTag(id3Tag(version, escaped, 0x80)), want) << version;
  }
  // v2.4 unsynchronises each frame's data, and its frame sizes count the stored bytes: the
  // header flag says every frame is, a frame's own flag says it alone is.
  const Bytes escapedText = test::unsynchronised(text);
  ASSERT_GT(escapedText.size(), text.size() + 2);
  // Header flag and frame flags are both set here. The escapes must be removed once only, and the
  // sizes used to step from frame to frame are those of the escaped data.
  EXPECT_EQ(
      readTag(id3Tag(
          4, id3Frame(4, "TIT2", escapedText, 0x02) + id3Frame(4, "TPE1", latin1Text("A"), 0x02),
          0x80)),
      expected);
  // The header flag is clear, so the title's own flag alone has to trigger the removal; the artist
  // frame carries no flag and is read as it stands.
  EXPECT_EQ(readTag(id3Tag(
                4, id3Frame(4, "TIT2", escapedText, 0x02) + id3Frame(4, "TPE1", latin1Text("A")))),
            expected);
  // With a data-length indicator in front, as v2.4 writers put it.
  EXPECT_EQ(readTag(id3Tag(4, id3Frame(4, "TIT2", Bytes{0, 0, 0, 9} + escapedText, 0x03) +
                                  id3Frame(4, "TPE1", latin1Text("A")))),
            expected);
}

TEST(ReadId3v2Tag, XmpAndIxmlPrivateFrames) {
  // One value is an attribute and one an element with a language alternative, as XMP allows both.
  // They read back as "XMP:dm/artist" and "XMP:dc/title".
  std::string packet =
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta><rdf:RDF><rdf:Description "
      "xmpDM:artist='XA'><dc:title><rdf:Alt><rdf:li "
      "xml:lang='x-default'>XT</rdf:li></rdf:Alt></dc:title>"
      "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
  // The nested element shows how depth enters the key: it becomes "IXML:USER:MORBEX".
  std::string document =
      "<?xml version='1.0'?><BWFXML><PROJECT>IP</PROJECT><USER><MORBEX>m</MORBEX></USER></BWFXML>";
  // The first two documents are followed by zero bytes, which must not disturb the parsing. The
  // last two frames have the owners in other letter case, one with no data and one with elements
  // that do not match.
  Bytes tag = id3Tag(
      4,
      id3Frame(4, "PRIV", bytes("XMP") + Bytes{0} + bytes(packet) + Bytes{0, 0}) +
          id3Frame(4, "PRIV", bytes("iXML") + Bytes{0} + bytes(document) + Bytes{0}) +
          id3Frame(4, "PRIV", bytes("xmp") + Bytes{0}) +
          id3Frame(3, "PRIV", bytes("IXML") + Bytes{0} + bytes("<BWFXML><A>broken</B></BWFXML>")));
  // Neither of the last two frames adds a key, and the broken document does not remove the fields
  // read from the good one before it.
  EXPECT_EQ(readTag(tag), (Entries{{"ID3:PRIV:XMP", kBinary},
                                   {"ID3:PRIV:iXML", kBinary},
                                   {"XMP:dm/artist", "XA"},
                                   {"XMP:dc/title", "XT"},
                                   {"IXML:PROJECT", "IP"},
                                   {"IXML:USER:MORBEX", "m"}}));
}

// An APE footer of one item count with the given tag size and nothing in front of it.
Bytes bogusApe(uint32_t tagSize) { return test::apeHeader(tagSize, 1, 0); }

// Checks the count of tags and the range left to the audio for tags at the front, at the end and
// at both, and for headers or footers that must not be taken as tags.
TEST(FindTags, HeadersRangesAndTrailingTags) {
  Bytes audio = test::mpegFrames(4);
  Bytes tag = id3Tag(3, id3Frame(3, "TIT2", latin1Text("Song")));
  Bytes ape = test::apeTag({{"Title", bytes("ApeTitle")}});
  Bytes v1 = test::id3v1Block("V1Title", "", "", "", {}, 255);
  const struct {
    const char* name;
    Bytes file;
    // Counts tags, not entries: a tag of size 0 and an APE footer without items each count as one
    // though they store nothing.
    int tags;
    // Zero when no tag stands at the front. A tag that claims more than the file holds puts this
    // at the file's end, which leaves an empty range.
    int64_t start;
    // The file's size when no tag stands at the end. With two tags there, the search has to go
    // past both in whichever order they come.
    int64_t end;
    // With a title in both ID3 tags the ID3v2 one is kept, though the ID3v1 tag is still counted
    // and its 128 bytes are taken off the audio.
    Entries expected;
  } cases[] = {
      {"ten bytes", bytes("ID3") + Bytes{3, 0, 0, 0, 0, 0, 0}, 0, 0, 10, {}},
      {"no tags", audio, 0, 0, static_cast<int64_t>(audio.size()), {}},
      {"version 5 is no tag",
       bytes("ID3") + Bytes{5} + Bytes(6, 0) + audio,
       0,
       0,
       10 + static_cast<int64_t>(audio.size()),
       {}},
      {"revision 1 is no tag",
       bytes("ID3") + Bytes{3, 1} + Bytes(5, 0) + audio,
       0,
       0,
       10 + static_cast<int64_t>(audio.size()),
       {}},
      {"size 0",
       bytes("ID3") + Bytes{4} + Bytes(6, 0) + audio,
       1,
       10,
       10 + static_cast<int64_t>(audio.size()),
       {}},
      {"size not syncsafe",
       bytes("ID3") + Bytes{3, 0, 0, 0, 0, 0, 0x80} + audio,
       0,
       0,
       10 + static_cast<int64_t>(audio.size()),
       {}},
      {"tag beyond the file",
       bytes("ID3") + Bytes{3, 0, 0, 0, 0, 0x7F, 0x7F} + audio,
       1,
       10 + static_cast<int64_t>(audio.size()),
       10 + static_cast<int64_t>(audio.size()),
       {}},
      {"ID3v2, audio, APE",
       tag + audio + ape,
       2,
       static_cast<int64_t>(tag.size()),
       static_cast<int64_t>(tag.size() + audio.size()),
       {{"ID3:TIT2", "Song"}, {"APE:Title", "ApeTitle"}}},
      // The tags at the end in either order: both are read, and the audio ends before them.
      {"APE then ID3v1",
       audio + ape + v1,
       2,
       0,
       static_cast<int64_t>(audio.size()),
       {{"ID3:TIT2", "V1Title"}, {"APE:Title", "ApeTitle"}}},
      {"ID3v1 then APE",
       tag + audio + v1 + ape,
       3,
       static_cast<int64_t>(tag.size()),
       static_cast<int64_t>(tag.size() + audio.size()),
       {{"ID3:TIT2", "Song"}, {"APE:Title", "ApeTitle"}}},
      {"ID3v1 does not replace ID3v2",
       tag + audio + v1,
       2,
       static_cast<int64_t>(tag.size()),
       static_cast<int64_t>(tag.size() + audio.size()),
       {{"ID3:TIT2", "Song"}}},
      {"APE footer without header",
       audio + test::apeTag({{"Artist", bytes("A")}}, false),
       1,
       0,
       static_cast<int64_t>(audio.size()),
       {{"APE:Artist", "A"}}},
      // A footer whose size does not fit is no tag: it neither empties nor cuts the audio.
      {"APE size beyond the audio",
       tag + Bytes(40, 1) + bogusApe(100000),
       1,
       static_cast<int64_t>(tag.size()),
       static_cast<int64_t>(tag.size() + 40 + 32),
       {{"ID3:TIT2", "Song"}}},
      {"APE size covering all the audio",
       tag + Bytes(40, 1) + bogusApe(72),
       1,
       static_cast<int64_t>(tag.size()),
       static_cast<int64_t>(tag.size() + 40 + 32),
       {{"ID3:TIT2", "Song"}}},
      {"APE size below its footer",
       audio + bogusApe(16),
       0,
       0,
       static_cast<int64_t>(audio.size()) + 32,
       {}},
      {"APE size 0", audio + bogusApe(0), 0, 0, static_cast<int64_t>(audio.size()) + 32, {}},
      {"APE footer alone", audio + bogusApe(32), 1, 0, static_cast<int64_t>(audio.size()), {}},
      {"APE version 1000 is no APE tag",
       audio + bytes("APETAGEX") + test::le32(1000) + test::le32(32) + test::le32(0) +
           test::le32(0) + Bytes(8, 0),
       0,
       0,
       static_cast<int64_t>(audio.size()) + 32,
       {}},
  };
  // The APE sizes probe the limits. With 40 bytes of audio and a 32-byte footer, 72 would leave no
  // audio and is refused, as is 100000. Below the footer's own 32 bytes, 16 and 0 are refused,
  // while 32 itself is a tag without items. In the refused cases the footer stays part of the
  // audio range, hence the + 32 in the expected end.
  for (const auto& c : cases) {
    MetadataMap map;
    int64_t start = -1, end = -1;
    EXPECT_EQ(FindTagsInMemory(c.file.data(), c.file.size(), &map, &start, &end), c.tags) << c.name;
    EXPECT_EQ(start, c.start) << c.name;
    EXPECT_EQ(end, c.end) << c.name;
    // Holds for the tag beyond the file as well, where start and end are equal.
    EXPECT_LE(start, end) << c.name;
    EXPECT_EQ(entriesOf(map), c.expected) << c.name;
  }
  MetadataMap map;
  // A value the call would not produce by itself, to show that it is left alone.
  int64_t start = 7;
  // The casts choose between the two overloads. Without a source nothing is found, and the output
  // is not written.
  EXPECT_EQ(FindTags(static_cast<TagByteSource*>(nullptr), &map, &start, nullptr), 0);
  EXPECT_EQ(FindTags(static_cast<FileReader*>(nullptr), &map, &start, nullptr), 0);
  EXPECT_EQ(start, 7);
}

// Only an APE tag whose header stands where its size says the tag begins is confirmed: the
// opener then trusts it even where frames seem to run into it.
// A tag begins where its size says when its header stands there, or when its items fill the
// size exactly; a size copied from another tag does neither.
TEST(FindTags, AnApeHeaderOrItsItemsConfirmWhereTheTagBegins) {
  Bytes audio = test::mpegFrames(4);
  Bytes withHeader = test::apeTag({{"Title", bytes("T")}});
  Bytes withoutHeader = test::apeTag({{"Title", bytes("T")}}, false);
  // A size that lands in the audio: a footer copied from a longer tag.
  Bytes liar = withoutHeader;
  // The footer is the last 32 bytes, and its size field starts at byte 12 with the lowest byte
  // first. Adding 100 there moves the claimed beginning 100 bytes forward into the audio. The tag
  // has to be short enough for the sum to stay within one byte.
  liar[liar.size() - 32 + 12] = static_cast<uint8_t>(liar[liar.size() - 32 + 12] + 100);
  const struct {
    const char* name;
    Bytes file;
    bool confirmed;
    // The false size still moves the end 100 bytes into the audio: the tag is accepted but not
    // confirmed, so a caller must look at both results. An ID3v1 tag is never confirmed here,
    // though its end is right.
    int64_t end;
  } cases[] = {
      {"header", audio + withHeader, true, static_cast<int64_t>(audio.size())},
      {"no header, items fill the size", audio + withoutHeader, true,
       static_cast<int64_t>(audio.size())},
      {"size into the audio", audio + liar, false, static_cast<int64_t>(audio.size()) - 100},
      {"ID3v1", audio + test::id3v1Block("T", "", "", "", {}, 255), false,
       static_cast<int64_t>(audio.size())},
      {"none", audio, false, static_cast<int64_t>(audio.size())},
  };
  for (const auto& c : cases) {
    MetadataMap map;
    int64_t end = -1;
    // Starts with the opposite of the expected answer, so the check below passes only if the
    // search sets it, also when there is no tag.
    TrailingTag trailing{false, !c.confirmed};
    FindTagsInMemory(c.file.data(), c.file.size(), &map, nullptr, &end, &trailing);
    EXPECT_EQ(trailing.confirmed, c.confirmed) << c.name;
    EXPECT_EQ(end, c.end) << c.name;
  }
}

TEST(ReadId3v2Tag, ChaptersReadOnlyWithinTheirBytes) {
  // A chapter too short for its times stores nothing and takes no number; an embedded title
  // whose size runs past the chapter is cut at the chapter's end.
  Bytes shortChapter = id3Frame(4, "CHAP", bytes("c0") + Bytes{0, 0, 0, 0});
  // The size bytes 7F 7F stand for 16383, while only an encoding byte and three characters follow.
  Bytes title = Bytes{'T', 'I', 'T', '2', 0, 0, 0x7F, 0x7F, 0, 0, 0} + bytes("Cut");
  // The eight FF bytes are the two offsets, and the embedded title comes straight after them.
  Bytes overlong = id3Frame(
      4, "CHAP", bytes("c1") + Bytes{0} + test::be32(1) + test::be32(2) + Bytes(8, 0xFF) + title);
  // The element identifier has no zero to end it, so there is no place at which the times could
  // begin.
  Bytes noTerminator = id3Frame(4, "CHAP", bytes("c2c2c2c2"));
  // A title is looked at only when the chapter holds its header and at least three bytes.
  Bytes oneCharacter = chapter(4, "c3", 3, 4, id3Frame(4, "TIT2", latin1Text("A")));
  // The encoding byte and two characters are the three bytes needed. With one character there are
  // only two, and that chapter keeps its times but loses its title.
  Bytes twoCharacters = chapter(4, "c4", 5, 6, id3Frame(4, "TIT2", latin1Text("AB")));
  // Five chapter frames give three entries, numbered without gaps: the two that could not be read
  // do not use up a number.
  EXPECT_EQ(
      readTag(id3Tag(4, shortChapter + overlong + noTerminator + oneCharacter + twoCharacters)),
      (Entries{{"ID3:CHAP001", "1:2:Cut"}, {"ID3:CHAP002", "3:4"}, {"ID3:CHAP003", "5:6:AB"}}));
}

TEST(ReadId3v2Tag, HostileSizesStayInsideTheBuffer) {
  // Every prefix of a rich tag, with the header still claiming the full size: the reader must
  // never look past the bytes it was given.
  Bytes body = id3Frame(4, "TIT2", latin1Text("Song")) +
               chapter(4, "ch1", 0, 1000, id3Frame(4, "TIT2", latin1Text("Intro"))) +
               id3Frame(4, "COMM",
                        Bytes{1} + bytes("eng") + utf16le(u"d") + Bytes{0, 0} + utf16le(u"text")) +
               id3Frame(4, "ETCO", Bytes{2, 1} + test::be32(5)) +
               id3Frame(4, "APIC", Bytes{0} + bytes("image/png") + Bytes{0, 3, 0});
  Bytes tag = id3Tag(4, body);
  // The cuts begin at 10, so the tag header is always whole, and run up to and including the full
  // tag.
  for (size_t cut = 10; cut <= tag.size(); ++cut) {
    // Each prefix gets a buffer of its own that ends at the cut, so a memory checker can notice a
    // read past it. In one large buffer such a read would go unseen.
    Bytes copy(tag.begin(), tag.begin() + static_cast<long>(cut));
    MetadataMap map;
    // Neither the result nor the entries are checked, since they vary with the cut. The body size
    // passed stays that of the full tag, which is the mismatch being tested.
    ReadId3v2Tag(copy.data(), copy.size(), static_cast<int64_t>(body.size()), &map);
  }
  MetadataMap map;
  Bytes copy = tag;
  // The uncut tag must still be read, or the loop above could pass with a reader that refuses all
  // of them.
  EXPECT_TRUE(ReadId3v2Tag(copy.data(), copy.size(), static_cast<int64_t>(body.size()), &map));
  // One entry for each outer frame. The title inside the chapter becomes part of the chapter's
  // value and adds none.
  EXPECT_EQ(map.count(), 5);
}

}  // namespace
}  // namespace morbex
