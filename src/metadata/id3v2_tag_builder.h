#pragma once
// The ID3v2 writer: a whole version 2.4.0 tag built from a metadata map, for the front of a new
// MPEG file (a rendered file, or a copy of a file with new tags). Text frames, user texts, a
// comment, chapters with their table of contents, a picture read from an image file, and the
// XMP packet and iXML document as private frames; every text in UTF-8, no padding.
// The update of an existing tag's frames is id3v2_tag_update.h.

#include <cstddef>
#include <cstdint>

#include "base/byte_order.h"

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

// [one owner] While nothing writes the map: the content of the "APIC" frame the map asks for
// ("ID3:APIC_FILE" names a .jpg, .jpeg or .png file, "ID3:APIC_TYPE" and "ID3:APIC_DESC"),
// appended to content. The image file is read once, whole. False, content as it was, when
// there is no such picture: no name, another extension, a missing or empty file, a short read,
// or content that would exceed maxContent bytes.
bool BuildId3v2PictureContent(const MetadataMap* map, size_t maxContent, HeapBuffer* content);

// [any thread] The picture type byte of an "APIC" frame's content (after its flag bytes), or
// -1 when the content is too short to hold one.
int Id3v2PictureType(const uint8_t* content, size_t size);

}  // namespace morbex
