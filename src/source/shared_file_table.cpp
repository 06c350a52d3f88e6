#include "source/shared_file_table.h"

#include <algorithm>
#include <new>

#include "base/text.h"
#include "source/mp3_shared_file.h"

namespace morbex {

SharedFileTable* SharedFileTable::get(int index) {
  // Module-wide and freed when the module is unloaded. Made on first use, which comes after
  // the frame-index cache was built at load, so they are freed before the cache that the
  // infos of the files left in them release their indexes to.
  static SharedFileTable tables[kTableCount];
  if (index < 0 || index >= kTableCount) return nullptr;
  return &tables[index];
}

SharedFileTable::~SharedFileTable() {
  // A source that goes offline leaves its emptied shared file here for the next source of the
  // name, and its destruction cannot drop it: such files would outlive the module.
  for (Mp3SharedFile* file : files_) {
    if (file->refCount <= 0) delete file;
  }
}

Mp3SharedFile* SharedFileTable::acquireLocked(std::string_view name) {
  auto it = std::lower_bound(files_.begin(), files_.end(), name,
                             [](const Mp3SharedFile* file, std::string_view key) {
                               return compareIgnoreCase(file->name, key) < 0;
                             });
  if (it != files_.end() && compareIgnoreCase((*it)->name, name) == 0) {
    ++(*it)->refCount;
    return *it;
  }
  Mp3SharedFile* file = Mp3SharedFile::create(name);
  if (file == nullptr) return nullptr;
  file->refCount = 1;
  try {
    files_.insert(it, file);
  } catch (const std::bad_alloc&) {
    // Still usable by the source that made it, but not findable by later ones.
  }
  return file;
}

void SharedFileTable::removeLocked(Mp3SharedFile* file) {
  auto it = std::find(files_.begin(), files_.end(), file);
  if (it != files_.end()) files_.erase(it);
}

}  // namespace morbex
