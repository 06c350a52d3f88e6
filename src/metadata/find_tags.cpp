#include "metadata/find_tags.h"

#include <cstring>

#include "base/byte_order.h"
#include "base/heap_buffer.h"
#include "base/id3v2_header.h"
#include "fileio/file_reader.h"
#include "metadata/ape_tag.h"
#include "metadata/id3v1_reader.h"
#include "metadata/id3v2_reader.h"
#include "metadata/metadata_map.h"

namespace morbex {

namespace {

// True when exactly itemCount APE items, each with a key of printable ASCII, fill the length
// bytes before the footer, leaving none over.
bool apeItemsFillExactly(const uint8_t* items, size_t length, uint32_t itemCount) {
  constexpr size_t kItemHeaderBytes = 8;
  constexpr size_t kMinKeyLength = 2;
  constexpr size_t kMaxKeyLength = 255;
  size_t at = 0;
  for (uint32_t n = 0; n < itemCount; ++n) {
    if (length - at < kItemHeaderBytes) return false;
    const uint32_t valueSize = readLittleEndian32(items + at);
    size_t key = at + kItemHeaderBytes;
    size_t keyLength = 0;
    while (key + keyLength < length && items[key + keyLength] != 0) {
      const uint8_t c = items[key + keyLength];
      if (c < 0x20 || c > 0x7E || ++keyLength > kMaxKeyLength) return false;
    }
    if (key + keyLength >= length || keyLength < kMinKeyLength) return false;
    const size_t valueStart = key + keyLength + 1;
    if (valueSize > length - valueStart) return false;
    at = valueStart + valueSize;
  }
  return at == length;
}

constexpr int64_t kMinTaggedFileSize = 11;
// APE item areas beyond this are not read (the footer still bounds the audio).
constexpr int64_t kMaxApeItemBytes = 64 << 20;

bool readExactly(TagByteSource* source, int64_t offset, void* dest, int64_t count) {
  return source->readAt(offset, dest, count) == count;
}

class ReaderByteSource : public TagByteSource {
 public:
  explicit ReaderByteSource(FileReader* reader) : reader_(reader) {}
  int64_t size() override { return reader_->size(); }
  int64_t readAt(int64_t offset, void* dest, int64_t count) override {
    if (!reader_->setPosition(offset)) return -1;
    return reader_->read(dest, count);
  }

 private:
  FileReader* reader_;
};

class MemoryByteSource : public TagByteSource {
 public:
  MemoryByteSource(const uint8_t* data, size_t size)
      : data_(data), size_(static_cast<int64_t>(size)) {}
  int64_t size() override { return size_; }
  int64_t readAt(int64_t offset, void* dest, int64_t count) override {
    if (offset < 0 || count < 0 || offset > size_) return -1;
    if (count > size_ - offset) count = size_ - offset;
    if (count > 0) std::memcpy(dest, data_ + offset, static_cast<size_t>(count));
    return count;
  }

