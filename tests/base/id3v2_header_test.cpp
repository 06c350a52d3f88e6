/*
 * Feeds hand-built ten-byte ID3v2 headers to the parser and compares its verdict, then the version
 * and sizes it stored. Table rows each get a fresh header object, so no fields carry over; a
 * second test varies length and pointer.
 */
#include "base/id3v2_header.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace morbex {
namespace {

struct HeaderCase {
  const char* name;
  std::array<uint8_t, 10> bytes;
  bool parses;
  int version;
  // The last four bytes hold seven bits each: 0x02, 0x2C is 2 * 128 + 44 = 300.
  int64_t bodySize;
  // Body plus the ten header bytes, plus ten for a version 4 footer: a body of 5 gives 15 or 25.
  int64_t totalSize;
};

// The marker rule (version and revision below 0xFF, syncsafe size) decides; which versions
// are read is left to the readers, so version 5 and revision 1 parse too.
TEST(Id3v2Header, MarkerVersionsSizesAndFooter) {
  const HeaderCase cases[] = {
      {"v2.3", {'I', 'D', '3', 3, 0, 0, 0, 0, 0x02, 0x2C}, true, 3, 300, 310},
      {"largest size", {'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, true, 4, 0x0FFFFFFF,
       0x0FFFFFFF + 10},
      {"v2.4 footer adds ten bytes", {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 5}, true, 4, 5, 25},
      {"v2.3 footer flag means nothing", {'I', 'D', '3', 3, 0, 0x10, 0, 0, 0, 5}, true, 3, 5, 15},
      {"version 5 revision 1", {'I', 'D', '3', 5, 1, 0, 0, 0, 0, 0}, true, 5, 0, 10},
      {"version 0xFF", {'I', 'D', '3', 0xFF, 0, 0, 0, 0, 0, 0}, false, 0, 0, 0},
      {"revision 0xFF", {'I', 'D', '3', 3, 0xFF, 0, 0, 0, 0, 0}, false, 0, 0, 0},
      {"size not syncsafe", {'I', 'D', '3', 3, 0, 0, 0, 0, 0x80, 0}, false, 0, 0, 0},
      {"footer marker", {'3', 'D', 'I', 4, 0, 0, 0, 0, 0, 0}, false, 0, 0, 0},
      {"lower case", {'i', 'd', '3', 3, 0, 0, 0, 0, 0, 0}, false, 0, 0, 0},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Id3v2Header header;
    ASSERT_EQ(header.parse(c.bytes.data(), c.bytes.size()), c.parses);
    if (!c.parses) {
      // A fresh header has version 0, so another value means parse wrote before refusing.
      EXPECT_EQ(header.version, 0) << "a refused header leaves the fields alone";
      continue;
    }
    EXPECT_EQ(header.version, c.version);
    EXPECT_EQ(header.bodySize, c.bodySize);
    EXPECT_EQ(header.totalSize(), c.totalSize);
  }
}

TEST(Id3v2Header, NeedsAllTenBytes) {
  const uint8_t bytes[] = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
  Id3v2Header header;
  EXPECT_FALSE(header.parse(bytes, 9));
  EXPECT_FALSE(header.parse(nullptr, 10));
  // The same bytes pass at full length, so 9 was refused for its length alone.
  EXPECT_TRUE(header.parse(bytes, 10));
}

}  // namespace
}  // namespace morbex
