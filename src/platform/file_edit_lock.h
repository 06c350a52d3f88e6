#pragma once
// An advisory lock that serialises the edits of one file: every edit (a copy with new tags, a
// copy put in the file's place, a tag rewritten in the file) takes it for its whole
// read-modify-write, in this process and in every other that edits through the module. The
// lock belongs to the open file (flock), so two threads of one process exclude each other as
// two processes do. A file replaced under its name while an edit waited (the previous edit's
// rename) is not the one to edit: the lock is taken again on what the name holds then, so the
// second edit starts from the first one's result.

#include "platform/file_status.h"

namespace morbex {

class FileEditLock {
 public:
  enum class Mode {
    kShared,     // the file is only read (a copy to another name): readers share the lock
    kExclusive,  // the file is replaced or rewritten
  };

  // [any thread] Opens name (UTF-8, a symbolic link followed) for reading and waits for the
  // lock. Check locked(); error() then tells why not (errno values).
  FileEditLock(const char* name, Mode mode);
  // Releases the lock and closes the descriptor.
  ~FileEditLock();
  FileEditLock(const FileEditLock&) = delete;
  FileEditLock& operator=(const FileEditLock&) = delete;

  bool locked() const { return fd_ >= 0; }
  int error() const { return error_; }
  // [one owner] The locked file's descriptor (read-only), and its identity as it is now.
  int fd() const { return fd_; }
  FileIdentity identity() const;
  // [one owner] True when name still leads to the locked file, unchanged in size and time
  // since identity() said expected.
  bool nameStillHolds(const char* name, const FileIdentity& expected) const;

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace morbex
