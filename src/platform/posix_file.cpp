/*
 * Owns one Linux file descriptor and does positioned I/O on it. An open call first closes whatever
 * was held, then leaves either a usable descriptor or -1. Reads and writes carry their own offset
 * through pread and pwrite, so they neither use nor move the file position. The flag for O_DIRECT
 * travels with the descriptor and changes how a short read is handled.
 */
#include "platform/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <utility>

namespace morbex {

// The source is left at -1 and false, so its destructor closes nothing and the descriptor keeps a
// single owner.
PosixFile::PosixFile(PosixFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), direct_(std::exchange(other.direct_, false)) {}

PosixFile& PosixFile::operator=(PosixFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    direct_ = std::exchange(other.direct_, false);
  }
  return *this;
}

bool PosixFile::openForReading(const char* name, bool direct) {
  close();
  if (!name || !*name) {
    errno = ENOENT;
    return false;
  }
  // Without O_NONBLOCK the open of a FIFO waits for a writer that may never come.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (direct) {
    fd_ = ::open(name, flags | O_DIRECT);
    direct_ = fd_ >= 0;
    // tmpfs and some network file systems refuse O_DIRECT; the transfers stay aligned anyway.
    if (fd_ < 0 && errno != EINVAL) return false;
  }
  // Serves both the plain open and the fallback: after a direct open refused with EINVAL, fd_ is
  // still -1 and direct_ is false.
  if (fd_ < 0) fd_ = ::open(name, flags);
  if (fd_ < 0) return false;
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    // The error is chosen before close(), which may overwrite errno. If fstat itself failed, the
    // zeroed info is no directory, so the result is EINVAL.
    const int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    close();
    errno = error;
    return false;
  }
  // A regular file then reads as before: blocking, so that a read never returns EAGAIN.
  const int status = ::fcntl(fd_, F_GETFL);
  // Only O_NONBLOCK is masked out; writing back the other status flags keeps O_DIRECT in force.
  if (status == -1 || ::fcntl(fd_, F_SETFL, status & ~O_NONBLOCK) == -1) {
    const int error = errno;
    close();
    errno = error;
    return false;
  }
  return true;
}

bool PosixFile::createForWriting(const char* name, bool readWrite, bool writeThrough,
                                 bool exclusive) {
  close();
  if (!name || !*name) {
    errno = ENOENT;
    return false;
  }
  int flags = (readWrite ? O_RDWR : O_WRONLY) | O_CREAT | O_CLOEXEC;
  // O_EXCL fails on any existing name, a symbolic link included, so nothing is written
  // through a link planted there.
  flags |= exclusive ? O_EXCL | O_NOFOLLOW : O_TRUNC;
  if (writeThrough) flags |= O_DSYNC;
  if (exclusive) flags |= O_EXCL;
  fd_ = ::open(name, flags, 0644);
  direct_ = false;
  return fd_ >= 0;
}

bool PosixFile::openForUpdate(const char* name) {
  close();
  if (!name || !*name) {
    errno = ENOENT;
    return false;
  }
  fd_ = ::open(name, O_RDWR | O_CLOEXEC);
  direct_ = false;
  return fd_ >= 0;
}

bool PosixFile::truncate(int64_t size) const {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  return ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

bool PosixFile::syncData() const {
  if (fd_ < 0) return false;
  // A signal may interrupt the wait before the data is down, so only other errors count as
  // failure.
  while (::fdatasync(fd_) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void PosixFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  direct_ = false;
}

int64_t PosixFile::readAt(void* destination, size_t count, int64_t offset) const {
  if (fd_ < 0) return -EBADF;
  auto* out = static_cast<uint8_t*>(destination);
  size_t done = 0;
  while (done < count) {
    ssize_t got = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      // Progress wins over the error: if 60 of 100 bytes arrived before a failure, 60 is returned
      // and the errno is dropped. A caller sees -errno only when nothing was read.
      return done ? static_cast<int64_t>(done) : -errno;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
    // Unbuffered reads past a short transfer would start unaligned; a short transfer there
    // only happens at the end of the file.
    if (direct_) break;
  }
  return static_cast<int64_t>(done);
}

int64_t PosixFile::writeAt(const void* source, size_t count, int64_t offset, int* error) const {
  if (error) *error = 0;
  if (fd_ < 0) {
    if (error) *error = EBADF;
    return 0;
  }
  const auto* in = static_cast<const uint8_t*>(source);
  size_t done = 0;
  while (done < count) {
    ssize_t put = ::pwrite(fd_, in + done, count - done, static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      if (error) *error = errno;
      break;
    }
    if (put == 0) {
      // A zero-byte write sets no errno and would repeat forever, so it ends the loop as a full
      // disk.
      if (error) *error = ENOSPC;
      break;
    }
    done += static_cast<size_t>(put);
  }
  return static_cast<int64_t>(done);
}

int64_t PosixFile::size() const {
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

int64_t PosixFile::modifiedSeconds() const {
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return 0;
  return static_cast<int64_t>(info.st_mtime);
}

FileIdentity PosixFile::identity() const {
  FileStatus status;
  if (!statDescriptor(fd_, &status)) return {};
  return status.identity;
}

bool PosixFile::mayHaveWriter() const {
  if (fd_ < 0) return false;
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return true;
  // Any refusal counts as a possible writer, including one for lack of permission to take leases.
  // A descriptor opened for writing is refused too, so the answer is informative only after
  // openForReading.
  if (::fcntl(fd_, F_SETLEASE, F_RDLCK) != 0) return true;
  ::fcntl(fd_, F_SETLEASE, F_UNLCK);
  return false;
}

}  // namespace morbex
