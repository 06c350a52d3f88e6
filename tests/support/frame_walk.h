#pragma once
// The MPEG frames of a byte buffer, found header by header: of a clean stream (an encoder's
// output, a file we built), or of a damaged one with junk between its frames. Needs the
// decoder's headers: use it from a test binary that links the mpeg layer or
// one above it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mpeg/mpeg_frame_header.h"

namespace morbex::test {

struct FrameSpan {
  size_t offset = 0;  // of the header word in the bytes
  size_t length = 0;  // header included
  MpegFrameHeader header;
  size_t end() const { return offset + length; }
};

// The frames of bytes[from, to), the first one at from: the walk stops at the first header
// word that does not parse and at the first frame that runs past to. It does not look for
// lost sync: a stream with junk between its frames ends at the junk.
inline std::vector<FrameSpan> walkFrames(const uint8_t* bytes, size_t size, size_t from = 0,
                                         size_t to = SIZE_MAX) {
  std::vector<FrameSpan> frames;
  const size_t end = to < size ? to : size;
  for (size_t pos = from; pos + 4 <= end;) {
    FrameSpan frame;
    if (!frame.header.parse(readHeaderWord(bytes + pos))) break;
    frame.offset = pos;
    frame.length = size_t(frame.header.frameLength());
    if (frame.length > end - pos) break;
    frames.push_back(frame);
    pos += frame.length;
  }
  return frames;
}

inline std::vector<FrameSpan> walkFrames(const std::vector<uint8_t>& bytes, size_t from = 0,
                                         size_t to = SIZE_MAX) {
  return walkFrames(bytes.data(), bytes.size(), from, to);
}

// The frames of a damaged stream as a decoder loop meets them: where a header word parses and
// accept(header) takes it, a frame (its length cut to the bytes that are left), stepped over
// whole; anywhere else the walk moves on by one byte. accept is asked in stream order, so it
// may remember what it took.
template <typename Accept>
std::vector<FrameSpan> walkFramesSkippingJunk(const std::vector<uint8_t>& bytes, Accept accept) {
  std::vector<FrameSpan> frames;
  for (size_t pos = 0; pos + 4 <= bytes.size();) {
    FrameSpan frame;
    if (!frame.header.parse(readHeaderWord(bytes.data() + pos)) || !accept(frame.header)) {
      ++pos;
      continue;
    }
    frame.offset = pos;
    frame.length = std::min(size_t(frame.header.frameLength()), bytes.size() - pos);
    frames.push_back(frame);
    pos += frame.length;
  }
  return frames;
}

// Where a walk that started at from stopped: the end of its last frame.
inline size_t walkEnd(const std::vector<FrameSpan>& frames, size_t from = 0) {
  return frames.empty() ? from : frames.back().end();
}

}  // namespace morbex::test
