#pragma once
// iXML documents stored in an ID3v2 private frame (owner "iXML"): read into "IXML:..." entries
// by element path, and built from the map's "IXML:" and "BWF:" entries.

#include <cstddef>
#include <cstdint>

namespace morbex {

class HeapBuffer;
class MetadataMap;

// [any thread] Finds "<BWFXML>" (any case), parses from there and stores every element's
// non-empty value under "IXML" plus its path of element names. Returns true when a document was
// parsed and walked; a parse error stores nothing.
bool ReadIxml(const uint8_t* data, size_t length, MetadataMap* map);

// [one owner] Appends an iXML document built from the map, then one or two bytes 0 so
// that the appended count is even; returns that count, 0 when nothing qualifies.
size_t WriteIxmlDocument(HeapBuffer* buffer, const MetadataMap* map);

}  // namespace morbex
