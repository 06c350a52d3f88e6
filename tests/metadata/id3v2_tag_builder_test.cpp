// The ID3v2 writer: the exact bytes of each frame kind, the order of the frames, the picture
// read from a file, the limits, and a round trip through our own reader.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/heap_buffer.h"
#include "metadata/find_tags.h"
#include "metadata/id3v2_tag_builder.h"
#include "metadata/metadata_map.h"
#include "peer_tools.h"
#include "tag_bytes.h"

namespace morbex {
namespace {

using test::Bytes;
using test::bytes;
using test::operator+;
using test::ParsedFrame;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Kept apart from build() because ASSERT_TRUE needs a function returning void. A key the map
// refuses stops only this helper: the caller goes on with the entries inserted so far, and the
// test is already marked as failed.
void fill(MetadataMap* map, const Entries& entries) {
  for (const auto& [key, value] : entries) ASSERT_TRUE(map->insert(key, value));
}

// The buffer starts out empty, so the returned count has to equal the whole buffer. Input with
// nothing to write gives an empty result rather than a bare ten-byte header.
Bytes build(const Entries& entries) {
  MetadataMap map;
  fill(&map, entries);
  HeapBuffer buffer;
  const size_t n = BuildId3v2Tag(&buffer, &map);
  EXPECT_EQ(n, buffer.size());
  return Bytes(buffer.data(), buffer.data() + buffer.size());
}

// An empty tag passes here whatever the parser says about it, so a test that expects frames must
// check their number itself.
std::vector<ParsedFrame> frames(const Entries& entries) {
  Bytes tag = build(entries);
  bool ok = false;
  std::vector<ParsedFrame> parsed = test::parseV24Tag(tag, &ok);
  EXPECT_TRUE(ok || tag.empty()) << "tag does not hold its frames exactly";
  return parsed;
}

ParsedFrame frame(const std::string& id, const Bytes& content) { return {id, 0, content}; }
// The leading 3 is the ID3v2 code for UTF-8. It appears once at the front of a frame, so any
// further string in the same frame is added with bytes(), not with this helper.
Bytes utf8(const std::string& text) { return Bytes{3} + bytes(text); }
Bytes nul() { return Bytes{0}; }

// The size byte 15 leaves out the ten-byte tag header: ten bytes of frame header, the encoding
// byte and four letters. The frame's own size, 5, leaves out its header too. The text has no
// closing zero.
TEST(Id3v2TagBuilder, SingleTitleIsTwentyFiveExactBytes) {
  EXPECT_EQ(build({{"ID3:TIT2", "Song"}}),
            (Bytes{'I', 'D', '3', 4, 0, 0, 0, 0, 0,   15,  'T', 'I', 'T',
                   '2', 0,   0,   0, 5, 0, 0, 3, 'S', 'o', 'n', 'g'}));
}

TEST(Id3v2TagBuilder, FrameContentByKey) {
  struct Case {
    const char* name;
    Entries map;
    std::vector<ParsedFrame> expected;
  };
  // Each expected list is the complete tag, so a frame too many fails as surely as a missing one.
  // A bad value drops only its own frame: "9:30" loses TIME while TPE1 stays. In the comment cases
  // the language directly follows the encoding byte, lower-cased or replaced by XXX, and the lone
  // zero after it ends an empty description.
  const std::vector<Case> cases = {
      {"user text under its description",
       {{"ID3:TXXX:MORBEX", "a"}},
       {frame("TXXX", utf8("MORBEX") + nul() + bytes("a"))}},
      {"user text named in its value",
       {{"ID3:TXXX", "mood=calm"}},
       {frame("TXXX", utf8("mood") + nul() + bytes("calm"))}},
      {"user text without a name",
       {{"ID3:TXXX", "calm"}},
       {frame("TXXX", utf8("User") + nul() + bytes("calm"))}},
      {"time of four digits", {{"ID3:TIME", "0930"}}, {frame("TIME", utf8("0930"))}},
      {"time with a separator", {{"ID3:TIME", "09:30"}}, {frame("TIME", utf8("0930"))}},
      {"time of the wrong shape",
       {{"ID3:TIME", "9:30"}, {"ID3:TPE1", "A"}},
       {frame("TPE1", utf8("A"))}},
      {"comment with a language",
       {{"ID3:COMM", "hello"}, {"ID3:COMM_LANG", "ENG"}},
       {frame("COMM", utf8("eng") + nul() + bytes("hello"))}},
      {"comment language not a letter",
       {{"ID3:COMM", "hello"}, {"ID3:COMM_LANG", "1ab"}},
       {frame("COMM", utf8("XXX") + nul() + bytes("hello"))}},
      {"comment without a language",
       {{"ID3:COMM", "hello"}},
       {frame("COMM", utf8("XXX") + nul() + bytes("hello"))}},
      {"any text identifier",
       {{"ID3:TBPM", "120"}, {"ID3:TKEY", "Am"}},
       {frame("TBPM", utf8("120")), frame("TKEY", utf8("Am"))}},
      // Readers take only capitals and digits in identifiers.
      {"text identifier a reader refuses",
       {{"ID3:Tabc", "x"}, {"ID3:TIT2", "T"}},
       {frame("TIT2", utf8("T"))}},
      {"keys that are not written",
       {{"ID3:COMM:eng", "c"},
        {"ID3:ETCO", "0:intro start"},
        {"ID3:PRIV:XMP", "[Binary data] "},
        {"ID3:WOAR", "http://x/"},
        {"ID3:TIT2", "T"},
        {"ID3:TT2", "short"},
        {"APE:Title", "A"}},
       {frame("TIT2", utf8("T"))}},
      // An ID3v1 field holds the bytes of its file; a UTF-8 frame must not carry them raw.
      {"Latin-1 bytes become UTF-8",
       {{"ID3:TIT2", "Caf\xE9"}},
       {frame("TIT2", utf8("Caf\xC3\xA9"))}},
      {"UTF-8 stays as it is",
       {{"ID3:TIT2",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xF0\x9F\x98\x80"}},
       {frame("TIT2", utf8("Gr\xC3\xBC\xC3\x9F"
                           "e \xF0\x9F\x98\x80"))}},
  };
  for (const Case& c : cases) EXPECT_EQ(frames(c.map), c.expected) << c.name;
}

// Keys of other formats, a malformed time and a chapter without times all leave nothing to write,
// so the result must be no tag at all, with a count of 0.
TEST(Id3v2TagBuilder, NoTagWithoutUsableKeys) {
  for (const Entries& map : std::vector<Entries>{{},
                                                 {{"APE:Title", "A"}, {"BWF:Description", "d"}},
                                                 {{"ID3:TIME", "9:30"}},
                                                 {{"ID3:CHAP001", "no colon"}},
                                                 {{"ID3:COMM:eng", "c"}}}) {
    MetadataMap m;
    fill(&m, map);
    HeapBuffer buffer;
    // The four bytes put in beforehand show that the builder neither clears the buffer nor leaves
    // a started header behind when it finds no frame.
    buffer.append("keep", 4);
    EXPECT_EQ(BuildId3v2Tag(&buffer, &m), 0u);
    EXPECT_EQ(Bytes(buffer.data(), buffer.data() + buffer.size()), bytes("keep"));
  }
}

TEST(Id3v2TagBuilder, ChaptersAndTheirTable) {
  std::vector<ParsedFrame> got = frames(
      {{"ID3:CHAP001", "0:1000:Intro"}, {"ID3:CHAP002", "1000:2000"}, {"ID3:CHAP003", "no colon"}});
  // The chapter title is a whole TIT2 frame nested in CHAP. Its size 7 is the encoding byte, five
  // letters and a closing zero, which top-level text frames do not have; with the ten-byte header
  // it takes 17 bytes.
  const Bytes title = Bytes{'T', 'I', 'T', '2', 0, 0, 0, 7, 0, 0} + utf8("Intro") + nul();
  ASSERT_EQ(got.size(), 3u);
  // After the zero-ended identifier come start and end in milliseconds, big-endian. The eight 0xFF
  // bytes fill the two byte-offset fields, and that value tells readers to use the times instead.
  EXPECT_EQ(got[0], frame("CHAP", bytes("CHAP001") + nul() + test::be32(0) + test::be32(1000) +
                                      Bytes(8, 0xFF) + title));
  EXPECT_EQ(got[0].content.size(), 7u + 1 + 16 + 17);
  EXPECT_EQ(got[1], frame("CHAP", bytes("CHAP002") + nul() + test::be32(1000) + test::be32(2000) +
                                      Bytes(8, 0xFF)));
  // In the table, 3 sets the top-level and ordered flags and 2 is the number of entries. CHAP003
  // has no times, so it is missing both as a frame and from this count; a table naming it would
  // point at nothing.
  EXPECT_EQ(got[2], frame("CTOC", bytes("TOC") + nul() + Bytes{3, 2} + bytes("CHAP001") + nul() +
                                      bytes("CHAP002") + nul()));

  // Blanks and a sign before the times, and a title that holds colons.
  got = frames({{"ID3:CHAP001", " +250: 750:a:b"}});
  ASSERT_EQ(got.size(), 2u);
  // The times start at offset 8, behind the seven letters of CHAP001 and their zero.
  EXPECT_EQ(Bytes(got[0].content.begin() + 8, got[0].content.begin() + 16),
            test::be32(250) + test::be32(750));
  // Only the first two colons separate fields; from there on the text belongs to the title, giving
  // "a:b".
  EXPECT_EQ(Bytes(got[0].content.end() - 5, got[0].content.end()), (Bytes{3, 'a', ':', 'b', 0}));
}

// The table of contents counts its entries in one byte, so 255 is the most it can list. Of 300
// usable chapters, 255 CHAP frames and the one CTOC remain, 256 in all.
TEST(Id3v2TagBuilder, AtMost255Chapters) {
  Entries map;
  for (int n = 1; n <= 300; ++n) {
    char key[32];
    std::snprintf(key, sizeof key, "ID3:CHAP%03d", n);
    map.emplace_back(key, std::to_string(n * 10) + ":" + std::to_string(n * 10 + 5));
  }
  std::vector<ParsedFrame> got = frames(map);
  ASSERT_EQ(got.size(), 256u);
  EXPECT_EQ(got.back().id, "CTOC");
  // Offset 5 is the count: "TOC" and its zero fill 0 to 3, and the flags sit at 4.
  EXPECT_EQ(got.back().content[5], 255);
}

TEST(Id3v2TagBuilder, PrivateFramesOfTheDocuments) {
  // Only "XMP:" keys: a tag holding the XMP frame alone.
  std::vector<ParsedFrame> got = frames({{"XMP:dm/artist", "A&B"}});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, "PRIV");
  ASSERT_GT(got[0].content.size(), 4u);
  // A PRIV frame opens with a zero-ended owner name and has no encoding byte, so the document
  // itself begins at offset 4 here and at offset 5 for iXML.
  EXPECT_EQ(Bytes(got[0].content.begin(), got[0].content.begin() + 4), bytes("XMP") + nul());
  const std::string packet(got[0].content.begin() + 4, got[0].content.end());
  // The ampersand must come out escaped, or the packet would not be well-formed XML.
  EXPECT_NE(packet.find("xmpDM:artist=\"A&amp;B\""), std::string::npos) << packet;
  EXPECT_EQ(packet.size() % 2, 0u);

  // BWF keys alone make no iXML frame; with an IXML key they go into it.
  got = frames({{"BWF:Description", "d"}, {"ID3:TIT2", "T"}});
  // The single frame is the title; the BWF key has left no trace.
  ASSERT_EQ(got.size(), 1u);
  got = frames({{"BWF:Description", "d"}, {"IXML:PROJECT", "p"}});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(Bytes(got[0].content.begin(), got[0].content.begin() + 5), bytes("iXML") + nul());
  const std::string document(got[0].content.begin() + 5, got[0].content.end());
  // The BWF value sits in its own BEXT element, ahead of the IXML key's element.
  EXPECT_NE(document.find("<BEXT><BWF_DESCRIPTION>d</BWF_DESCRIPTION></BEXT><PROJECT>p</PROJECT>"),
            std::string::npos)
      << document;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own directory and
// no images from another one.
class Id3v2PictureTest : public ::testing::Test {
 protected:
  // Returns the full path, the form ID3:APIC_FILE is given in these tests. A failed write is only
  // recorded, since ASSERT cannot be used in a function that returns a value.
  std::string image(const std::string& name, const Bytes& content) {
    std::string path = dir_.path() + "/" + name;
    EXPECT_TRUE(test::writeFile(path, content));
    return path;
  }
  test::TempDir dir_;
  // A PNG signature and 300 filler bytes, 308 in all. It is no decodable image, and the tests also
  // store it under JPEG names, so the MIME type expected below can only come from the extension.
  const Bytes png_ = bytes("\x89PNG\r\n\x1a\n") + Bytes(300, 0x5A);
};

TEST_F(Id3v2PictureTest, MimeTypeTypeAndDescription) {
  struct Case {
    std::string file;
    Entries extra;
    const char* mime;  // null: no picture
    uint8_t type;
    std::string description;
  };
  // The folder has a dot in its name on purpose: in "a.b/png" that dot must not be taken for the
  // start of an extension, while "a.b/photo.jpg" must still be recognised.
  std::filesystem::create_directories(dir_.path() + "/a.b");
  const std::string png = image("cover.PNG", png_);
  const std::string jpeg = image("photo.JpEg", png_);
  const std::string jpg = image("a.b/photo.jpg", png_);
  const std::string gif = image("cover.gif", png_);
  const std::string noExtension = image("cover", png_);
  const std::string dotInFolder = dir_.path() + "/a.b/png";
  ASSERT_TRUE(test::writeFile(dotInFolder, png_));
  const std::string empty = image("empty.png", {});
  const std::string longName(70, 'd');
  const std::string accents =
      std::string(62, 'x') + "\xC3\xA9";  // 64 bytes: the letter does not fit
  // Type 15 is kept, while 16 and the non-number "x4" fall back to 3. Descriptions are held to 63
  // bytes without splitting a letter: 62 x's and a two-byte letter make 64, and a cut at 63 would
  // leave half of it, so only the 62 remain.
  const std::vector<Case> cases = {
      {png, {}, "image/png", 3, ""},
      {jpeg, {{"ID3:APIC_TYPE", "12"}, {"ID3:APIC_DESC", "Band"}}, "image/jpeg", 12, "Band"},
      {jpg, {{"ID3:APIC_TYPE", "15"}}, "image/jpeg", 15, ""},
      {png, {{"ID3:APIC_TYPE", "16"}}, "image/png", 3, ""},
      {png, {{"ID3:APIC_TYPE", "x4"}}, "image/png", 3, ""},
      {png, {{"ID3:APIC_DESC", longName}}, "image/png", 3, std::string(63, 'd')},
      {png, {{"ID3:APIC_DESC", accents}}, "image/png", 3, std::string(62, 'x')},
      {gif, {}, nullptr, 0, ""},
      {noExtension, {}, nullptr, 0, ""},
      {dotInFolder, {}, nullptr, 0, ""},
      {empty, {}, nullptr, 0, ""},
      {dir_.path() + "/missing.png", {}, nullptr, 0, ""},
  };
  for (const Case& c : cases) {
    // The title ensures there is a tag even when the picture is refused, which shows that a bad
    // image costs only its own frame.
    Entries map = {{"ID3:APIC_FILE", c.file}, {"ID3:TIT2", "T"}};
    map.insert(map.end(), c.extra.begin(), c.extra.end());
    std::vector<ParsedFrame> got = frames(map);
    SCOPED_TRACE(c.file);
    if (!c.mime) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].id, "TIT2");
      continue;
    }
    ASSERT_EQ(got.size(), 2u);
    // The picture comes second because text frames precede it. Its bytes follow the zero that ends
    // the description and run to the end of the frame, with no length of their own.
    EXPECT_EQ(got[1], frame("APIC", utf8(c.mime) + nul() + Bytes{c.type} + bytes(c.description) +
                                        nul() + png_));
  }
}

TEST_F(Id3v2PictureTest, FramesComeInTheirOrder) {
  const std::string png = image("cover.png", png_);
  std::vector<ParsedFrame> got = frames({{"XMP:dc/title", "x"},
                                         {"IXML:PROJECT", "p"},
                                         {"ID3:APIC_FILE", png},
                                         {"ID3:TPE1", "A"},
                                         {"ID3:CHAP001", "0:10"},
                                         {"ID3:COMM", "c"},
                                         {"ID3:TXXX:MORBEX", "m"}});
  std::vector<std::string> ids;
  for (const ParsedFrame& f : got) ids.push_back(f.id);
  // The text frames in map order (case-folded key order) first, then the picture, the two
  // documents, and last the chapters and their table of contents.
  EXPECT_EQ(ids, (std::vector<std::string>{"COMM", "TPE1", "TXXX", "APIC", "PRIV", "PRIV", "CHAP",
                                           "CTOC"}));
  // Both documents are PRIV frames, so the identifiers cannot tell them apart. The first letter of
  // the owner name does: iXML comes before XMP.
  EXPECT_EQ(got[4].content[0], 'i');
  EXPECT_EQ(got[5].content[0], 'X');
}

TEST_F(Id3v2PictureTest, PictureTooLargeForTheTagIsLeftOut) {
  // A sparse image of 256 MiB: no syncsafe size can hold it, and it is not read.
  const std::string huge = dir_.path() + "/huge.jpg";
  { std::ofstream(huge, std::ios::binary); }
  // A syncsafe size has four bytes of seven bits, so it ends at 268,435,455, and this file is one
  // byte longer. Resizing sets the length without the test writing the data.
  std::filesystem::resize_file(huge, uintmax_t{1} << 28);
  std::vector<ParsedFrame> got = frames({{"ID3:APIC_FILE", huge}, {"ID3:TIT2", "T"}});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, "TIT2");

