#include "platform/file_attributes.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace morbex {

namespace {

// Hard limits on what is carried over: the kernel's own limits for one attribute's value and
// for the list of names.
constexpr ssize_t kMaxAttributeValue = 65536;
constexpr ssize_t kMaxAttributeNames = 65536;

bool copyExtendedAttributes(int from, int to) {
  std::vector<char> names(static_cast<size_t>(kMaxAttributeNames));
  const ssize_t listed = ::flistxattr(from, names.data(), names.size());
  if (listed < 0) return errno == ENOTSUP;  // a file system without them has none to keep
  bool all = true;
  std::vector<char> value(static_cast<size_t>(kMaxAttributeValue));
  for (ssize_t at = 0; at < listed;) {
    const char* name = names.data() + at;
    const size_t length = ::strnlen(name, static_cast<size_t>(listed - at));
    at += static_cast<ssize_t>(length) + 1;
    const ssize_t got = ::fgetxattr(from, name, value.data(), value.size());
    if (got < 0) {
      all = false;
      continue;
    }
    // Refused ones ("trusted." for a user, "security." a module of the kernel guards) are
    // the ones the user may not set: the rest are still carried over.
    if (::fsetxattr(to, name, value.data(), static_cast<size_t>(got), 0) != 0) all = false;
  }
  return all;
}

}  // namespace

AttributeCopyResult copyFileAttributes(int from, int to) {
  AttributeCopyResult result;
  struct stat source {};
  if (::fstat(from, &source) != 0) return {false, false, false};
  struct stat target {};
  if (::fstat(to, &target) != 0) return {false, false, false};
  if (source.st_uid != target.st_uid || source.st_gid != target.st_gid) {
    // Root gives the file back to its owner; a user keeps the owner (it is theirs) and may
    // still give it a group they belong to.
    if (::fchown(to, source.st_uid, source.st_gid) != 0 &&
        ::fchown(to, static_cast<uid_t>(-1), source.st_gid) != 0) {
      result.ownerKept = false;
    } else if (::fstat(to, &target) == 0) {
      result.ownerKept = target.st_uid == source.st_uid && target.st_gid == source.st_gid;
    }
  }
  result.attributesKept = copyExtendedAttributes(from, to);
  // Last: a change of owner clears the set-user-ID and set-group-ID bits.
  result.modeKept = ::fchmod(to, source.st_mode & 07777) == 0;
  return result;
}

unsigned long linkCount(int fd) {
  struct stat status {};
  return fd >= 0 && ::fstat(fd, &status) == 0 ? static_cast<unsigned long>(status.st_nlink) : 0;
}

}  // namespace morbex
