// FindTags over a whole file held in memory: ID3v2 at the start, APE or ID3v1 at the end.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "metadata/find_tags.h"
#include "metadata/metadata_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  morbex::MetadataMap map;
  int64_t start = -1;
  int64_t end = -1;
  morbex::FindTagsInMemory(data, size, &map, &start, &end);
  if (start < 0 || start > end || end > static_cast<int64_t>(size)) std::abort();
  return 0;
}
