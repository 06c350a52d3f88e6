// iTunes' gapless comment: the text's fields, the comment found among the metadata keys, and
// the trim it gives a stream.

#include "fileio/itunes_gapless.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace morbex {
namespace {

// Feeds hand-written texts to parseItunesGapless, small key and value lists to
// findItunesGaplessText, and ready-made fields to itunesGaplessTrim, with a table of cases for
// each. The three steps are tested apart, so no test hands one step's result to the next. Where a
// case must be refused, the returned verdict alone is compared and the zeros in its row are never
// looked at.
TEST(ItunesGapless, ReadsTheHexadecimalFields) {
  struct Case {
    const char* text;
    bool valid;
    int delay;
    int padding;
    int64_t count;
  };
  // The first field is passed over and the next three are read in base 16: 840 gives 2112, 1CA
  // gives 458 and 15A68 gives 88680 samples. Lower case, short fields, a leading tab and a text
  // that ends after the count are all accepted. C80 is 3200, the largest delay or padding taken.
  const Case cases[] = {
      {" 00000000 00000840 000001CA 0000000000015A68 00000000 00000000", true, 0x840, 0x1CA,
       0x15A68},
      {"00000000 00000451 000000e3 0000000000015a68", true, 0x451, 0xE3, 0x15A68},
      {"\t0 0 0 1", true, 0, 0, 1},
      {" 00000000 00000C80 00000C80 00000000000003E8", true, 3200, 3200, 1000},
      {" 00000000 00000C81 00000000 00000000000003E8", false, 0, 0, 0},      // delay beyond 3200
      {" 00000000 00000000 00000C81 00000000000003E8", false, 0, 0, 0},      // padding beyond it
      {" 00000000 00000840 000001CA 0000000000000000", false, 0, 0, 0},      // no samples
      {" 00000000 00000840 000001CA", false, 0, 0, 0},                       // no count
      {" 00000000 0000084G 000001CA 0000000000015A68", false, 0, 0, 0},      // not hexadecimal
      {" 00000000 00000840 000001CA 00000000000000015A68", false, 0, 0, 0},  // 20 digits
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ItunesGapless g;
    ASSERT_EQ(parseItunesGapless(c.text, &g), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(g.delay, c.delay);
    EXPECT_EQ(g.padding, c.padding);
    EXPECT_EQ(g.sampleCount, c.count);
  }
}

// Offers the count, keyAt and valueAt calls that the search uses. The pointers lead into the
// strings of entries, so they hold only while the map lives and its entries stay unchanged.
struct FakeMap {
  std::vector<std::pair<std::string, std::string>> entries;
  int count() const { return int(entries.size()); }
  const char* keyAt(int i) const { return entries[size_t(i)].first.c_str(); }
  const char* valueAt(int i) const { return entries[size_t(i)].second.c_str(); }
};

TEST(ItunesGapless, FindsTheCommentWithThatDescriptionOnly) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    const char* found;
  };
  // The language may be missing or have three letters. Two letters, another frame such as TXXX, or
  // one letter more in the description do not match. The last row shows that a near miss does not
  // end the search.
  const Case cases[] = {
      {{{"ID3:COMM:eng:iTunSMPB", "a"}}, "a"},
      {{{"ID3:COMM:iTunSMPB", "b"}}, "b"},
      {{{"ID3:TIT2", "x"}, {"ID3:COMM:eng", "c"}, {"ID3:COMM:eng:iTunNORM", "d"}}, nullptr},
      {{{"ID3:TXXX:iTunSMPB", "e"}}, nullptr},
      {{{"ID3:COMM:en:iTunSMPB", "f"}}, nullptr},
      {{{"ID3:COMM:eng:iTunSMPBx", "g"}, {"ID3:COMM:deu:iTunSMPB", "h"}}, "h"},
  };
  for (const Case& c : cases) {
    const FakeMap map{c.entries};
    const char* found = findItunesGaplessText(map);
    if (c.found == nullptr) {
      EXPECT_EQ(found, nullptr) << c.entries.front().first;
    } else {
      ASSERT_NE(found, nullptr) << c.entries.front().first;
      EXPECT_STREQ(found, c.found);
    }
  }
}

// The signal starts one sample later than the delay says and ends with its count; what does
// not fit the stream is no trim.
TEST(ItunesGapless, TrimsTheStreamToTheSignal) {
  struct Case {
    ItunesGapless gapless;
    int64_t total;
    int tagFrame;
    bool valid;
    int delay;
    int padding;
  };
  // In the first row the delay is 1105 + 1 = 1106, and 133632 - 1106 - 132300 leaves a padding of
  // 226. In the second the tag frame's 1152 samples are added to the delay.
  const Case cases[] = {
      {{1105, 227, 132300}, 116 * 1152, 0, true, 1106, 226},
      {{2112, 0, 100000}, 90 * 1152 + 1152, 1152, true, 1152 + 2113, 90 * 1152 - 2113 - 100000},
      {{576, 0, 116 * 1152}, 116 * 1152, 0, false, 0, 0},  // longer than the stream
      {{576, 0, 1000}, 116 * 1152, 0, false, 0, 0},        // ends far before it
      {{0, 0, 1}, 3202, 0, true, 1, 3200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gapless.sampleCount);
    GaplessTrim trim;
    ASSERT_EQ(itunesGaplessTrim(c.gapless, c.total, c.tagFrame, &trim), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(trim.delay, c.delay);
    EXPECT_EQ(trim.padding, c.padding);
    EXPECT_EQ(c.total - trim.delay - trim.padding, c.gapless.sampleCount);
  }
}

}  // namespace
}  // namespace morbex
