#pragma once
// The file a fuzz target writes each input to before the code under test opens it: one per
// process in TMPDIR (or /dev/shm, or /tmp), removed when the process ends.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

inline std::string& scratchPath() {
  static std::string path;
  return path;
}

inline void removeScratchFile() { ::unlink(scratchPath().c_str()); }

// [LLVMFuzzerInitialize] Names the file after stem and the process.
inline void setUpScratchFile(const char* stem) {
  // A memory file system where there is one: on a disk, writing and truncating the file for
  // every input costs more than many targets' own work.
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr) folder = ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
  scratchPath() = std::string(folder) + "/" + stem + "_" +
                  std::to_string(::getpid()) + ".mp3";
  std::atexit(&removeScratchFile);
}

inline bool writeScratchFile(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(scratchPath().c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && ok;
}

}  // namespace fuzz
