// ReadApeItems on the bytes after a 4-byte item count.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "metadata/ape_tag.h"
#include "metadata/metadata_map.h"
#include "base/heap_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t count = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                   static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
  std::vector<uint8_t> items(data + 4, data + size);
  morbex::MetadataMap map;
  morbex::ReadApeItems(items.data(), items.size(), count, &map);
  // What we read we can write again.
  morbex::HeapBuffer buffer;
  morbex::WriteApeTag(&buffer, &map);
  return 0;
}
