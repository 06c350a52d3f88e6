#pragma once
// The dialog tests' file, built from the shared stream bytes.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "stream_bytes.h"

namespace morbex::test {

// A VBR file of 1000 frames at 128 kbit/s, 44100 Hz, joint stereo: the first holds a Xing tag
// with LAME's extension (method 4, delay 0, padding 624), 960 of the others are padded.
inline Bytes thousandFrameStream() {
  Bytes bytes;
  appendTagFrame(bytes, kMpeg1Layer3Stereo, {.vbrMethod = 4, .delay = 0, .padding = 624});
  for (int i = 0; i < 999; ++i) appendFrame(bytes, kMpeg1Layer3Stereo | (i < 960 ? 0x200u : 0u));
  return bytes;
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

}  // namespace morbex::test
