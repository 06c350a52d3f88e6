#pragma once
// A copy of an MPEG file with new tags: a new ID3v2 tag (built from the metadata, or the file's
// own tag updated), the audio bytes exactly as they stand, and an APE tag behind them. (The
// header of the source's own APE tag, which the tag locator leaves at the end of the audio
// range, is not carried over.) The
// source file is never changed, and the destination is never left half-written: the copy goes
// to a new temporary file beside it and takes its name only once it is complete.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_status.h"

namespace morbex {

class MetadataMap;
struct TagEditRequest;

struct MetadataFileCopy {
  const char* sourceFileName = nullptr;  // UTF-8
  int64_t audioStart = 0;                // the audio's byte range in the source
  int64_t audioEnd = 0;
  const MetadataMap* metadata = nullptr;  // the working map: what the new tags hold
  // Keep the source's ID3v2 frames and replace only the managed ones (see id3v2_tag_update.h);
  // otherwise the ID3v2 tag is built from the map alone.
  bool keepExisting = false;

  // A tag edit (extended::kEditTags) rather than the host's plain copy:
  // The keys the edit set or removed; those of frames beyond the managed ones are written or
  // removed as edited_tag_frames.h says, and they tell the ID3v1 update what changed.
  std::vector<std::string> editedFrameKeys;
  // Edit the source file itself (destination names it): in its leading tag's own space when the
  // new tag fits (in_place_tag_edit.h), else through this copy, which then takes its name.
  bool editSource = false;
  // Keep an ID3v1 tag the source ends in, with the edited fields updated (edit_end_tags.h).
  bool keepId3v1 = false;
  // Bytes 0 left after the new leading tag of a copy, so that the next edit fits in place.
  int64_t padding = 0;
  // The source as it was probed (unknown: not checked).
  FileIdentity probedIdentity;
  // Receives the outcome and the errno of an edit; may be null.
  TagEditRequest* report = nullptr;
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
