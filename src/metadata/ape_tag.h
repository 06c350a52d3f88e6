#pragma once
// APE tags (version 2000): reading the items, writing a whole tag from the map's "APE:" keys.

#include <cstddef>
#include <cstdint>

namespace morbex {

class HeapBuffer;
class MetadataMap;

inline constexpr int kApeFooterSize = 32;
inline constexpr uint32_t kApeVersion = 2000;
inline constexpr uint32_t kApeHeaderFlags = 0xE0000000u;
inline constexpr uint32_t kApeFooterFlags = 0xD0000000u;

// [any thread] Walks at most itemCount items held in the length bytes that precede the footer
// and stores "APE:<key>" entries (text items up to their first byte 0, other types as the
// binary marker). An item whose declared size runs past the bytes ends the walk. Returns true
// when the item area was walked (false for null arguments).
bool ReadApeItems(const uint8_t* items, size_t length, uint32_t itemCount, MetadataMap* map);

// [one owner] Appends header, items and footer built from the map's "APE:" entries;
// returns the number of bytes appended, 0 when nothing qualifies or memory runs out (the buffer
// is then as before).
size_t WriteApeTag(HeapBuffer* buffer, const MetadataMap* map);

}  // namespace morbex
