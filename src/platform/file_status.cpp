/*
 * Wraps stat, fstat, lstat, unlink, rename, chmod and realpath so that each call answers with a
 * plain bool and a null or empty name fails before the system is asked. Status by name and status
 * by descriptor are filled in by one helper, so identities obtained either way can be compared.
 * The functions share no state and may be called in any order.
 */
#include "platform/file_status.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace morbex {

namespace {

void fileStatusOf(const struct stat& info, FileStatus* status) {
  status->size = static_cast<int64_t>(info.st_size);
  status->modifiedSeconds = static_cast<int64_t>(info.st_mtime);
  status->isDirectory = S_ISDIR(info.st_mode);
  status->isRegular = S_ISREG(info.st_mode);
  status->permissions = static_cast<unsigned>(info.st_mode & 07777);
  status->identity.device = static_cast<uint64_t>(info.st_dev);
  status->identity.inode = static_cast<uint64_t>(info.st_ino);
  status->identity.size = static_cast<int64_t>(info.st_size);
  // Whole seconds and the remainder become one number: 2 s and 5 ns give 2000000005, so two writes
  // within one second can still differ.
  status->identity.modifiedNanoseconds =
      static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

}  // namespace

bool statUtf8(const char* name, FileStatus* status) {
  if (!name || !*name) return false;
  struct stat info {};
  if (::stat(name, &info) != 0) return false;
  // A null status turns the call into a plain existence test.
  if (status) fileStatusOf(info, status);
  return true;
}

bool statDescriptor(int fd, FileStatus* status) {
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) return false;
  if (status) fileStatusOf(info, status);
  return true;
}

bool deleteFileUtf8(const char* name) { return name && *name && ::unlink(name) == 0; }

bool mayBeReplacedByRename(const char* name) {
  if (!name || !*name) return false;
  struct stat info {};
  // lstat looks at the link itself, so a dangling link counts as a link and not as a free name. Of
  // the errors only ENOENT means the place is free; a refused lookup, for instance, answers false.
  if (::lstat(name, &info) != 0) return errno == ENOENT;
  return S_ISREG(info.st_mode) || S_ISLNK(info.st_mode);
}

bool renameFileUtf8(const char* from, const char* to) {
  return from && *from && to && *to && std::rename(from, to) == 0;
}

bool setPermissionsUtf8(const char* name, unsigned permissions) {
  return name && *name && ::chmod(name, static_cast<mode_t>(permissions & 07777)) == 0;
}

bool resolveSymbolicLinkUtf8(const char* name, std::string* target) {
  if (target) target->clear();
  if (!name || !*name) return false;
  struct stat info {};
  if (::lstat(name, &info) != 0 || !S_ISLNK(info.st_mode)) return false;
  if (target) {
    char* resolved = ::realpath(name, nullptr);
    // A dangling link has no resolved name: target stays empty, yet the result is still true.
    if (resolved) {
      *target = resolved;
      std::free(resolved);
    }
  }
  return true;
}

}  // namespace morbex
