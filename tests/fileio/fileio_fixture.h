#pragma once
// Temporary folders and hand-built MPEG streams for the file access tests.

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

// Frame headers used throughout (the payload of a hand-built frame is zero).
constexpr uint32_t kMpeg1Layer3Stereo = 0xFFFB9064;  // 128 kbit/s, 44100 Hz, 417 bytes
constexpr uint32_t kMpeg1Layer3Mono = 0xFFFB90C4;    // same, single channel
constexpr uint32_t kMpeg2Layer3Mono = 0xFFF3A8C4;    // 96 kbit/s, 16000 Hz, 432 bytes
constexpr uint32_t kMpeg1Layer2Stereo = 0xFFFD8004;  // 128 kbit/s, 44100 Hz, 417 bytes
constexpr uint32_t kMpeg1Layer3At160 = 0xFFFBA064;   // 160 kbit/s, 44100 Hz, 522 bytes

inline void putBigEndian(Bytes& out, size_t at, uint32_t value) {
  out[at] = uint8_t(value >> 24);
  out[at + 1] = uint8_t(value >> 16);
  out[at + 2] = uint8_t(value >> 8);
  out[at + 3] = uint8_t(value);
}

// Length of the frame a header word starts (only for the headers above and their padded forms).
inline size_t frameLengthOf(uint32_t header) {
  const bool padded = header & 0x200;
  switch (header & ~0x200u) {
    case kMpeg1Layer3Stereo:
    case kMpeg1Layer3Mono:
    case kMpeg1Layer2Stereo:
      return 417 + padded;
    case kMpeg2Layer3Mono:
      return 432 + padded;
    case kMpeg1Layer3At160:
      return 522 + padded;
    default:
      ADD_FAILURE() << "unknown fixture header";
      return 4;
  }
}

inline void appendFrame(Bytes& out, uint32_t header) {
  size_t at = out.size();
  out.resize(at + frameLengthOf(header), 0);
  putBigEndian(out, at, header);
}

inline void appendFrames(Bytes& out, uint32_t header, int count) {
  for (int i = 0; i < count; ++i) appendFrame(out, header);
}

// What goes into a hand-built Xing/Info frame.
struct TagFields {
  const char* id = "Xing";  // "Xing" or "Info"
  uint32_t flags = 0x0F;    // frames, bytes, table of contents, quality
  uint32_t frames = 0;
  const char* encoder = "LAME3.99r";  // 9 bytes; empty for an encoder without a version string
  int vbrMethod = 0;
  int delay = 576;
  int padding = 1200;
};

// A first frame holding a Xing/Info tag with a LAME extension, for header h.
inline void appendTagFrame(Bytes& out, uint32_t header, const TagFields& f) {
  size_t start = out.size();
  appendFrame(out, header);
  const bool lsf = !(header & 0x80000);
  const bool mono = (header & 0xC0) == 0xC0;
  size_t at = start + 4 + (lsf ? (mono ? 9 : 17) : (mono ? 17 : 32));
  std::copy(f.id, f.id + 4, out.begin() + at);
  putBigEndian(out, at + 4, f.flags);
  size_t field = at + 8;
  if (f.flags & 1) {
    putBigEndian(out, field, f.frames);
    field += 4;
  }
  if (f.flags & 2) field += 4;
  if (f.flags & 4) field += 100;
  if (f.flags & 8) field += 4;
  for (size_t i = 0; f.encoder[i] && i < 9; ++i) out[field + i] = uint8_t(f.encoder[i]);
  out[field + 9] = uint8_t(f.vbrMethod & 0x0F);
  out[field + 21] = uint8_t(f.delay >> 4);
  out[field + 22] = uint8_t(((f.delay & 0x0F) << 4) | ((f.padding >> 8) & 0x0F));
  out[field + 23] = uint8_t(f.padding);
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
