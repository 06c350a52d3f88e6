#include "mpeg/stream_boundary.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"
#include "base/id3v2_header.h"
#include "mpeg/mpeg_frame_header.h"

namespace morbex {

namespace {

constexpr char kApeMarker[] = "APETAGEX";
constexpr size_t kApeMarkerSize = 8;
constexpr size_t kApeHeaderSize = 32;
constexpr uint32_t kApeFlagIsHeader = 0x20000000u;
// No ID3v2 version defines the low four flag bits.
constexpr uint8_t kId3v2UndefinedFlags = 0x0F;

enum class Match { kNo, kPartial, kFull };

// Whether bytes open with marker, or are a part of it cut off by the end of what is there.
Match matchMarker(const uint8_t* bytes, size_t available, const char* marker, size_t length) {
  const size_t compared = std::min(available, length);
  if (std::memcmp(bytes, marker, compared) != 0) return Match::kNo;
  return compared == length ? Match::kFull : Match::kPartial;
}

}  // namespace

int64_t inlineTagLength(const uint8_t* bytes, size_t available, bool headerExpected) {
  if (bytes == nullptr || available == 0) return 0;
  switch (bytes[0]) {
    case 'I': {
      const Match match = matchMarker(bytes, available, "ID3", 3);
      if (match == Match::kNo) return 0;
      if (available < static_cast<size_t>(kId3v2HeaderSize)) return -1;
      // Stepping over a tag takes its size on trust, so only a header as tags are written
      // counts: versions 2 to 4, revision 0, no undefined flag. A looser one turns up in a few
      // hundred megabytes of damaged data and would swallow the rest of the stream.
      Id3v2Header header;
      if (!header.parse(bytes, available) || header.version < 2 || header.version > 4 ||
          header.revision != 0 || (header.flags & kId3v2UndefinedFlags) != 0) {
        return 0;
      }
      return header.totalSize();
    }
    case 'A': {
      const Match match = matchMarker(bytes, available, kApeMarker, kApeMarkerSize);
      if (match == Match::kNo) return 0;
      if (available < kApeHeaderSize) return -1;
      // A header counts the items and the footer behind it; a footer met on its own is all
      // that is left of its tag.
      const uint32_t size = readLittleEndian32(bytes + 12);
      const uint32_t flags = readLittleEndian32(bytes + 20);
      return (flags & kApeFlagIsHeader) ? static_cast<int64_t>(kApeHeaderSize) + size
                                        : static_cast<int64_t>(kApeHeaderSize);
    }
    case 'T': {
      if (!headerExpected) return 0;
      const Match match = matchMarker(bytes, available, "TAG", 3);
      if (match == Match::kNo) return 0;
      return match == Match::kFull ? kId3v1TagSize : -1;
    }
    default:
      return 0;
  }
}

bool isStreamHeader(uint32_t frameWord, int freeFormatLength, const uint8_t* next,
                    size_t available) {
  if (next == nullptr || available < 4) return false;
  const uint32_t word = readHeaderWord(next);
  MpegFrameHeader header;
  return mpegHeadersCompatible(frameWord, word) && header.parse(word, freeFormatLength);
}

Successor judgeSuccessor(uint32_t frameWord, int freeFormatLength, const uint8_t* next,
                         size_t available, bool atEnd) {
  if (available == 0) return atEnd ? Successor::kConfirms : Successor::kUndecided;
  if (isStreamHeader(frameWord, freeFormatLength, next, available)) return Successor::kConfirms;
  const int64_t tag = inlineTagLength(next, available, true);
  if (tag > 0) return Successor::kConfirms;
  if (tag < 0 || available < 4) return atEnd ? Successor::kDenies : Successor::kUndecided;
  return Successor::kDenies;
}

}  // namespace morbex
