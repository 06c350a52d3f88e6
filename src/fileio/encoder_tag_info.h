#pragma once
// What the Xing/Info tag and its LAME extension, or a VBRI header, in a stream's first frame
// (or the defaults for untagged layer III and for layer I and II streams) say about the
// samples to drop and the frames that follow, and the parse of that frame.

#include <cstddef>
#include <cstdint>

#include "mpeg/mpeg_frame_header.h"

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

// What parseEncoderTag reads from a first frame.
struct ParsedEncoderTag {
  EncoderTagInfo info;
  int samplesPerFrame = 0;
  // The Xing/Info frame-count field, or the VBRI header's frame count; both leave out the
  // tag's own frame. -1 when absent.
  int64_t frameCountField = -1;
  bool vbri = false;      // the encoder information came from a VBRI header
  bool tagFrame = false;  // the frame is an encoder-tag frame (Xing, Info, VBRI): no audio
  // A LAME extension states the delay and padding (LAME's and ffmpeg's version string, or
  // values other than 0): nothing else in the file may change them.
  bool lameDelay = false;
  // A VBRI header without a frame count: the frames its table of contents covers, for the
  // quick estimate only (the table's last stretch may be short). -1 when none.
  int64_t tocFrameEstimate = -1;

  // The frames the tag says the stream has, its own frame included; -1 when it says nothing
  // (or more than an int counts).
  int declaredFrameCount() const;
};

// [any thread] Reads the encoder information of a stream's first frame: frame points at its
// header, frameLength bytes of it are readable (fields beyond them count as absent). Layer I
// and II and untagged layer III frames give the defaults for their kind. A VBRI header (layer
// III, when there is no Xing/Info tag) drops its frame, its delay (the untagged 576 when above
// kMaxTagSamples) and the decoder's 530 at the start, nothing at the end.
ParsedEncoderTag parseEncoderTag(const MpegFrameHeader& header, const uint8_t* frame,
                                 size_t frameLength);

}  // namespace morbex
