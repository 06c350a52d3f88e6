#pragma once
// A copy of an MPEG file with new tags: a new ID3v2 tag (built from the metadata, or the file's
// own tag updated), the audio bytes exactly as they stand, an APE tag behind them and, when
// the file's tags are kept, its ID3v1 tag brought up to date. No APE tag of the source is
// carried over inside the audio. The
// source file is never changed, and the destination is never left half-written: the copy goes
// to a new temporary file beside it and takes its name only once it is complete.

#include <cstdint>

namespace morbex {

class MetadataMap;

struct MetadataFileCopy {
  const char* sourceFileName = nullptr;  // UTF-8
  int64_t audioStart = 0;                // the audio's byte range in the source
  int64_t audioEnd = 0;
  const MetadataMap* metadata = nullptr;  // the working map: what the new tags hold
  // Keep the source's ID3v2 frames and replace only the managed ones (see id3v2_tag_update.h),
  // and its ID3v1 tag with the changed fields updated (id3v1_reader.h); otherwise the ID3v2 tag
  // is built from the map alone and no ID3v1 tag is written.
  bool keepExisting = false;
};

// [one owner] Writes the copy to destination (UTF-8; through a symbolic link, to the file it
// leads to). Returns true when the destination holds the complete copy. Returns false, with
// the source unchanged and a file that had the destination's name before still as it was,
// when: the destination is the source file itself (the same file by any path or link), the
// source cannot be opened or read to the audio's end, the temporary file cannot be created or
// written whole (a full disk), the source's tag cannot be read and kept (keep mode: no v2.3 or
// v2.4 tag where the audio does not start at 0, or one ending after the audio's start), or the
// tags would not fit their formats. A replaced destination keeps its permission bits.
bool WriteFileWithMetadata(const char* destination, const MetadataFileCopy& copy);

}  // namespace morbex
