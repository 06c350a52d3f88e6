/*
 * Builds the layer III Huffman lookup tables from the code lists in mpeg_tables.h, once, on first
 * use. Each list first becomes a tree of lookup levels; the one-lookup tables are then made by
 * running each possible 10-bit window through that finished tree, so the tree has to come first.
 * The accessors at the end hand out pointers into this one shared, constant set, which stays valid
 * until the process ends.
 */
#include "mpeg/huffman_decoder.h"

#include <algorithm>
#include <vector>

#include "mpeg/mpeg_tables.h"

namespace morbex {

namespace {

struct Code {
  uint32_t bits;  // the code word, right-aligned
  int length;
  uint16_t value;
};

// Upper limits for the index widths of the first level and of deeper ones. A 19-bit code takes
// levels of 9, 6 and 4 bits, three lookups.
constexpr int kRootBits = 9;
constexpr int kSubBits = 6;

// Appends the levels of one tree to a single vector. Levels refer to each other by offset, since
// the vector may move its storage whenever a deeper level is added.
class LookupBuilder {
 public:
  // Builds the level for codes that share `consumed` leading bits; returns its offset.
  size_t build(const std::vector<Code>& codes, int consumed, int levelBits) {
    const size_t base = entries.size();
    const size_t count = size_t(1) << levelBits;
    // Unused slots (none for complete codes) consume the level's bits and yield 0.
    entries.resize(base + count, HuffmanLookupEntry{0, uint8_t(levelBits), 0});
    std::vector<std::vector<Code>> deeper(count);
    for (const Code& c : codes) {
      const int remaining = c.length - consumed;
      // Drops the leading bits that earlier levels have used. The test avoids shifting a 32-bit
      // one by 32, which is undefined.
      const uint32_t rest = c.bits & ((remaining >= 32) ? 0xFFFFFFFFu : ((1u << remaining) - 1));
      if (remaining <= levelBits) {
        // A code shorter than the index fills each slot that begins with it: 101 (3 bits) at a
        // 9-bit level starts at 5 << 6 = 320 and spans 64 slots, 320 to 383.
        const uint32_t first = rest << (levelBits - remaining);
        const uint32_t span = 1u << (levelBits - remaining);
        for (uint32_t i = 0; i < span; ++i) {
          // Stores only the bits taken at this level; HuffmanLookup::decode adds the widths of the
          // levels before it.
          entries[base + first + i] = HuffmanLookupEntry{c.value, uint8_t(remaining), 0};
        }
      } else {
        // Too long for this level: the code's next levelBits bits choose the slot, and codes
        // sharing them go together into one deeper table.
        deeper[rest >> (remaining - levelBits)].push_back(c);
      }
    }
    for (size_t i = 0; i < count; ++i) {
      if (deeper[i].empty()) continue;
      int longest = 0;
      for (const Code& c : deeper[i]) longest = std::max(longest, c.length - consumed - levelBits);
      const int subBits = std::min(longest, kSubBits);
      const size_t offset = build(deeper[i], consumed + levelBits, subBits);
      // Written by index after the recursive call, as that call may have reallocated entries. The
      // offset has 16 bits, so a tree must keep its level offsets below 65536.
      entries[base + i] = HuffmanLookupEntry{uint16_t(offset), 0, uint8_t(subBits)};
    }
    return base;
  }

  std::vector<HuffmanLookupEntry> entries;
};

constexpr size_t kFastEntries = size_t(1) << kHuffmanFastBits;

// The bits at `used` of a window whose first kHuffmanFastBits bits are `index` (the rest 0).
int bitAt(uint32_t index, int used) { return int(index >> (kHuffmanFastBits - 1 - used)) & 1; }

// Slots 0 to 31 of storage belong to the pair tables, 32 and 33 to the quadruple tables. The
// lookups point into storage, so a copy of this struct would still refer to the original's
// entries.
struct HuffmanTables {
  std::vector<HuffmanLookupEntry> storage[34];
  HuffmanLookup pair[32];
  HuffmanLookup quad[2];
  bool hasPair[32] = {};
  std::vector<HuffmanFastPair> fastPair[32];
  std::vector<HuffmanFastQuad> fastQuad[2];
  std::vector<HuffmanFastPair> codePair[32];

  static std::vector<HuffmanFastPair> makeCodePairs(const HuffmanLookup& lookup) {
    std::vector<HuffmanFastPair> codes(kFastEntries);
    for (uint32_t index = 0; index < kFastEntries; ++index) {
      int used = 0;
      const uint32_t v = lookup.decode(uint64_t(index) << (64 - kHuffmanFastBits), &used);
      // The code ran into the zeros that pad the window, so the result means nothing. The entry
      // keeps its default length 0, which sends the decoder to the tree.
      if (used > kHuffmanFastBits) continue;
      codes[index] = HuffmanFastPair(int(v >> 4), int(v & 15), used);
    }
    return codes;
  }

