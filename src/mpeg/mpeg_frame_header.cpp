/*
 * Turns a raw 32-bit header word into the fields and frame size that the decoder works from.
 * parse() unpacks the bits, refuses reserved codes and then derives frameBodySize from the rate
 * and bitrate lookups, which read the fields it has just set. The remaining functions answer from
 * those fields, while mpegHeadersCompatible() compares two raw words without parsing either.
 */
#include "mpeg/mpeg_frame_header.h"

#include "mpeg/mpeg_tables.h"

namespace morbex {

namespace {

constexpr int kSampleRates[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};

constexpr uint32_t kVersionBits = 0x180000u;
constexpr uint32_t kLayerBits = 0x60000u;
constexpr uint32_t kSampleRateBits = 0xC00u;
constexpr uint32_t kModeBits = 0xC0u;

}  // namespace

bool MpegFrameHeader::parse(uint32_t h, int freeFormatLength) {
  if ((h & kSyncMask) != kSyncMask) return false;
  if (h & (1u << 20)) {
    isMpeg25 = 0;
    isLsf = (h & (1u << 19)) ? 0 : 1;
  } else {
    // The reserved version code 01 is read as MPEG 2.5 as well.
    isLsf = 1;
    isMpeg25 = 1;
  }
  layer = 4 - int32_t((h >> 17) & 3);
  const int32_t rateBits = int32_t((h >> 10) & 3);
  if (rateBits == 3) return false;
  // Each version owns three table entries: rate bits 1 give 48000, 24000 or 12000 Hz at index 1, 4
  // or 7.
  sampleRateIndex = isMpeg25 ? rateBits + 6 : rateBits + 3 * isLsf;
  hasCrc = (h & (1u << 16)) ? 0 : 1;
  bitrateIndex = int32_t((h >> 12) & 15);
  padding = int32_t((h >> 9) & 1);
  privateBit = int32_t((h >> 8) & 1);
  mode = int32_t((h >> 6) & 3);
  modeExtension = int32_t((h >> 4) & 3);
  copyright = int32_t((h >> 3) & 1);
  original = int32_t((h >> 2) & 1);
  emphasis = int32_t(h & 3);
  channels = mode == 3 ? 1 : 2;
  if (layer < 1 || layer > 3 || bitrateIndex == 15) return false;
  if (bitrateIndex == 0) {
    // Free format: every frame of the stream has the length its first two frames show.
    if (freeFormatLength < kMinFreeFormatLength || freeFormatLength > kMaxFreeFormatLength)
      return false;
    frameBodySize = freeFormatLength + padding * paddingBytes() - 4;
    return true;
  }
  // Never 0 here, since rate code 3 was refused above, so the divisions are defined.
  const int rate = sampleRate();
  const int kbps = bitrateKbps();
  if (layer == 1) {
    // 4-byte slots, 12 x bitrate / rate of them, at the half rates too.
    frameBodySize = (kbps * 12000 / rate + padding) * 4 - 4;
  } else if (layer == 2) {
    frameBodySize = kbps * 144000 / rate + padding - 4;
  } else if (layer == 3) {
    // The low rates carry 576 samples instead of 1152, hence the doubled divisor: 64 kbit/s at
    // 22050 Hz gives 208 bytes, 204 without the header.
    frameBodySize = kbps * 144000 / (isLsf ? rate * 2 : rate) + padding - 4;
  } else {
    return false;
  }
  // A bitrate of 0 leaves the size at 0 or below, so it fails here.
  return frameBodySize >= 1;
}

int MpegFrameHeader::sampleRate() const {
  if (sampleRateIndex < 0 || sampleRateIndex > 8) return 0;
  return kSampleRates[sampleRateIndex];
}

int MpegFrameHeader::bitrateKbps() const {
  if (layer < 1 || layer > 3 || bitrateIndex < 0 || bitrateIndex > 15) return 0;
  const int kbps = tables::kBitratesKbps[isLsf ? 1 : 0][layer - 1][bitrateIndex];
  return kbps > 0 ? kbps : 0;
}

int MpegFrameHeader::samplesPerFrame() const {
  if (layer == 1) return 384;
  if (layer == 2) return 1152;
  if (layer == 3) return sampleRate() >= 32000 ? 1152 : 576;
  return 0;
}

int MpegFrameHeader::sideInfoLength(bool includeCrc) const {
  int length;
  if (isLsf) {
    length = channels == 1 ? 9 : 17;
  } else {
    length = channels == 1 ? 17 : 32;
  }
  if (includeCrc && hasCrc) length += 2;
  return length;
}

bool mpegHeadersCompatible(uint32_t a, uint32_t b) {
  // XOR leaves a bit set wherever the words differ.
  const uint32_t x = a ^ b;
  if (x & (kVersionBits | kLayerBits | kSampleRateBits)) return false;
  if (isFreeFormatWord(a) != isFreeFormatWord(b)) return false;
  const bool monoA = (a & kModeBits) == kModeBits;
  const bool monoB = (b & kModeBits) == kModeBits;
  return monoA == monoB;
}

}  // namespace morbex
