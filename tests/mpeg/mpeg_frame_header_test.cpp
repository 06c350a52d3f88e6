// Header parsing, derived sizes and the stream-identity rule.

#include <gtest/gtest.h>

#include "mpeg/mpeg_frame_header.h"

namespace morbex::test {
namespace {

struct HeaderCase {
  uint32_t word;
  int layer, isLsf, isMpeg25, kbps, rate, channels, mode, hasCrc, frameBodySize, samples;
};

const HeaderCase kAcceptedHeaders[] = {
    {0xFFFB9064, 3, 0, 0, 128, 44100, 2, 1, 0, 413, 1152},
    {0xFFFB9264, 3, 0, 0, 128, 44100, 2, 1, 0, 414, 1152},  // padded
    {0xFFF3A8C4, 3, 1, 0, 96, 16000, 1, 3, 0, 428, 576},
    {0xFFE3A8C4, 3, 1, 1, 96, 8000, 1, 3, 0, 860, 576},
    {0xFFEB10C4, 3, 1, 1, 8, 11025, 1, 3, 0, 48, 576},  // reserved version code: MPEG 2.5
    {0xFFFD8004, 2, 0, 0, 128, 44100, 2, 0, 0, 413, 1152},
    {0xFFFAE444, 3, 0, 0, 320, 48000, 2, 1, 1, 956, 1152},  // with CRC
    {0xFFF490C0, 2, 1, 0, 80, 22050, 1, 3, 1, 518, 1152},   // MPEG-2 layer II, CRC
    // Layer I counts 4-byte slots, and pads by one.
    {0xFFFFC204, 1, 0, 0, 384, 44100, 2, 0, 0, 416, 384},
    {0xFFFFC004, 1, 0, 0, 384, 44100, 2, 0, 0, 412, 384},
    {0xFFFE18C0, 1, 0, 0, 32, 32000, 1, 3, 1, 44, 384},    // CRC
    {0xFFF7E4C4, 1, 1, 0, 256, 24000, 1, 3, 0, 508, 384},  // MPEG-2 layer I
    {0xFFFF9064, 1, 0, 0, 288, 44100, 2, 1, 0, 308, 384},
};

TEST(MpegFrameHeader, ParsesFieldsAndSizes) {
  for (const HeaderCase& c : kAcceptedHeaders) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.word);
    MpegFrameHeader h;
    ASSERT_TRUE(h.parse(c.word));
    EXPECT_EQ(h.layer, c.layer);
    EXPECT_EQ(h.isLsf, c.isLsf);
    EXPECT_EQ(h.isMpeg25, c.isMpeg25);
    EXPECT_EQ(h.bitrateKbps(), c.kbps);
    EXPECT_EQ(h.sampleRate(), c.rate);
    EXPECT_EQ(h.channels, c.channels);
    EXPECT_EQ(h.mode, c.mode);
    EXPECT_EQ(h.hasCrc, c.hasCrc);
    EXPECT_EQ(h.frameBodySize, c.frameBodySize);
    EXPECT_EQ(h.frameLength(), c.frameBodySize + 4);
    EXPECT_EQ(h.samplesPerFrame(), c.samples);
  }
}

TEST(MpegFrameHeader, ReadsEveryFlagField) {
  MpegFrameHeader h;
  // MPEG-1 layer III 44.1 kHz, padding, private, joint stereo with mode extension 3,
  // copyright, original, emphasis 3 (reserved, still accepted).
  ASSERT_TRUE(h.parse(0xFFFB937F));
  EXPECT_EQ(h.padding, 1);
  EXPECT_EQ(h.privateBit, 1);
  EXPECT_EQ(h.mode, 1);
  EXPECT_EQ(h.modeExtension, 3);
  EXPECT_EQ(h.copyright, 1);
  EXPECT_EQ(h.original, 1);
  EXPECT_EQ(h.emphasis, 3);
  EXPECT_EQ(h.bitrateIndex, 9);
  EXPECT_EQ(h.sampleRateIndex, 0);
}

