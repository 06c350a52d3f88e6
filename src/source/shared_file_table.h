#pragma once
// The three tables of shared files (held by the module state), one per purpose, so that peak
// building (table 1) and high-resolution peak reading (table 2) never take a playing source's
// decoders (table 0). Each is sorted by name, byte for byte, and has its own lock, taken before any
// shared file's lock. A name leads to the file it held when it was probed: once the name holds
// another file, the shared file is detached from the table (its sources keep reading the file
// they opened) and the name gets a new one.

#include <cstddef>
#include <memory>
#include <string_view>

#include "base/name_registry.h"
#include "platform/recursive_lock.h"
#include "source/mp3_shared_file.h"

namespace morbex {

class SharedFileTable {
 public:
  static constexpr int kTableCount = 3;
  static constexpr int kPlayback = 0;
  static constexpr int kPeakBuild = 1;
  static constexpr int kHiresPeaks = 2;

  // [main thread] At unload: destruction frees the shared files left behind by sources that went
  // offline and were then destroyed; one still bound to a source the host never destroyed is left
  // to it.
  SharedFileTable() = default;
  SharedFileTable(const SharedFileTable&) = delete;
  SharedFileTable& operator=(const SharedFileTable&) = delete;

  RecursiveLock& lock() { return lock_; }

  // The operations below require lock() to be held by the caller.
  // The shared file of this name with one more reference, created (not probed) when missing;
  // null when memory runs out.
  Mp3SharedFile* acquireLocked(std::string_view name);
  // Takes the shared file (found by identity) out of the table and hands it back, for the
  // caller to destroy outside the lock. A detached file is handed back all the same.
  std::unique_ptr<Mp3SharedFile> removeLocked(Mp3SharedFile* file) { return files_.remove(file); }
  // Drops the caller's reference to a file it holds and takes the file out of the table, so
  // that its name can get a new one. The sources still bound to it keep it (detached); when
  // none is left it is handed back for the caller to destroy outside the lock.
  std::unique_ptr<Mp3SharedFile> detachLocked(Mp3SharedFile* file);
  size_t sizeLocked() const { return files_.size(); }
  Mp3SharedFile* atLocked(size_t index) const { return files_.at(index); }

 private:
  RecursiveLock lock_;
  NameRegistry<Mp3SharedFile, &Mp3SharedFile::name> files_;
};

}  // namespace morbex
