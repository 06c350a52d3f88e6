#pragma once
// The ID3v2 writer: a whole version 2.4.0 tag built from a metadata map, for the front of a new
// MPEG file (a rendered file, or a copy of a file with new tags). Text frames, user texts, a
// comment, chapters with their table of contents, a picture read from an image file, and the
// XMP packet and iXML document as private frames; every text in UTF-8, no padding.
// The frames' contents are made by their kinds (id3v2_frames.h, which also gives the picture's
// content); the update of an existing tag's frames is id3v2_tag_update.h.

#include <cstddef>
#include <cstdint>

#include "base/byte_order.h"
#include "metadata/id3v2_frames.h"

namespace morbex {

class HeapBuffer;
class MetadataMap;

// The largest tag body, and so the largest frame, that the 28-bit syncsafe sizes can give.
inline constexpr size_t kMaxId3v2BodySize = kMaxSyncsafe28;

// [one owner] While nothing writes the map: appends to buffer a whole ID3v2.4 tag built from
// the map and returns the bytes appended (the 10-byte header and the frames). Returns 0 and
// leaves the buffer as it was when no frame comes out, when the frames without the picture
// would not fit the 28-bit size, or when memory runs out. A picture that would not fit (more
// than about 256 MiB with the other frames) is left out and the rest is written.
size_t BuildId3v2Tag(HeapBuffer* buffer, const MetadataMap* map);

}  // namespace morbex
