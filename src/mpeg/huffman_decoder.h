#pragma once
// Table-driven decoding of the layer III Huffman codes: each code table becomes a tree of
// lookup tables indexed by the next few bits, so one code word costs one to three lookups.

#include <cstdint>

#include "mpeg/bit_reader.h"

namespace morbex {

struct HuffmanLookupEntry {
  uint16_t value;   // decoded value, or the offset of the next-level table when subBits > 0
  uint8_t length;   // bits consumed at this level when subBits is 0
  uint8_t subBits;  // index width of the next-level table; 0 for a leaf
};

class HuffmanLookup {
 public:
  // [one owner] Decodes one code word from `bits` (see BitReader::window) after the *used
  // bits already taken; *used grows by the code's length. Bits past the end of the block
  // read as zeros, so a damaged stream still ends after a bounded number of bits.
  uint32_t decode(uint64_t bits, int* used) const {
    const HuffmanLookupEntry* table = entries_;
    int width = rootBits_;
    int consumed = *used;
    for (;;) {
      const HuffmanLookupEntry& e = table[(bits << consumed) >> (64 - width)];
      if (e.subBits == 0) {
        *used = consumed + e.length;
        return e.value;
      }
      consumed += width;
      table = entries_ + e.value;
      width = e.subBits;
    }
  }

  const HuffmanLookupEntry* entries_ = nullptr;
  int rootBits_ = 1;
};

// Whole code words with their sign bits in one lookup of the next kHuffmanFastBits bits:
// the values as decoded, signs applied, and the bits they took (code and signs). Length 0
// marks a code word that needs more bits, or an escape (15 with linbits): the lookup
// above then decodes it.
constexpr int kHuffmanFastBits = 10;

// Two bytes an entry, so that the tables of a granule's regions stay in the first-level cache
// beside the rest of the decoder's working set: the length in bits 0-3, bits 4 and 5 clear,
// then the values as 5-bit (pairs) or 2-bit (quadruples) two's-complement fields. With bits 4
// and 5 clear the entry's low six bits are its length, so that the shift of the window by it
// (skip: a 64-bit shift takes its count's low six bits) waits on the entry's load alone, not
// on a mask after it: that shift and the load are the chain from one code word to the next.
static_assert(kHuffmanFastBits <= 15, "an entry's length takes four bits");

class HuffmanFastPair {
 public:
  HuffmanFastPair() = default;
  HuffmanFastPair(int x, int y, int length)
      : packed_(uint16_t(length | (x & 31) << 6 | (y & 31) << 11)) {}
  int x() const { return int32_t(uint32_t(packed_) << 21) >> 27; }
  int y() const { return int32_t(uint32_t(packed_) << 16) >> 27; }
  int length() const { return packed_ & 15; }
  // The window shifted past the entry's bits: the entry itself is the shift count.
  uint64_t skip(uint64_t window) const { return window << (packed_ & 63); }

 private:
  uint16_t packed_ = 0;
};

class HuffmanFastQuad {
 public:
  HuffmanFastQuad() = default;
  HuffmanFastQuad(const int* values, int length) : packed_(uint16_t(length)) {
    for (int k = 0; k < 4; ++k) packed_ = uint16_t(packed_ | (values[k] & 3) << (6 + 2 * k));
  }
  int value(int k) const { return int32_t(uint32_t(packed_) << (24 - 2 * k)) >> 30; }
  int length() const { return packed_ & 15; }
  uint64_t skip(uint64_t window) const { return window << (packed_ & 63); }

 private:
  uint16_t packed_ = 0;
};

// [any thread] The one-lookup tables of big-value table 0..31 (null where
// huffmanPairLookup is) and of count1 table 0 or 1, 1 << kHuffmanFastBits entries each.
// Built once, thread-safely, on first use.
const HuffmanFastPair* huffmanFastPairs(int table);
const HuffmanFastQuad* huffmanFastQuads(int table);
// [any thread] For big-value table 0..31 (null where huffmanPairLookup is), per window of
// kHuffmanFastBits bits: the code word's values as decoded (no signs, 15 for an escape) and
// its length alone, 0 where the code word is longer than the window.
const HuffmanFastPair* huffmanCodePairs(int table);

// [any thread] The lookup for big-value table 0..31 (x << 4 | y); tables 0, 4 and 14 have
// none and return null. Built once, thread-safely, on first use.
const HuffmanLookup* huffmanPairLookup(int table);
// [any thread] The count1 lookup (0: table A, 1: table B); value v << 3 | w << 2 | x << 1 | y.
const HuffmanLookup& huffmanQuadLookup(int table);

}  // namespace morbex
