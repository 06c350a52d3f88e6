#pragma once
// File names shared by every source that uses the same name: one reference-counted entry per
// name, names compared byte for byte (Song.mp3 and song.mp3 are two files here, and two
// entries).

#include <cstddef>
#include <string>
#include <string_view>

#include "base/name_registry.h"
#include "platform/recursive_lock.h"

namespace morbex {

struct FileNameEntry {
  int refCount = 0;
  std::string name;
};

// The sorted table of entries, under a lock of its own that is never held together with
// another lock. The module keeps one (module_state.h).
class FileNameTable {
 public:
  FileNameTable() = default;
  FileNameTable(const FileNameTable&) = delete;
  FileNameTable& operator=(const FileNameTable&) = delete;

  // [any thread] The entry of this name with one more reference, created when missing.
  // Returns null only when memory runs out.
  FileNameEntry* acquire(std::string_view name);
  // [any thread] Drops one reference; the last one removes the entry and frees it. Null is
  // ignored.
  void release(FileNameEntry* entry);
  // [any thread] Number of entries held (for diagnostics and tests).
  size_t size();

 private:
  RecursiveLock lock_;
  NameRegistry<FileNameEntry, &FileNameEntry::name> entries_;
};

}  // namespace morbex
