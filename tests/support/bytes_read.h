#pragma once
// What this process has read so far, as the kernel counts it, for tests that bound how much
// of a file an operation reads.

#include <cstdint>
#include <fstream>
#include <string>

namespace morbex::test {

// Bytes this process has read through read calls so far ("rchar" of /proc/self/io); -1 when
// /proc does not say.
inline int64_t bytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = -1;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

}  // namespace morbex::test
