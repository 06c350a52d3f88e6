#pragma once
// The 128-byte ID3v1 / ID3v1.1 block at the end of a file.

#include <cstdint>

namespace morbex {

class MetadataMap;

inline constexpr int kId3v1Size = 128;

// [any thread] Reads a block that begins with "TAG" into "ID3:" entries (TIT2, TPE1, TALB,
// TYER, COMM, TCON, TRCK), each only when its key is not yet in map, so that ID3v2 values win.
// Returns true when any entry was stored.
bool ReadId3v1Tag(const uint8_t* block, MetadataMap* map);

}  // namespace morbex
