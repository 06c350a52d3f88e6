#pragma once
// The bytes of the tags that tests put around audio, built by hand: ID3v2 headers, frames and
// whole tags of each version (2.2, 2.3, 2.4), ID3v1 blocks, APE tags and their headers; the
// silent MPEG frames to put them around come from stream_bytes.h. Nothing here uses the module,
// so any test binary may include it; what the module's readers make of these bytes is what the
// tests check.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "stream_bytes.h"

namespace morbex::test {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes le32(uint32_t v) {
  return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
               static_cast<uint8_t>(v >> 24)};
}
inline Bytes be32(uint32_t v) {
  return Bytes{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
               static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// ---- ID3v2 ----

// A size in count bytes, big-endian, seven bits a byte when syncsafe.
inline void putSize(Bytes* out, uint32_t size, int count, bool syncsafe) {
  for (int i = count - 1; i >= 0; --i) {
    out->push_back(
        static_cast<uint8_t>(syncsafe ? (size >> (7 * i)) & 0x7F : (size >> (8 * i)) & 0xFF));
  }
}

// The ten bytes in front of a tag of the given version (2, 3 or 4) with bodySize bytes behind
// them.
inline Bytes id3Header(int version, uint32_t bodySize, uint8_t flags = 0) {
  Bytes out = bytes("ID3");
  out.push_back(static_cast<uint8_t>(version));
  out.push_back(0);
  out.push_back(flags);
  putSize(&out, bodySize, 4, true);
  return out;
}

// A whole tag: header with the syncsafe size of the body, then the body (no footer).
inline Bytes id3Tag(int version, const Bytes& body, uint8_t flags = 0) {
  return id3Header(version, static_cast<uint32_t>(body.size()), flags) + body;
}

// A tag of exactly totalBytes, header included: the frames, then zero padding.
inline Bytes id3TagOfSize(int version, size_t totalBytes, const Bytes& frames = {}) {
  Bytes body = frames;
  body.resize(totalBytes - 10, 0);
  return id3Tag(version, body);
}

// A tag of bodySize zero bytes appended to out; a version 2.4 tag whose flags say so (0x10)
// gets its footer too.
inline void appendId3v2(Bytes& out, int version, uint8_t flags, uint32_t bodySize) {
  const Bytes header = id3Header(version, bodySize, flags);
  out.insert(out.end(), header.begin(), header.end());
  out.resize(out.size() + bodySize, 0);
  if (version == 4 && (flags & 0x10)) {
    Bytes footer = header;
    std::memcpy(footer.data(), "3DI", 3);
    out.insert(out.end(), footer.begin(), footer.end());
  }
}

// One frame of the given version (2, 3 or 4) with its data.
inline Bytes id3Frame(int version, const std::string& id, const Bytes& data,
                      uint8_t formatFlags = 0) {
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

// A zlib stream that holds data in stored (uncompressed) deflate blocks: what a compressed frame
// holds, without needing a compressor.
inline Bytes zlibStored(const Bytes& data) {
  Bytes out{0x78, 0x01};
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(data.size() - at, 0xFFFF);
    const bool last = at + n == data.size();
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(~n));
    out.push_back(static_cast<uint8_t>(~n >> 8));
    out.insert(out.end(), data.begin() + at, data.begin() + at + n);
    at += n;
  } while (at < data.size());
  uint32_t a = 1, b = 0;
  for (uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return out + be32((b << 16) | a);
}

// Encoding byte 0 and Latin-1 text.
inline Bytes latin1Text(const std::string& text) { return Bytes{0} + bytes(text); }

// A user text frame: Latin-1 description and value.
inline Bytes txxxFrame(int version, const std::string& description, const std::string& value) {
  return id3Frame(version, "TXXX", latin1Text(description) + Bytes{0} + bytes(value));
}

// A private frame: the owner's name, then data.
inline Bytes privFrame(int version, const std::string& owner, const Bytes& data) {
  return id3Frame(version, "PRIV", bytes(owner) + Bytes{0} + data);
}

// The unsynchronisation scheme: a zero after every 0xFF that ends the data or comes before a
// zero or a byte that would make it look like a frame sync.
inline Bytes unsynchronised(const Bytes& in) {
  Bytes out;
  for (size_t i = 0; i < in.size(); ++i) {
    out.push_back(in[i]);
    if (in[i] == 0xFF && (i + 1 == in.size() || in[i + 1] == 0 || (in[i + 1] & 0xE0) == 0xE0)) {
      out.push_back(0);
    }
  }
  return out;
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
    return (uint32_t(tag[at]) << 21) | (uint32_t(tag[at + 1]) << 14) |
           (uint32_t(tag[at + 2]) << 7) | tag[at + 3];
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

// ---- ID3v1 ----

// A 128-byte ID3v1 block; a comment of 28 bytes, a zero and a track number is ID3v1.1.
inline Bytes id3v1Block(const std::string& title, const std::string& artist,
                        const std::string& album, const std::string& year, const Bytes& comment30,
                        uint8_t genre) {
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

// ---- APE ----

// An APE header or footer, version 2000 (the two share their 32 bytes; flags tell them apart):
// the tag size it declares (items and footer, not the header), its item count and flags.
inline Bytes apeHeader(uint32_t tagSize, uint32_t itemCount, uint32_t flags) {
  return bytes("APETAGEX") + le32(2000) + le32(tagSize) + le32(itemCount) + le32(flags) +
         Bytes(8, 0);
}

// Item flags: the value is binary, not UTF-8 text.
constexpr uint32_t kApeBinaryItem = 2u << 1;

struct ApeItem {
  std::string key;
  Bytes value;
  uint32_t flags = 0;
};

// The flag words apeTag writes into its header and footer.
struct ApeFlags {
  uint32_t header = 0xE0000000u;
  uint32_t footer = 0xD0000000u;
};

// An APE tag: header (when asked for), items, footer.
inline Bytes apeTag(const std::vector<ApeItem>& items, bool withHeader = true,
                    ApeFlags flags = {}) {
  Bytes body;
  for (const ApeItem& item : items) {
    body = body + le32(static_cast<uint32_t>(item.value.size())) + le32(item.flags) +
           bytes(item.key) + Bytes{0} + item.value;
  }
  const uint32_t size = static_cast<uint32_t>(body.size() + 32);
  const uint32_t count = static_cast<uint32_t>(items.size());
  return (withHeader ? apeHeader(size, count, flags.header) : Bytes()) + body +
         apeHeader(size, count, flags.footer);
}

// ---- Tags that hold other bytes ----
// Frames a tag holds, as a picture or private data may, are never played: these carry such
// bytes into a stream.

// A version 2.3 tag whose one private frame (owner "x") holds payload.
inline Bytes id3v2TagHolding(const Bytes& payload) { return id3Tag(3, privFrame(3, "x", payload)); }

// An APE tag whose one binary item holds payload; with or without its header.
inline Bytes apeTagHolding(const Bytes& payload, bool withHeader = true) {
  return apeTag({{"Cover Art (Front)", payload, kApeBinaryItem}}, withHeader,
                {0xA0000000u, withHeader ? 0x80000000u : 0u});
}

}  // namespace morbex::test