  // The fit is worked out with the other frames: the largest picture that fits is kept.
  MetadataMap map;
  fill(&map, {{"ID3:APIC_FILE", image("small.png", png_)}});
  HeapBuffer content;
  // Encoding byte, nine letters of MIME type, its zero, the type byte, the zero of an empty
  // description and 308 image bytes: 321.
  const size_t whole = 1 + std::strlen("image/png") + 1 + 1 + 1 + png_.size();
  // The limit is inclusive: 320 refuses the picture and leaves the buffer empty, 321 takes it.
  EXPECT_FALSE(BuildId3v2PictureContent(&map, whole - 1, &content));
  EXPECT_TRUE(content.empty());
  EXPECT_TRUE(BuildId3v2PictureContent(&map, whole, &content));
  EXPECT_EQ(content.size(), whole);
  EXPECT_EQ(Id3v2PictureType(content.data(), content.size()), 3);
}

TEST(Id3v2TagBuilder, AppendsAfterEarlierContents) {
  MetadataMap map;
  fill(&map, {{"ID3:TIT2", "Song"}});
  HeapBuffer buffer;
  buffer.append("abc", 3);
  // The count covers the new tag only, 25 bytes, not the three already there. build() cannot show
  // this difference because its buffer starts empty.
  ASSERT_EQ(BuildId3v2Tag(&buffer, &map), 25u);
  ASSERT_EQ(buffer.size(), 28u);
  EXPECT_EQ(Bytes(buffer.data(), buffer.data() + 3), bytes("abc"));
  EXPECT_EQ(Bytes(buffer.data() + 3, buffer.data() + 6), bytes("ID3"));
}

