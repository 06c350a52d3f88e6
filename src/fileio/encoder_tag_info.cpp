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
constexpr int kDefaultDelay = 576 + 530;
constexpr int kDecoderDelay = 530;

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
  if (!has(tag, 8)) return result;
  const uint8_t* t = frame + tag;
  const bool isInfo = std::memcmp(t, "Info", 4) == 0;
  if (!isInfo && std::memcmp(t, "Xing", 4) != 0) return result;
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
  int delay = 0;
  int padding = 0;
  if (has(extension, 24)) {
    // Two 12-bit values in three bytes: the delay, then the padding.
    const uint32_t packed = readBigEndian24(ext + 21);
    delay = static_cast<int>(packed >> 12);
    padding = static_cast<int>(packed & 0xFFF);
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
