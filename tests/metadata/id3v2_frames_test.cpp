// The frame kinds on their own: each kind's frames made from keys read back as the keys they
// stand for (by the writer of new tags and by the tag update), and the rule by which the update
// recognises a kind's frames in an existing tag. Whole tags are the builder's, reader's and
// update's tests; tags of the peer tools are peer_tags_test.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "base/heap_buffer.h"
#include "metadata/id3v2_frames.h"
#include "metadata/id3v2_tag_update.h"
#include "metadata/metadata_map.h"
#include "peer_tools.h"
#include "tag_bytes.h"

namespace morbex {
namespace {

using test::Bytes;
using test::bytes;
using test::operator+;
using Entries = std::map<std::string, std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// A value of this marker means that the frame was found but its content is not given as text.
const std::string kBinary = kBinaryDataMarker;

// The assertion returns from this helper only; the calling test goes on, with the failure recorded
// and the remaining pairs not inserted.
void fill(MetadataMap* map, const Pairs& pairs) {
  for (const auto& [key, value] : pairs) ASSERT_TRUE(map->insert(key, value));
}

// One frame without its header: the four-character identifier and the content, which may hold zero
// bytes and therefore carries its own length.
struct Made {
  std::string id;
  std::string content;
};

// The frames the kinds make from the map, in the builder's order: keys in map order, the table
// of contents, the picture, the documents.
std::vector<Made> renderFrames(const MetadataMap& map) {
  std::vector<Made> frames;
  // The replaced language is empty because a new tag has no old comment to take one from. It is
  // settled once, before the keys are rendered.
  Id3v2FrameRenderer renderer(Id3v2CommentLanguage(&map, {}));
  Id3v2NewFrame frame;
  for (int i = 0; i < map.count(); ++i) {
    // A false result means that the key makes no frame of its own, as with "ID3:CHAP001" when its
    // value has no times.
    if (renderer.render(map.keyAt(i), map.valueAt(i), &frame)) {
      // The four characters are copied by count, so the identifier needs no terminating zero.
      frames.push_back({std::string(frame.id, 4), frame.content});
    }
  }
  // This has to follow the loop: the call is given only the frame to fill, so the chapters it
  // lists are those the renderer has made so far. Without chapters it returns false.
  if (renderer.renderTableOfContents(&frame)) {
    frames.push_back({std::string(frame.id, 4), frame.content});
  }
  HeapBuffer picture;
  // The picture comes from the map as a whole and not from one key, since the file and its
  // description stand under separate keys.
  if (BuildId3v2PictureContent(&map, kMaxSyncsafe28, &picture)) {
    frames.push_back(
        {"APIC", std::string(reinterpret_cast<const char*>(picture.data()), picture.size())});
  }
  // The documents are gathered from all their keys at once, which is why a single "XMP:dc/title"
  // is enough to make a private frame.
  for (const char* owner : {"iXML", "XMP"}) {
    std::string content;
    if (RenderDocumentFrame(owner, &map, &content)) frames.push_back({"PRIV", content});
  }
  return frames;
}

// One parser takes all the frames in order, because it numbers the chapters as they come: a fresh
// parser for each frame would start again at 001. The result is a sorted map, so comparisons do
// not depend on the order of insertion.
Entries parseFrames(const std::vector<Made>& frames) {
  MetadataMap map;
  Id3v2FrameParser parser(&map);
  for (const Made& made : frames) {
    // The fifth byte stays zero and ends the identifier after the four characters copied in.
    char id[5] = {};
    std::memcpy(id, made.id.data(), 4);
    parser.parse(Id3v2FrameContent{id, reinterpret_cast<const uint8_t*>(made.content.data()),
                                   static_cast<int>(made.content.size()), 4});
  }
  Entries entries;
  for (int i = 0; i < map.count(); ++i) entries[map.keyAt(i)] = map.valueAt(i);
  return entries;
}

TEST(Id3v2Frames, WhatTheWriterMakesFromKeysReadsBackAsTheKeys) {
  test::TempDir dir;
  const std::string png = dir.path() + "/cover.png";
  // The picture key holds a path, so a file must exist when the frame is made. It has the PNG
  // signature and name, followed by filler bytes.
  ASSERT_TRUE(test::writeFile(png, bytes("\x89PNG\r\n\x1a\n") + Bytes(20, 1)));
  struct Case {
    const char* name;
    Pairs keys;
    // In the order made, with the table of contents after the chapters. Empty when the keys make
    // no frame.
    std::vector<std::string> ids;  // the frames made
    // This may differ from the keys: "(17)" reads back as "Rock", "09:30" as "0930", and the
    // Latin-1 byte E9 as the UTF-8 pair C3 A9.
    Entries back;                  // what reading them gives
  };
  const std::vector<Case> cases = {
      {"text", {{"ID3:TIT2", "Song"}}, {"TIT2"}, {{"ID3:TIT2", "Song"}}},
      {"text of Latin-1 bytes", {{"ID3:TPE1", "Caf\xE9"}}, {"TPE1"}, {{"ID3:TPE1", "Caf\xC3\xA9"}}},
      {"genre number", {{"ID3:TCON", "(17)"}}, {"TCON"}, {{"ID3:TCON", "Rock"}}},
      {"time with a separator", {{"ID3:TIME", "09:30"}}, {"TIME"}, {{"ID3:TIME", "0930"}}},
      {"time of the wrong shape", {{"ID3:TIME", "9:30"}}, {}, {}},
      {"identifier a reader refuses", {{"ID3:Tabc", "x"}}, {}, {}},
      {"user text named by its key",
       {{"ID3:TXXX:MORBEX", "a"}},
       {"TXXX"},
       {{"ID3:TXXX:MORBEX", "a"}}},
      {"user text named in its value",
       {{"ID3:TXXX", "mood=calm"}},
       {"TXXX"},
       {{"ID3:TXXX:mood", "calm"}}},
      {"user text without a name", {{"ID3:TXXX", "calm"}}, {"TXXX"}, {{"ID3:TXXX:User", "calm"}}},
      {"comment without language", {{"ID3:COMM", "hi"}}, {"COMM"}, {{"ID3:COMM", "hi"}}},
      {"comment with a language",
       {{"ID3:COMM", "hi"}, {"ID3:COMM_LANG", "ENG"}},
       {"COMM"},
       {{"ID3:COMM:eng", "hi"}}},
      // A new tag's rule looks at the first character only (the update's at all three).
      {"comment language not of three letters",
       {{"ID3:COMM", "hi"}, {"ID3:COMM_LANG", "e12"}},
       {"COMM"},
       {{"ID3:COMM", "hi"}}},
      {"comment under a language is not written", {{"ID3:COMM:eng", "c"}}, {}, {}},
      {"chapters and their table",
       {{"ID3:CHAP001", "0:1000:Intro"}, {"ID3:CHAP002", "1000:2500"}},
       {"CHAP", "CHAP", "CTOC"},
       {{"ID3:CHAP001", "0:1000:Intro"}, {"ID3:CHAP002", "1000:2500"}, {"ID3:CTOC", "2 chapters"}}},
      {"chapter without times", {{"ID3:CHAP001", "Intro"}}, {}, {}},
      {"picture",
       {{"ID3:APIC_FILE", png}, {"ID3:APIC_DESC", "Cover"}},
       {"APIC"},
       {{"ID3:APIC:Cover", "image/png"}}},
      {"XMP packet",
       {{"XMP:dc/title", "t"}},
       {"PRIV"},
       {{"ID3:PRIV:XMP", kBinary}, {"XMP:dc/title", "t"}}},
      {"iXML document",
       {{"IXML:PROJECT", "p"}},
       {"PRIV"},
       {{"ID3:PRIV:iXML", kBinary}, {"IXML:PROJECT", "p"}}},
      // Links, lyrics, owners' data and event timings are only read.
      {"kinds that are only read",
       {{"ID3:WOAR", "http://x/"},
        {"ID3:WXXX:home", "http://y/"},
        {"ID3:USLT", "la"},
        {"ID3:UFID:owner", kBinary},
        {"ID3:PRIV:com.x", kBinary},
        {"ID3:ETCO", "0:intro start"}},
       {},
       {}},
  };
  for (const Case& c : cases) {
    MetadataMap map;
    fill(&map, c.keys);
    const std::vector<Made> frames = renderFrames(map);
    std::vector<std::string> ids;
    for (const Made& made : frames) ids.push_back(made.id);
    // The identifiers are compared apart from the values, so a key that wrongly makes a frame is
    // caught even when the parser would ignore that frame.
    EXPECT_EQ(ids, c.ids) << c.name;
    EXPECT_EQ(parseFrames(frames), c.back) << c.name;
  }
}

TEST(Id3v2Frames, WhatTheUpdateMakesForEachManagedKeyReadsBackAsTheKey) {
  // The loop runs over the update's own list, so a key added there is tested here at once. One
  // that does not read back as plain text under its own name needs a branch below.
  for (const char* key : ManagedFrameKeys) {
    const std::string k = key;
    // The value has a space and a character outside ASCII, so a wrong encoding byte would change
    // what is read back.
    Pairs keys = {{k, "v \xC3\xA9"}};
    Entries back = {{k, "v \xC3\xA9"}};
    // With a language set, the comment reads back under a longer key than the one it was written
    // from.
    if (k == "ID3:COMM") {
      keys.push_back({"ID3:COMM_LANG", "deu"});
      back = {{"ID3:COMM:deu", "v \xC3\xA9"}};
    } else if (k == "ID3:PRIV:XMP") {
      // The private frame is not made from its own key but from the fields of the document.
      // Reading gives both: the marker for the frame and the field parsed out of it.
      keys = {{"XMP:dc/title", "t"}};
      back = {{k, kBinary}, {"XMP:dc/title", "t"}};
    } else if (k == "ID3:PRIV:iXML") {
      keys = {{"IXML:PROJECT", "p"}};
      back = {{k, kBinary}, {"IXML:PROJECT", "p"}};
    }
    MetadataMap map;
    fill(&map, keys);
    Id3v2FrameList list;
    // The list starts empty, so the merge has nothing to replace and what it holds afterwards was
    // made from the map.
    ASSERT_TRUE(MergeId3v2Frames(&map, &list));
    std::vector<Made> frames;
    for (const auto& frame : list) {
      // The frame data begins with the two flag bytes; the OR is zero only when both are.
      EXPECT_EQ(frame->data.data()[0] | frame->data.data()[1], 0) << k;
      frames.push_back(
          {std::string(frame->frameId, 4),
           std::string(reinterpret_cast<const char*>(frame->content()), frame->contentSize())});
    }
    EXPECT_EQ(parseFrames(frames), back) << k;
  }
}

// Builds a frame as the update holds one from an existing tag: a zero status byte, the given
// format byte, then the content.
std::unique_ptr<Id3v2Frame> storedFrame(const std::string& id, const Bytes& content,
                                        uint8_t format = 0) {
  std::unique_ptr<Id3v2Frame> frame(new Id3v2Frame);
  std::memcpy(frame->frameId, id.data(), 4);
  const Bytes data = Bytes{0, format} + content;
  frame->data.append(data.data(), data.size());
  return frame;
}

TEST(Id3v2Frames, HowTheUpdateRecognisesEachKind) {
  const Bytes nul = {0};
  // Suits ASCII only, as the high byte of each unit is simply set to zero.
  auto utf16le = [](const std::string& ascii) {
    Bytes out;
    for (char c : ascii) out = out + Bytes{static_cast<uint8_t>(c), 0};
    return out;
  };
  // Encoding byte 1, the mark FF FE, the name, a two-byte terminator and the value. The name must
  // match although its bytes are not those of the key.
  const Bytes utf16Morbex = Bytes{1, 0xFF, 0xFE} + utf16le("MORBEX") + Bytes{0, 0} + utf16le("x");
  struct Case {
    const char* name;
    std::string id;
    Bytes content;
    uint8_t format;
    // The key asked about. For a comment it carries no language, since the match accepts a comment
    // in any language.
    const char* key;
    bool standsForKey;
  };
  // The kinds differ in how much they look at. A compressed "TIT2" still matches, because its
  // identifier decides alone, while a comment with a group byte does not, because its content has
  // to be examined. "MORBEX" without a terminator is refused, as the name might have been cut.
  const std::vector<Case> cases = {
      // Text frames: the identifier alone, whatever the content or flags.
      {"text", "TIT2", Bytes{0} + bytes("Old"), 0, "ID3:TIT2", true},
      {"text compressed", "TIT2", Bytes{0, 0, 0, 9, 0x78}, 0x09, "ID3:TIT2", true},
      {"other text", "TPE1", Bytes{0} + bytes("A"), 0, "ID3:TIT2", false},
      // User texts: the description after the encoding byte, byte for byte.
      {"user text", "TXXX", Bytes{0} + bytes("MORBEX") + nul + bytes("x"), 0, "ID3:TXXX:MORBEX",
       true},
      {"user text in UTF-8", "TXXX", Bytes{3} + bytes("MORBEX") + nul, 0, "ID3:TXXX:MORBEX", true},
      {"user text in UTF-16", "TXXX", utf16Morbex, 0, "ID3:TXXX:MORBEX", true},
      {"user text of a longer name", "TXXX", Bytes{0} + bytes("MORBEXX") + nul, 0,
       "ID3:TXXX:MORBEX", false},
      {"user text in other case", "TXXX", Bytes{0} + bytes("morbex") + nul, 0, "ID3:TXXX:MORBEX",
       false},
      {"user text cut in its name", "TXXX", Bytes{0} + bytes("MORBEX"), 0, "ID3:TXXX:MORBEX",
       false},
      // Comments: no description, in any language.
      {"comment without language", "COMM", Bytes{0} + bytes("XXX") + nul + bytes("c"), 0,
       "ID3:COMM", true},
      {"comment in upper case", "COMM", Bytes{0} + bytes("ENG") + nul + bytes("c"), 0, "ID3:COMM",
       true},
      {"comment of zero bytes", "COMM", Bytes{0, 0, 0, 0, 0} + bytes("c"), 0, "ID3:COMM", true},
      {"comment in the new language", "COMM", Bytes{0} + bytes("eng") + nul, 0, "ID3:COMM", true},
      {"comment in a language", "COMM", Bytes{0} + bytes("eng") + nul, 0, "ID3:COMM", true},
      {"comment described in a language", "COMM", Bytes{0} + bytes("eng") + bytes("iTunNORM") + nul,
       0, "ID3:COMM", false},
      {"comment with a description", "COMM", Bytes{0} + bytes("XXX") + bytes("d") + nul, 0,
       "ID3:COMM", false},
      {"comment in UTF-16", "COMM", Bytes{1} + bytes("XXX") + Bytes{0xFF, 0xFE, 0, 0}, 0,
       "ID3:COMM", true},
      {"comment with a group byte", "COMM", Bytes{5, 0} + bytes("XXX") + nul, 0x40, "ID3:COMM",
       false},
      {"comment too short", "COMM", Bytes{0} + bytes("XX"), 0, "ID3:COMM", false},
      {"lyrics by the comment rule", "USLT", Bytes{0} + bytes("XXX") + nul + bytes("la"), 0,
       "ID3:USLT", true},
      // Private frames and unique file identifiers: the owner, byte for byte.
      {"private frame", "PRIV", bytes("XMP") + nul + bytes("<x/>"), 0, "ID3:PRIV:XMP", true},
      {"private frame of another owner", "PRIV", bytes("XMPX") + nul, 0, "ID3:PRIV:XMP", false},
      {"private frame in other case", "PRIV", bytes("IXML") + nul, 0, "ID3:PRIV:iXML", false},
      {"unique file identifier", "UFID", bytes("http://mb") + nul + bytes("1"), 0,
       "ID3:UFID:http://mb", true},
      // Links, chapters, tables of contents and event timings: the identifier alone.
      {"link", "WOAR", bytes("http://x/"), 0, "ID3:WOAR", true},
      {"user link", "WXXX", Bytes{0} + bytes("home") + nul + bytes("http://y/"), 0, "ID3:WXXX",
       true},
      {"chapter", "CHAP", bytes("ch1") + nul + Bytes(16, 0), 0, "ID3:CHAP001", true},
      {"table of contents", "CTOC", bytes("toc") + nul + Bytes{3, 0}, 0, "ID3:CTOC", true},
      {"event timing", "ETCO", Bytes{2, 2, 0, 0, 0, 0}, 0, "ID3:ETCO", true},
      {"another identifier", "ETCO", Bytes{2}, 0, "ID3:CTOC", false},
  };
  for (const Case& c : cases) {
    const auto frame = storedFrame(c.id, c.content, c.format);
    EXPECT_EQ(Id3v2FrameStandsForKey(*frame, c.key), c.standsForKey) << c.name;
  }

  // Pictures: a new picture takes the place of the plain ones of its type.
  const Bytes front =
      Bytes{0} + bytes("image/png") + nul + Bytes{3} + bytes("d") + nul + Bytes(4, 9);
  // The content above holds an encoding byte, the MIME type with its zero, the type byte 3, a
  // description and the picture bytes. The type byte has no fixed offset: it is found by passing
  // the end of the MIME type.
  struct PictureCase {
    const char* name;
    std::string id;
    Bytes content;
    uint8_t format;
    int type;
    bool replaced;
  };
  // Asking for type 4 leaves a picture of type 3 alone. Content that ends right after the MIME
  // type has no type to compare, and the same bytes under "GEOB" are not a picture.
  const std::vector<PictureCase> pictures = {
      {"same type", "APIC", front, 0, 3, true},
      {"other type", "APIC", front, 0, 4, false},
      {"with a group byte", "APIC", Bytes{1} + front, 0x40, 3, false},
      {"no type byte", "APIC", Bytes{0} + bytes("image/png") + nul, 0, 3, false},
      {"not a picture", "GEOB", front, 0, 3, false},
  };
  for (const PictureCase& c : pictures) {
    const auto frame = storedFrame(c.id, c.content, c.format);
    EXPECT_EQ(Id3v2PictureFrameHasType(*frame, c.type), c.replaced) << c.name;
  }
}

TEST(Id3v2Frames, TheCommentLanguageRule) {
  // One rule for the new tag and the update: "ID3:COMM_LANG" when it begins with three letters,
  // else the language of the comment replaced, else none.
  struct Case {
    const char* value;  // null: no "ID3:COMM_LANG"
    // A view with its own length, so that a stored language of three zero bytes can be passed
    // whole.
    std::string_view replaced;
    const char* language;
  };
  // "DEU" is lowered to "deu" and wins over the old "fra"; "english" is cut to "eng". "e12" is no
  // language, so "fra" is kept when there is one and "XXX" stands for none otherwise.
  const std::vector<Case> cases = {
      {nullptr, "", "XXX"},
      {"eng", "", "eng"},
      {"DEU", "fra", "deu"},
      {"english", "", "eng"},
      {"en", "", "XXX"},
      {"1ab", "", "XXX"},
      {"e12", "", "XXX"},
      {nullptr, "eng", "eng"},
      {"e12", "fra", "fra"},
      {nullptr, "XXX", "XXX"},
      {nullptr, std::string_view("\0\0\0", 3), "XXX"},
      {nullptr, "en", "XXX"},
  };
  for (const Case& c : cases) {
    MetadataMap map;
    // Null leaves the key out of the map altogether.
    if (c.value) {
      ASSERT_TRUE(map.insert("ID3:COMM_LANG", c.value));
    }
    EXPECT_EQ(Id3v2CommentLanguage(&map, c.replaced), c.language) << (c.value ? c.value : "none");
  }
}

}  // namespace
}  // namespace morbex
