#pragma once
// The cache of frame indexes shared by every source of a file.

#include "base/name_registry.h"
#include "fileio/file_reader.h"
#include "fileio/frame_index.h"
#include "platform/recursive_lock.h"

namespace morbex {

// Files below this size keep their index in memory only; larger ones use a side file.
constexpr int64_t kSideFileThreshold = 0xC00000;

// The frame indexes of the files open in the module, under a lock of its own. An index is found
// by what its file is, not by how the file is named: device, inode, size and modification
// time. So two names of one file (a hard link, a symbolic link, "./") share an index, while a
// file replaced under its name, cut or rewritten gets a new one; the old index stays with
// those who hold it. A file that cannot be examined is keyed by its name. The module keeps one
// cache for its whole life (the source's module state); tests may make their own.
class FrameIndexCache {
 public:
  FrameIndexCache() = default;
  FrameIndexCache(const FrameIndexCache&) = delete;
  FrameIndexCache& operator=(const FrameIndexCache&) = delete;

  // [any thread] The index of the file reader has open (or, without a reader, of the file
  // fileName names now) with one more reference: from the cache, else loaded from its side
  // file, else built by scanning. The side file's checks and the scan read through a reader of
  // their own, opened by fileName on the same file, in large reads through the page cache,
  // whatever reader's mode; only when that cannot be had do they use reader (its position is
  // moved). Never null except when memory runs out. The lock is held throughout, so
  // concurrent callers for one file wait for a single scan.
  FrameIndex* acquire(const char* fileName, FileReader* reader);

  // [any thread] Starts reading what an opening reads of the side file of fileName, when there
  // is one, into the page cache without waiting: an opening that reads the file's tags first
  // finds it there, or on its way, when it acquires the index. Harmless when there is none.
  static void prefetchSideFile(const char* fileName);

  // [any thread] Drops one reference; the last one removes the index from the cache and
  // destroys it. Null is ignored.
  void release(FrameIndex* index);

  // [any thread] Indexes currently cached (diagnostics).
  int size();

 private:
  RecursiveLock lock_;
  NameRegistry<FrameIndex, &FrameIndex::cacheKey> indexes_;
};

}  // namespace morbex
