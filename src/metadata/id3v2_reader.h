#pragma once
// The ID3v2 reader, versions 2.2 to 2.4.

#include <cstddef>
#include <cstdint>

#include "base/id3v2_header.h"

namespace morbex {

class MetadataMap;

// [any thread] Reads the frames of a whole ID3v2 tag into map: tag starts with the 10-byte
// header and holds tagSize bytes in all; bodySize is the size from the header. Frames are read
// only within min(10 + bodySize, tagSize) bytes. The bytes are modified in place
// (un-synchronisation). Private frames with the owners "XMP" and "iXML" are also read as XMP and
// iXML. Returns true when at least one entry was stored.
bool ReadId3v2Tag(uint8_t* tag, size_t tagSize, int64_t bodySize, MetadataMap* map);

}  // namespace morbex
