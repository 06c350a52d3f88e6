#pragma once
// A copy of an MPEG file with new tags: a new ID3v2 tag (built from the metadata, or the file's
// own tag updated), the audio bytes exactly as they stand, an APE tag behind them and, when
// the file's tags are kept, its ID3v1 tag brought up to date. No APE tag of the source is
// carried over inside the audio. The destination is never left half-written: the copy goes to
// a new temporary file beside it and takes its name only once it is complete and on the device.
//
// The copy reads the file it was measured on or none: the audio range and the tags describe
// one file, and the same name holding another one (renamed over), or the file grown or cut
// since, would give a copy of the wrong bytes. The source's identity (device, inode, size,
// modification time) is checked on the descriptor the copy reads, before and after the copy.
//
// A destination that is the source itself (by any name or link) is an edit in place by copy
// and rename: the copy takes the file's name once complete, and only when the name still holds
// the file that was read; it keeps the owner, group, mode and extended attributes as far as
// the user may set them. Another name of a hard-linked file keeps the old contents.

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_attributes.h"
#include "platform/file_status.h"

namespace morbex {

class MetadataMap;

// errno values a failed copy gives besides the system's own (ENOSPC, EACCES, EIO, ...).
// The source changed between its measuring and the end of the copy: renamed over, grown or cut.
inline constexpr int kCopySourceChanged = ESTALE;
// Keep mode could not read the file's own tag (not ID3v2.3 or 2.4, or not ending where the
// audio starts), or the tags would not fit their formats.
inline constexpr int kCopyTagUnreadable = ENOTSUP;

// The moments between the phases of a copy, for tests that change the source there.
enum class CopyPhase {
  kSourceChecked,  // the source is open and was found to be the file measured
  kAudioCopied,    // the audio is in the temporary file; the source is checked again next
};

struct MetadataFileCopy {
  const char* sourceFileName = nullptr;  // UTF-8
  int64_t audioStart = 0;                // the audio's byte range in the source
  int64_t audioEnd = 0;
  const MetadataMap* metadata = nullptr;  // the working map: what the new tags hold
  // Keep the source's ID3v2 frames and replace only the managed ones (see id3v2_tag_update.h),
  // and its ID3v1 tag with the changed fields updated (id3v1_reader.h); otherwise the ID3v2 tag
  // is built from the map alone and no ID3v1 tag is written.
  bool keepExisting = false;
  // The source as it was when the audio range and the tags were measured. Unknown: whatever
  // the name holds when the copy opens it.
  FileIdentity measured;
  // The source already open (the edit lock's descriptor, which the copy then reads); -1: the
  // copy opens sourceFileName.
  int sourceDescriptor = -1;
  // Called between the phases (tests only).
  void (*phaseHook)(CopyPhase phase, void* context) = nullptr;
  void* hookContext = nullptr;

  // A tag editor's edit (extended::kEditTags) rather than the host's plain copy:
  // The keys the edit set or removed; those of frames beyond the managed ones are written or
  // removed as edited_tag_frames.h says, and they tell the ID3v1 update what changed.
  std::vector<std::string> editedFrameKeys;
  // The destination is the source: edit it in its leading tag's own space when the new tag
  // fits (in_place_tag_edit.h), else through the copy and rename.
  bool editSource = false;
  // Keep an ID3v1 tag the source ends in, with the edited fields updated (edit_end_tags.h).
  bool keepId3v1 = false;
  // Bytes 0 left after the new leading tag of a copy, so that the next edit fits in place.
  int64_t padding = 0;
};

// What became of a copy besides its success.
struct CopyOutcome {
  int error = 0;                 // errno value of a failure (above), 0 on success
  bool replacedSource = false;   // the destination was the source: it was edited in place
  unsigned long otherNames = 0;  // in place: the hard links that keep the old contents
  bool inTagSpace = false;       // edited in the leading tag's own space, no copy made
  AttributeCopyResult attributes;
};

// [one owner] Writes the copy to destination (UTF-8; through a symbolic link, to the file it
// leads to). Returns true when the destination holds the complete copy. Returns false, with a
// file that had the destination's name before still as it was, when: the source cannot be
// opened or read to the audio's end, or is no longer the file measured (kCopySourceChanged);
// the temporary file cannot be created or written whole (a full disk: ENOSPC); the source's
// tag cannot be read and kept (kCopyTagUnreadable; keep mode: no v2.3 or v2.4 tag where the
// audio does not start at 0, or one ending after the audio's start); or the tags would not fit
// their formats. A replaced destination keeps its permission bits.
bool WriteFileWithMetadata(const char* destination, const MetadataFileCopy& copy,
                           CopyOutcome* outcome = nullptr);

}  // namespace morbex
