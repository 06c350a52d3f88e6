#include "source/file_name_table.h"

#include <algorithm>
#include <new>
#include <vector>

#include "base/text.h"
#include "platform/recursive_lock.h"

namespace morbex {

namespace {

struct NameTableStorage {
  RecursiveLock lock;
  std::vector<FileNameEntry*> entries;  // sorted by name, ASCII letters folded
};

// Module-wide: built when the module is loaded, before its entry runs, and freed when it is
// unloaded, after the host has destroyed its sources.
NameTableStorage gNameTable;

NameTableStorage& storage() { return gNameTable; }

std::vector<FileNameEntry*>::iterator lowerBound(std::vector<FileNameEntry*>& entries,
                                                 std::string_view name) {
  return std::lower_bound(entries.begin(), entries.end(), name,
                          [](const FileNameEntry* entry, std::string_view key) {
                            return compareIgnoreCase(entry->name, key) < 0;
                          });
}

}  // namespace

FileNameEntry* FileNameTable::acquire(std::string_view name) {
  NameTableStorage& table = storage();
  LockGuard guard(table.lock);
  auto it = lowerBound(table.entries, name);
  if (it != table.entries.end() && compareIgnoreCase((*it)->name, name) == 0) {
    ++(*it)->refCount;
    return *it;
  }
  FileNameEntry* entry = nullptr;
  try {
    entry = new FileNameEntry{1, std::string(name)};
    table.entries.insert(it, entry);
  } catch (const std::bad_alloc&) {
    // An entry that found no slot is still usable by its source, but not findable by others.
    if (entry == nullptr) return nullptr;
  }
  return entry;
}

void FileNameTable::release(FileNameEntry* entry) {
  if (entry == nullptr) return;
  NameTableStorage& table = storage();
  {
    LockGuard guard(table.lock);
    if (--entry->refCount > 0) return;
    auto it = std::find(table.entries.begin(), table.entries.end(), entry);
    if (it != table.entries.end()) table.entries.erase(it);
  }
  delete entry;
}

size_t FileNameTable::size() {
  NameTableStorage& table = storage();
  LockGuard guard(table.lock);
  return table.entries.size();
}

}  // namespace morbex
