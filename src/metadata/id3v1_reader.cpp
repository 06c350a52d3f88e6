/*
 * Copies the fixed fields of an ID3v1 block into the metadata map under the key names of ID3v2
 * frames. Each field is cut and trimmed by field(), then handed to storeNew, which skips empty
 * values and keys already present. The ID3v2 tag must therefore be read into the map first if its
 * values are to win. The block must hold 128 bytes, which is not checked here.
 */
#include "metadata/id3v1_reader.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "metadata/id3v1_genre_names.h"
#include "metadata/metadata_map.h"

namespace morbex {

namespace {

constexpr int kNoGenre = 255;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A field cut at its size or first byte 0, without surrounding blanks; the bytes are kept as
// the file holds them.
std::string_view field(const uint8_t* block, int offset, int size) {
  const char* start = reinterpret_cast<const char*>(block + offset);
  std::string_view text(start, static_cast<size_t>(size));
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool storeNew(MetadataMap* map, const char* key, std::string_view value) {
  if (value.empty() || map->find(key)) return false;
  return map->insert(key, value);
}

}  // namespace

bool ReadId3v1Tag(const uint8_t* block, MetadataMap* map) {
  if (!block || !map || std::memcmp(block, "TAG", 3) != 0) return false;
  bool stored = false;
  // The |= form does not short-circuit, so later fields are still tried after one was stored.
  stored |= storeNew(map, "ID3:TIT2", field(block, 3, 30));
  stored |= storeNew(map, "ID3:TPE1", field(block, 33, 30));
  stored |= storeNew(map, "ID3:TALB", field(block, 63, 30));

  std::string_view year(reinterpret_cast<const char*>(block + 93), 4);
  // The number serves only as a test: "0000" or a field without a leading digit is dropped, while
  // the stored value is the field's own text.
  int yearValue = 0;
  for (char c : year) {
    if (c < '0' || c > '9') break;
    yearValue = yearValue * 10 + (c - '0');
  }
  if (yearValue != 0) stored |= storeNew(map, "ID3:TYER", field(block, 93, 4));

  // Version 1.1 takes the comment's last two bytes, a 0 at 125 and the track number at 126, so its
  // comment ends after 28 bytes.
  const bool version11 = block[125] == 0 && block[126] != 0;
  stored |= storeNew(map, "ID3:COMM", field(block, 97, version11 ? 28 : 30));

  int genre = block[127];
  // Numbers 148 to 254 have no name and are stored as digits, such as "200"; 255 stores nothing.
  if (genre < kNoGenre && !map->find("ID3:TCON")) {
    char number[8];
    const char* name = LocalizedGenreName(genre);
    if (!name) {
      std::snprintf(number, sizeof number, "%d", genre);
      name = number;
    }
    stored |= storeNew(map, "ID3:TCON", name);
  }
  if (version11) {
    char track[8];
    std::snprintf(track, sizeof track, "%d", block[126]);
    stored |= storeNew(map, "ID3:TRCK", track);
  }
  return stored;
}

}  // namespace morbex
