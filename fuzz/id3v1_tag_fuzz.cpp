// ReadId3v1Tag on a 128-byte block made from the input.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "metadata/id3v1_reader.h"
#include "metadata/metadata_map.h"

// Puts input bytes after a fixed "TAG" mark, leaving zeros where they run short, and parses the
// block.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t block[morbex::kId3v1Size] = {'T', 'A', 'G'};
  size_t take = size < sizeof block - 3 ? size : sizeof block - 3;
  std::memcpy(block + 3, data, take);
  morbex::MetadataMap map;
  // An odd first byte makes the reader meet a title already present.
  if (size > 0 && (data[0] & 1)) map.insert("ID3:TIT2", "from ID3v2");
  morbex::ReadId3v1Tag(block, &map);
  return 0;
}