  // Every window of kHuffmanFastBits bits through the tree lookup: where the code word and
  // its sign bits lie within the window, the entry holds what the decoder would make of it.
  static std::vector<HuffmanFastPair> makeFastPairs(const HuffmanLookup& lookup, bool escapes) {
    std::vector<HuffmanFastPair> fast(kFastEntries);
    for (uint32_t index = 0; index < kFastEntries; ++index) {
      int used = 0;
      const uint32_t v = lookup.decode(uint64_t(index) << (64 - kHuffmanFastBits), &used);
      int values[2] = {int(v >> 4), int(v & 15)};
      // An escaped 15 is followed by linbits, which do not fit this scheme; the entry stays at
      // length 0. In a table without linbits 15 is an ordinary value.
      if (escapes && (values[0] == 15 || values[1] == 15)) continue;
      for (int& value : values) {
        if (value == 0 || used > kHuffmanFastBits) continue;
        // Sign bits follow the code, x before y, and only for nonzero values. A 7-bit code with
        // two nonzero values uses 9 bits and fits. With a 9-bit code the second sign would be bit
        // 11: bitAt is not called, as its shift would be negative, and used becomes 11, so the
        // entry is dropped below.
        if (used < kHuffmanFastBits && bitAt(index, used)) value = -value;
        ++used;
      }
      if (used > kHuffmanFastBits) continue;
      fast[index] = HuffmanFastPair(values[0], values[1], used);
    }
    return fast;
  }

  // Works as makeFastPairs does, for four values of 0 or 1. A 6-bit code with all four set takes 6
  // + 4 = 10 bits and just fits.
  static std::vector<HuffmanFastQuad> makeFastQuads(const HuffmanLookup& lookup) {
    std::vector<HuffmanFastQuad> fast(kFastEntries);
    for (uint32_t index = 0; index < kFastEntries; ++index) {
      int used = 0;
      const uint32_t v = lookup.decode(uint64_t(index) << (64 - kHuffmanFastBits), &used);
      int values[4] = {int((v >> 3) & 1), int((v >> 2) & 1), int((v >> 1) & 1), int(v & 1)};
      for (int& value : values) {
        if (value == 0 || used > kHuffmanFastBits) continue;
        if (used < kHuffmanFastBits && bitAt(index, used)) value = -value;
        ++used;
      }
      if (used > kHuffmanFastBits) continue;
      fast[index] = HuffmanFastQuad(values, used);
    }
    return fast;
  }

  void make(int slot, const std::vector<Code>& codes, HuffmanLookup& lookup) {
    // Starts at 1 because decode() shifts by 64 minus the root width, and a shift by 64 is
    // undefined.
    int longest = 1;
    for (const Code& c : codes) longest = std::max(longest, c.length);
    LookupBuilder builder;
    const int root = std::min(longest, kRootBits);
    builder.build(codes, 0, root);
    storage[slot] = std::move(builder.entries);
    // Taken only after the move, from the vector that keeps the entries. The root level was built
    // first and so lies at offset 0, where decode() starts.
    lookup.entries_ = storage[slot].data();
    lookup.rootBits_ = root;
  }

  HuffmanTables() {
    for (int t = 0; t < 32; ++t) {
      const tables::HuffmanTableInfo& info = tables::kHuffmanTables[t];
      // A table without codes keeps hasPair false, and the accessors return null for it.
      if (info.codesFrom < 0) continue;
      std::vector<Code> codes;
      for (int i = 0; i < info.codeCount; ++i) {
        const tables::HuffmanPairCode& p = tables::kHuffmanPairCodes[info.codeOffset + i];
        codes.push_back(Code{p.code, p.length, uint16_t((p.x << 4) | p.y)});
      }
      make(t, codes, pair[t]);
      hasPair[t] = true;
      fastPair[t] = makeFastPairs(pair[t], info.linbits > 0);
      codePair[t] = makeCodePairs(pair[t]);
    }
    for (int q = 0; q < 2; ++q) {
      std::vector<Code> codes;
      for (const tables::HuffmanQuadCode& c : tables::kHuffmanQuadCodes[q]) {
        codes.push_back(Code{c.code, c.length, c.value});
      }
      make(32 + q, codes, quad[q]);
      fastQuad[q] = makeFastQuads(quad[q]);
    }
  }
};

const HuffmanTables& huffmanTables() {
  // A function-local static: concurrent first callers wait until the one construction is complete.
  static const HuffmanTables instance;
  return instance;
}

}  // namespace

const HuffmanLookup* huffmanPairLookup(int table) {
  const HuffmanTables& t = huffmanTables();
  if (table < 0 || table > 31 || !t.hasPair[table]) return nullptr;
  return &t.pair[table];
}

// Only the lowest bit of table counts, so the index stays within the two tables for whatever
// number is passed.
const HuffmanLookup& huffmanQuadLookup(int table) { return huffmanTables().quad[table & 1]; }

const HuffmanFastPair* huffmanFastPairs(int table) {
  const HuffmanTables& t = huffmanTables();
  if (table < 0 || table > 31 || !t.hasPair[table]) return nullptr;
  return t.fastPair[table].data();
}

const HuffmanFastPair* huffmanCodePairs(int table) {
  const HuffmanTables& t = huffmanTables();
  if (table < 0 || table > 31 || !t.hasPair[table]) return nullptr;
  return t.codePair[table].data();
}

const HuffmanFastQuad* huffmanFastQuads(int table) {
  return huffmanTables().fastQuad[table & 1].data();
}

}  // namespace morbex
