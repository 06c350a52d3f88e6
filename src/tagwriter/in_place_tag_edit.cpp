#include "tagwriter/in_place_tag_edit.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/byte_order.h"
#include "base/heap_buffer.h"
#include "fileio/file_reader.h"
#include "fileio/index_side_file.h"
#include "platform/posix_file.h"
#include "tagwriter/edit_end_tags.h"
#include "tagwriter/edited_tag_frames.h"
#include "tagwriter/metadata_file_copy.h"

namespace morbex {

namespace {

constexpr int64_t kTagHeaderSize = 10;
constexpr int64_t kId3v1Size = 128;
// End tags beyond this are not read back into memory: such a file is edited through a copy.
constexpr int64_t kMaxEndTagsSize = int64_t(64) << 20;
// Leading spaces beyond the largest tag an ID3v2 header can announce are not a tag's.
constexpr int64_t kMaxLeadingSpace = kTagHeaderSize + kMaxSyncsafe28;

InPlaceEditResult failWith(CopyOutcome* outcome, int error) {
  outcome->error = error != 0 ? error : EIO;
  return InPlaceEditResult::kFailed;
}

bool readAll(const PosixFile& file, int64_t offset, int64_t count, HeapBuffer* out) {
  if (!out->resize(static_cast<size_t>(count))) return false;
  return count == 0 || file.readAt(out->data(), static_cast<size_t>(count), offset) == count;
}

// Writes the bytes of wanted that differ from old (same length) at offset: a changed title
// rewrites the frames up to where they differ, not the whole padding.
bool writeChanged(const PosixFile& file, int64_t offset, const HeapBuffer& old,
                  const HeapBuffer& wanted, int* error) {
  const size_t size = wanted.size();
  const size_t common = std::min(old.size(), size);
  size_t first = 0;
  while (first < common && old.data()[first] == wanted.data()[first]) ++first;
  if (first == size) return true;
  size_t last = size;
  if (old.size() == size) {
    while (last > first && old.data()[last - 1] == wanted.data()[last - 1]) --last;
  }
  const size_t count = last - first;
  return file.writeAt(wanted.data() + first, count, offset + static_cast<int64_t>(first), error) ==
         static_cast<int64_t>(count);
}

}  // namespace

InPlaceEditResult EditTagsInPlace(const char* fileName, const MetadataFileCopy& copy,
                                  CopyOutcome* outcome) {
  // Opening for writing is the permission check the peers make: a read-only file is refused
  // even in a folder that would let a copy take its name.
  PosixFile file;
  if (!file.openForUpdate(fileName)) return failWith(outcome, errno);
  struct stat status {};
  if (::fstat(file.fd(), &status) != 0) return failWith(outcome, errno);
  if (!S_ISREG(status.st_mode)) return failWith(outcome, EINVAL);
  const FileIdentity identity = file.identity();
  // The audio range was found in the file as it was probed; another file under the name, or
  // this one rewritten since, would have its bytes elsewhere.
  if (copy.measured.known() && !(identity == copy.measured)) {
    return failWith(outcome, kCopySourceChanged);
  }
  const int64_t size = identity.size;
  if (copy.audioStart < 0 || copy.audioEnd < copy.audioStart || copy.audioEnd > size) {
    return failWith(outcome, kCopySourceChanged);
  }

  // The new leading tag, without padding, to see whether it fits the old tag's space.
  const int64_t space = copy.audioStart;
  HeapBuffer tag;
  {
    FileReader reader(fileName, {});
    if (!reader.isOpen() || !reader.identity().sameFileAs(identity)) return failWith(outcome, EIO);
    if (!BuildLeadingTag(copy, &reader, 0, &tag)) return failWith(outcome, kCopyTagUnreadable);
  }
  const int64_t tagSize = static_cast<int64_t>(tag.size());
  const bool fits =
      space == 0 ? tagSize == 0
                 : (space >= kTagHeaderSize && tagSize <= space && space <= kMaxLeadingSpace);
  const int64_t cut = AudioEndWithoutApeTags(file.fd(), copy.audioStart, copy.audioEnd, size);
  if (!fits || size - cut > kMaxEndTagsSize) return InPlaceEditResult::kDoesNotFit;
  // The tag then takes the whole space: what the frames leave is its padding.
  if (space > 0) {
    if (tag.empty()) {
      uint8_t header[kTagHeaderSize];
      WriteId3v2Header(header, 0);
      if (!tag.append(header, sizeof header)) return failWith(outcome, ENOMEM);
    }
    const size_t grown = static_cast<size_t>(space) - tag.size();
    if (grown > 0 && !tag.grow(grown)) return failWith(outcome, ENOMEM);
    std::memset(tag.data() + tag.size() - grown, 0, grown);
    WriteId3v2Header(tag.data(), static_cast<uint32_t>(space - kTagHeaderSize));
  }

  HeapBuffer oldLeading;
  HeapBuffer oldEnd;
  if (!readAll(file, 0, space, &oldLeading) || !readAll(file, cut, size - cut, &oldEnd)) {
    return failWith(outcome, EIO);
  }
  const int64_t afterAudio = size - cut;
  const uint8_t* oldId3v1 = nullptr;
  if (copy.keepId3v1 && afterAudio >= kId3v1Size &&
      IsId3v1Tag(oldEnd.data() + oldEnd.size() - kId3v1Size)) {
    oldId3v1 = oldEnd.data() + oldEnd.size() - kId3v1Size;
  }
  HeapBuffer end;
  if (!AppendEditEndTags(copy.metadata, copy.editedFrameKeys, oldId3v1, &end)) {
    return failWith(outcome, ENOMEM);
  }

  int error = 0;
  if (!writeChanged(file, 0, oldLeading, tag, &error)) return failWith(outcome, error);
  // Written over the old end tags first and cut after: the file never ends before the audio
  // does, whoever reads it meanwhile.
  if (!writeChanged(file, cut, oldEnd, end, &error)) return failWith(outcome, error);
  const int64_t newSize = cut + static_cast<int64_t>(end.size());
  if (newSize < size && !file.truncate(newSize)) return failWith(outcome, errno);
  if (!file.syncData()) return failWith(outcome, EIO);
  // The frames stand where they stood: the index side file still describes them.
  RestampSideFile(fileName, identity, file.identity());
  outcome->inTagSpace = true;
  return InPlaceEditResult::kWritten;
}

}  // namespace morbex
