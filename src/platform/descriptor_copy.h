#pragma once
// Copying a byte range from one open file to another at the speed of cp: in the kernel
// (copy_file_range, through the page cache, no bytes through this process) where the file
// systems allow it, else in large sequential reads and writes.

#include <cstdint>

namespace morbex {

// [any thread] Copies length bytes from offset of the file open at from to the current
// position of the file open at to. Returns true when all were copied; false with *error set
// (errno values; EIO for a file that ended before the range did) otherwise.
bool copyDescriptorRange(int from, int64_t offset, int to, int64_t length, int* error);

// [any thread] Writes all of count bytes at the current position; false with *error set.
bool writeDescriptorAll(int fd, const void* data, int64_t count, int* error);

}  // namespace morbex
