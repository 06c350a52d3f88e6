/*
 * Puts a lock around the registry of counted names and supplies the function that makes a new
 * entry, which yields null when memory runs out.
 */
#include "source/file_name_table.h"

#include <memory>
#include <new>

namespace morbex {

FileNameEntry* FileNameTable::acquire(std::string_view name) {
  LockGuard guard(lock_);
  return entries_.acquire(name, [](std::string_view newName) {
    std::unique_ptr<FileNameEntry> entry;
    try {
      entry.reset(new FileNameEntry);
      entry->name.assign(newName);
    } catch (const std::bad_alloc&) {
      entry.reset();
    }
    return entry;
  });
}

void FileNameTable::release(FileNameEntry* entry) {
  // Declared before the guard, so the last reference's entry is freed after the lock is released.
  std::unique_ptr<FileNameEntry> last;
  LockGuard guard(lock_);
  last = entries_.release(entry);
}

size_t FileNameTable::size() {
  LockGuard guard(lock_);
  return entries_.size();
}

}  // namespace morbex
