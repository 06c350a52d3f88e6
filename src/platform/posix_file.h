#pragma once
// A file descriptor opened by UTF-8 name, with positioned reads and writes that retry
// interrupted and partial transfers. On Linux a name is its bytes, so valid and invalid UTF-8
// names take the same path.

#include <cstddef>
#include <cstdint>

#include "platform/file_status.h"

namespace morbex {

class PosixFile {
 public:
  PosixFile() = default;
  ~PosixFile() { close(); }
  PosixFile(PosixFile&& other) noexcept;
  PosixFile& operator=(PosixFile&& other) noexcept;
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  // [one owner] Opens an existing regular file read-only. With direct the page cache is
  // bypassed (O_DIRECT); a file system that refuses that is opened cached instead (see
  // isDirect). False and errno set when the file cannot be opened; a FIFO, device, socket or
  // folder is refused (EINVAL, or EISDIR for a folder) without waiting for a writer.
  bool openForReading(const char* name, bool direct);
  // [one owner] Creates the file empty (an existing one is truncated). With readWrite the
  // descriptor may also read; with writeThrough every write reaches the device (O_DSYNC).
  // With exclusive the name must not exist yet (not even as a symbolic link): false and errno
  // EEXIST when it does.
  bool createForWriting(const char* name, bool readWrite, bool writeThrough,
                        bool exclusive = false);
  // [one owner] Opens an existing file for reading and writing, keeping its contents.
  // False and errno set when it cannot be opened.
  bool openForUpdate(const char* name);
  // [one owner] Closes the descriptor; harmless when it is closed.
  void close();

  bool isOpen() const { return fd_ >= 0; }
  bool isDirect() const { return direct_; }
  int fd() const { return fd_; }

  // [one owner] Reads up to count bytes at offset; fewer only at the end of the file.
  // Returns the bytes read or -errno (the bytes read so far are lost in that case only when
  // none were read).
  int64_t readAt(void* destination, size_t count, int64_t offset) const;
  // [one owner] Writes count bytes at offset. Returns the bytes written, which is less than
  // count only on failure; *error receives the errno of that failure (0 when none).
  int64_t writeAt(const void* source, size_t count, int64_t offset, int* error) const;

  // [one owner] Cuts or extends the file to size bytes; false and errno set on failure.
  bool truncate(int64_t size) const;

  // [one owner] Waits until the data written so far is on the device; false when that
  // fails (the writes then did not all reach it).
  bool syncData() const;

  // [one owner] The current size, or -1 when it cannot be read.
  int64_t size() const;
  // [one owner] Modification time in seconds since 1970, or 0 when it cannot be read.
  int64_t modifiedSeconds() const;
  // [one owner] Device, inode, size and time of the open file; unknown when closed.
  FileIdentity identity() const;

  // [one owner] True when some descriptor, in this process or another, has the file open
  // for writing, or when that cannot be found out. Linux has no sharing modes, so this stands
  // in for the sharing violation a second writer would cause: it briefly takes a read lease,
  // which the kernel grants only while no writer exists.
  bool mayHaveWriter() const;

 private:
  int fd_ = -1;
  bool direct_ = false;
};

}  // namespace morbex
