#pragma once
// The human-readable listing of a file's metadata shown by the properties dialog.

#include <string>

namespace morbex {

class MetadataMap;

// [any thread] While nothing writes the map: appends the listing (lines ended by "\r\n"): the
// winning value of each field, then every text entry by namespace, then the binary and empty
// entries. Does nothing when text or map is null or the map is empty. Never throws.
void FormatMetadataListing(std::string* text, const MetadataMap* map);

}  // namespace morbex
