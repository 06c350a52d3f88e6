// The one-lookup Huffman tables against the code tree they are built from: for every window
// of their width and any bits after it, a filled entry gives the values, signs and length
// the tree decode and the sign bits give; escapes and code words longer than the window are
// left to the tree. Likewise the code-word entries without signs.

#include <gtest/gtest.h>

#include <random>

#include "mpeg/huffman_decoder.h"
#include "mpeg/mpeg_tables.h"

namespace morbex::test {
namespace {

// The sign bit after `used` bits negates a non-zero value and is consumed with it.
int withSign(int value, uint64_t bits, int* used) {
  if (value == 0) return 0;
  const bool negative = (bits << *used) >> 63;
  ++*used;
  return negative ? -value : value;
}

TEST(HuffmanFastTables, PairEntriesAgreeWithTheCodeTree) {
  std::mt19937_64 random(3);
  int tablesChecked = 0;
  for (int table = 0; table < 32; ++table) {
    const HuffmanLookup* tree = huffmanPairLookup(table);
    const HuffmanFastPair* fast = huffmanFastPairs(table);
    ASSERT_EQ(tree == nullptr, fast == nullptr) << table;
    if (!tree) continue;
    ++tablesChecked;
    const bool escapes = tables::kHuffmanTables[table].linbits > 0;
    int filled = 0;
    for (uint64_t index = 0; index < (1u << kHuffmanFastBits); ++index) {
      const HuffmanFastPair& e = fast[index];
      for (int trial = 0; trial < 4; ++trial) {
        const uint64_t tail = trial == 0 ? 0 : random() >> kHuffmanFastBits;
        const uint64_t bits = (index << (64 - kHuffmanFastBits)) | tail;
        int used = 0;
        const uint32_t v = tree->decode(bits, &used);
        const int x = int(v >> 4), y = int(v & 15);
        if (escapes && (x == 15 || y == 15)) {
          EXPECT_EQ(e.length(), 0) << "table " << table << " window " << index << ": escape";
          break;
        }
        const int sx = withSign(x, bits, &used);
        const int sy = withSign(y, bits, &used);
        if (used > kHuffmanFastBits) {
          EXPECT_EQ(e.length(), 0) << "table " << table << " window " << index;
          break;
        }
        ASSERT_EQ(e.length(), used) << "table " << table << " window " << index;
        EXPECT_EQ(e.x(), sx) << "table " << table << " window " << index;
        EXPECT_EQ(e.y(), sy) << "table " << table << " window " << index;
      }
      if (e.length()) ++filled;
    }
    // Every table has short code words (at most 3 bits with their signs for the first).
    EXPECT_GT(filled, 0) << table;
  }
  EXPECT_EQ(tablesChecked, 29);
}

// The code-word entries (no signs, escapes left as 15) of the tables decoded without a branch:
// where the code word lies within the window, its values and length as the tree gives them,
// and length 0 exactly where the tree takes more bits.
TEST(HuffmanFastTables, CodeEntriesAgreeWithTheCodeTree) {
  std::mt19937_64 random(5);
  for (int table = 0; table < 32; ++table) {
    const HuffmanLookup* tree = huffmanPairLookup(table);
    const HuffmanFastPair* codes = huffmanCodePairs(table);
    ASSERT_EQ(tree == nullptr, codes == nullptr) << table;
    if (!tree) continue;
    for (uint64_t index = 0; index < (1u << kHuffmanFastBits); ++index) {
      const HuffmanFastPair& e = codes[index];
      const uint64_t tail = random() >> kHuffmanFastBits;
      int used = 0;
      const uint32_t v = tree->decode((index << (64 - kHuffmanFastBits)) | tail, &used);
      if (used > kHuffmanFastBits) {
        EXPECT_EQ(e.length(), 0) << "table " << table << " window " << index;
        continue;
      }
      ASSERT_EQ(e.length(), used) << "table " << table << " window " << index;
      EXPECT_EQ(e.x(), int(v >> 4)) << "table " << table << " window " << index;
      EXPECT_EQ(e.y(), int(v & 15)) << "table " << table << " window " << index;
    }
  }
}

TEST(HuffmanFastTables, QuadEntriesCoverEveryWindowAndAgreeWithTheCodeTree) {
  std::mt19937_64 random(4);
  for (int table = 0; table < 2; ++table) {
    const HuffmanLookup& tree = huffmanQuadLookup(table);
    const HuffmanFastQuad* fast = huffmanFastQuads(table);
    for (uint64_t index = 0; index < (1u << kHuffmanFastBits); ++index) {
      const HuffmanFastQuad& e = fast[index];
      // Six code bits and four signs at most: every window decodes in one lookup.
      ASSERT_GT(e.length(), 0) << "table " << table << " window " << index;
      for (int trial = 0; trial < 4; ++trial) {
        const uint64_t bits = (index << (64 - kHuffmanFastBits)) | (random() >> kHuffmanFastBits);
        int used = 0;
        const uint32_t v = tree.decode(bits, &used);
        const int values[4] = {int((v >> 3) & 1), int((v >> 2) & 1), int((v >> 1) & 1), int(v & 1)};
        for (int k = 0; k < 4; ++k) {
          EXPECT_EQ(e.value(k), withSign(values[k], bits, &used))
              << "table " << table << " window " << index << " value " << k;
        }
        EXPECT_EQ(e.length(), used) << "table " << table << " window " << index;
      }
    }
  }
}

}  // namespace
}  // namespace morbex::test
