#include "platform/file_status.h"

#include <sys/stat.h>
#include <unistd.h>

namespace morbex {

bool statUtf8(const char* name, FileStatus* status) {
  if (!name || !*name) return false;
  struct stat info {};
  if (::stat(name, &info) != 0) return false;
  if (status) {
    status->size = static_cast<int64_t>(info.st_size);
    status->modifiedSeconds = static_cast<int64_t>(info.st_mtime);
    status->isDirectory = S_ISDIR(info.st_mode);
  }
  return true;
}

bool deleteFileUtf8(const char* name) { return name && *name && ::unlink(name) == 0; }

}  // namespace morbex
