/*
 * Checks the integer readers and writers for 16, 24, 32 and 64 bits in both byte orders, and the
 * 28-bit syncsafe form. Bytes spelled out by hand anchor the expected values, because a round trip
 * alone would still pass if reader and writer shared the same mistake. Writes to known bytes go
 * through one helper that also catches a writer touching too many bytes. Round trips then cover
 * the edges of each width, and a last assertion runs two readers at compile time.
 */
#include "base/byte_order.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace morbex {
namespace {

// No expected byte in these tests has this value, so a correct byte written too far cannot pass
// for an untouched one.
constexpr uint8_t kUntouched = 0xA5;

// One byte string and what each reader makes of its first bytes. The second string has the
// top bit set in every byte, where a reader that widens through a signed type goes wrong.
struct KnownBytes {
  std::array<uint8_t, 8> bytes;
  uint16_t big16, little16;
  // A 24-bit value travels in 32 bits with its top byte zero.
  uint32_t big24, little24;
  uint32_t big32, little32;
  uint64_t big64, little64;
};

// With the second string, widening the first byte 0xFF as signed would set all higher bits, and
// little16 would come out as 0xFFFF instead of 0xFEFF.
const KnownBytes kKnown[] = {
    {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
     0x0102, 0x0201,
     0x010203, 0x030201,
     0x01020304, 0x04030201,
     0x0102030405060708, 0x0807060504030201},
    {{0xFF, 0xFE, 0x80, 0x81, 0xC0, 0x90, 0xA0, 0xF1},
     0xFFFE, 0xFEFF,
     0xFFFE80, 0x80FEFF,
     0xFFFE8081, 0x8180FEFF,
     0xFFFE8081C090A0F1, 0xF1A090C08180FEFF},
};

// Writes value with write into a buffer of untouched bytes and checks that exactly the first
// width bytes changed, to expected's first width bytes.
template <typename Write, typename Value>
void expectWritten(Write write, Value value, const uint8_t* expected, size_t width) {
  // Ten bytes leave two to watch even after the widest write of eight; width must not exceed ten.
  std::array<uint8_t, 10> buffer;
  buffer.fill(kUntouched);
  write(buffer.data(), value);
  EXPECT_EQ(std::memcmp(buffer.data(), expected, width), 0) << "width " << width;
  for (size_t i = width; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kUntouched) << "byte " << i;
}

TEST(ByteOrder, ReadsKnownBytesAndWritesThemBack) {
  for (const KnownBytes& k : kKnown) {
    const uint8_t* p = k.bytes.data();
    EXPECT_EQ(readBigEndian16(p), k.big16);
    EXPECT_EQ(readLittleEndian16(p), k.little16);
    EXPECT_EQ(readBigEndian24(p), k.big24);
    EXPECT_EQ(readLittleEndian24(p), k.little24);
    EXPECT_EQ(readBigEndian32(p), k.big32);
    EXPECT_EQ(readLittleEndian32(p), k.little32);
    EXPECT_EQ(readBigEndian64(p), k.big64);
    EXPECT_EQ(readLittleEndian64(p), k.little64);

    // The string that was read also serves as the expected output, so each value has to reproduce
    // exactly the bytes it came from.
    expectWritten(writeBigEndian16, k.big16, p, 2);
    expectWritten(writeLittleEndian16, k.little16, p, 2);
    expectWritten(writeBigEndian24, k.big24, p, 3);
    expectWritten(writeLittleEndian24, k.little24, p, 3);
    expectWritten(writeBigEndian32, k.big32, p, 4);
    expectWritten(writeLittleEndian32, k.little32, p, 4);
    expectWritten(writeBigEndian64, k.big64, p, 8);
    expectWritten(writeLittleEndian64, k.little64, p, 8);
  }
}

TEST(ByteOrder, TwentyFourBitWritesDropTheTopByte) {
  const uint8_t big[] = {0x12, 0x34, 0x56};
  const uint8_t little[] = {0x56, 0x34, 0x12};
  // 0xAB must vanish altogether: the helper also fails if it turns up in the fourth byte.
  expectWritten(writeBigEndian24, 0xAB123456u, big, 3);
  expectWritten(writeLittleEndian24, 0xAB123456u, little, 3);
}

TEST(ByteOrder, RoundTripsAtTheEdgesOfEachWidth) {
  const uint64_t values[] = {0, 1, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0xFFFFFF,
                             0x80000000u, 0xFFFFFFFFu, 0x100000000ull, 0x8000000000000000ull,
                             0xFFFFFFFFFFFFFFFFull};
  for (uint64_t v : values) {
    // The buffer is reused without clearing, so each read must directly follow the write of its
    // own width.
    uint8_t b[8];
    const auto v16 = static_cast<uint16_t>(v);
    // The mask is needed because the writer drops the top byte: 0xFFFFFFFF can only come back as
    // 0xFFFFFF.
    const auto v24 = static_cast<uint32_t>(v) & 0xFFFFFF;
    const auto v32 = static_cast<uint32_t>(v);
    writeBigEndian16(b, v16);
    EXPECT_EQ(readBigEndian16(b), v16);
    writeLittleEndian16(b, v16);
    EXPECT_EQ(readLittleEndian16(b), v16);
    writeBigEndian24(b, v24);
    EXPECT_EQ(readBigEndian24(b), v24);
    writeLittleEndian24(b, v24);
    EXPECT_EQ(readLittleEndian24(b), v24);
    writeBigEndian32(b, v32);
    EXPECT_EQ(readBigEndian32(b), v32);
    writeLittleEndian32(b, v32);
    EXPECT_EQ(readLittleEndian32(b), v32);
    writeBigEndian64(b, v);
    EXPECT_EQ(readBigEndian64(b), v);
    writeLittleEndian64(b, v);
    EXPECT_EQ(readLittleEndian64(b), v);
  }
}

struct SyncsafeCase {
  // Each byte carries seven bits, highest first: 00 00 02 2C is 2 * 128 + 44 = 300. The largest
  // value, 0x0FFFFFFF, fits in int32_t, which leaves -1 free to mean refusal.
  std::array<uint8_t, 4> bytes;
  int32_t value;  // -1: refused
};

TEST(ByteOrder, SyncsafeTakesSevenBitsOfEachByteAndRefusesATopBit) {
  const std::vector<SyncsafeCase> cases = {
      {{0x00, 0x00, 0x00, 0x00}, 0},
      {{0x00, 0x00, 0x00, 0x7F}, 0x7F},
      {{0x00, 0x00, 0x01, 0x00}, 0x80},
      {{0x00, 0x00, 0x02, 0x2C}, 300},
      {{0x01, 0x00, 0x00, 0x00}, 1 << 21},
      {{0x7F, 0x7F, 0x7F, 0x7F}, 0x0FFFFFFF},
      {{0x80, 0x00, 0x00, 0x00}, -1},
      {{0x00, 0x80, 0x00, 0x00}, -1},
      {{0x00, 0x00, 0x80, 0x00}, -1},
      {{0x00, 0x00, 0x00, 0x80}, -1},
      {{0xFF, 0xFF, 0xFF, 0xFF}, -1},
  };
  for (const SyncsafeCase& c : cases) {
    // The casts to int make a failure print the bytes as numbers instead of characters.
    EXPECT_EQ(readSyncsafe28(c.bytes.data()), c.value)
        << int(c.bytes[0]) << " " << int(c.bytes[1]) << " " << int(c.bytes[2]) << " "
        << int(c.bytes[3]);
    // A refused row has no value to write, so only accepted ones are turned back into bytes.
    if (c.value >= 0) expectWritten(writeSyncsafe28, uint32_t(c.value), c.bytes.data(), 4);
  }
}

TEST(ByteOrder, SyncsafeWritesKeepEveryTopBitClear) {
  // The pairs straddle the points where a value spills into another byte, at 7, 14 and 21 bits:
  // 127 is 00 00 00 7F and 128 is 00 00 01 00.
  for (uint32_t v : {0u, 1u, 127u, 128u, 16383u, 16384u, 2097151u, 2097152u, kMaxSyncsafe28}) {
    uint8_t b[4];
    writeSyncsafe28(b, v);
    for (uint8_t byte : b) EXPECT_EQ(byte & 0x80, 0) << v;
    EXPECT_EQ(readSyncsafe28(b), int32_t(v));
  }
}

// The readers serve in constant expressions too.
constexpr uint8_t kWord[] = {0xFF, 0xFB, 0x90, 0x64};
// This compiles only while both readers stay constexpr, which rules out reinterpret_cast inside
// them. kWord + 2 points at 90 64, read low byte first as 0x6490.
static_assert(readBigEndian32(kWord) == 0xFFFB9064u && readLittleEndian16(kWord + 2) == 0x6490);

}  // namespace
}  // namespace morbex
