/*
 * Tests the ten bytes before writing any field, so a rejected header leaves earlier values in
 * place.
 */
#include "base/id3v2_header.h"

#include <cstring>

#include "base/byte_order.h"

namespace morbex {

bool Id3v2Header::parse(const uint8_t* bytes, size_t available) {
  if (!bytes || available < static_cast<size_t>(kId3v2HeaderSize)) return false;
  if (std::memcmp(bytes, "ID3", 3) != 0 || bytes[3] == 0xFF || bytes[4] == 0xFF) return false;
  // Seven bits count per byte: 00 00 02 01 is 2 * 128 + 1 = 257.
  const int32_t size = readSyncsafe28(bytes + 6);
  if (size < 0) return false;
  version = bytes[3];
  revision = bytes[4];
  flags = bytes[5];
  bodySize = size;
  return true;
}

}  // namespace morbex
