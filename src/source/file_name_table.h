#pragma once
// File names shared by every source that uses the same file: one reference-counted entry per
// name, names compared with ASCII letters folded, so C:\x.mp3 and c:\X.MP3 are one entry that
// keeps the spelling of whichever source created it.

#include <cstddef>
#include <string>
#include <string_view>

namespace morbex {

struct FileNameEntry {
  int refCount = 0;
  std::string name;
};

// The module-wide sorted table of FileNameEntry pointers. Its lock is never held together with
// another lock.
class FileNameTable {
 public:
  // [any thread] The entry of this name with one more reference, created when missing.
  // Returns null only when memory runs out.
  static FileNameEntry* acquire(std::string_view name);
  // [any thread] Drops one reference; the last one removes the entry and frees it. Null is
  // ignored.
  static void release(FileNameEntry* entry);
  // [any thread] Number of entries held (for diagnostics and tests).
  static size_t size();
};

}  // namespace morbex
