#pragma once
// The cache of frame indexes shared by every source of a file.

#include "base/case_folded_registry.h"
#include "fileio/file_reader.h"
#include "fileio/frame_index.h"
#include "platform/recursive_lock.h"

namespace morbex {

// Files below this size keep their index in memory only; larger ones use a side file.
constexpr int64_t kSideFileThreshold = 0xC00000;

// The frame indexes of the files open in the module, keyed by file name compared with ASCII
// letters folded, under a lock of its own. The module keeps one for its whole life (the
// source's module state); tests may make their own.
class FrameIndexCache {
 public:
  FrameIndexCache() = default;
  FrameIndexCache(const FrameIndexCache&) = delete;
  FrameIndexCache& operator=(const FrameIndexCache&) = delete;

  // [any thread] The index of fileName with one more reference: from the cache, else loaded
  // from its side file, else built by scanning with reader (its position is moved) or,
  // without one, with a reader of its own. Never null except when memory runs out. The lock
  // is held throughout, so concurrent callers for one file wait for a single scan. Callers
  // may hold their own locks but never a frame index's lock.
  FrameIndex* acquire(const char* fileName, FileReader* reader);

  // [any thread] Drops one reference; the last one removes the index from the cache and
  // destroys it. Null is ignored.
  void release(FrameIndex* index);

  // [any thread] Indexes currently cached (diagnostics).
  int size();

 private:
  RecursiveLock lock_;
  CaseFoldedRegistry<FrameIndex, &FrameIndex::fileName> indexes_;
};

}  // namespace morbex
