#pragma once
// The tag locator: the ID3v2 tag at the start of a file, the APE or ID3v1 tag at its end, and
// the byte range of the audio between them.

#include <cstddef>
#include <cstdint>

namespace morbex {

class FileReader;
class MetadataMap;

// Random access to the bytes of a file, as FindTags needs it.
class TagByteSource {
 public:
  virtual ~TagByteSource() = default;
  virtual int64_t size() = 0;
  // Reads up to count bytes at offset; returns the number read (negative on error).
  virtual int64_t readAt(int64_t offset, void* dest, int64_t count) = 0;
};

// What the tags at the end of the file are.
struct TrailingTag {
  bool isApe = false;        // an APE tag ended the audio
  bool confirmed = false;    // and it begins where its size says
  int64_t id3v1Offset = -1;  // where the ID3v1 block begins; -1 when there is none
};

// [one owner] Reads the tags of an open file into map and reports the audio range
// [audioStart, audioEnd) (each output optional). Returns the number of tags found, 0 to 3 (an
// ID3v2 tag, an APE tag, an ID3v1 tag). With no reader, a reader without an open file, or no map,
// returns 0 and writes nothing. The reader's position is left anywhere.
// The tags at the end may stand in either order (an APE tag before an ID3v1 tag, or after it);
// both are read, and the audio ends before the first of them (an APE tag's header included).
// An APE footer whose size does not fit (shorter than the footer, or reaching back to the
// audio start or beyond) is no tag: it neither cuts the range nor is read. The tag a footer
// describes may still lie: *trailing (optional) tells whether an APE tag ended the audio and
// whether it surely begins where its size says (its header stands there, or its items fill
// exactly the bytes it claims), so that a caller that knows where the frames end can ignore a
// trailing tag that would cut them.
int FindTags(FileReader* reader, MetadataMap* map, int64_t* audioStart, int64_t* audioEnd,
             TrailingTag* trailing = nullptr);

// [one owner] The same over any byte source; the range is never inverted
// (audioStart <= audioEnd), and an ID3v2 tag larger than the file leaves it empty.
int FindTags(TagByteSource* source, MetadataMap* map, int64_t* audioStart, int64_t* audioEnd,
             TrailingTag* trailing = nullptr);

// [any thread] The same over bytes held in memory.
int FindTagsInMemory(const uint8_t* data, size_t size, MetadataMap* map, int64_t* audioStart,
                     int64_t* audioEnd, TrailingTag* trailing = nullptr);

}  // namespace morbex
