// ReadId3v1Tag on a 128-byte block made from the input, then UpdateId3v1Tag with fields taken
// from the input again, and the updated block read back.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "metadata/id3v1_reader.h"
#include "metadata/metadata_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t block[morbex::kId3v1Size] = {'T', 'A', 'G'};
  size_t take = size < sizeof block - 3 ? size : sizeof block - 3;
  std::memcpy(block + 3, data, take);
  morbex::MetadataMap map;
  if (size > 0 && (data[0] & 1)) map.insert("ID3:TIT2", "from ID3v2");
  morbex::ReadId3v1Tag(block, &map);

  morbex::MetadataMap edited;
  if (!edited.copyFrom(map)) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data), size);
  const char* const keys[] = {"ID3:TIT2", "ID3:COMM", "ID3:TRCK", "ID3:TCON", "ID3:TYER"};
  for (size_t i = 0; i < sizeof keys / sizeof *keys && i * 8 < rest.size(); ++i) {
    const std::string_view value = rest.substr(i * 8, 8);
    if (value[0] & 1) {
      edited.remove(keys[i]);
    } else {
      edited.insert(keys[i], value);
    }
  }
  morbex::UpdateId3v1Tag(block, &map, &edited);
  if (std::memcmp(block, "TAG", 3) != 0) __builtin_trap();
  morbex::MetadataMap again;
  morbex::ReadId3v1Tag(block, &again);
  return 0;
}
