#include "fileio/frame_index_cache.h"

#include <memory>
#include <new>
#include <string_view>

#include "fileio/frame_scanner.h"
#include "fileio/index_side_file.h"
#include "platform/file_status.h"

namespace morbex {

namespace {

void buildIndex(FrameIndex* index, const char* fileName, FileReader* reader) {
  int64_t size = -1;
  if (reader && reader->isOpen()) {
    size = reader->size();
  } else {
    FileStatus status;
    if (statUtf8(fileName, &status)) size = status.size;
  }
  if (size >= kMaxIndexedFileSize) return;  // its offsets would not fit: left empty
  if (reader && size < kSideFileThreshold) {
    scanFrames(index, reader, nullptr);
    return;
  }
  const bool fromSideFile = ReadIndexSideFile(index, fileName) == 0;
  std::unique_ptr<FileReader> own;
  if (!reader) {
    // A scan reads the whole file; the side file needs only its first frame read again.
    own.reset(fromSideFile ? new (std::nothrow) FileReader(fileName, 0, 8192, 1, 0, 0)
                           : new (std::nothrow) FileReader(fileName, 0, 65536, 4, 0, 0));
    reader = own.get();
  }
  if (fromSideFile) {
    readEncodingKind(index, reader);
  } else if (reader) {
    scanFrames(index, reader, nullptr);
  }
}

}  // namespace

FrameIndex* FrameIndexCache::acquire(const char* fileName, FileReader* reader) {
  if (!fileName) return nullptr;
  LockGuard guard(lock_);
  // Built under the cache's lock, so concurrent callers for one file wait for a single scan.
  return indexes_.acquire(fileName, [fileName, reader](std::string_view) {
    std::unique_ptr<FrameIndex> index;
    try {
      index.reset(new FrameIndex(fileName));
    } catch (const std::bad_alloc&) {
      return index;
    }
    buildIndex(index.get(), fileName, reader);
    return index;
  });
}

void FrameIndexCache::release(FrameIndex* index) {
  std::unique_ptr<FrameIndex> last;
  LockGuard guard(lock_);
  last = indexes_.release(index);
}

int FrameIndexCache::size() {
  LockGuard guard(lock_);
  return static_cast<int>(indexes_.size());
}

}  // namespace morbex
