#pragma once
// File status, renaming and deletion by UTF-8 name. On Linux a name is its bytes, so there is
// a single path for every name.

#include <cstdint>
#include <string>

namespace morbex {

// What a file is, as opposed to how its name is spelt: two names of one file (a hard link, a
// symbolic link, "./") have the same identity, and a file replaced under its name, cut or
// rewritten has another one.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = -1;                // bytes; -1 when unknown
  int64_t modifiedNanoseconds = 0;  // modification time, nanoseconds since 1970

  bool known() const { return size >= 0; }
  // The modification time in whole seconds, rounded down as the file status gives it.
  int64_t modifiedSeconds() const {
    constexpr int64_t kNanosecondsPerSecond = 1000000000;
    const int64_t seconds = modifiedNanoseconds / kNanosecondsPerSecond;
    return modifiedNanoseconds % kNanosecondsPerSecond < 0 ? seconds - 1 : seconds;
  }
  // The same file object (device and inode), whatever its size and time say.
  bool sameFileAs(const FileIdentity& other) const {
    return known() && other.known() && device == other.device && inode == other.inode;
  }
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileStatus {
  int64_t size = 0;             // bytes
  int64_t modifiedSeconds = 0;  // modification time, seconds since 1970
  bool isDirectory = false;
  bool isRegular = false;  // a plain file: not a folder, FIFO, device or socket
  FileIdentity identity;
  unsigned permissions = 0;  // the permission bits (rwx for owner, group, others; 07777)
};

// [any thread] False when the name does not exist or cannot be examined. A symbolic link is
// followed, as an open would follow it.
bool statUtf8(const char* name, FileStatus* status);
// [any thread] The same for an open descriptor.
bool statDescriptor(int fd, FileStatus* status);
// [any thread] False when the file could not be removed.
bool deleteFileUtf8(const char* name);
// [any thread] Renames from over to (replacing what to names, a symbolic link itself rather
// than its target). False when that failed.
bool renameFileUtf8(const char* from, const char* to);
// [any thread] True when a rename may put a file in the place of name: nothing is there, or a
// regular file, or a symbolic link (which is replaced itself, its target untouched). A
// folder, FIFO, device or socket of that name is left alone.
bool mayBeReplacedByRename(const char* name);
// [any thread] Sets the permission bits (07777) of a file; false when that is refused.
bool setPermissionsUtf8(const char* name, unsigned permissions);
// [any thread] True when name is a symbolic link; *target then receives the absolute name of
// the file it finally leads to, when that file exists (else target is emptied).
bool resolveSymbolicLinkUtf8(const char* name, std::string* target);

}  // namespace morbex