TEST(MpegFrameHeader, RejectsWhatItCannotDecode) {
  const uint32_t rejected[] = {
      0xFFF99064,  // reserved layer code
      0xFFFB0064,  // free format of no known length
      0xFFFBF064,  // bitrate index 15
      0xFFFFF064,  // layer I, bitrate index 15
      0xFFFB9C64,  // sample-rate bits 11
      0xFFFD0004,  // layer II free format of no known length
      0xFFDB9064,  // sync bits incomplete
      0x00000000,
  };
  for (uint32_t word : rejected) {
    MpegFrameHeader h;
    EXPECT_FALSE(h.parse(word)) << std::hex << word;
  }
}

// A free-format header has the length of its stream, padded by the padding bit (a 4-byte slot
// in layer I), within the lengths a free-format stream may have.
TEST(MpegFrameHeader, FreeFormatTakesTheStreamLength) {
  struct {
    uint32_t word;
    int length;
    bool parses;
    int frameBodySize;
  } cases[] = {
      {0xFFFB0064, 417, true, 413},   {0xFFFB0264, 417, true, 414}, {0xFFFD0204, 1044, true, 1041},
      {0xFFFF0204, 100, true, 100},   {0xFFF30064, 209, true, 205}, {0xFFFB0064, 16, true, 12},
      {0xFFFB0064, 2880, true, 2876}, {0xFFFB0064, 15, false, 0},   {0xFFFB0064, 2881, false, 0},
      {0xFFFB0C64, 417, false, 0},  // sample-rate bits 11
      {0xFFF90064, 417, false, 0},  // reserved layer code
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.word << std::dec << " " << c.length);
    MpegFrameHeader h;
    ASSERT_EQ(h.parse(c.word, c.length), c.parses);
    if (!c.parses) continue;
    EXPECT_TRUE(h.isFreeFormat());
    EXPECT_EQ(h.bitrateKbps(), 0);
    EXPECT_EQ(h.frameBodySize, c.frameBodySize);
  }
  // A length given for a stream that is not free format changes nothing.
  MpegFrameHeader h;
  ASSERT_TRUE(h.parse(0xFFFB9064, 700));
  EXPECT_EQ(h.frameBodySize, 413);
}

TEST(MpegFrameHeader, SideInformationLengths) {
  struct {
    uint32_t word;
    int withCrc, withoutCrc;
  } cases[] = {
      {0xFFFB9064, 32, 32},  // MPEG-1 stereo
      {0xFFFB90C4, 17, 17},  // MPEG-1 mono
      {0xFFFA90C4, 19, 17},  // MPEG-1 mono, CRC
      {0xFFF3A804, 17, 17},  // MPEG-2 stereo
      {0xFFF2A8C4, 11, 9},   // MPEG-2 mono, CRC
      {0xFFE3A8C4, 9, 9},    // MPEG 2.5 mono
  };
  for (const auto& c : cases) {
    MpegFrameHeader h;
    ASSERT_TRUE(h.parse(c.word)) << std::hex << c.word;
    EXPECT_EQ(h.sideInfoLength(true), c.withCrc) << std::hex << c.word;
    EXPECT_EQ(h.sideInfoLength(false), c.withoutCrc) << std::hex << c.word;
  }
}

TEST(MpegFrameHeader, CompatibilityIgnoresPerFrameFieldsOnly) {
  const uint32_t base = 0xFFFB9064;  // 44.1 kHz joint stereo
  struct {
    uint32_t other;
    bool compatible;
  } cases[] = {
      {0xFFFBA064, true},   // other bitrate
      {0xFFFB9264, true},   // padding
      {0xFFFB9004, true},   // stereo instead of joint stereo
      {0xFFFB9084, true},   // dual channel
      {0xFFFA9064, true},   // CRC
      {0xFFFB907F, true},   // mode extension and flag bits
      {0xFFFB90C4, false},  // mono
      {0xFFFB9464, false},  // 48 kHz
      {0xFFF39064, false},  // MPEG-2
      {0xFFFD9064, false},  // layer II
      {0xFFFF9064, false},  // layer I
      {0xFFFB0064, false},  // free format
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mpegHeadersCompatible(base, c.other), c.compatible) << std::hex << c.other;
    EXPECT_EQ(mpegHeadersCompatible(c.other, base), c.compatible) << std::hex << c.other;
  }
}

}  // namespace
}  // namespace morbex::test
