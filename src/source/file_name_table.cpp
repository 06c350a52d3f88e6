#include "source/file_name_table.h"

#include <new>

#include "base/case_folded_registry.h"
#include "platform/recursive_lock.h"

namespace morbex {

namespace {

struct NameTableStorage {
  RecursiveLock lock;
  CaseFoldedRegistry<FileNameEntry, &FileNameEntry::name> entries;
};

// Module-wide: built when the module is loaded, before its entry runs, and freed when it is
// unloaded, after the host has destroyed its sources.
NameTableStorage gNameTable;

NameTableStorage& storage() { return gNameTable; }

}  // namespace

FileNameEntry* FileNameTable::acquire(std::string_view name) {
  NameTableStorage& table = storage();
  LockGuard guard(table.lock);
  return table.entries.acquire(name, [](std::string_view newName) {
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
  NameTableStorage& table = storage();
  std::unique_ptr<FileNameEntry> last;
  LockGuard guard(table.lock);
  last = table.entries.release(entry);
}

size_t FileNameTable::size() {
  NameTableStorage& table = storage();
  LockGuard guard(table.lock);
  return table.entries.size();
}

}  // namespace morbex
