#include "cli/free_format_length.h"

#include <cstring>

namespace morbex::host {
namespace {

bool isFreeFormatHeader(const uint8_t* p) {
  return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0 && (p[2] >> 4) == 0;
}

// Another header of the same stream: version, layer and sample rate alike, mono or not alike.
bool sameStream(const uint8_t* a, const uint8_t* b) {
  if (!isFreeFormatHeader(b)) return false;
  if (((a[1] ^ b[1]) & 0x1E) != 0 || ((a[2] ^ b[2]) & 0x0C) != 0) return false;
  return ((a[3] >> 6) == 3) == ((b[3] >> 6) == 3);
}

bool isTagStart(const uint8_t* p, size_t available) {
  if (available >= 8 && std::memcmp(p, "APETAGEX", 8) == 0) return true;
  return available >= 3 && (std::memcmp(p, "ID3", 3) == 0 || std::memcmp(p, "TAG", 3) == 0);
}

// A padded frame is a byte longer, or a 4-byte slot in layer I.
size_t paddingOf(const uint8_t* p) {
  if ((p[2] & 0x02) == 0) return 0;
  return ((p[1] >> 1) & 3) == 3 ? 4 : 1;
}

}  // namespace

size_t measureFreeFormatBytes(const uint8_t* bytes, size_t available, bool atEnd) {
  if (available < 4 || !isFreeFormatHeader(bytes)) return 0;
  const size_t firstPadding = paddingOf(bytes);
  for (size_t length = kMinFreeFormatBytes; length <= kMaxFreeFormatBytes; ++length) {
    const size_t second = length + firstPadding;
    if (second + 4 > available) return 0;
    if (!sameStream(bytes, bytes + second)) continue;
    const size_t third = second + length + paddingOf(bytes + second);
    if (third > available) continue;
    const size_t after = available - third;
    if ((after == 0 && atEnd) || (after >= 4 && sameStream(bytes, bytes + third)) ||
        isTagStart(bytes + third, after)) {
      return length;
    }
  }
  return 0;
}

}  // namespace morbex::host
