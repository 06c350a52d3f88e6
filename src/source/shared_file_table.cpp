#include "source/shared_file_table.h"

#include <algorithm>
#include <new>

#include "base/text.h"
#include "source/mp3_shared_file.h"

namespace morbex {

namespace {
// Module-wide: built when the module is loaded, before its entry runs, and freed when it is
// unloaded. The host destroys its sources first, so the tables are empty by then.
SharedFileTable gTables[SharedFileTable::kTableCount];
}  // namespace

SharedFileTable* SharedFileTable::get(int index) {
  if (index < 0 || index >= kTableCount) return nullptr;
  return &gTables[index];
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
