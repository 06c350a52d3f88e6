#include "fileio/encoder_tag_info.h"

#include <cstring>

#include "base/byte_order.h"

namespace morbex {

namespace {

constexpr int kLayer2Delay = 482;
// Layers I and II share the polyphase filter banks, whose analysis and synthesis delay the
// signal by 481 samples; one more is the sample of the module's delay convention.
constexpr int kLayer1Delay = 482;
// Without a tag: the encoder's usual 576 samples plus the decoder's 529 + 1.
constexpr int kUntaggedEncoderDelay = 576;
constexpr int kDecoderDelay = 530;
constexpr int kDefaultDelay = kUntaggedEncoderDelay + kDecoderDelay;

// The Xing/Info flags of the optional fields, which come in this order.
constexpr uint8_t kHasFrameCount = 1;
constexpr uint8_t kHasByteCount = 2;
constexpr uint8_t kHasTableOfContents = 4;
constexpr uint8_t kHasQuality = 8;

// The encoding kind of the LAME extension's VBR method (its low 4 bits); -1 for the others.
int encodingKindOfMethod(int method) {
  switch (method) {
    case 1:
    case 8:
      return 2;
    case 2:
    case 9:
      return 1;
    case 3:
    case 4:
    case 5:
    case 6:
      return 0;
    default:
      return -1;
  }
}

// The VBRI header of Fraunhofer's encoders stands 32 bytes behind the frame header, whatever
// the side information's length. Its fields, big-endian: "VBRI", version (1), encoder delay,
// quality, the bytes and the frames of the stream (the header's frame not counted, as ffmpeg
// takes it), then the table of contents: entry count, scale, entry size in bytes (1 to 4),
// frames per entry, and the entries, each the bytes of its stretch of frames over the scale.
constexpr size_t kVbriOffset = 4 + 32;
constexpr size_t kVbriFixedSize = 26;
constexpr int kVbriVersion = 1;

ParsedEncoderTag readVbriHeader(const uint8_t* frame, size_t frameLength, ParsedEncoderTag result) {
  if (frameLength < kVbriOffset + kVbriFixedSize) return result;
  const uint8_t* v = frame + kVbriOffset;
  if (std::memcmp(v, "VBRI", 4) != 0 || readBigEndian16(v + 4) != kVbriVersion) return result;
  result.vbri = true;
  result.tagFrame = true;
  // Its frame is no audio: dropped with the delay, as LAME's Info frame is. Without a delay
  // in the limits the untagged encoder delay stands.
  int delay = readBigEndian16(v + 6);
  if (delay > kMaxTagSamples) delay = kUntaggedEncoderDelay;
  result.info.encoderDelay = result.samplesPerFrame + delay + kDecoderDelay;
  result.info.encoderPadding = 0;
  result.info.encodingKind = 0;
  const uint32_t frames = readBigEndian32(v + 14);
  if (frames > 0) {
    result.frameCountField = frames;
    return result;
  }
  // No frame count: the table of contents tells how many frames its entries cover.
  const uint32_t entries = readBigEndian16(v + 18);
  const uint32_t entrySize = readBigEndian16(v + 22);
  const uint32_t framesPerEntry = readBigEndian16(v + 24);
  if (entries > 0 && entrySize >= 1 && entrySize <= 4 &&
      kVbriOffset + kVbriFixedSize + size_t(entries) * entrySize <= frameLength) {
    result.tocFrameEstimate = int64_t(entries) * framesPerEntry;
  }
  return result;
}

}  // namespace

int ParsedEncoderTag::declaredFrameCount() const {
  if (frameCountField < 0 || frameCountField >= INT32_MAX) return -1;
  return static_cast<int>(frameCountField + 1);
}

ParsedEncoderTag parseEncoderTag(const MpegFrameHeader& header, const uint8_t* frame,
                                 size_t frameLength) {
  ParsedEncoderTag result;
  if (header.layer == 2) {
    result.info.encoderDelay = kLayer2Delay;
    result.samplesPerFrame = 1152;
    return result;
  }
  if (header.layer == 1) {
    result.info.encoderDelay = kLayer1Delay;
    result.samplesPerFrame = 384;
    return result;
  }
  result.samplesPerFrame = header.isLsf ? 576 : 1152;
  result.info.encoderDelay = kDefaultDelay;

  // The tag stands where the main data would, right behind the side information.
  const size_t tag = 4 + static_cast<size_t>(header.sideInfoLength(false));
  auto has = [&](size_t at, size_t count) { return at + count <= frameLength; };
  if (!has(tag, 8)) return readVbriHeader(frame, frameLength, result);
  const uint8_t* t = frame + tag;
  const bool isInfo = std::memcmp(t, "Info", 4) == 0;
  if (!isInfo && std::memcmp(t, "Xing", 4) != 0) return readVbriHeader(frame, frameLength, result);
  // LAME writes Info for a constant bitrate.
  if (isInfo) result.info.encodingKind = 2;

  const uint8_t flags = t[7];
  size_t field = 8;
  if (flags & kHasFrameCount) {
    if (has(tag + field, 4)) result.frameCountField = readBigEndian32(t + field);
    field += 4;
  }
  if (flags & kHasByteCount) field += 4;
  if (flags & kHasTableOfContents) field += 100;
  if (flags & kHasQuality) field += 4;
  const size_t extension = tag + field;
  const uint8_t* ext = frame + extension;

  // An encoder version string such as "LAME3.99r" tells a LAME extension, whose method Xing
  // frames carry.
  if (!isInfo && has(extension, 10) && ext[5] == '.') {
    const int kind = encodingKindOfMethod(ext[9] & 0x0F);
    if (kind >= 0) result.info.encodingKind = kind;
  }
  result.tagFrame = true;
  int delay = 0;
  int padding = 0;
  if (has(extension, 24)) {
    // Two 12-bit values in three bytes: the delay, then the padding.
    const uint32_t packed = readBigEndian24(ext + 21);
    delay = static_cast<int>(packed >> 12);
    padding = static_cast<int>(packed & 0xFFF);
    // LAME's extension (also as ffmpeg writes it) states the delay and padding; in another
    // encoder's tag the bytes there say nothing unless they hold values.
    result.lameDelay = packed != 0 || std::memcmp(ext, "LAME", 4) == 0 ||
                       std::memcmp(ext, "Lavc", 4) == 0 || std::memcmp(ext, "Lavf", 4) == 0;
    if (delay > kMaxTagSamples) {
      delay = 0;
      padding = 0;
    } else if (padding > kMaxTagSamples) {
      padding = 0;
    }
  }
  // The tag frame itself is dropped with the delay.
  result.info.encoderDelay = result.samplesPerFrame + delay + kDecoderDelay;
  result.info.encoderPadding = padding - kDecoderDelay > 0 ? padding - kDecoderDelay : 0;
  return result;
}

}  // namespace morbex
