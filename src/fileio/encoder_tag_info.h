#pragma once
// What the Xing/Info tag and its LAME extension (or the defaults for untagged and layer II
// streams) say about the samples to drop.

namespace morbex {

// The encoder tag's 12-bit delay and padding are taken up to this many samples (beyond it they
// count as 0); the delay the index keeps adds the tag frame (at most 1152 samples) and the
// decoder's 530.
inline constexpr int kMaxTagSamples = 3200;
inline constexpr int kMaxEncoderDelay = 1152 + kMaxTagSamples + 530;
inline constexpr int kMaxEncoderPadding = kMaxTagSamples;

struct EncoderTagInfo {
  int encoderDelay = 0;    // samples to drop at the start: encoder delay + decoder delay
  int encoderPadding = 0;  // samples to drop at the end
  int encodingKind = -1;   // -1 unknown, 0 VBR, 1 ABR, 2 CBR
};

// The result of the quick scan that stops after the first frame.
struct QuickMpegInfo {
  double lengthSeconds = 0.0;
  int sampleRate = 0;
  int channels = 0;
};

}  // namespace morbex
