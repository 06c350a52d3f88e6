#pragma once
// The tags a tag edit writes behind the audio: the APE tag of the new metadata and, when the
// file ended in an ID3v1 tag and its tags are kept, that tag again with the changed fields
// brought up to date (the peers' tag editors keep it too; its other fields stay byte for byte).

#include <cstdint>
#include <string>
#include <vector>

namespace morbex {

class HeapBuffer;
class MetadataMap;

// [one owner] While nothing writes the map: appends to out the APE tag of map, then, when
// oldId3v1 is not null (the file's 128-byte ID3v1 tag), that tag with the fields whose "ID3:"
// keys are among editedKeys brought up to date with map as a keep-mode copy does it
// (UpdateId3v1Fields in id3v1_reader.h); the others stay byte for byte, so that the edit
// changes nothing it was not told to. False when memory ran out.
bool AppendEditEndTags(const MetadataMap* map, const std::vector<std::string>& editedKeys,
                       const uint8_t* oldId3v1, HeapBuffer* out);

// [any thread] Where the audio range [audioStart, audioEnd) of the open file fd (fileSize
// bytes) ends without the APE tags it may end in. The tag locator leaves none there, but a
// range recorded before it knew of tags behind an ID3v1 tag, or a file an earlier copy gave two
// tags, may still end in one: its footer (and its header) are left out, as is a lone header
// whose tag follows the range. A tag edit writes its own APE tag behind the audio, and an old
// one carried along would stand as a second tag before it.
int64_t AudioEndWithoutApeTags(int fd, int64_t audioStart, int64_t audioEnd, int64_t fileSize);

// [any thread] Whether block (128 bytes) is an ID3v1 tag.
bool IsId3v1Tag(const uint8_t* block);

}  // namespace morbex
