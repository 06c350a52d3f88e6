#pragma once
// XMP packets stored in an ID3v2 private frame (owner "XMP"): read into "XMP:dc/..." and
// "XMP:dm/..." entries, and built from them.

#include <cstddef>
#include <cstdint>

namespace morbex {

class HeapBuffer;
class MetadataMap;

// [any thread] Parses the packet and stores the Dublin Core and XMP Dynamic Media properties of
// every rdf:Description (language alternatives and sequences give their last item; nothing
// under xmpDM:Tracks; xmpDM:relativeTimestamp as milliseconds). Returns true when the packet
// was parsed and walked; a parse error stores nothing.
bool ReadXmp(const uint8_t* data, size_t length, MetadataMap* map);

// [one owner] Appends an XMP packet built from the map's "XMP:" entries, then one or two
// bytes 0 so that the appended count is even; returns that count, 0 when the map holds no key
// beginning with "XMP" (any case).
size_t WriteXmpPacket(HeapBuffer* buffer, const MetadataMap* map);

}  // namespace morbex
