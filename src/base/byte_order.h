#pragma once
// Fixed-width integers stored in byte strings, whatever the machine's own order: big-endian
// (MPEG header words, ID3v2 sizes and times, the Xing/LAME fields) and little-endian (APE tags,
// the index side file), each read beside its write, and the 28-bit syncsafe integer of ID3v2
// that keeps the top bit of every byte clear so that no 0xFF byte can look like frame sync.
// Every function reads or writes exactly its width at p; the caller checks that the bytes are
// there.

#include <cstdint>

namespace morbex {

// [any thread] Big-endian, most significant byte first.

constexpr uint16_t readBigEndian16(const uint8_t* p) {
  return static_cast<uint16_t>((uint32_t(p[0]) << 8) | uint32_t(p[1]));
}
constexpr void writeBigEndian16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

constexpr uint32_t readBigEndian24(const uint8_t* p) {
  return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[2]);
}
// The top byte of value is not stored.
constexpr void writeBigEndian24(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 16);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value);
}

constexpr uint32_t readBigEndian32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
constexpr void writeBigEndian32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

constexpr uint64_t readBigEndian64(const uint8_t* p) {
  return (uint64_t(readBigEndian32(p)) << 32) | readBigEndian32(p + 4);
}
constexpr void writeBigEndian64(uint8_t* p, uint64_t value) {
  writeBigEndian32(p, static_cast<uint32_t>(value >> 32));
  writeBigEndian32(p + 4, static_cast<uint32_t>(value));
}

// [any thread] Little-endian, least significant byte first.

constexpr uint16_t readLittleEndian16(const uint8_t* p) {
  return static_cast<uint16_t>(uint32_t(p[0]) | (uint32_t(p[1]) << 8));
}
constexpr void writeLittleEndian16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

constexpr uint32_t readLittleEndian24(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
}
// The top byte of value is not stored.
constexpr void writeLittleEndian24(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
}

constexpr uint32_t readLittleEndian32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
constexpr void writeLittleEndian32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

constexpr uint64_t readLittleEndian64(const uint8_t* p) {
  return uint64_t(readLittleEndian32(p)) | (uint64_t(readLittleEndian32(p + 4)) << 32);
}
constexpr void writeLittleEndian64(uint8_t* p, uint64_t value) {
  writeLittleEndian32(p, static_cast<uint32_t>(value));
  writeLittleEndian32(p + 4, static_cast<uint32_t>(value >> 32));
}

// [any thread] Syncsafe: four bytes of 7 bits each, most significant first, top bits clear.

inline constexpr uint32_t kMaxSyncsafe28 = (uint32_t(1) << 28) - 1;

// Returns -1 when a byte has its top bit set: such bytes hold no syncsafe number.
constexpr int32_t readSyncsafe28(const uint8_t* p) {
  if ((p[0] | p[1] | p[2] | p[3]) & 0x80) return -1;
  return static_cast<int32_t>((uint32_t(p[0]) << 21) | (uint32_t(p[1]) << 14) |
                              (uint32_t(p[2]) << 7) | uint32_t(p[3]));
}
// value must be at most kMaxSyncsafe28; higher bits are not stored.
constexpr void writeSyncsafe28(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>((value >> 21) & 0x7F);
  p[1] = static_cast<uint8_t>((value >> 14) & 0x7F);
  p[2] = static_cast<uint8_t>((value >> 7) & 0x7F);
  p[3] = static_cast<uint8_t>(value & 0x7F);
}

}  // namespace morbex
