#pragma once
// A VBRI header frame (Fraunhofer's encoders) written from its documented layout: 32 bytes
// behind the frame header, big-endian, "VBRI", version 1, encoder delay, quality, the bytes
// and frames of the stream behind the header's frame, then the table of contents (entry
// count, scale, entry size, frames per entry, entries).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morbex::test {

struct VbriFields {
  uint16_t version = 1;
  uint16_t delay = 576;
  uint32_t bytes = 0;
  uint32_t frames = 0;
  uint16_t tocEntries = 0;
  uint16_t framesPerEntry = 0;
  uint16_t entrySize = 2;
};

// A frame of frameLength bytes with headerWord and the VBRI header; zero side information.
inline std::vector<uint8_t> makeVbriFrame(uint32_t headerWord, size_t frameLength,
                                          const VbriFields& f) {
  std::vector<uint8_t> frame(frameLength, 0);
  size_t at = 0;
  auto put = [&](uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
      if (at < frame.size()) frame[at] = uint8_t(value >> (8 * i));
      ++at;
    }
  };
  put(headerWord, 4);
  at = 36;
  put(0x56425249, 4);  // "VBRI"
  put(f.version, 2);
  put(f.delay, 2);
  put(75, 2);  // quality
  put(f.bytes, 4);
  put(f.frames, 4);
  put(f.tocEntries, 2);
  put(1, 2);  // scale
  put(f.entrySize, 2);
  put(f.framesPerEntry, 2);
  for (int i = 0; i < f.tocEntries; ++i) put(400, f.entrySize);
  return frame;
}

}  // namespace morbex::test
