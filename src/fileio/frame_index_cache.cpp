#include "fileio/frame_index_cache.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "base/text.h"
#include "fileio/frame_scanner.h"
#include "fileio/index_side_file.h"
#include "platform/file_status.h"

namespace morbex {

namespace {

// Module-wide: built when the module is loaded, before its entry runs, and freed when it is
// unloaded. An index still held then belongs to a source the host never destroyed: it is left
// alone rather than freed under that source.
struct FrameIndexCache {
  RecursiveLock lock;
  std::vector<FrameIndex*> items;  // sorted by fileName, ASCII letters folded

  std::vector<FrameIndex*>::iterator find(const char* name, bool* found) {
    auto at = std::lower_bound(items.begin(), items.end(), name,
                               [](const FrameIndex* index, const char* key) {
                                 return compareIgnoreCase(index->fileName, key) < 0;
                               });
    *found = at != items.end() && compareIgnoreCase((*at)->fileName, name) == 0;
    return at;
  }
};

FrameIndexCache gCache;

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

FrameIndex* getFrameIndex(const char* fileName, FileReader* reader) {
  if (!fileName) return nullptr;
  LockGuard guard(gCache.lock);
  bool found = false;
  auto at = gCache.find(fileName, &found);
  if (found) {
    ++(*at)->refCount;
    return *at;
  }
  FrameIndex* index = nullptr;
  try {
    index = new FrameIndex(fileName);
    gCache.items.reserve(gCache.items.size() + 1);
  } catch (const std::bad_alloc&) {
    delete index;
    return nullptr;
  }
  buildIndex(index, fileName, reader);
  index->refCount = 1;
  gCache.items.insert(gCache.find(fileName, &found), index);
  return index;
}

void releaseFrameIndex(FrameIndex* index) {
  if (!index) return;
  LockGuard guard(gCache.lock);
  if (--index->refCount > 0) return;
  auto at = std::find(gCache.items.begin(), gCache.items.end(), index);
  if (at != gCache.items.end()) gCache.items.erase(at);
  delete index;
}

int frameIndexCacheSize() {
  LockGuard guard(gCache.lock);
  return static_cast<int>(gCache.items.size());
}

}  // namespace morbex