 private:
  const uint8_t* data_;
  int64_t size_;
};

// An APE tag whose footer ends at *end, read into map; *end moves to where the tag begins (its
// header included when one stands there). A tag that would leave no audio after start, or
// would not even hold its footer, is taken for what it is: a footer with a bogus size, which
// says nothing about where the audio ends.
bool findApeTag(TagByteSource* source, MetadataMap* map, int64_t start, int64_t* end,
                bool* confirmed) {
  uint8_t footer[kApeFooterSize];
  const int64_t tagSize =
      *end - start > kApeFooterSize &&
              readExactly(source, *end - kApeFooterSize, footer, kApeFooterSize) &&
              std::memcmp(footer, "APETAGEX", 8) == 0 &&
              readLittleEndian32(footer + 8) == kApeVersion
          ? readLittleEndian32(footer + 12)
          : -1;
  if (tagSize < kApeFooterSize || *end - tagSize <= start) return false;
  const int64_t newEnd = *end - tagSize;
  uint32_t itemCount = readLittleEndian32(footer + 16);
  bool itemsFillTag = false;
  if (tagSize > kApeFooterSize && itemCount != 0 && tagSize - kApeFooterSize <= kMaxApeItemBytes) {
    HeapBuffer items;
    int64_t itemBytes = tagSize - kApeFooterSize;
    if (items.resize(static_cast<size_t>(itemBytes)) &&
        readExactly(source, newEnd, items.data(), itemBytes)) {
      ReadApeItems(items.data(), items.size(), itemCount, map);
      itemsFillTag = apeItemsFillExactly(items.data(), items.size(), itemCount);
    }
  }
  // The tag begins where its size says when its header stands there, or when its items, as
  // many as the footer counts, fill exactly the bytes it claims (a tag written without a
  // header): a bogus size does neither. The header belongs to the tag, not to the audio.
  uint8_t header[kApeFooterSize];
  const bool headerThere = newEnd - kApeFooterSize >= start &&
                           readExactly(source, newEnd - kApeFooterSize, header, kApeFooterSize) &&
                           std::memcmp(header, "APETAGEX", 8) == 0 &&
                           readLittleEndian32(header + 12) == static_cast<uint32_t>(tagSize);
  *confirmed = headerThere || itemsFillTag;
  *end = headerThere ? newEnd - kApeFooterSize : newEnd;
  return true;
}

}  // namespace

int FindTags(TagByteSource* source, MetadataMap* map, int64_t* audioStart, int64_t* audioEnd,
             TrailingTag* trailing) {
  if (!source || !map) return 0;
  bool confirmed = false;
  bool apeEnded = false;
  int64_t id3v1Offset = -1;
  int64_t fileSize = source->size();
  if (fileSize < 0) fileSize = 0;
  int64_t start = 0;
  int64_t end = fileSize;
  int found = 0;

  if (fileSize >= kMinTaggedFileSize) {
    uint8_t bytes[kId3v2HeaderSize];
    Id3v2Header header;
    // Versions 2.2 to 2.4 with revision 0 are read. A size that is not syncsafe leaves the tag
    // unrecognised and the audio at 0. A footer is not added to the tag's length.
    if (readExactly(source, 0, bytes, kId3v2HeaderSize) && header.parse(bytes, sizeof bytes) &&
        header.version >= 2 && header.version <= 4 && header.revision == 0) {
      const int64_t bodySize = header.bodySize;
      if (bodySize == 0) {
        start = kId3v2HeaderSize;
        ++found;
      } else {
        int64_t tagSize = bodySize + kId3v2HeaderSize;
        start = tagSize < fileSize ? tagSize : fileSize;
        ++found;
        if (fileSize > tagSize) {
          HeapBuffer tag;
          if (tag.resize(static_cast<size_t>(tagSize)) &&
              readExactly(source, 0, tag.data(), tagSize)) {
            ReadId3v2Tag(tag.data(), tag.size(), bodySize, map);
          }
        }
      }
    }

    // The tags at the end stand in either order (APE then ID3v1 is usual, ID3v1 then APE
    // happens), so each is looked for where the other one ended, until neither is found.
    bool apeFound = false;
    bool id3v1Found = false;
    for (bool progressed = true; progressed;) {
      progressed = false;
      if (!apeFound && findApeTag(source, map, start, &end, &confirmed)) {
        apeFound = apeEnded = progressed = true;
        ++found;
      }
      uint8_t block[kId3v1Size];
      if (!id3v1Found && end - start > kId3v1Size &&
          readExactly(source, end - kId3v1Size, block, kId3v1Size) &&
          std::memcmp(block, "TAG", 3) == 0) {
        ReadId3v1Tag(block, map);
        end -= kId3v1Size;
        id3v1Offset = end;
        id3v1Found = progressed = true;
        ++found;
      }
    }
  }

  if (audioStart) *audioStart = start;
  if (audioEnd) *audioEnd = end;
  if (trailing) *trailing = TrailingTag{apeEnded, confirmed, id3v1Offset};
  return found;
}

int FindTags(FileReader* reader, MetadataMap* map, int64_t* audioStart, int64_t* audioEnd,
             TrailingTag* trailing) {
  if (!reader || !reader->isOpen() || !map) return 0;
  ReaderByteSource source(reader);
  return FindTags(&source, map, audioStart, audioEnd, trailing);
}

int FindTagsInMemory(const uint8_t* data, size_t size, MetadataMap* map, int64_t* audioStart,
                     int64_t* audioEnd, TrailingTag* trailing) {
  if (!data && size) return 0;
  MemoryByteSource source(data, size);
  return FindTags(&source, map, audioStart, audioEnd, trailing);
}

}  // namespace morbex
