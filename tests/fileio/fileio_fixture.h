#pragma once
// Temporary folders, files and the host for the file access tests; the hand-built streams are
// in stream_bytes.h.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fileio/frame_index_cache.h"
#include "hostapi/host_api.h"
#include "scoped_host_override.h"
#include "stream_bytes.h"
#include "tag_bytes.h"
#include "temp_dir.h"

namespace morbex::test {

inline void writeFile(const std::string& name, const Bytes& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline Bytes randomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(count);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

inline bool toolOnPath(const char* tool) {
  std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Records what the host's disk counters were told, for the log's scope.
struct DiskCounterLog {
  static inline std::vector<int> written;
  static void update(int /*read*/, int bytesWritten) { written.push_back(bytesWritten); }
  DiskCounterLog() { written.clear(); }
  ScopedHostOverride host{&HostApi::updateDiskCounters, &DiskCounterLog::update};
};

// The frame-index cache the tests share, as the module shares its own.
inline FrameIndexCache& indexCache() {
  static FrameIndexCache cache;
  return cache;
}

}  // namespace morbex::test
