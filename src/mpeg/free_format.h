#pragma once
// The frame length of a free-format stream (bitrate index 0), which no header states: it is
// the distance from the stream's first header to its second, less the first one's padding,
// and it holds only when the third header stands where that length puts it. The decoder and
// the frame scanner both measure it here, from the same first header, so they agree on every
// frame of the stream.

#include <cstddef>
#include <cstdint>

#include "mpeg/stream_boundary.h"

namespace morbex {

// The bytes a measure may need from the first header on: two frames of the longest length,
// padded, and enough to tell a tag behind them.
inline constexpr size_t kFreeFormatMeasureBytes = 2 * (2880 + 4) + kInlineTagProbeBytes;

// [any thread] The free-format frame length (header included, padding not) of the stream
// whose first header opens bytes (available of them there). The second header is the first
// header of the stream (mpegHeadersCompatible) that lies a length in
// kMinFreeFormatLength..kMaxFreeFormatLength (MpegFrameHeader) behind the first, plus its
// padding; the third, by that length and the second one's padding, must be another header of
// the stream, a tag, or the end of the data (atEnd: the bytes given are all there are). The
// first such pair counts. Returns the length, 0 when there is none, or -1 when more bytes are
// needed to tell (never when atEnd, nor once kFreeFormatMeasureBytes are given).
int measureFreeFormatLength(const uint8_t* bytes, size_t available, bool atEnd);

}  // namespace morbex
