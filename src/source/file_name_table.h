#pragma once
// File names shared by every source that uses the same file: one reference-counted entry per
// name, names compared with ASCII letters folded, so C:\x.mp3 and c:\X.MP3 are one entry that
// keeps the spelling of whichever source created it.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/case_folded_registry.h"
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
  CaseFoldedRegistry<FileNameEntry, &FileNameEntry::name> entries_;
};

}  // namespace morbex
