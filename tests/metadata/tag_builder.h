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

// One frame of a version 2.4 tag, as the tests read it back: identifier, the two flag
// bytes and the content.
struct ParsedFrame {
  std::string id;
  uint16_t flags = 0;
  Bytes content;
  bool operator==(const ParsedFrame& other) const {
    return id == other.id && flags == other.flags && content == other.content;
  }
};

// The frames of a whole version 2.4 tag (syncsafe sizes, no padding expected); ok is false when
// the tag is not one or its frames do not end exactly where its size says.
inline std::vector<ParsedFrame> parseV24Tag(const Bytes& tag, bool* ok) {
  std::vector<ParsedFrame> frames;
  *ok = false;
  if (tag.size() < 10 || std::memcmp(tag.data(), "ID3\x04\x00\x00", 6) != 0) return frames;
  auto syncsafe = [&](size_t at) {
    return (uint32_t(tag[at]) << 21) | (uint32_t(tag[at + 1]) << 14) | (uint32_t(tag[at + 2]) << 7) | tag[at + 3];
  };
  const size_t end = 10 + syncsafe(6);
  if (end != tag.size()) return frames;
  size_t at = 10;
  while (at + 10 <= end) {
    ParsedFrame frame;
    frame.id.assign(reinterpret_cast<const char*>(tag.data() + at), 4);
    const size_t size = syncsafe(at + 4);
    frame.flags = static_cast<uint16_t>((tag[at + 8] << 8) | tag[at + 9]);
    if (at + 10 + size > end) return frames;
    frame.content.assign(tag.begin() + static_cast<std::ptrdiff_t>(at + 10),
                         tag.begin() + static_cast<std::ptrdiff_t>(at + 10 + size));
    frames.push_back(std::move(frame));
    at += 10 + size;
  }
  *ok = at == end;
  return frames;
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
