// ReadXmp and ReadIxml on any document; what they read must be written as documents that
// read again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/heap_buffer.h"
#include "metadata/ixml_metadata.h"
#include "metadata/metadata_map.h"
#include "metadata/xmp_metadata.h"

// Both readers fill one map from the same bytes, so each writer works from the merged result, even
// when just one reader accepted the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  morbex::MetadataMap map;
  bool xmp = morbex::ReadXmp(copy.data(), copy.size(), &map);
  bool ixml = morbex::ReadIxml(copy.data(), copy.size(), &map);
  if (!xmp && !ixml) return 0;

  morbex::HeapBuffer packet;
  // A result of zero or less skips the read-back. Otherwise a fresh map must be accepted by the
  // reader; the values are not compared.
  if (morbex::WriteXmpPacket(&packet, &map) > 0) {
    morbex::MetadataMap again;
    if (!morbex::ReadXmp(packet.data(), packet.size(), &again)) std::abort();
  }
  morbex::HeapBuffer document;
  if (morbex::WriteIxmlDocument(&document, &map) > 0) {
    morbex::MetadataMap again;
    if (!morbex::ReadIxml(document.data(), document.size(), &again)) std::abort();
  }
  return 0;
}
