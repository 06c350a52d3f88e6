#pragma once
// Small builders for the tags and MPEG frames the metadata tests feed to the readers.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace morbex::test {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline void putSize(Bytes* out, uint32_t size, int count, bool syncsafe) {
  for (int i = count - 1; i >= 0; --i) {
    out->push_back(static_cast<uint8_t>(syncsafe ? (size >> (7 * i)) & 0x7F : (size >> (8 * i)) & 0xFF));
  }
}

// One frame of the given version (2, 3 or 4) with its data.
inline Bytes id3Frame(int version, const std::string& id, const Bytes& data, uint8_t formatFlags = 0) {
  Bytes out(id.begin(), id.end());
  if (version == 2) {
    putSize(&out, static_cast<uint32_t>(data.size()), 3, false);
  } else {
    putSize(&out, static_cast<uint32_t>(data.size()), 4, version == 4);
    out.push_back(0);
    out.push_back(formatFlags);
  }
  return out + data;
}

// A whole tag: header with the syncsafe size of the body, then the body.
inline Bytes id3Tag(int version, const Bytes& body, uint8_t flags = 0) {
  Bytes out = bytes("ID3");
  out.push_back(static_cast<uint8_t>(version));
  out.push_back(0);
  out.push_back(flags);
  putSize(&out, static_cast<uint32_t>(body.size()), 4, true);
  return out + body;
}

// Encoding byte 0 and Latin-1 text.
inline Bytes latin1Text(const std::string& text) { return Bytes{0} + bytes(text); }

inline Bytes le32(uint32_t v) {
  return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
               static_cast<uint8_t>(v >> 24)};
}
inline Bytes be32(uint32_t v) {
  return Bytes{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
               static_cast<uint8_t>(v)};
}

// MPEG-1 layer III frames, 128 kbit/s, 44100 Hz, stereo: 417 bytes each, silent side
// information.
inline Bytes mpegFrames(int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) {
    Bytes frame(417, 0);
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    frame[2] = 0x90;
    frame[3] = 0x00;
    out = out + frame;
  }
  return out;
}

// An APE tag (header, items, footer) from (key, value, flags) items.
struct ApeItem {
  std::string key;
  Bytes value;
  uint32_t flags = 0;
};
inline Bytes apeTag(const std::vector<ApeItem>& items, bool withHeader = true) {
  Bytes body;
  for (const ApeItem& item : items) {
    body = body + le32(static_cast<uint32_t>(item.value.size())) + le32(item.flags) + bytes(item.key) + Bytes{0} +
           item.value;
  }
  uint32_t size = static_cast<uint32_t>(body.size() + 32);
  auto head = [&](uint32_t flags) {
    return bytes("APETAGEX") + le32(2000) + le32(size) + le32(static_cast<uint32_t>(items.size())) + le32(flags) +
           Bytes(8, 0);
  };
  return (withHeader ? head(0xE0000000u) : Bytes()) + body + head(0xD0000000u);
}

// A 128-byte ID3v1 block.
inline Bytes id3v1Block(const std::string& title, const std::string& artist, const std::string& album,
                        const std::string& year, const Bytes& comment30, uint8_t genre) {
  Bytes block(128, 0);
  std::memcpy(block.data(), "TAG", 3);
  auto put = [&](size_t at, const std::string& text, size_t size) {
    std::memcpy(block.data() + at, text.data(), text.size() < size ? text.size() : size);
  };
  put(3, title, 30);
  put(33, artist, 30);
  put(63, album, 30);
  put(93, year, 4);
  if (!comment30.empty()) {
    std::memcpy(block.data() + 97, comment30.data(), comment30.size() < 30 ? comment30.size() : 30);
  }
  block[127] = genre;
  return block;
}

}  // namespace morbex::test