// What we write, our reader reads back as the same keys.
TEST(Id3v2TagBuilder, RoundTripThroughTheReader) {
  // The literals are split before "e" because a hex escape takes in every hex digit that follows,
  // and "\x9Fe" would be read as one number.
  const Entries map = {
      {"ID3:TIT2",
       "Sch\xC3\xB6ne Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"ID3:TPE1", "Artist"},
      {"ID3:TALB", "\xD0\x90\xD0\xBB"},
      {"ID3:TRCK", "3/12"},
      {"ID3:TCON", "Rock"},
      {"ID3:COMM", "A comment"},
      {"ID3:TXXX:MORBEX", "tags"},
      {"ID3:TXXX:TIME_REFERENCE", "88200"},
      {"ID3:CHAP001", "0:1000:Intro"},
      {"ID3:CHAP002", "1000:2500:Verse \xC3\xA9"},
      {"ID3:TIME", "09:30"},
      {"XMP:dc/title", "Xmp title"},
      {"XMP:dm/artist", "Xmp artist"},
      {"IXML:PROJECT", "Project"},
      {"IXML:USER:MORBEX", "x"},
  };
  Bytes tag = build(map);
  // Audio frames follow the tag so that the reader has something to stop at; the start it reports
  // must be exactly the length of the tag.
  Bytes file = tag + test::mpegFrames(3);
  MetadataMap read;
  int64_t start = -1, end = -1;
  ASSERT_EQ(FindTagsInMemory(file.data(), file.size(), &read, &start, &end), 1);
  EXPECT_EQ(start, static_cast<int64_t>(tag.size()));
  std::map<std::string, std::string> got;
  for (int i = 0; i < read.count(); ++i) got[read.keyAt(i)] = read.valueAt(i);
  // Indexing got with a key the reader did not return yields an empty string, so a lost entry
  // shows up as a mismatch against its value. Keys the reader adds on its own are not looked at in
  // this loop.
  for (const auto& [key, value] : map) {
    if (key == "ID3:TIME") {
      EXPECT_EQ(got[key], "0930");
    } else {
      EXPECT_EQ(got[key], value) << key;
    }
  }
  // These three keys were not in the input. The reader makes them from the table of contents and
  // the two PRIV frames, whose contents also come back as the separate XMP and IXML keys checked
  // above.
  EXPECT_EQ(got["ID3:CTOC"], "2 chapters");
  EXPECT_EQ(got["ID3:PRIV:XMP"], kBinaryDataMarker);
  EXPECT_EQ(got["ID3:PRIV:iXML"], kBinaryDataMarker);
}

}  // namespace
}  // namespace morbex
