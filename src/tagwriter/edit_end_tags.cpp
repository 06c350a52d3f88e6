/*
 * Works out both sides of the bytes behind the audio in a tag edit: where the old ones begin and
 * what the new ones are. AudioEndWithoutApeTags reads backwards from the recorded end and gives
 * the offset at which the caller cuts. AppendEditEndTags then makes the bytes to put there. The
 * APE tag goes first and the ID3v1 tag last, because readers look for ID3v1 in the final 128 bytes
 * of a file.
 */
#include "tagwriter/edit_end_tags.h"

#include <unistd.h>

#include <cstring>

#include "base/byte_order.h"
#include "base/text.h"
#include "base/heap_buffer.h"
#include "metadata/ape_tag.h"
#include "metadata/id3v1_reader.h"
#include "metadata/metadata_map.h"

namespace morbex {

namespace {

constexpr size_t kId3v1Bytes = 128;

// The ID3v1 fields that the edited keys stand for.
unsigned editedId3v1Fields(const std::vector<std::string>& keys) {
  struct KeyField {
    const char* key;
    unsigned field;
  };
  static const KeyField kKeys[] = {
      {"ID3:TIT2", kId3v1Title}, {"ID3:TPE1", kId3v1Artist}, {"ID3:TALB", kId3v1Album},
      {"ID3:TYER", kId3v1Year},  {"ID3:TDRC", kId3v1Year},   {"ID3:COMM", kId3v1Comment},
      {"ID3:TRCK", kId3v1Track}, {"ID3:TCON", kId3v1Genre},
  };
  unsigned fields = 0;
  // A key outside the table adds no bit, so its edit leaves the ID3v1 tag as it was.
  for (const std::string& key : keys) {
    for (const KeyField& k : kKeys) {
      if (equalsIgnoreCase(key, k.key)) fields |= k.field;
    }
  }
  return fields;
}

constexpr uint32_t kApeIsHeaderFlag = 0x20000000u;
constexpr uint32_t kApeOldVersion = 1000;

bool isApeBlock(const uint8_t* block) {
  const uint32_t version = readLittleEndian32(block + 8);
  return std::memcmp(block, "APETAGEX", 8) == 0 &&
         (version == kApeVersion || version == kApeOldVersion);
}

}  // namespace

int64_t AudioEndWithoutApeTags(int fd, int64_t audioStart, int64_t audioEnd, int64_t fileSize) {
  auto readAt = [fd](uint8_t* out, int64_t at) {
    return at >= 0 && ::pread(fd, out, kApeFooterSize, at) == kApeFooterSize;
  };
  // Each round drops one tag, so tags in a row all go. For a range of 1000 to 5000, a footer at
  // 4968 with size 232 moves end to 4768, and a header found at 4736 moves it on to 4736.
  int64_t end = audioEnd;
  for (;;) {
    if (end - audioStart < kApeFooterSize) return end;
    uint8_t tag[kApeFooterSize];
    const int64_t at = end - kApeFooterSize;
    if (!readAt(tag, at) || !isApeBlock(tag)) return end;
    const int64_t size = readLittleEndian32(tag + 12);  // items and footer
    if ((readLittleEndian32(tag + 20) & kApeIsHeaderFlag) != 0) {
      // A header whose items and footer (its size counts them) follow the range.
      uint8_t footer[kApeFooterSize];
      const bool followed = size >= kApeFooterSize && size <= fileSize - end &&
                            readAt(footer, end + size - kApeFooterSize) && isApeBlock(footer) &&
                            readLittleEndian32(footer + 12) == static_cast<uint32_t>(size);
      return followed ? at : end;
    }
    // A footer: the items, and a header when one stands before them.
    if (size < kApeFooterSize || end - size < audioStart) return end;
    // The size is at least that of a footer here, so end shrinks each round and the loop must
    // finish.
    end -= size;
    if (end - audioStart >= kApeFooterSize && readAt(tag, end - kApeFooterSize) &&
        isApeBlock(tag) && (readLittleEndian32(tag + 20) & kApeIsHeaderFlag) != 0) {
      end -= kApeFooterSize;
    }
  }
}

bool IsId3v1Tag(const uint8_t* block) { return std::memcmp(block, "TAG", 3) == 0; }

bool AppendEditEndTags(const MetadataMap* map, const std::vector<std::string>& editedKeys,
                       const uint8_t* oldId3v1, HeapBuffer* out) {
  HeapBuffer ape;
  WriteApeTag(&ape, map);
  if (!ape.empty() && !out->append(ape.data(), ape.size())) return false;
  if (!oldId3v1) return true;
  uint8_t block[kId3v1Bytes];
  // Patched in a copy: EditTagsInPlace passes a pointer into the old end bytes, which it later
  // compares with the new ones to find what to write.
  std::memcpy(block, oldId3v1, sizeof block);
  UpdateId3v1Fields(block, editedId3v1Fields(editedKeys), map);
  return out->append(block, sizeof block) != nullptr;
}

}  // namespace morbex
