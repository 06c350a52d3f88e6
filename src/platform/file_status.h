#pragma once
// File status and deletion by UTF-8 name. On Linux a name is its bytes, so there is a single
// path for every name.

#include <cstdint>

namespace morbex {

struct FileStatus {
  int64_t size = 0;              // bytes
  int64_t modifiedSeconds = 0;   // modification time, seconds since 1970
  bool isDirectory = false;
};

// [any thread] False when the name does not exist or cannot be examined.
bool statUtf8(const char* name, FileStatus* status);
// [any thread] False when the file could not be removed.
bool deleteFileUtf8(const char* name);

}  // namespace morbex
