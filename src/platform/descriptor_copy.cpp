#include "platform/descriptor_copy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace morbex {

namespace {

// One kernel copy call moves at most this much, so that a signal or a full disk is seen
// soon; the fallback reads and writes pieces of this size.
constexpr int64_t kKernelCopyPiece = int64_t{64} << 20;
constexpr int64_t kBufferedPiece = int64_t{1} << 20;

bool copyBuffered(int from, int64_t offset, int to, int64_t length, int* error) {
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char, Free> buffer(static_cast<char*>(std::malloc(kBufferedPiece)));
  if (!buffer) {
    *error = ENOMEM;
    return false;
  }
  while (length > 0) {
    const ssize_t got =
        ::pread(from, buffer.get(), static_cast<size_t>(std::min(length, kBufferedPiece)), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      *error = got < 0 ? errno : EIO;
      return false;
    }
    if (!writeDescriptorAll(to, buffer.get(), got, error)) return false;
    offset += got;
    length -= got;
  }
  return true;
}

}  // namespace

bool writeDescriptorAll(int fd, const void* data, int64_t count, int* error) {
  const char* at = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t put = ::write(fd, at, static_cast<size_t>(count));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      *error = put < 0 ? errno : EIO;
      return false;
    }
    at += put;
    count -= put;
  }
  return true;
}

bool copyDescriptorRange(int from, int64_t offset, int to, int64_t length, int* error) {
  if (offset < 0 || length < 0) {
    *error = EINVAL;
    return false;
  }
  loff_t in = offset;
  while (length > 0) {
    const ssize_t moved = ::copy_file_range(
        from, &in, to, nullptr, static_cast<size_t>(std::min(length, kKernelCopyPiece)), 0);
    if (moved > 0) {
      length -= moved;
      continue;
    }
    if (moved < 0 && errno == EINTR) continue;
    if (moved == 0) {
      *error = EIO;  // the file ended before the range did
      return false;
    }
    // Across file systems, or where the kernel cannot: the same copy through this process.
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
        errno == EBADF) {
      return copyBuffered(from, in, to, length, error);
    }
    *error = errno;
    return false;
  }
  return true;
}

}  // namespace morbex
