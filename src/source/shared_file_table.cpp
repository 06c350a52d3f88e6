#include "source/shared_file_table.h"

namespace morbex {

SharedFileTable* SharedFileTable::get(int index) {
  // Module-wide and freed when the module is unloaded. Made on first use, which comes after
  // the frame-index cache was built at load, so they are freed before the cache that the
  // infos of the files left in them release their indexes to.
  static SharedFileTable tables[kTableCount];
  if (index < 0 || index >= kTableCount) return nullptr;
  return &tables[index];
}

Mp3SharedFile* SharedFileTable::acquireLocked(std::string_view name) {
  // A new file starts unprobed: the source that binds it opens it.
  return files_.acquire(name, [](std::string_view newName) { return Mp3SharedFile::create(newName); });
}

}  // namespace morbex
