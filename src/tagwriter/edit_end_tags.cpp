#include "tagwriter/edit_end_tags.h"

#include <cstring>
#include <string_view>

#include "base/byte_order.h"
#include "base/heap_buffer.h"
#include "metadata/ape_tag.h"
#include "metadata/metadata_map.h"
#include "platform/posix_file.h"

namespace morbex {

namespace {

constexpr size_t kId3v1Bytes = 128;
constexpr int kNoGenre = 255;

struct Id3v1Field {
  const char* key;
  size_t offset;
  size_t size;
};
constexpr Id3v1Field kTitle{"ID3:TIT2", 3, 30};
constexpr Id3v1Field kArtist{"ID3:TPE1", 33, 30};
constexpr Id3v1Field kAlbum{"ID3:TALB", 63, 30};
constexpr size_t kYearOffset = 93;
constexpr size_t kYearSize = 4;
constexpr size_t kCommentOffset = 97;
constexpr size_t kCommentSize = 30;
constexpr size_t kCommentSizeWithTrack = 28;
constexpr size_t kTrackMarkerOffset = 125;
constexpr size_t kTrackOffset = 126;
constexpr size_t kGenreOffset = 127;

bool edited(const std::vector<std::string>& keys, std::string_view key) {
  for (const std::string& k : keys) {
    if (k.size() != key.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i) {
      same = (k[i] | 0x20) == (key[i] | 0x20);
    }
    if (same) return true;
  }
  return false;
}

// UTF-8 to ISO-8859-1: characters above U+00FF become "?".
std::string latin1(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    if (i + length > text.size()) length = text.size() - i;
    if (length == 2) {
      const uint32_t code = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      out += code <= 0xFF ? static_cast<char>(code) : '?';
    } else {
      out += '?';
    }
    i += length;
  }
  return out;
}

void putField(uint8_t* block, size_t offset, size_t size, const char* value) {
  std::memset(block + offset, 0, size);
  if (!value) return;
  const std::string text = latin1(value);
  std::memcpy(block + offset, text.data(), std::min(size, text.size()));
}

int leadingNumber(const char* value) {
  if (!value) return -1;
  const char* p = value;
  if (*p == '(') ++p;
  int number = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9' && digits < 4; ++p, ++digits) number = number * 10 + (*p - '0');
  if (digits == 0) return -1;
  const bool whole = *p == 0 || (value[0] == '(' && *p == ')' && p[1] == 0) || *p == '/';
  return whole ? number : -1;
}

void updateId3v1(const MetadataMap* map, const std::vector<std::string>& keys, uint8_t* block) {
  for (const Id3v1Field& field : {kTitle, kArtist, kAlbum}) {
    if (edited(keys, field.key)) putField(block, field.offset, field.size, map->find(field.key));
  }
  if (edited(keys, "ID3:TYER") || edited(keys, "ID3:TDRC")) {
    const char* year = map->find("ID3:TYER");
    putField(block, kYearOffset, kYearSize, year ? year : map->find("ID3:TDRC"));
  }
  const bool hadTrack = block[kTrackMarkerOffset] == 0 && block[kTrackOffset] != 0;
  int track = hadTrack ? block[kTrackOffset] : 0;
  if (edited(keys, "ID3:TRCK")) {
    const int number = leadingNumber(map->find("ID3:TRCK"));
    track = number > 0 && number < 256 ? number : 0;
  }
  if (edited(keys, "ID3:COMM")) {
    putField(block, kCommentOffset, kCommentSize, map->find("ID3:COMM"));
  }
  if (track > 0) {
    block[kTrackMarkerOffset] = 0;
    block[kTrackOffset] = static_cast<uint8_t>(track);
  } else if (hadTrack) {
    block[kTrackOffset] = 0;
  }
  static_assert(kCommentSizeWithTrack + 2 == kCommentSize);
  if (edited(keys, "ID3:TCON")) {
    const int genre = leadingNumber(map->find("ID3:TCON"));
    block[kGenreOffset] = static_cast<uint8_t>(genre >= 0 && genre < kNoGenre ? genre : kNoGenre);
  }
}

constexpr uint32_t kApeHasHeaderFlag = 0x80000000u;
constexpr uint32_t kApeIsHeaderFlag = 0x20000000u;
constexpr uint32_t kApeOldVersion = 1000;

bool isApeBlock(const uint8_t* block) {
  const uint32_t version = readLittleEndian32(block + 8);
  return std::memcmp(block, "APETAGEX", 8) == 0 &&
         (version == kApeVersion || version == kApeOldVersion);
}

}  // namespace

int64_t AudioEndBeforeEndTags(const char* fileName, int64_t audioStart, int64_t audioEnd) {
  PosixFile file;
  if (!fileName || !file.openForReading(fileName, false)) return audioEnd;
  const int64_t size = file.size();
  if (audioEnd - audioStart < kApeFooterSize || size < audioEnd) return audioEnd;
  uint8_t block[kApeFooterSize];
  if (file.readAt(block, sizeof block, audioEnd - kApeFooterSize) != kApeFooterSize ||
      !isApeBlock(block)) {
    return audioEnd;
  }
  const int64_t tagSize = readLittleEndian32(block + 12);  // items and footer
  const uint32_t flags = readLittleEndian32(block + 20);
  if (flags & kApeIsHeaderFlag) {
    // The header of the tag behind the range: its size counts exactly what follows.
    return tagSize == size - audioEnd ? audioEnd - kApeFooterSize : audioEnd;
  }
  // A footer: the range ends with a whole APE tag, which an ID3v1 tag follows.
  uint8_t id3v1[kId3v1Bytes];
  if (size - audioEnd != static_cast<int64_t>(kId3v1Bytes) ||
      file.readAt(id3v1, sizeof id3v1, audioEnd) != static_cast<int64_t>(kId3v1Bytes) ||
      !IsId3v1Tag(id3v1)) {
    return audioEnd;
  }
  const int64_t start = audioEnd - tagSize - ((flags & kApeHasHeaderFlag) ? kApeFooterSize : 0);
  return tagSize >= kApeFooterSize && start >= audioStart ? start : audioEnd;
}

bool IsId3v1Tag(const uint8_t* block) { return std::memcmp(block, "TAG", 3) == 0; }

bool AppendEditEndTags(const MetadataMap* map, const std::vector<std::string>& editedKeys,
                       const uint8_t* oldId3v1, HeapBuffer* out) {
  HeapBuffer ape;
  WriteApeTag(&ape, map);
  if (!ape.empty() && !out->append(ape.data(), ape.size())) return false;
  if (!oldId3v1) return true;
  uint8_t block[kId3v1Bytes];
  std::memcpy(block, oldId3v1, sizeof block);
  updateId3v1(map, editedKeys, block);
  return out->append(block, sizeof block) != nullptr;
}

}  // namespace morbex
