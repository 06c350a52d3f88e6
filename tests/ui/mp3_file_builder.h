#pragma once
// Hand-built MPEG-1 layer III streams (frames of silence) for the dialog tests.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace morbex::test {

// 128 kbit/s, 44100 Hz, joint stereo: 417 bytes, 418 with the padding bit.
constexpr uint32_t kJointStereo128 = 0xFFFB9064;

inline void appendSilentFrame(std::vector<uint8_t>& out, bool padded) {
  const uint32_t header = kJointStereo128 | (padded ? 0x200u : 0u);
  const size_t at = out.size();
  out.resize(at + 417 + (padded ? 1 : 0), 0);
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(header >> (24 - 8 * i));
}

struct XingFrame {
  int vbrMethod = 4;  // in the LAME extension: 3 to 6 mark a VBR file
  int delay = 576;    // the 12-bit fields of the LAME extension
  int padding = 1200;
};

// A first frame holding a Xing tag (frame count, byte count, table of contents, quality) with
// a LAME extension.
inline void appendXingFrame(std::vector<uint8_t>& out, const XingFrame& tag) {
  const size_t start = out.size();
  appendSilentFrame(out, false);
  const size_t at = start + 4 + 32;  // after the MPEG-1 stereo side information
  const char id[] = "Xing";
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(id[i]);
  out[at + 7] = 0x0F;
  const size_t extension = at + 8 + 4 + 4 + 100 + 4;
  const char encoder[] = "LAME3.99r";
  for (int i = 0; i < 9; ++i) out[extension + i] = static_cast<uint8_t>(encoder[i]);
  out[extension + 9] = static_cast<uint8_t>(tag.vbrMethod & 0x0F);
  out[extension + 21] = static_cast<uint8_t>(tag.delay >> 4);
  out[extension + 22] = static_cast<uint8_t>((tag.delay & 0x0F) << 4 | (tag.padding >> 8 & 0x0F));
  out[extension + 23] = static_cast<uint8_t>(tag.padding);
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace morbex::test
