#include "source/shared_file_table.h"

namespace morbex {

Mp3SharedFile* SharedFileTable::acquireLocked(std::string_view name) {
  // A new file starts unprobed: the source that binds it opens it.
  return files_.acquire(name,
                        [](std::string_view newName) { return Mp3SharedFile::create(newName); });
}

std::unique_ptr<Mp3SharedFile> SharedFileTable::detachLocked(Mp3SharedFile* file) {
  if (file == nullptr) return nullptr;
  std::unique_ptr<Mp3SharedFile> taken = files_.remove(file);
  if (--file->refCount <= 0) return taken;
  file->detached = true;
  static_cast<void>(taken.release());  // owned by its remaining sources from now on
  return nullptr;
}

}  // namespace morbex
