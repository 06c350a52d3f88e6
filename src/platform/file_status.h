#pragma once
// File status, renaming and deletion by UTF-8 name. On Linux a name is its bytes, so there is
// a single path for every name.

#include <cstdint>
#include <string>

namespace morbex {

struct FileStatus {
  int64_t size = 0;              // bytes
  int64_t modifiedSeconds = 0;   // modification time, seconds since 1970
  bool isDirectory = false;
  // Which file the name leads to (after symbolic links): two names with the same device and
  // inode are the same file, whatever their paths.
  uint64_t device = 0;
  uint64_t inode = 0;
  unsigned permissions = 0;      // the permission bits (rwx for owner, group, others; 07777)
};

// [any thread] False when the name does not exist or cannot be examined.
bool statUtf8(const char* name, FileStatus* status);
// [any thread] False when the file could not be removed.
bool deleteFileUtf8(const char* name);
// [any thread] Moves from to the name to in one step, replacing a file of that name; false
// (and nothing changed) when that cannot be done, as between two file systems.
bool renameFileUtf8(const char* from, const char* to);
// [any thread] Sets the permission bits (07777) of a file; false when that is refused.
bool setPermissionsUtf8(const char* name, unsigned permissions);
// [any thread] True when name is a symbolic link; *target then receives the absolute name of
// the file it finally leads to, when that file exists (else target is emptied).
bool resolveSymbolicLinkUtf8(const char* name, std::string* target);

}  // namespace morbex
