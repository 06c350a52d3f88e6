#pragma once
// A tag edit in the file itself, inside the space its leading tag already takes. When the new
// ID3v2 tag fits the old one's size, padding included, it is written over the old tag and its
// padding in the same file: the same inode, so every hard link, the owner and the mode stay,
// and the audio bytes are not touched (so their offsets do not move under sources reading the
// file). The end tags (APE, ID3v1) are rewritten behind the audio: written from the last
// audio byte on, the file then cut after them, so their size may change without a copy. When
// the leading tag does not fit, nothing is written here and the caller makes a complete copy
// that takes the file's name (metadata_file_copy.h).

namespace morbex {

struct CopyOutcome;
struct MetadataFileCopy;

enum class InPlaceEditResult {
  kWritten,     // the file holds the new tags
  kDoesNotFit,  // nothing written: the new leading tag needs more space than the old one had
  kFailed,      // nothing written, or (a failed write) the file's tags in between
};

// [one owner] (under the file's edit lock) Edits fileName (UTF-8) with the tags of copy
// (copy.editSource set). The file must be writable by the caller: otherwise kFailed with
// outcome->error EACCES, whatever its folder allows. A file that is no longer the one measured
// (copy.measured, when known) is refused with kCopySourceChanged; a tag keep mode cannot read
// with kCopyTagUnreadable. kWritten sets outcome->inTagSpace.
InPlaceEditResult EditTagsInPlace(const char* fileName, const MetadataFileCopy& copy,
                                  CopyOutcome* outcome);

}  // namespace morbex
