/*
 * Turns the item area of an APE tag into "APE:" entries of a MetadataMap, and builds a whole tag
 * from such entries. Reading walks the items once and checks each length against the bytes left
 * before using it. Writing takes two passes: the first collects the items and adds up their sizes,
 * the second fills a block of that size, grown once at the buffer's end, so both must count the
 * same bytes.
 */
#include "metadata/ape_tag.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_order.h"
#include "base/heap_buffer.h"
#include "base/text.h"
#include "metadata/metadata_map.h"

namespace morbex {

namespace {

constexpr uint32_t kItemTypeMask = 0x6;
constexpr size_t kItemHeader = 8;

// Header and footer share this 32-byte layout and carry the same size and count; just the flags
// differ.
void putHeader(uint8_t* p, uint32_t size, uint32_t count, uint32_t flags) {
  std::memcpy(p, "APETAGEX", 8);
  writeLittleEndian32(p + 8, kApeVersion);
  writeLittleEndian32(p + 12, size);
  writeLittleEndian32(p + 16, count);
  writeLittleEndian32(p + 20, flags);
  std::memset(p + 24, 0, 8);
}

}  // namespace

bool ReadApeItems(const uint8_t* items, size_t length, uint32_t itemCount, MetadataMap* map) {
  if (!items || !map) return false;
  size_t at = 0;
  map->beginBatch();
  try {
    for (uint32_t n = 0; n < itemCount && at < length; ++n) {
      if (length - at < kItemHeader) break;
      uint32_t valueSize = readLittleEndian32(items + at);
      uint32_t itemFlags = readLittleEndian32(items + at + 4);
      const uint8_t* keyStart = items + at + kItemHeader;
      size_t keyRoom = length - at - kItemHeader;
      const void* nul = std::memchr(keyStart, 0, keyRoom);
      if (!nul) break;
      size_t keyLength = static_cast<size_t>(static_cast<const uint8_t*>(nul) - keyStart);
      // The terminator was found inside the area, so valueStart is at most length and the
      // subtraction below cannot wrap.
      size_t valueStart = at + kItemHeader + keyLength + 1;
      // An item whose value runs past the item bytes ends the walk unread.
      if (valueSize > length - valueStart) break;
      // An item without a value stores nothing, but the walk still steps over it.
      if (valueSize > 0) {
        std::string key = "APE:";
        key.append(reinterpret_cast<const char*>(keyStart), keyLength);
        if ((itemFlags & kItemTypeMask) == 0) {
          map->insert(
              key, std::string_view(reinterpret_cast<const char*>(items + valueStart), valueSize));
        } else {
          map->insert(key, kBinaryDataMarker);
        }
      }
      at = valueStart + valueSize;
    }
  } catch (const std::bad_alloc&) {}
  // Reached after a failed allocation too: entries stored so far stay, and the batch is closed.
  map->endBatch();
  return true;
}

size_t WriteApeTag(HeapBuffer* buffer, const MetadataMap* map) {
  if (!buffer || !map || !map->hasKeyWithPrefix("APE")) return 0;
  struct Item {
    std::string key;
    std::string_view value;
  };
  std::vector<Item> items;
  // Starts at 64 for header and footer. An item "Title" = "Song" adds 8 + 5 + 1 + 4 = 18, which
  // makes 82.
  uint64_t tagSize = 2 * kApeFooterSize;
  try {
    for (int i = 0; i < map->count(); ++i) {
      std::string_view key = map->keyAt(i);
      std::string_view value = map->valueAt(i);
      if (key.size() <= 4 || key.substr(0, 4) != "APE:" || value.empty()) continue;
      std::string_view name = key.substr(4);
      Item item;
      // The item key comes from behind the colon ("User Defined:Mood" gives "Mood"), else from the
      // value's part before "=" ("Mood=calm" gives "Mood" and "calm"), else it is "User".
      if (name.substr(0, 12) == "User Defined") {
        size_t colon = name.find(':');
        size_t equals = value.find('=');
        if (colon != std::string_view::npos) {
          item.key = name.substr(colon + 1);
          item.value = value;
        } else if (equals != std::string_view::npos) {
          item.key = value.substr(0, equals);
          item.value = value.substr(equals + 1);
        } else {
          item.key = "User";
          item.value = value;
        }
      } else {
        item.key = name;
        item.value = value;
      }
      // Replacing byte for byte keeps the key's length and leaves no 0 inside it that would end
      // the key early.
      for (char& c : item.key) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = ' ';
      }
      tagSize += kItemHeader + item.key.size() + 1 + item.value.size();
      items.push_back(std::move(item));
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (items.empty() || tagSize > 0xFFFFFFFFu) return 0;

  size_t before = buffer->size();
  uint8_t* out = buffer->grow(static_cast<size_t>(tagSize));
  if (!out) return 0;
  uint32_t count = static_cast<uint32_t>(items.size());
  // The size field counts items and footer but not the header: 50 for the 82 bytes above.
  uint32_t sizeField = static_cast<uint32_t>(tagSize - kApeFooterSize);
  putHeader(out, sizeField, count, kApeHeaderFlags);
  out += kApeFooterSize;
  for (const Item& item : items) {
    writeLittleEndian32(out, static_cast<uint32_t>(item.value.size()));
    writeLittleEndian32(out + 4, 0);
    out += kItemHeader;
    std::memcpy(out, item.key.data(), item.key.size());
    out += item.key.size();
    *out++ = 0;
    if (!item.value.empty()) std::memcpy(out, item.value.data(), item.value.size());
    out += item.value.size();
  }
  putHeader(out, sizeField, count, kApeFooterFlags);
  return buffer->size() - before;
}

}  // namespace morbex
