#include "platform/file_edit_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace morbex {

namespace {

// Each attempt finds the name holding another file than the one it locked: another edit put
// its result there meanwhile. More attempts than edits can land in a row means something
// keeps replacing the file without the lock.
constexpr int kLockAttempts = 64;

}  // namespace

FileEditLock::FileEditLock(const char* name, Mode mode) {
  if (!name || !*name) {
    error_ = ENOENT;
    return;
  }
  const int operation = mode == Mode::kExclusive ? LOCK_EX : LOCK_SH;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error_ = errno;
      return;
    }
    int locked;
    do {
      locked = ::flock(fd, operation);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      error_ = errno;
      ::close(fd);
      return;
    }
    FileStatus held;
    FileStatus named;
    if (statDescriptor(fd, &held) && statUtf8(name, &named) &&
        held.identity.sameFileAs(named.identity)) {
      fd_ = fd;
      return;
    }
    ::close(fd);  // renamed over while we waited: lock what the name holds now
  }
  error_ = EBUSY;
}

FileEditLock::~FileEditLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor of the open file unlocks it
}

FileIdentity FileEditLock::identity() const {
  FileStatus status;
  return fd_ >= 0 && statDescriptor(fd_, &status) ? status.identity : FileIdentity{};
}

bool FileEditLock::nameStillHolds(const char* name, const FileIdentity& expected) const {
  FileStatus named;
  return fd_ >= 0 && statUtf8(name, &named) && named.identity == expected && identity() == expected;
}

}  // namespace morbex
