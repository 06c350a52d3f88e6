#pragma once
// Hand-built MPEG audio streams: frames of a few fixed headers with a zero payload, and a
// first frame holding a Xing/Info tag with LAME's extension.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace morbex::test {

using Bytes = std::vector<uint8_t>;

// Frame headers used throughout (the payload of a hand-built frame is zero).
constexpr uint32_t kMpeg1Layer3Stereo = 0xFFFB9064;  // 128 kbit/s, 44100 Hz, 417 bytes
constexpr uint32_t kMpeg1Layer3Mono = 0xFFFB90C4;    // same, single channel
constexpr uint32_t kMpeg2Layer3Mono = 0xFFF3A8C4;    // 96 kbit/s, 16000 Hz, 432 bytes
constexpr uint32_t kMpeg1Layer2Stereo = 0xFFFD8004;  // 128 kbit/s, 44100 Hz, 417 bytes
constexpr uint32_t kMpeg1Layer3At160 = 0xFFFBA064;   // 160 kbit/s, 44100 Hz, 522 bytes
// 128 kbit/s, 44100 Hz, plain stereo, 417 bytes: the audio the tag tests put their tags around.
constexpr uint32_t kMpeg1Layer3PlainStereo = 0xFFFB9000;

inline void putBigEndian(Bytes& out, size_t at, uint32_t value) {
  out[at] = uint8_t(value >> 24);
  out[at + 1] = uint8_t(value >> 16);
  out[at + 2] = uint8_t(value >> 8);
  out[at + 3] = uint8_t(value);
}

// Length of the frame a header word starts (only for the headers above and their padded forms).
inline size_t frameLengthOf(uint32_t header) {
  const bool padded = header & 0x200;
  switch (header & ~0x200u) {
    case kMpeg1Layer3Stereo:
    case kMpeg1Layer3Mono:
    case kMpeg1Layer2Stereo:
    case kMpeg1Layer3PlainStereo:
      return 417 + padded;
    case kMpeg2Layer3Mono:
      return 432 + padded;
    case kMpeg1Layer3At160:
      return 522 + padded;
    default:
      ADD_FAILURE() << "unknown fixture header";
      return 4;
  }
}

inline void appendFrame(Bytes& out, uint32_t header) {
  size_t at = out.size();
  out.resize(at + frameLengthOf(header), 0);
  putBigEndian(out, at, header);
}

inline void appendFrames(Bytes& out, uint32_t header, int count) {
  for (int i = 0; i < count; ++i) appendFrame(out, header);
}

// What goes into a hand-built Xing/Info frame.
struct TagFields {
  const char* id = "Xing";  // "Xing" or "Info"
  uint32_t flags = 0x0F;    // frames, bytes, table of contents, quality
  uint32_t frames = 0;
  const char* encoder = "LAME3.99r";  // 9 bytes; empty for an encoder without a version string
  int vbrMethod = 0;
  int delay = 576;
  int padding = 1200;
};

// A first frame holding a Xing/Info tag with a LAME extension, for header h.
inline void appendTagFrame(Bytes& out, uint32_t header, const TagFields& f) {
  size_t start = out.size();
  appendFrame(out, header);
  const bool lsf = !(header & 0x80000);
  const bool mono = (header & 0xC0) == 0xC0;
  size_t at = start + 4 + (lsf ? (mono ? 9 : 17) : (mono ? 17 : 32));
  std::copy(f.id, f.id + 4, out.begin() + at);
  putBigEndian(out, at + 4, f.flags);
  size_t field = at + 8;
  if (f.flags & 1) {
    putBigEndian(out, field, f.frames);
    field += 4;
  }
  if (f.flags & 2) field += 4;
  if (f.flags & 4) field += 100;
  if (f.flags & 8) field += 4;
  for (size_t i = 0; f.encoder[i] && i < 9; ++i) out[field + i] = uint8_t(f.encoder[i]);
  out[field + 9] = uint8_t(f.vbrMethod & 0x0F);
  out[field + 21] = uint8_t(f.delay >> 4);
  out[field + 22] = uint8_t(((f.delay & 0x0F) << 4) | ((f.padding >> 8) & 0x0F));
  out[field + 23] = uint8_t(f.padding);
}

// count frames of kMpeg1Layer3PlainStereo, silent side information and all.
inline Bytes mpegFrames(int count) {
  Bytes out;
  appendFrames(out, kMpeg1Layer3PlainStereo, count);
  return out;
}

}  // namespace morbex::test
