// ReadId3v2Tag on a tag whose header is taken from the input (the version byte folded to 2-4).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "metadata/id3_text.h"
#include "metadata/id3v2_reader.h"
#include "metadata/metadata_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  // An exact-size copy, so that any read past the tag is caught.
  std::vector<uint8_t> tag(data, data + size);
  std::memcpy(tag.data(), "ID3", 3);
  tag[3] = static_cast<uint8_t>(2 + tag[3] % 3);
  int64_t body = morbex::ReadSizeField(false, tag.data() + 6, 4) & 0x0FFFFFFF;
  morbex::MetadataMap map;
  morbex::ReadId3v2Tag(tag.data(), tag.size(), body, &map);
  return 0;
}
