#include "fileio/frame_index_cache.h"

#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "base/byte_order.h"
#include "fileio/frame_scanner.h"
#include "fileio/index_side_file.h"
#include "platform/file_status.h"

namespace morbex {

namespace {

// The cache key: the identity's four numbers, or, for a file that cannot be examined, its
// name. The first byte keeps the two kinds apart.
std::string cacheKeyOf(const FileIdentity& identity, const char* fileName) {
  if (!identity.known()) return std::string("n") + fileName;
  uint8_t bytes[32];
  writeLittleEndian64(bytes, identity.device);
  writeLittleEndian64(bytes + 8, identity.inode);
  writeLittleEndian64(bytes + 16, static_cast<uint64_t>(identity.size));
  writeLittleEndian64(bytes + 24, static_cast<uint64_t>(identity.modifiedNanoseconds));
  return std::string("i") + std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The scan reads the audio from start to end: through the page cache in large reads, with the
// system reading ahead, whatever the reader of the caller does (a playback reader may bypass
// the cache in blocks of 8 KiB, as a host may ask, which cost one transfer from the device per
// block). The checks of a side file read a few small pieces: through the page cache too, in
// small reads, so that a reopening reads no more than it needs. Either reader must be of the
// file the index is for: a name may meanwhile stand for another file, and then the caller's
// reader is used instead.
constexpr int kCheckBufferSize = 8192;

std::unique_ptr<FileReader> openOwnReader(const char* fileName, const FileIdentity& identity,
                                          int bufferSize, int buffers) {
  std::unique_ptr<FileReader> own(
      new (std::nothrow) FileReader(fileName, {.bufferSize = bufferSize, .bufferCount = buffers}));
  if (!own || !own->isOpen()) return nullptr;
  if (identity.known() && !(own->identity() == identity)) return nullptr;
  return own;
}

void scanWithOwnReader(FrameIndex* index, const char* fileName, FileReader* reader) {
  if (!scanFramesByName(index, fileName, index->identity)) scanFrames(index, reader, nullptr);
}

void buildIndex(FrameIndex* index, const char* fileName, FileReader* reader) {
  const int64_t size = index->identity.size;
  if (size >= kMaxIndexedFileSize) return;  // its offsets would not fit: left empty
  if (reader && size < kSideFileThreshold) {
    scanWithOwnReader(index, fileName, reader);
    return;
  }
  std::unique_ptr<FileReader> check = openOwnReader(fileName, index->identity, kCheckBufferSize, 1);
  FileReader* checker = check ? check.get() : reader;
  if (checker && ReadIndexSideFile(index, fileName, checker) == 0) {
    readEncodingKind(index, checker);
  } else {
    scanWithOwnReader(index, fileName, reader);
  }
}

}  // namespace

FrameIndex* FrameIndexCache::acquire(const char* fileName, FileReader* reader) {
  if (!fileName) return nullptr;
  FileIdentity identity;
  if (reader && reader->isOpen()) {
    identity = reader->identity();
  } else if (FileStatus status; statUtf8(fileName, &status)) {
    identity = status.identity;
  }
  std::string key;
  try {
    key = cacheKeyOf(identity, fileName);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  LockGuard guard(lock_);
  // Built under the cache's lock, so concurrent callers for one file wait for a single scan.
  return indexes_.acquire(key, [fileName, reader, &identity](std::string_view newKey) {
    std::unique_ptr<FrameIndex> index;
    try {
      index.reset(new FrameIndex(fileName));
      index->cacheKey.assign(newKey);
    } catch (const std::bad_alloc&) {
      index.reset();
      return index;
    }
    index->identity = identity;
    buildIndex(index.get(), fileName, reader);
    // An index handed out never changes: its offsets go into their compact table now.
    index->compactOffsets();
    return index;
  });
}

void FrameIndexCache::prefetchSideFile(const char* fileName) { prefetchSideFileChecks(fileName); }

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
