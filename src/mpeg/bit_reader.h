#pragma once
// Most-significant-bit-first reader over a byte block. Reads past the end deliver zero bits
// and set overrun(), so a damaged frame can never read outside its block.

#include <cstddef>
#include <cstdint>

namespace morbex {

class BitReader {
 public:
  BitReader() = default;
  BitReader(const uint8_t* data, size_t sizeBytes) : data_(data), size_(sizeBytes) {}

  // [one owner] Reads 0..32 bits as an unsigned value.
  uint32_t read(int bits) {
    if (bits <= 0) return 0;
    uint32_t value = peek(bits);
    advance(size_t(bits));
    return value;
  }

  // [one owner] The next 1..32 bits without consuming them (zero bits past the end).
  uint32_t peek(int bits) const {
    uint64_t window = load64(position_ >> 3) << (position_ & 7);
    return uint32_t(window >> (64 - bits));
  }

  bool readBit() { return read(1) != 0; }

  // [one owner] The 64 bits from bitPosition on, of which at least the top 57 are the
  // block's (zero bits past its end), for decoders that take several fields from one load.
  uint64_t window(size_t bitPosition) const {
    return load64(bitPosition >> 3) << (bitPosition & 7);
  }

  // [one owner] window() for a position the caller has checked: (bitPosition >> 3) + 8 at
  // most the block's size in bytes. No test of the end.
  uint64_t windowInside(size_t bitPosition) const {
    uint64_t v;
    __builtin_memcpy(&v, data_ + (bitPosition >> 3), 8);
    return __builtin_bswap64(v) << (bitPosition & 7);
  }
  size_t sizeBytes() const { return size_; }

  // [one owner] Skips bits; skipping past the end sets overrun().
  void skip(size_t bits) { advance(bits); }

  // [one owner] Moves to an absolute bit position; a position past the end sets overrun().
  void seek(size_t bitPosition) {
    if (bitPosition > size_ * 8) {
      overrun_ = true;
      position_ = size_ * 8 + 1;
      return;
    }
    position_ = bitPosition;
  }

  bool overrun() const { return overrun_; }
  size_t bitPosition() const { return position_; }
  size_t sizeBits() const { return size_ * 8; }
  // Bits still available before the end (0 once overrun).
  size_t bitsLeft() const { return position_ >= size_ * 8 ? 0 : size_ * 8 - position_; }

 private:
  void advance(size_t bits) {
    const size_t limit = size_ * 8;
    if (bits > limit - (position_ < limit ? position_ : limit)) {
      overrun_ = true;
      position_ = limit + 1;  // stays past the end: later reads deliver zeros
      return;
    }
    position_ += bits;
  }

  uint64_t load64(size_t byteIndex) const {
    if (byteIndex + 8 <= size_) {
      const uint8_t* p = data_ + byteIndex;
      uint64_t v;
      __builtin_memcpy(&v, p, 8);
      return __builtin_bswap64(v);
    }
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) {
      v <<= 8;
      if (byteIndex + i < size_) v |= data_[byteIndex + i];
    }
    return v;
  }

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t position_ = 0;
  bool overrun_ = false;
};

}  // namespace morbex
