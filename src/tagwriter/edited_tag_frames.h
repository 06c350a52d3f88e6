#pragma once
// The leading tag a tag edit writes. The managed fields go through the tag update (keep mode)
// or the tag builder; the other frames a user may name are set or removed here, key by key:
// text frames ("ID3:TPE2"), user texts ("ID3:TXXX:mood"), comments and lyrics in a language
// and with a description ("ID3:COMM:deu", "ID3:USLT:eng:Verse"), links ("ID3:WOAR",
// "ID3:WXXX:shop"), every picture ("ID3:APIC", only removed) and the chapters ("ID3:CHAPnnn",
// which replace all chapters and their table of contents together).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/id3v2_tag_update.h"

namespace morbex {

class FileReader;
class HeapBuffer;
class MetadataMap;
struct MetadataFileCopy;

// [any thread] Whether the edit writes a frame for key, a namespaced "ID3:" key beyond the
// managed ones: false for an identifier it cannot make (an unknown or binary frame).
bool IsEditableFrameKey(std::string_view key);

// [one owner] While nothing writes the map: for each key (IsEditableFrameKey), removes the
// frames that stand for it and, when the map holds a value for it, appends its new frame.
// False when memory ran out or a value cannot make its frame (frames are then in between).
bool ApplyEditedFrameKeys(const MetadataMap* map, const std::vector<std::string>& keys,
                          Id3v2FrameList* frames);

// [one owner] The new leading tag of copy into tag (emptied first): the source's frames
// updated (keep mode, read through reader placed anywhere) or the tag built from the map,
// then copy.editedFrameKeys applied, then padding bytes 0 counted in the tag's size. An empty
// tag stays empty when there is no frame and no padding. False when the source's tag cannot
// be read and kept (see WriteFileWithMetadata) or the tag cannot be made.
bool BuildLeadingTag(const MetadataFileCopy& copy, FileReader* reader, int64_t padding,
                     HeapBuffer* tag);

// [any thread] The ID3v2 tag header for a tag whose frames and padding take bodySize bytes.
void WriteId3v2Header(uint8_t* header, uint32_t bodySize);

}  // namespace morbex
