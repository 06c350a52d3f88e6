#pragma once
// The three module-wide tables of shared files, one per purpose, so that peak building
// (table 1) and high-resolution peak reading (table 2) never take a playing source's decoders
// (table 0). Each is sorted by name with ASCII letters folded and has its own lock, taken
// before any shared file's lock.

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/recursive_lock.h"

namespace morbex {

struct Mp3SharedFile;

class SharedFileTable {
 public:
  static constexpr int kTableCount = 3;
  static constexpr int kPlayback = 0;
  static constexpr int kPeakBuild = 1;
  static constexpr int kHiresPeaks = 2;

  // [any thread] Table 0, 1 or 2; null for any other index.
  static SharedFileTable* get(int index);

  SharedFileTable() = default;
  // [unload] Frees the shared files left behind by sources that went offline and were then
  // destroyed; one still bound to a source the host never destroyed is left to it.
  ~SharedFileTable();
  SharedFileTable(const SharedFileTable&) = delete;
  SharedFileTable& operator=(const SharedFileTable&) = delete;

  RecursiveLock& lock() { return lock_; }

  // The operations below require lock() to be held by the caller.
  // The shared file of this name with one more reference, created (not probed) when missing;
  // null when memory runs out.
  Mp3SharedFile* acquireLocked(std::string_view name);
  // Removes the shared file (found by identity); it is not destroyed.
  void removeLocked(Mp3SharedFile* file);
  size_t sizeLocked() const { return files_.size(); }
  Mp3SharedFile* atLocked(size_t index) const {
    return index < files_.size() ? files_[index] : nullptr;
  }

 private:
  RecursiveLock lock_;
  std::vector<Mp3SharedFile*> files_;
};

}  // namespace morbex
