#include "source/shared_file_table.h"

namespace morbex {

Mp3SharedFile* SharedFileTable::acquireLocked(std::string_view name) {
  // A new file starts unprobed: the source that binds it opens it.
  return files_.acquire(name, [](std::string_view newName) { return Mp3SharedFile::create(newName); });
}

}  // namespace morbex
