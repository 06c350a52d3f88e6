// The host's fields applied to the working map of a copy: the field rows, the aliases, the
// start position and the picture keys.

#include <gtest/gtest.h>

#include <morbex/host_abi.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "metadata/field_key_table.h"
#include "metadata/metadata_map.h"
#include "tagwriter/host_fields.h"

namespace morbex {
namespace {

using Entries = std::map<std::string, std::string>;

// The host's list: pairs of texts, a null value where the host passes none.
class HostFields {
 public:
  // The list points into pairs_, so its address is taken only after the loop, as push_back may
  // move the storage. The size is given in bytes, not pairs. Texts are borrowed, not copied, so
  // they must outlive this object; pass it by reference, since a copy's list_ would still point
  // into the original's pairs_.
  HostFields(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    for (const auto& [key, value] : pairs) pairs_.push_back({const_cast<char*>(key), const_cast<char*>(value)});
    list_.pairs = pairs_.data();
    list_.sizeBytes = static_cast<int>(pairs_.size() * sizeof(MetadataPair));
  }
  const MetadataList* list() const { return &list_; }

 private:
  std::vector<MetadataPair> pairs_;
  MetadataList list_{};
};

// The result is sorted and compares keys exactly, so tests depend neither on the map's order nor
// on its own case rule.
Entries entriesOf(const MetadataMap& map) {
  Entries entries;
  for (int i = 0; i < map.count(); ++i) entries[map.keyAt(i)] = map.valueAt(i);
  return entries;
}

// Returns the whole map rather than chosen keys, so an equality check also catches keys that
// should have gone or should not have appeared.
Entries applied(const HostFields& fields, const Entries& start = {}, int rate = 44100) {
  MetadataMap map;
  for (const auto& [key, value] : start) EXPECT_TRUE(map.insert(key, value));
  EXPECT_TRUE(ApplyHostFields(fields.list(), &map, rate));
  return entriesOf(map);
}

// The expected entries come from the field table itself: these tests check that a row is applied
// in full, not that its keys are the right ones. simpleName must name a row, as the result is
// dereferenced at once; the key array ends with a null pointer.
Entries rowOf(const char* simpleName, const std::string& value) {
  Entries entries;
  const FieldKeyRow* row = FindFieldRow(simpleName);
  for (const char* const* key = row->keys; *key; ++key) entries[*key] = value;
  return entries;
}

TEST(ApplyHostFields, EachFieldSetsItsWholeRow) {
  struct Case {
    const char* key;
    const char* row;
  };
  // key is what the host sends, row the field it must land in; they differ only for the aliases
  // DATE and MORBEX.
  const std::vector<Case> cases = {
      {"TITLE", "TITLE"},   {"ARTIST", "ARTIST"}, {"ALBUM", "ALBUM"},   {"TRACKNUMBER", "TRACKNUMBER"},
      {"YEAR", "YEAR"},     {"DATE", "YEAR"},     {"GENRE", "GENRE"},   {"COMMENT", "COMMENT"},
      {"DESC", "DESC"},     {"BPM", "BPM"},       {"KEY", "KEY"},       {"DB_CUSTOM", "DB_CUSTOM"},
      {"MORBEX", "DB_CUSTOM"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(applied(HostFields{{c.key, "V\xC3\xA9"}}), rowOf(c.row, "V\xC3\xA9")) << c.key;
    // An empty or missing value clears the row and nothing else.
    Entries start = rowOf(c.row, "old");
    // A key outside the row under test, to show that clearing stops at the row's edge.
    start["ID3:TXXX:OTHER"] = "kept";
    EXPECT_EQ(applied(HostFields{{c.key, ""}}, start), (Entries{{"ID3:TXXX:OTHER", "kept"}})) << c.key;
    EXPECT_EQ(applied(HostFields{{c.key, nullptr}}, start), (Entries{{"ID3:TXXX:OTHER", "kept"}})) << c.key;
  }
  EXPECT_EQ(rowOf("TITLE", "x").size(), 10u);  // with v2.2's "ID3:TT2"
  // The comment replaces every ID3 comment without description, in any language.
  const Entries comments = {{"ID3:COMM:eng", "e"}, {"ID3:COMM:fra", "f"}, {"ID3:COM:eng", "v2.2"},
                            {"ID3:COMM:eng:iTunNORM", "n"}};
  // A fourth part of the key is a description, so iTunNORM stays while the eng, fra and v2.2
  // comments go.
  EXPECT_EQ(applied(HostFields{{"COMMENT", ""}}, comments), (Entries{{"ID3:COMM:eng:iTunNORM", "n"}}));
}

TEST(ApplyHostFields, OtherKeysAreIgnoredAndLaterPairsWin) {
  const Entries start = {{"ID3:TIT2", "old"}};
  // Names match exactly: lower case, a full map key, a trailing space and a null key each leave
  // the map as it was.
  EXPECT_EQ(applied(HostFields{{"title", "x"}, {"ID3:TIT2", "x"}, {"APE:Title", "x"}, {"PREFPOS ", "5"}, {nullptr, "x"}},
                  start),
            start);
  Entries got = applied(HostFields{{"TITLE", "first"}, {"TITLE", "second"}}, start);
  EXPECT_EQ(got["ID3:TIT2"], "second");
  EXPECT_EQ(got["XMP:dc/title"], "second");
  // A key of the map written in another case is the same key: it takes the value.
  got = applied(HostFields{{"TITLE", "new"}}, {{"id3:tit2", "old"}});
  // The entry keeps the spelling it already had; only its value changes.
  EXPECT_EQ(got.count("id3:tit2"), 1u);
  EXPECT_EQ(got["id3:tit2"], "new");
}

// Unlike ID3:TIT2 above, these full map keys are accepted from the host and stored under their own
// names; an empty value removes the entry.
TEST(ApplyHostFields, PictureKeys) {
  Entries got = applied(HostFields{{"ID3:APIC_FILE", "/covers/a.png"}, {"ID3:APIC_TYPE", "4"}, {"ID3:APIC_DESC", "Back"}});
  EXPECT_EQ(got, (Entries{{"ID3:APIC_FILE", "/covers/a.png"}, {"ID3:APIC_TYPE", "4"}, {"ID3:APIC_DESC", "Back"}}));
  got = applied(HostFields{{"ID3:APIC_FILE", ""}}, {{"ID3:APIC_FILE", "/covers/a.png"}});
  EXPECT_TRUE(got.empty());
}

TEST(ApplyHostFields, StartPosition) {
  const Entries cleared = {{"ID3:TIT2", "T"}};
  // An old position under every key the test covers, so that each case must replace or remove all
  // of them.
  const Entries all = {{"ID3:TIT2", "T"},
                       {"BWF:TimeReference", "1"},
                       {"ID3:TXXX:TIME_REFERENCE", "1"},
                       {"IXML:BEXT:BWF_TIME_REFERENCE_HIGH", "0"},
                       {"IXML:BEXT:BWF_TIME_REFERENCE_LOW", "1"},
                       {"XMP:dm/relativeTimestamp", "1"},
                       {"VORBIS:TIME_REFERENCE", "1"}};
  // The XMP key takes milliseconds, the others samples. The two IXML:BEXT words are absent: a new
  // position drops the old ones without writing new ones.
  auto recorded = [](const char* samples, const char* ms) {
    return Entries{{"ID3:TIT2", "T"},
                   {"BWF:TimeReference", samples},
                   {"ID3:TXXX:TIME_REFERENCE", samples},
                   {"VORBIS:TIME_REFERENCE", samples},
                   {"XMP:dm/relativeTimestamp", ms}};
  };
  struct Case {
    const char* value;
    int rate;
    Entries expected;
  };
  // Samples are ms * rate / 1000: 1500 * 44100 / 1000 = 66150. At rate 1 the same 1500 ms would
  // still give 1 sample, so that case is cleared because of the rate, not because the result is
  // zero.
  const std::vector<Case> cases = {
      {"1500", 44100, recorded("66150", "1500")},
      {"1", 48000, recorded("48", "1")},
      {"1", 44100, recorded("44", "1")},  // 44.1 samples, rounded down
      {"3600000", 48000, recorded("172800000", "3600000")},
      {"15s", 44100, cleared},
      {"-5", 44100, cleared},
      {"", 44100, cleared},
      {nullptr, 44100, cleared},
      {"0", 44100, cleared},
      {"1500", 1, cleared},  // no usable rate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(applied(HostFields{{"PREFPOS", c.value}}, all, c.rate), c.expected)
        << (c.value ? c.value : "(null)") << " at " << c.rate;
  }
}

TEST(ApplyHostFields, NothingToApply) {
  MetadataMap map;
  ASSERT_TRUE(map.insert("ID3:TIT2", "T"));
  EXPECT_TRUE(ApplyHostFields(nullptr, &map, 44100));
  // Null pairs and zero bytes: like a null list, this succeeds and changes nothing. Only a null
  // map makes the call fail.
  MetadataList empty{};
  EXPECT_TRUE(ApplyHostFields(&empty, &map, 44100));
  EXPECT_EQ(map.count(), 1);
  EXPECT_FALSE(ApplyHostFields(&empty, nullptr, 44100));
}

}  // namespace
}  // namespace morbex
