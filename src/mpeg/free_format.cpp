/*
 * Finds a free-format frame length by trying each permitted distance to a second header, shortest
 * first, and accepting one only if the place it predicts for the third header holds a header, a
 * tag or the end of the data.
 */
#include "mpeg/free_format.h"

#include "mpeg/mpeg_frame_header.h"
#include "mpeg/stream_boundary.h"

namespace morbex {

namespace {

constexpr uint32_t kPaddingBit = 1u << 9;

bool isHeaderOfStream(uint32_t first, const uint8_t* at) {
  return at[0] == 0xFF && mpegHeadersCompatible(first, readHeaderWord(at));
}

}  // namespace

int measureFreeFormatLength(const uint8_t* bytes, size_t available, bool atEnd) {
  if (bytes == nullptr || available < 4) return atEnd ? 0 : -1;
  const uint32_t first = readHeaderWord(bytes);
  MpegFrameHeader header;
  // The first header itself, taken at the shortest length to have its fields checked.
  if (!isFreeFormatWord(first) || !header.parse(first, MpegFrameHeader::kMinFreeFormatLength))
    return 0;
  const size_t slot = size_t(header.paddingBytes());
  // Padding is taken off so that the length holds for both kinds of frame. With a slot of 1, a
  // padded first frame and a second header at 1045, the length is 1044; an unpadded second frame
  // puts the third header at 2089.
  const size_t firstPadding = (first & kPaddingBit) ? slot : 0;
  const size_t from = size_t(MpegFrameHeader::kMinFreeFormatLength) + firstPadding;
  const size_t to = size_t(MpegFrameHeader::kMaxFreeFormatLength) + firstPadding;
  for (size_t distance = from; distance <= to; ++distance) {
    // Distances only grow, so no later candidate could fit either.
    if (distance + 4 > available) return atEnd ? 0 : -1;
    const uint8_t* second = bytes + distance;
    if (!isHeaderOfStream(first, second)) continue;
    const size_t length = distance - firstPadding;
    const size_t secondPadding = (readHeaderWord(second) & kPaddingBit) ? slot : 0;
    const size_t third = distance + length + secondPadding;
    if (third > available) {
      if (!atEnd) return -1;
      continue;
    }
    const uint8_t* next = bytes + third;
    const size_t after = available - third;
    // The end of the data, a tag or a header of the stream confirms the length.
    if (after == 0 && atEnd) return int(length);
    if (after >= 4 && isHeaderOfStream(first, next)) return int(length);
    const int64_t tag = inlineTagLength(next, after, true);
    if (tag > 0) return int(length);
    // The tag test is undecided or has too few bytes, so a longer distance must not be tried yet.
    if ((tag < 0 || after < 4) && !atEnd) return -1;
  }
  return 0;
}

}  // namespace morbex
