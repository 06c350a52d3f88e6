#pragma once
// The tags a tag edit writes behind the audio: the APE tag of the new metadata and, when the
// file ended in an ID3v1 tag and its tags are kept, that tag again with the edited fields
// replaced (the peers' tag editors keep it too; its other fields stay byte for byte).

#include <cstdint>
#include <string>
#include <vector>

namespace morbex {

class HeapBuffer;
class MetadataMap;

// [one owner] While nothing writes the map: appends to out the APE tag of map, then, when
// oldId3v1 is not null (the file's 128-byte ID3v1 tag), the updated ID3v1 tag: the title,
// artist, album, year, comment, track and genre whose "ID3:" keys are among editedKeys take
// the map's value (cut to their field, as ISO-8859-1; "?" for what it cannot hold; a genre
// given by name becomes 255, the name stays in the ID3v2 tag). False when memory ran out.
bool AppendEditEndTags(const MetadataMap* map, const std::vector<std::string>& editedKeys,
                       const uint8_t* oldId3v1, HeapBuffer* out);

// [any thread] Where the end tags of the file begin, for an audio range [audioStart, audioEnd)
// found by the tag locator: before the header of an APE tag the range ends with, or before an
// APE tag that stands between the range and an ID3v1 tag (the locator reads one tag at the end,
// so such an APE tag is left inside the range). audioEnd when there is none, or when the file
// cannot be read.
int64_t AudioEndBeforeEndTags(const char* fileName, int64_t audioStart, int64_t audioEnd);

// [any thread] Whether block (128 bytes) is an ID3v1 tag.
bool IsId3v1Tag(const uint8_t* block);

}  // namespace morbex
