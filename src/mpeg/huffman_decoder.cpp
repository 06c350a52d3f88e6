#include "mpeg/huffman_decoder.h"

#include <algorithm>
#include <vector>

#include "mpeg/mpeg_tables.h"

namespace morbex {

namespace {

struct Code {
  uint32_t bits;    // the code word, right-aligned
  int length;
  uint16_t value;
};

constexpr int kRootBits = 9;
constexpr int kSubBits = 6;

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
      const uint32_t rest = c.bits & ((remaining >= 32) ? 0xFFFFFFFFu : ((1u << remaining) - 1));
      if (remaining <= levelBits) {
        const uint32_t first = rest << (levelBits - remaining);
        const uint32_t span = 1u << (levelBits - remaining);
        for (uint32_t i = 0; i < span; ++i) {
          entries[base + first + i] = HuffmanLookupEntry{c.value, uint8_t(remaining), 0};
        }
      } else {
        deeper[rest >> (remaining - levelBits)].push_back(c);
      }
    }
    for (size_t i = 0; i < count; ++i) {
      if (deeper[i].empty()) continue;
      int longest = 0;
      for (const Code& c : deeper[i]) longest = std::max(longest, c.length - consumed - levelBits);
      const int subBits = std::min(longest, kSubBits);
      const size_t offset = build(deeper[i], consumed + levelBits, subBits);
      entries[base + i] = HuffmanLookupEntry{uint16_t(offset), 0, uint8_t(subBits)};
    }
    return base;
  }

  std::vector<HuffmanLookupEntry> entries;
};

struct HuffmanTables {
  std::vector<HuffmanLookupEntry> storage[34];
  HuffmanLookup pair[32];
  HuffmanLookup quad[2];
  bool hasPair[32] = {};

  void make(int slot, const std::vector<Code>& codes, HuffmanLookup& lookup) {
    int longest = 1;
    for (const Code& c : codes) longest = std::max(longest, c.length);
    LookupBuilder builder;
    const int root = std::min(longest, kRootBits);
    builder.build(codes, 0, root);
    storage[slot] = std::move(builder.entries);
    lookup.entries_ = storage[slot].data();
    lookup.rootBits_ = root;
  }

  HuffmanTables() {
    for (int t = 0; t < 32; ++t) {
      const tables::HuffmanTableInfo& info = tables::kHuffmanTables[t];
      if (info.codesFrom < 0) continue;
      std::vector<Code> codes;
      for (int i = 0; i < info.codeCount; ++i) {
        const tables::HuffmanPairCode& p = tables::kHuffmanPairCodes[info.codeOffset + i];
        codes.push_back(Code{p.code, p.length, uint16_t((p.x << 4) | p.y)});
      }
      make(t, codes, pair[t]);
      hasPair[t] = true;
    }
    for (int q = 0; q < 2; ++q) {
      std::vector<Code> codes;
      for (const tables::HuffmanQuadCode& c : tables::kHuffmanQuadCodes[q]) {
        codes.push_back(Code{c.code, c.length, c.value});
      }
      make(32 + q, codes, quad[q]);
    }
  }
};

const HuffmanTables& huffmanTables() {
  static const HuffmanTables instance;
  return instance;
}

}  // namespace

const HuffmanLookup* huffmanPairLookup(int table) {
  const HuffmanTables& t = huffmanTables();
  if (table < 0 || table > 31 || !t.hasPair[table]) return nullptr;
  return &t.pair[table];
}

const HuffmanLookup& huffmanQuadLookup(int table) { return huffmanTables().quad[table & 1]; }

}  // namespace morbex
