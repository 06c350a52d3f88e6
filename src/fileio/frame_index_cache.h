#pragma once
// The module-wide cache of frame indexes, keyed by file name compared case-insensitively
// (ASCII letters folded), with a lock of its own. It exists from the module's load to its
// unload.

#include "fileio/file_reader.h"
#include "fileio/frame_index.h"

namespace morbex {

// Files below this size keep their index in memory only; larger ones use a side file.
constexpr int64_t kSideFileThreshold = 0xC00000;

// [any thread] The index of fileName with one more reference: from the cache, else loaded
// from its side file, else built by scanning with reader (its position is moved) or, without
// one, with a reader of its own. Never null except when memory runs out. The cache lock is
// held throughout, so concurrent callers for one file wait for a single scan. Callers may
// hold their own locks but never a frame index's lock.
FrameIndex* getFrameIndex(const char* fileName, FileReader* reader);

// [any thread] Drops one reference; the last one removes the index from the cache and
// destroys it. Null is ignored.
void releaseFrameIndex(FrameIndex* index);

// [any thread] Indexes currently cached (diagnostics).
int frameIndexCacheSize();

}  // namespace morbex
