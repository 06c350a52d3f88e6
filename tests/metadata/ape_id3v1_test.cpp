/*
 * Feeds hand-built tag bytes to the ID3v1 and APE readers and checks the entries that land in a
 * MetadataMap, then goes the other way and checks the bytes made from a map. The map is where both
 * formats meet: its keys carry a namespace, and ID3v1 fields are stored under the names of ID3v2
 * frames. The readers add to what a map already holds, so the table rows each start with a new
 * one. The ID3v1 update is driven by the difference between two maps, the first of them read from
 * the very block it patches.
 */
#include <gtest/gtest.h>

#include <strings.h>

#include <map>
#include <string>

#include "base/heap_buffer.h"
#include "metadata/ape_tag.h"
#include "metadata/id3v1_reader.h"
#include "metadata/metadata_map.h"
#include "tag_bytes.h"

namespace morbex {
namespace {

using test::Bytes;
using test::bytes;
using test::operator+;
using Entries = std::map<std::string, std::string>;

// The result is sorted by key, so comparisons do not depend on the order in which the MetadataMap
// keeps its entries. Keys compare exactly here, which also checks their spelling.
Entries entriesOf(const MetadataMap& map) {
  Entries entries;
  for (int i = 0; i < map.count(); ++i) entries[map.keyAt(i)] = map.valueAt(i);
  return entries;
}

TEST(ReadId3v1Tag, FieldsTrimmingYearGenreAndTrack) {
  // Nine characters and 19 zeros fill 28 bytes, so the two bytes appended in the table land on the
  // last two of the comment field: a zero and the track number.
  Bytes comment28 = bytes("A comment") + Bytes(19, 0);
  // The genre byte has three outcomes: 17 and 147 become names, 200 has no name and is kept as the
  // number, and 255 stores nothing. A year of "0000" counts as blank, while "19x9" is kept as it
  // stands.
  const struct {
    const char* name;
    Bytes block;
    Entries expected;
  } cases[] = {
      {"all fields",
       test::id3v1Block("Title", "Artist", "Album", "1999", bytes("Comment"), 17),
       {{"ID3:TIT2", "Title"},
        {"ID3:TPE1", "Artist"},
        {"ID3:TALB", "Album"},
        {"ID3:TYER", "1999"},
        {"ID3:COMM", "Comment"},
        {"ID3:TCON", "Rock"}}},
      {"blank fields store nothing",
       test::id3v1Block(std::string(30, ' '), "\t\r\n ", "", "0000", Bytes(30, ' '), 255),
       {}},
      {"blanks stripped, Latin-1 made UTF-8",
       test::id3v1Block("  Song  ", "Caf\xE9", "", "19x9", {}, 200),
       {{"ID3:TIT2", "Song"},
        {"ID3:TPE1", "Caf\xC3\xA9"},
        {"ID3:TYER", "19x9"},
        {"ID3:TCON", "200"}}},
      {"UTF-8 stays UTF-8",
       test::id3v1Block("Caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "", "", {}, 255),
       {{"ID3:TIT2", "Caf\xC3\xA9"}, {"ID3:TPE1", "\xE6\x97\xA5\xE6\x9C\xAC"}}},
      {"ID3v1.1 track",
       test::id3v1Block("", "", "", "", comment28 + Bytes{0, 7}, 0),
       {{"ID3:COMM", "A comment"}, {"ID3:TRCK", "7"}, {"ID3:TCON", "Blues"}}},
      {"track byte 0 is plain ID3v1",
       test::id3v1Block("", "", "", "", bytes(std::string(28, 'c')) + Bytes{0, 0}, 147),
       {{"ID3:COMM", std::string(28, 'c')}, {"ID3:TCON", "SynthPop"}}},
      {"30-byte comment",
       test::id3v1Block("", "", "", "", bytes(std::string(30, 'c')), 255),
       {{"ID3:COMM", std::string(30, 'c')}}},
      {"full-width fields",
       test::id3v1Block(std::string(30, 't'), "", "", "2024", {}, 255),
       {{"ID3:TIT2", std::string(30, 't')}, {"ID3:TYER", "2024"}}},
  };
  for (const auto& c : cases) {
    MetadataMap map;
    // The result tells whether anything was stored, so a well-formed block with only blank fields
    // returns false, just as a block without a tag does.
    EXPECT_EQ(ReadId3v1Tag(c.block.data(), &map), !c.expected.empty()) << c.name;
    EXPECT_EQ(entriesOf(map), c.expected) << c.name;
  }
}

TEST(ReadId3v1Tag, EarlierValuesWin) {
  MetadataMap map;
  map.insert("ID3:TIT2", "From ID3v2");
  map.insert("ID3:TCON", "Jazz");
  // The title and genre of this block meet keys that are already set and lose; only the artist
  // fills a gap, which is enough for a true result.
  Bytes block = test::id3v1Block("Other", "Artist", "", "", {}, 17);
  EXPECT_TRUE(ReadId3v1Tag(block.data(), &map));
  EXPECT_EQ(entriesOf(map),
            (Entries{{"ID3:TIT2", "From ID3v2"}, {"ID3:TCON", "Jazz"}, {"ID3:TPE1", "Artist"}}));
  // The block has the right length but does not start with "TAG".
  Bytes notTag(128, 'x');
  EXPECT_FALSE(ReadId3v1Tag(notTag.data(), &map));
}

// The tag must be at least 64 bytes long, or the two iterators would cross.
Bytes itemsOf(const Bytes& tag) {
  // Items lie between the 32-byte header and the 32-byte footer.
  return Bytes(tag.begin() + 32, tag.end() - 32);
}

// The third value of an item is its flags: 2, 4 and 6 put 1, 2 and 3 into the type bits above the
// lowest bit, and each of these types yields the marker instead of the value. Items without a type
// given are text.
TEST(ReadApeItems, TextBinaryAndLimits) {
  const struct {
    const char* name;
    Bytes items;
    // This is the number of items a tag claims to have, which may differ from what the bytes hold.
    // An item with an empty value uses up one of the count although nothing is stored for it.
    uint32_t count;
    Entries expected;
  } cases[] = {
      {"text cut at its first zero",
       itemsOf(test::apeTag({{"Title", Bytes{'A', 0, 'B'}}})),
       1,
       {{"APE:Title", "A"}}},
      {"binary and locator items",
       itemsOf(test::apeTag({{"Cover Art (Front)", Bytes{1, 2, 3, 4}, 2},
                             {"Link", bytes("http://x"), 4},
                             {"Reserved", bytes("r"), 6}})),
       3,
       {{"APE:Cover Art (Front)", kBinaryDataMarker},
        {"APE:Link", kBinaryDataMarker},
        {"APE:Reserved", kBinaryDataMarker}}},
      {"empty values skipped",
       itemsOf(test::apeTag({{"Empty", {}}, {"Year", bytes("1999")}})),
       2,
       {{"APE:Year", "1999"}}},
      {"count limits the walk",
       itemsOf(test::apeTag({{"A", bytes("1")}, {"B", bytes("2")}})),
       1,
       {{"APE:A", "1"}}},
      {"later key in other case replaces",
       itemsOf(test::apeTag({{"Title", bytes("one")}, {"TITLE", bytes("two")}})),
       2,
       {{"APE:Title", "two"}}},
      {"value past the items ends the walk",
       test::le32(1) + test::le32(0) + bytes("A") + Bytes{0} + bytes("1") + test::le32(100) +
           test::le32(0) + bytes("B") + Bytes{0} + bytes("short"),
       5,
       {{"APE:A", "1"}}},
      {"key without terminator", test::le32(1) + test::le32(0) + bytes("Key"), 1, {}},
      {"truncated item header", Bytes{1, 0, 0}, 1, {}},
  };
  for (const auto& c : cases) {
    MetadataMap map;
    // Damaged items end the walk but are no failure: the result is still true, and the entries
    // read before the damage stay in the map.
    EXPECT_TRUE(ReadApeItems(c.items.data(), c.items.size(), c.count, &map)) << c.name;
    EXPECT_EQ(entriesOf(map), c.expected) << c.name;
  }
  MetadataMap map;
  EXPECT_FALSE(ReadApeItems(nullptr, 0, 1, &map));
}

// A tag of 400,000 items, keys in falling order and some given twice: the first items the map
// may take are read (the last value of a key given twice), the rest counted and ignored.
// Their speed is measured in bench/tags.
TEST(ReadApeItems, AHugeTagIsReadUpToTheItemLimit) {
  constexpr uint32_t kItems = 400000;
  Bytes items;
  // Writes one item as it lies in a tag: the value's size in four bytes, lowest first, four zero
  // bytes of flags for plain text, the key with its ending zero, and the value without one.
  auto add = [&items](const std::string& key, const std::string& value) {
    const uint32_t size = static_cast<uint32_t>(value.size());
    for (int shift = 0; shift < 32; shift += 8) items.push_back(static_cast<uint8_t>(size >> shift));
    for (int i = 0; i < 4; ++i) items.push_back(0);
    items.insert(items.end(), key.begin(), key.end());
    items.push_back(0);
    items.insert(items.end(), value.begin(), value.end());
  };
  for (uint32_t i = 0; i < kItems; ++i) {
    // Every tenth item repeats the key of the one before it, in another case.
    const uint32_t n = kItems - i;
    // For example, item 8 is "Key399992" with the value "8". Item 9 has n = 399991 and so writes
    // "KEY399992" with the value "again9", the same key to a map that ignores case.
    if (i % 10 == 9) {
      add("KEY" + std::to_string(n + 1), "again" + std::to_string(i));
    } else {
      add("Key" + std::to_string(n), std::to_string(i));
    }
  }
  MetadataMap map;
  ASSERT_TRUE(ReadApeItems(items.data(), items.size(), kItems, &map));
  // The limit counts items, not keys. Every tenth item repeats a key, so that share is taken off
  // the number of entries expected.
  const int distinct = kMaxItemsPerTag - kMaxItemsPerTag / 10;
  ASSERT_EQ(map.count(), distinct);
  EXPECT_EQ(map.ignoredItems(), static_cast<int>(kItems) - kMaxItemsPerTag);
  EXPECT_STREQ(map.find("APE:Key400000"), "0");
  // The lookup ignores case, and the key keeps the spelling it was first stored with, although the
  // next line finds the value of the later item.
  EXPECT_STREQ(map.keyAt(map.indexOf("APE:key399992")), "APE:Key399992");
  EXPECT_STREQ(map.find("APE:Key399992"), "again9");
  // The keys went in in falling order, so this shows that the map sorts them itself. The strict
  // comparison also rules out two keys that differ only in case.
  for (int i = 1; i < map.count(); ++i) ASSERT_LT(strcasecmp(map.keyAt(i - 1), map.keyAt(i)), 0);
}

TEST(WriteApeTag, ExactBytes) {
  MetadataMap map;
  map.insert("APE:Artist", "X");
  HeapBuffer buffer;
  // Bytes already in the buffer must survive: the tag is appended, and the size returned does not
  // include them.
  buffer.append("pre", 3);
  // The 80 bytes are a 32-byte header, an item of 4 + 4 + 6 + 1 + 1 = 16 bytes and a 32-byte
  // footer. The size field inside says 48, since it counts the items and the footer but not the
  // header.
  ASSERT_EQ(WriteApeTag(&buffer, &map), 80u);
  Bytes expected = bytes("pre") + bytes("APETAGEX") + test::le32(2000) + test::le32(48) +
                   test::le32(1) + test::le32(0xE0000000u) + Bytes(8, 0) + test::le32(1) +
                   test::le32(0) + bytes("Artist") + Bytes{0} + bytes("X") + bytes("APETAGEX") +
                   test::le32(2000) + test::le32(48) + test::le32(1) + test::le32(0xD0000000u) +
                   Bytes(8, 0);
  EXPECT_EQ(Bytes(buffer.data(), buffer.data() + buffer.size()), expected);
}

TEST(WriteApeTag, ItemKeysAndRoundTrip) {
  // The rows show how a user-defined entry gets its item key: from the text before "=" in the
  // value, or from what follows the second colon in the key, or else plain "User". A byte outside
  // ASCII becomes a space in the key, and entries with an empty key, an empty value or another
  // namespace are left out.
  const struct {
    Entries entries;
    Entries readBack;
  } cases[] = {
      {{{"APE:User Defined", "Mood=calm"}}, {{"APE:Mood", "calm"}}},
      {{{"APE:User Defined:Tempo", "fast"}}, {{"APE:Tempo", "fast"}}},
      {{{"APE:User Defined", "calm"}}, {{"APE:User", "calm"}}},
      {{{"APE:Caf\xE9", "v"}}, {{"APE:Caf ", "v"}}},
      {{{"APE:Title", "T"},
        {"APE:Year", "1999"},
        {"APE:", "skipped"},
        {"APE:Empty", ""},
        {"ID3:TIT2", "x"}},
       {{"APE:Title", "T"}, {"APE:Year", "1999"}}},
  };
  for (const auto& c : cases) {
    MetadataMap map;
    for (const auto& [key, value] : c.entries) map.insert(key, value);
    HeapBuffer buffer;
    size_t size = WriteApeTag(&buffer, &map);
    ASSERT_EQ(size, buffer.size());
    // A tag with at least one item is longer than its header and footer together; this also keeps
    // size - 64 below from wrapping around.
    ASSERT_GT(size, 64u);
    Bytes tag(buffer.data(), buffer.data() + size);
    MetadataMap back;
    ASSERT_TRUE(
        ReadApeItems(tag.data() + 32, size - 64, static_cast<uint32_t>(c.readBack.size()), &back));
    EXPECT_EQ(entriesOf(back), c.readBack);
  }
}

TEST(WriteApeTag, NothingToWrite) {
  MetadataMap map;
  HeapBuffer buffer;
  EXPECT_EQ(WriteApeTag(&buffer, &map), 0u);
  map.insert("ID3:TIT2", "x");
  EXPECT_EQ(WriteApeTag(&buffer, &map), 0u);
  // The namespace is matched with its case when writing, so this entry does not count as an APE
  // one.
  map.insert("ape:title", "lower-case namespace");
  EXPECT_EQ(WriteApeTag(&buffer, &map), 0u);
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(WriteApeTag(nullptr, &map), 0u);
}

TEST(UpdateId3v1Tag, OnlyTheFieldsTheEditChanged) {
  // Eleven characters and 17 zeros make 28 bytes; the zero and the 5 appended below then read as
  // track 5.
  const Bytes comment28 = bytes("Old comment") + Bytes(17, 0);
  const Bytes block =
      test::id3v1Block("Old title", "Old artist", "Old album", "1999", comment28 + Bytes{0, 5}, 17);
  // Reading the old values from the block itself makes every field that is not edited compare as
  // equal.
  MetadataMap before;
  ASSERT_TRUE(ReadId3v1Tag(block.data(), &before));
  auto field = [](const Bytes& b, int offset, int size) {
    std::string text(b.begin() + offset, b.begin() + offset + size);
    return text.substr(0, text.find('\0'));
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, const char*>> edits;  // null removes the key
    bool changed;
    std::string title, artist, year, comment;
    uint8_t track, genre;
  };
  // Text is converted to Latin-1 before it is cut, so the two accented letters take one byte each
  // of the title's 30. A value the block cannot hold, such as a Japanese title or a genre without
  // a number, leaves the old field and does not count as a change. Cleared numbers have their own
  // empty values: 0 for the track and 255 for the genre.
  const std::vector<Case> cases = {
      {"nothing changed", {}, false, "Old title", "Old artist", "1999", "Old comment", 5, 17},
      {"a new title, Latin-1 where it can be",
       {{"ID3:TIT2", "Caf\xC3\xA9 \xC3\xA0 la carte, a title longer than thirty"}},
       true,
       "Caf\xE9 \xE0 la carte, a title longe",
       "Old artist",
       "1999",
       "Old comment",
       5,
       17},
      {"a title beyond Latin-1 leaves the old one",
       {{"ID3:TIT2", "\xE6\x97\xA5\xE6\x9C\xAC"}},
       false,
       "Old title",
       "Old artist",
       "1999",
       "Old comment",
       5,
       17},
      {"artist cleared",
       {{"ID3:TPE1", nullptr}},
       true,
       "Old title",
       "",
       "1999",
       "Old comment",
       5,
       17},
      {"year from a date",
       {{"ID3:TYER", "2021-04-01"}},
       true,
       "Old title",
       "Old artist",
       "2021",
       "Old comment",
       5,
       17},
      {"comment of an eng frame, cut to the 28 bytes beside the track",
       {{"ID3:COMM", nullptr}, {"ID3:COMM:eng", "A new comment that runs past twenty-eight"}},
       true,
       "Old title",
       "Old artist",
       "1999",
       "A new comment that runs past",
       5,
       17},
      {"track and genre",
       {{"ID3:TRCK", "7/12"}, {"ID3:TCON", "Pop"}},
       true,
       "Old title",
       "Old artist",
       "1999",
       "Old comment",
       7,
       13},
      {"a genre without a number stays",
       {{"ID3:TCON", "Chiptune"}},
       false,
       "Old title",
       "Old artist",
       "1999",
       "Old comment",
       5,
       17},
      {"genre and track cleared",
       {{"ID3:TCON", nullptr}, {"ID3:TRCK", nullptr}},
       true,
       "Old title",
       "Old artist",
       "1999",
       "Old comment",
       0,
       255},
  };
  for (const Case& c : cases) {
    MetadataMap after;
    // Starting from a copy, the two maps differ by the edits of the row and by nothing else.
    ASSERT_TRUE(after.copyFrom(before));
    for (const auto& [key, value] : c.edits) {
      if (value) {
        ASSERT_TRUE(after.insert(key, value));
      } else {
        after.remove(key);
      }
    }
    // The update writes into the block it is given, so each row patches a copy and the next one
    // starts from the original.
    Bytes updated = block;
    EXPECT_EQ(UpdateId3v1Tag(updated.data(), &before, &after), c.changed) << c.name;
    EXPECT_EQ(field(updated, 3, 30), c.title) << c.name;
    EXPECT_EQ(field(updated, 33, 30), c.artist) << c.name;
    // No row edits the album, so its old value must survive every update.
    EXPECT_EQ(field(updated, 63, 30), "Old album") << c.name;
    EXPECT_EQ(field(updated, 93, 4), c.year) << c.name;
    EXPECT_EQ(field(updated, 97, 28), c.comment) << c.name;
    EXPECT_EQ(updated[126], c.track) << c.name;
    EXPECT_EQ(updated[127], c.genre) << c.name;
  }
}

}  // namespace
}  // namespace morbex
