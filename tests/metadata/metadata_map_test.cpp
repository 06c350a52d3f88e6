/*
 * Checks how tag entries are stored, looked up and turned into answers for the host, using maps
 * filled by hand instead of tagged files. The sorted, case-folded order of MetadataMap is pinned
 * first, for single inserts and for batches. Later tests fill such a map and pass it to the
 * functions that resolve a field name, format a listing or derive a start time. Genre and event
 * names need no map; one genre test replaces a host function to see the localised text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "hostapi/host_api.h"
#include "metadata/etco_event_names.h"
#include "metadata/field_key_table.h"
#include "metadata/id3v1_genre_names.h"
#include "metadata/metadata_listing.h"
#include "metadata/metadata_map.h"
#include "metadata/start_time.h"
#include "scoped_host_override.h"

namespace morbex {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// ASSERT_TRUE returns from the enclosing void function, so a failed insert ends this helper but
// not the calling test, which goes on with a partly filled map.
void fill(MetadataMap* map, const Entries& entries) {
  for (const auto& [key, value] : entries) ASSERT_TRUE(map->insert(key, value));
}

TEST(MetadataMap, KeepsKeysSortedCaseFoldedAndUnique) {
  MetadataMap map;
  fill(&map, {{"ID3:TIT2", "a"},
              {"APE:Title", "b"},
              {"ID3:COMM", "c"},
              {"xmp:dc/title", "d"},
              {"APE:TITLE", "e"},
              {"id3:tit2", "f"}});
  ASSERT_EQ(map.count(), 4);
  // The first spelling of a key stays; the value is the last one inserted.
  EXPECT_STREQ(map.keyAt(0), "APE:Title");
  EXPECT_STREQ(map.valueAt(0), "e");
  EXPECT_STREQ(map.keyAt(1), "ID3:COMM");
  EXPECT_STREQ(map.keyAt(2), "ID3:TIT2");
  EXPECT_STREQ(map.valueAt(2), "f");
  EXPECT_STREQ(map.keyAt(3), "xmp:dc/title");
  EXPECT_STREQ(map.find("Xmp:DC/TITLE"), "d");
  EXPECT_EQ(map.find("ID3:TPE1"), nullptr);
  EXPECT_EQ(map.keyAt(4), nullptr);

  // The host reads the map in place through its leading record.
  const MetadataList* list = reinterpret_cast<const MetadataList*>(&map);
  // The cast holds as long as the record lies at the very start of the object; a member or virtual
  // table placed before it breaks it.
  EXPECT_EQ(list, map.list());
  EXPECT_EQ(list->sizeBytes, 4 * static_cast<int>(sizeof(MetadataPair)));
  EXPECT_STREQ(list->pairs[1].key, "ID3:COMM");
  EXPECT_STREQ(list->pairs[1].value, "c");

  EXPECT_TRUE(map.remove("ape:title"));
  EXPECT_FALSE(map.remove("APE:Title"));
  EXPECT_EQ(map.list()->sizeBytes, 3 * static_cast<int>(sizeof(MetadataPair)));
  EXPECT_TRUE(map.hasKeyWithPrefix("xmp"));
  EXPECT_TRUE(map.hasKeyWithPrefix("id3:t"));
  EXPECT_FALSE(map.hasKeyWithPrefix("APE"));

  MetadataMap copy;
  ASSERT_TRUE(copy.copyFrom(map));
  ASSERT_EQ(copy.count(), 3);
  EXPECT_STREQ(copy.find("ID3:TIT2"), "f");
  // Compares addresses, not text: the copy must hold its own strings, or it would depend on the
  // map it came from.
  EXPECT_NE(copy.find("ID3:TIT2"), map.find("ID3:TIT2"));
}

TEST(MetadataMap, ValuesEndAtTheirFirstZeroByte) {
  MetadataMap map;
  // The length 3 matters: without it the std::string would already stop at the zero and insert
  // would not see the B.
  ASSERT_TRUE(map.insert("APE:Title", std::string("A\0B", 3)));
  EXPECT_STREQ(map.find("APE:Title"), "A");
}

TEST(MetadataMap, ManyInsertionsStaySorted) {
  MetadataMap map;
  for (int i = 999; i >= 0; --i)
    ASSERT_TRUE(map.insert("K" + std::to_string(i), std::to_string(i)));
  ASSERT_EQ(map.count(), 1000);
  // strcmp agrees with the map's order because these keys share a capital K and differ in digits;
  // K10 sorts before K2. Strictly less also rules out duplicates.
  for (int i = 1; i < map.count(); ++i) EXPECT_LT(std::strcmp(map.keyAt(i - 1), map.keyAt(i)), 0);
  EXPECT_STREQ(map.find("k500"), "500");
}

// A batch gives the map that the same inserts one by one give: every key once, in its first
// spelling, with its last value, merged with what the map held before.
TEST(MetadataMap, ABatchGivesWhatInsertsOneByOneGive) {
  uint32_t state = 12345;
  auto next = [&state] { return state = state * 1664525u + 1013904223u; };
  const std::vector<const char*> spellings = {"APE:Title", "ape:TITLE", "APE:title"};
  for (int before : {0, 1, 50}) {
    MetadataMap oneByOne;
    MetadataMap batched;
    for (int i = 0; i < before; ++i) {
      const std::string key = "K" + std::to_string(next() % 300);
      ASSERT_TRUE(oneByOne.insert(key, "old"));
      ASSERT_TRUE(batched.insert(key, "old"));
    }
    batched.beginBatch();
    for (int i = 0; i < 2000; ++i) {
      const uint32_t pick = next();
      // At most 401 different keys for 2000 inserts force many repeats. A pick of 14 is divisible
      // by 7 and takes spelling 14 % 3 = 2, APE:title; 401 is odd and gives k1. As 400 is even,
      // the letter follows the number's parity, so k1 meets a K1 from the first loop.
      std::string key = pick % 7 == 0 ? spellings[pick % spellings.size()]
                                      : (pick % 2 ? "k" : "K") + std::to_string(pick % 400);
      const std::string value = std::to_string(i);
      ASSERT_TRUE(oneByOne.insert(key, value));
      ASSERT_TRUE(batched.insert(key, value));
    }
    ASSERT_TRUE(batched.endBatch());
    ASSERT_EQ(batched.count(), oneByOne.count()) << before;
    for (int i = 0; i < oneByOne.count(); ++i) {
      EXPECT_STREQ(batched.keyAt(i), oneByOne.keyAt(i)) << before << " " << i;
      EXPECT_STREQ(batched.valueAt(i), oneByOne.valueAt(i)) << before << " " << i;
    }
    EXPECT_EQ(batched.list()->sizeBytes, oneByOne.list()->sizeBytes);
    EXPECT_EQ(batched.ignoredItems(), 0);
  }
}

TEST(MetadataMap, ABatchTakesAtMostItsLimitAndCountsTheRest) {
  MetadataMap map;
  map.beginBatch(3);
  // insert returns true for dropped keys too, so the loss shows in ignoredItems. D, c and B fill
  // the three places; a and E are counted.
  for (const char* key : {"D", "c", "B", "a", "E"}) ASSERT_TRUE(map.insert(key, key));
  ASSERT_TRUE(map.endBatch());
  ASSERT_EQ(map.count(), 3);
  EXPECT_STREQ(map.keyAt(0), "B");
  EXPECT_STREQ(map.keyAt(2), "D");
  EXPECT_EQ(map.find("a"), nullptr);
  EXPECT_EQ(map.ignoredItems(), 2);
  // A batch inside another (an XMP packet read inside an ID3v2 tag) is part of it.
  map.beginBatch(1);
  // The inner call names no limit, yet the outer limit of 1 still holds: F takes the one place.
  // The inner endBatch does not end the outer batch, so G is dropped and the running count goes
  // from 2 to 3.
  map.beginBatch();
  ASSERT_TRUE(map.insert("F", "f"));
  ASSERT_TRUE(map.endBatch());
  ASSERT_TRUE(map.insert("G", "g"));
  ASSERT_TRUE(map.endBatch());
  EXPECT_STREQ(map.find("F"), "f");
  EXPECT_EQ(map.find("G"), nullptr);
  EXPECT_EQ(map.ignoredItems(), 3);
  map.clear();
  EXPECT_EQ(map.ignoredItems(), 0);
}

struct FieldCase {
  const char* name;
  Entries entries;
  bool found;
  const char* value;
};

TEST(GetFieldValue, FirstNonEmptyKeyOfTheRowWins) {
  // The order of candidate keys belongs to the field, not to the map: ARTIST takes XMP:dm/artist
  // before IFF:AUTH although IFF sorts first, and YEAR prefers TYER to TDRC. An empty value passes
  // the turn to the next key. Keys match in either case, field names exactly.
  const FieldCase cases[] = {
      {"TITLE", {{"ID3:TIT2", "A"}, {"APE:Title", "B"}}, true, "A"},
      {"TITLE", {{"ID3:TIT2", ""}, {"APE:Title", "B"}}, true, "B"},
      {"TITLE", {{"XMP:dc/title", "X"}, {"IXML:PROJECT", "I"}}, true, "I"},
      // Every comment without description counts, whatever its language; described ones do not.
      {"COMMENT", {{"ID3:COMM:eng", "c"}}, true, "c"},
      {"COMMENT", {{"ID3:COMM:eng:iTunNORM", "n"}, {"ID3:COMM:fra", "f"}}, true, "f"},
      {"COMMENT", {{"ID3:COMM:eng:iTunNORM", "n"}, {"APE:Comment", "a"}}, true, "a"},
      {"COMMENT", {{"ID3:COM:eng", "v2.2"}}, true, "v2.2"},
      {"COMMENT", {{"ID3:COMM", "v1"}, {"ID3:COMM:eng", "c"}}, true, "v1"},
      {"COMMENT", {{"IXML:NOTE", "n"}, {"XMP:dm/logComment", "x"}}, true, "n"},
      {"YEAR", {{"ID3:TDRC", "2004"}, {"ID3:TYER", "1999"}}, true, "1999"},
      {"DATE", {{"ID3:TDRC", "2004"}, {"ID3:TYER", "1999"}}, true, "1999"},
      {"DATE", {{"BWF:OriginationDate", "2001-01-01"}, {"ID3:TYER", "1999"}}, true, "2001-01-01"},
      {"title", {{"ID3:TIT2", "A"}}, false, ""},
      {"TITLE", {{"id3:tit2", "lower"}}, true, "lower"},
      {"MORBEX", {{"IXML:USER:MORBEX", "u"}}, true, "u"},
      {"DB_CUSTOM", {{"APE:MORBEX", "a"}, {"IXML:USER:MORBEX", "u"}}, true, "a"},
      {"DESC", {{"INFO:IKEY", "k"}, {"ID3:TIT3", "t"}}, true, "k"},
      {"BPM", {{"XMP:dm/tempo", "120"}}, true, "120"},
      {"KEY", {{"APE:Key", "Am"}}, true, "Am"},
      {"TRACKNUMBER", {{"ID3:TRCK", "3/9"}}, true, "3/9"},
      {"GENRE", {{"APE:Genre", "Rock"}}, true, "Rock"},
      {"ARTIST", {{"XMP:dm/artist", "x"}, {"IFF:AUTH", "y"}}, true, "x"},
      {"ALBUM", {{"INFO:IPRD", "p"}}, true, "p"},
      {"ALBUM", {}, false, ""},
      {"NOSUCH", {{"ID3:TIT2", "A"}}, false, ""},
  };
  for (const FieldCase& c : cases) {
    MetadataMap map;
    fill(&map, c.entries);
    char buffer[64];
    // The filler shows whether the call writes its own terminator and empties the buffer for a
    // field it cannot find.
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(GetFieldValue(c.name, buffer, sizeof buffer, &map), c.found) << c.name;
    EXPECT_STREQ(buffer, c.value) << c.name;
  }
}

TEST(GetFieldValue, ArgumentsAndBufferLimits) {
  MetadataMap map;
  fill(&map, {{"ID3:TIT2", "Song title"}});
  char buffer[8] = "keep";
  EXPECT_FALSE(GetFieldValue(nullptr, buffer, sizeof buffer, &map));
  EXPECT_FALSE(GetFieldValue("", buffer, sizeof buffer, &map));
  EXPECT_FALSE(GetFieldValue("TITLE", buffer, 0, &map));
  EXPECT_FALSE(GetFieldValue("TITLE", buffer, sizeof buffer, nullptr));
  EXPECT_FALSE(GetFieldValue("TITLE", nullptr, sizeof buffer, &map));
  EXPECT_STREQ(buffer, "keep");

  // The size includes the terminating zero: 1 leaves no room for text yet still reports the field
  // as found, and 5 keeps four letters.
  EXPECT_TRUE(GetFieldValue("TITLE", buffer, 1, &map));
  EXPECT_STREQ(buffer, "");
  EXPECT_TRUE(GetFieldValue("TITLE", buffer, 5, &map));
  EXPECT_STREQ(buffer, "Song");
}

// The starting text proves that the formatter appends. ASSERT_TRUE cannot be used here because the
// function returns a value.
std::string listing(const Entries& entries) {
  MetadataMap map;
  for (const auto& [key, value] : entries) map.insert(key, value);
  std::string text = "prefix|";
  FormatMetadataListing(&text, &map);
  return text;
}

TEST(FormatMetadataListing, ExactLines) {
  EXPECT_EQ(listing({{"ID3:TIT2", "A"}, {"ID3:TPE1", "B"}}),
            "prefix|Metadata:\r\n    Title: A\r\n    Artist: B\r\nID3 tags:\r\n    TIT2: A\r\n    "
            "TPE1: B\r\n");
  EXPECT_EQ(listing({{"ID3:APIC", kBinaryDataMarker}, {"smedFoo", kBinaryDataMarker}}),
            "prefix|Other file sections:\r\n    ID3:APIC\r\n    smedFoo (proprietary Soundminer "
            "metadata)\r\n");
  // ID3:TYER supplies the Date line ahead of APE:Year, which still shows under its own heading.
  // NoColon has no namespace and so no heading; sort order puts it after the IXML line.
  EXPECT_EQ(listing({{"APE:Year", "1999"},
                     {"ID3:PRIV:XMP", kBinaryDataMarker},
                     {"ID3:TYER", "2000"},
                     {"IXML:USER:MORBEX", "x"},
                     {"NoColon", "v"}}),
            "prefix|Metadata:\r\n    Date: 2000\r\n    Media Explorer Tags: x\r\n"
            "APE tags:\r\n    Year: 1999\r\nID3 tags:\r\n    TYER: 2000\r\nIXML tags:\r\n    "
            "USER:MORBEX: x\r\n"
            "    NoColon: v\r\nOther file sections:\r\n    ID3:PRIV:XMP\r\n");
  EXPECT_EQ(listing({}), "prefix|");
  FormatMetadataListing(nullptr, nullptr);
}

TEST(FormatMetadataListing, LongValuesAreCut) {
  std::string longValue(5000, 'v');
  std::string text = listing({{"ID3:TIT2", longValue}});
  // Field section: 2047 bytes of value; namespace section: the line cut at 4095 bytes.
  std::string fieldLine = "    Title: " + std::string(2047, 'v') + "\r\n";
  // The cut covers the line with its ending: 10 bytes of indent and key leave 4085 bytes of value
  // and no room for the line break.
  std::string entryLine = ("    TIT2: " + longValue).substr(0, 4095);
  EXPECT_EQ(text, "prefix|Metadata:\r\n" + fieldLine + "ID3 tags:\r\n" + entryLine);
}

TEST(Id3v1GenreNames, SpellingsAndGenreTexts) {
  EXPECT_STREQ(Id3v1GenreNames[0], "Blues");
  EXPECT_STREQ(Id3v1GenreNames[67], "Psychadelic");
  EXPECT_STREQ(Id3v1GenreNames[93], "Psychedelic Rock");
  EXPECT_STREQ(Id3v1GenreNames[118], "Rhytmic Soul");
  EXPECT_STREQ(Id3v1GenreNames[144], "Trash Metal");
  EXPECT_STREQ(Id3v1GenreNames[147], "SynthPop");

  // An index may stand alone, in parentheses or before further text, and a leading space is
  // skipped. 00 is not taken as 0, and 148 is one past the last name, so both come back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"17", "Rock"},   {"(17)", "Rock"}, {"(17)Rock", "Rock"},
      {"0", "Blues"},   {"(0)", "Blues"}, {"00", "00"},
      {"Rock", "Rock"}, {"148", "148"},   {"147", "SynthPop"},
      {"-1", "-1"},     {" 13", "Pop"},   {"(13)", "Pop"},
      {"", ""},         {"(", "("},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_STREQ(GenreNameFromText(text), expected) << text;
  const char* unchanged = "Jazz Fusion";
  // EXPECT_EQ on char pointers compares addresses: unmatched text comes back as the caller's own
  // pointer, so it lives no longer than the caller's string.
  EXPECT_EQ(GenreNameFromText(unchanged), unchanged);
  EXPECT_EQ(GenreNameFromText(nullptr), nullptr);
}

const char* frenchGenres(const char* text, const char* section, int flags) {
  if (std::strcmp(section, "tag_genre") == 0 && flags == 2 && std::strcmp(text, "Rock") == 0)
    return "Roque";
  return nullptr;
}

TEST(Id3v1GenreNames, NamesGoThroughTheHostsLocalisation) {
  // The override needs a name: a temporary would be destroyed at the end of this statement, before
  // the calls below.
  test::ScopedHostOverride host(&HostApi::localizeFunc, frenchGenres);
  EXPECT_STREQ(GenreNameFromText("(17)"), "Roque");
  EXPECT_STREQ(GenreNameFromText("13"), "Pop");
}

TEST(EtcoEventNames, TableAndUnknownTypes) {
  EXPECT_STREQ(EtcoEventName(0x00), "padding");
  EXPECT_STREQ(EtcoEventName(0x02), "intro start");
  EXPECT_STREQ(EtcoEventName(0x0D), "momentary unwanted noise");
  EXPECT_STREQ(EtcoEventName(0x16), "profanity end");
  EXPECT_STREQ(EtcoEventName(0x17), "unknown");
  EXPECT_STREQ(EtcoEventName(0xFD), "unknown");
  EXPECT_STREQ(EtcoEventName(-1), "unknown");
}

TEST(StartTimeFromMetadata, SourcesInOrder) {
  struct Case {
    Entries entries;
    double rate;
    double seconds;
  };
  // Sample counts are divided by the rate: 441000 / 44100 = 10 s. relativeTimestamp is in
  // milliseconds, so 2500 gives 2.5 s. BWF goes before ID3, or 96000 / 48000 would give 2. The
  // IXML halves join as high x 2^32 + low, so 1 and 0 at a rate of 4294967296 give 1 s.
  const Case cases[] = {
      {{{"ID3:TXXX:TIME_REFERENCE", "441000"}}, 44100, 10.0},
      {{{"ID3:TXXX:TIME_REFERENCE", "44100x"}}, 44100, 0.0},
      {{{"XMP:dm/relativeTimestamp", "2500"}}, 44100, 2.5},
      {{{"BWF:TimeReference", "48000"}, {"ID3:TXXX:TIME_REFERENCE", "96000"}}, 48000, 1.0},
      {{{"IXML:BEXT:BWF_TIME_REFERENCE_LOW", "0"}, {"IXML:BEXT:BWF_TIME_REFERENCE_HIGH", "1"}},
       4294967296.0,
       1.0},
      {{{"IXML:BEXT:BWF_TIME_REFERENCE_LOW", " 44100"}}, 44100, 1.0},
      {{{"VORBIS:TIME_REFERENCE", ""}, {"XMP:dm/relativeTimestamp", "1000"}}, 44100, 1.0},
      {{{"ID3:TXXX:TIME_REFERENCE", "441000"}}, 0, -1.0},
      {{}, 44100, -1.0},
  };
  // A value with trailing text, as 44100x, counts as 0, while an empty one hands over to the next
  // source. With no source or a rate of 0 the answer is -1.
  for (const Case& c : cases) {
    MetadataMap map;
    fill(&map, c.entries);
    EXPECT_DOUBLE_EQ(startTimeFromMetadata(&map, c.rate), c.seconds) << c.entries.size();
  }
  EXPECT_EQ(startTimeFromMetadata(nullptr, 44100), -1.0);
}

}  // namespace
}  // namespace morbex
