// The encoder tag parse on a first frame, whole and cut short: a tag whose fields run past the
// bytes there (a frame of low bitrate, or a read that ended inside it) gives what it holds and
// the defaults for the rest, and never reads a byte beyond them. Whole frames of every kind are
// held against the scan in frame_scanner_test.cpp.

#include "fileio/encoder_tag_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fileio_fixture.h"
#include "vbri_header.h"

namespace morbex {
namespace {

using test::Bytes;
using test::TagFields;

// In a frame of test::kMpeg1Layer3Stereo (no CRC, 32 bytes of side information) the tag starts
// at byte 36; with all four optional fields the LAME extension follows 120 bytes later.
constexpr size_t kTagAt = 36;
constexpr size_t kExtensionAt = kTagAt + 120;

struct ParseCase {
  const char* name;
  uint32_t header;
  bool tagged;
  TagFields tag;
  size_t length;          // bytes of the frame given to the parse; 0 for the whole frame
  const char* replaceId;  // written over the tag's identifier when set
  int delay;
  int padding;
  int kind;
  int declaredFrames;
  int samplesPerFrame;
};

TEST(EncoderTagInfo, ParsesWhatTheFirstFrameHolds) {
  const uint32_t stereo = test::kMpeg1Layer3Stereo;
  const ParseCase cases[] = {
      {"Xing with LAME delay and padding",
       stereo,
       true,
       {.frames = 20, .vbrMethod = 4},
       0,
       nullptr,
       1152 + 576 + 530,
       1200 - 530,
       0,
       21,
       1152},
      {"Info", stereo, true, {.id = "Info", .frames = 20}, 0, nullptr, 2258, 670, 2, 21, 1152},
      {"no frame-count field", stereo, true, {.flags = 0x0E}, 0, nullptr, 2258, 670, -1, -1, 1152},
      {"frame count beyond an int",
       stereo,
       true,
       {.frames = 0xFFFFFFFF},
       0,
       nullptr,
       2258,
       670,
       -1,
       -1,
       1152},
      {"VBRI where Xing would stand is not read",
       stereo,
       true,
       {.frames = 20},
       0,
       "VBRI",
       1106,
       0,
       -1,
       -1,
       1152},
      {"untagged", stereo, false, {}, 0, nullptr, 1106, 0, -1, -1, 1152},
      {"untagged MPEG-2", test::kMpeg2Layer3Mono, false, {}, 0, nullptr, 1106, 0, -1, -1, 576},
      {"layer II", test::kMpeg1Layer2Stereo, false, {}, 0, nullptr, 482, 0, -1, -1, 1152},
      {"cut before the identifier and flags",
       stereo,
       true,
       {.frames = 20},
       kTagAt + 7,
       nullptr,
       1106,
       0,
       -1,
       -1,
       1152},
      {"cut inside the frame count",
       stereo,
       true,
       {.frames = 20},
       kTagAt + 11,
       nullptr,
       1152 + 530,
       0,
       -1,
       -1,
       1152},
      {"cut before the encoder's method",
       stereo,
       true,
       {.frames = 20, .vbrMethod = 4},
       kExtensionAt + 9,
       nullptr,
       1152 + 530,
       0,
       -1,
       21,
       1152},
      {"cut before the delay and padding",
       stereo,
       true,
       {.frames = 20, .vbrMethod = 4},
       kExtensionAt + 23,
       nullptr,
       1152 + 530,
       0,
       0,
       21,
       1152},
      {"delay and padding just there",
       stereo,
       true,
       {.frames = 20, .vbrMethod = 4},
       kExtensionAt + 24,
       nullptr,
       2258,
       670,
       0,
       21,
       1152},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes frame;
    if (c.tagged) {
      test::appendTagFrame(frame, c.header, c.tag);
    } else {
      test::appendFrame(frame, c.header);
    }
    if (c.replaceId) std::memcpy(frame.data() + kTagAt, c.replaceId, 4);
    MpegFrameHeader header;
    ASSERT_TRUE(header.parse(c.header));
    // The bytes given in a block of their own, so that a read past them is caught by the
    // address sanitizer.
    const size_t length = c.length != 0 ? c.length : frame.size();
    const std::vector<uint8_t> given(frame.begin(), frame.begin() + long(length));
    const ParsedEncoderTag tag = parseEncoderTag(header, given.data(), given.size());
    EXPECT_EQ(tag.info.encoderDelay, c.delay);
    EXPECT_EQ(tag.info.encoderPadding, c.padding);
    EXPECT_EQ(tag.info.encodingKind, c.kind);
    EXPECT_EQ(tag.declaredFrameCount(), c.declaredFrames);
    EXPECT_EQ(tag.samplesPerFrame, c.samplesPerFrame);
  }
}

// A VBRI header: its frame, its delay and the decoder's 530 dropped at the start, nothing at
// the end, the frame count with the header's frame left out; the table of contents stands in
// for a frame count of 0. Out of the encoder-tag limits the untagged delay stands; a Xing tag
// comes first; a VBRI header of another version, cut short, or in layer II is none.
TEST(EncoderTagInfo, ReadsAVbriHeader) {
  struct Case {
    const char* name;
    uint32_t header;
    test::VbriFields fields;
    size_t length;  // bytes given, 0 for the whole frame
    bool vbri;
    int delay;
    int64_t frameCountField;
    int64_t tocFrames;
  };
  const uint32_t stereo = test::kMpeg1Layer3Stereo;
  const uint32_t mono2 = test::kMpeg2Layer3Mono;
  const Case cases[] = {
      {"frames and delay",
       stereo,
       {.delay = 1105, .frames = 300},
       0,
       true,
       1152 + 1105 + 530,
       300,
       -1},
      {"MPEG-2 mono", mono2, {.delay = 0, .frames = 41}, 0, true, 576 + 530, 41, -1},
      {"delay at the limit",
       stereo,
       {.delay = 3200, .frames = 9},
       0,
       true,
       1152 + 3200 + 530,
       9,
       -1},
      {"delay beyond the limit",
       stereo,
       {.delay = 3201, .frames = 9},
       0,
       true,
       1152 + 576 + 530,
       9,
       -1},
      {"table of contents only",
       stereo,
       {.frames = 0, .tocEntries = 10, .framesPerEntry = 30},
       0,
       true,
       1152 + 576 + 530,
       -1,
       300},
      {"table running past the frame",
       stereo,
       {.frames = 0, .tocEntries = 400, .framesPerEntry = 30},
       0,
       true,
       1152 + 576 + 530,
       -1,
       -1},
      {"version 2", stereo, {.version = 2, .frames = 9}, 0, false, 576 + 530, -1, -1},
      {"cut short", stereo, {.frames = 9}, 36 + 25, false, 576 + 530, -1, -1},
      {"layer II", test::kMpeg1Layer2Stereo, {.frames = 9}, 0, false, 482, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes frame = test::makeVbriFrame(c.header, test::frameLengthOf(c.header), c.fields);
    MpegFrameHeader header;
    ASSERT_TRUE(header.parse(c.header));
    // The bytes given and no more, so that the address sanitizer sees any read beyond them.
    const Bytes given(frame.begin(), frame.begin() + long(c.length ? c.length : frame.size()));
    const ParsedEncoderTag tag = parseEncoderTag(header, given.data(), given.size());
    EXPECT_EQ(tag.vbri, c.vbri);
    EXPECT_EQ(tag.info.encoderDelay, c.delay);
    EXPECT_EQ(tag.info.encoderPadding, 0);
    EXPECT_EQ(tag.frameCountField, c.frameCountField);
    EXPECT_EQ(tag.tocFrameEstimate, c.tocFrames);
    if (c.vbri) {
      EXPECT_EQ(tag.info.encodingKind, 0);
    }
  }
  // A Xing tag in the same frame (behind a mono frame's 17 bytes of side information, ahead
  // of the VBRI header) is read instead.
  const uint32_t mono = test::kMpeg1Layer3Mono;
  Bytes both = test::makeVbriFrame(mono, 417, {.delay = 100, .frames = 5});
  std::memcpy(both.data() + 21, "Xing\0\0\0\0", 8);
  MpegFrameHeader header;
  ASSERT_TRUE(header.parse(mono));
  const ParsedEncoderTag xing = parseEncoderTag(header, both.data(), both.size());
  EXPECT_FALSE(xing.vbri);
  EXPECT_EQ(xing.info.encoderDelay, 1152 + 530);
}

}  // namespace
}  // namespace morbex
