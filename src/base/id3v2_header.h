#pragma once
// The 10-byte header that opens an ID3v2 tag: "ID3", the major version and revision bytes, the
// flags and the syncsafe size of what follows it (a v2.4 footer not counted).
// In base, the lowest layer that needs it: the decoder and the frame scanner step over tags
// inside a stream by it, and the tag reader in metadata finds the same tag through the same
// parse.

#include <cstddef>
#include <cstdint>

namespace morbex {

inline constexpr int kId3v2HeaderSize = 10;
inline constexpr int kId3v2FooterSize = 10;

struct Id3v2Header {
  static constexpr uint8_t kFlagFooter = 0x10;  // v2.4: a copy of the header ends the tag

  int version = 0;       // major version byte (2, 3, 4 for the versions read)
  int revision = 0;      // revision byte
  uint8_t flags = 0;     // flag byte
  int64_t bodySize = 0;  // the syncsafe size: the bytes between the header and the footer

  // [any thread] True when bytes (available of them there) open with an ID3v2 header: "ID3",
  // a version and a revision byte other than 0xFF and four size bytes each below 0x80. Fills
  // the fields only then. Any version passes; which versions are read is the reader's rule.
  bool parse(const uint8_t* bytes, size_t available);

  bool hasFooter() const { return version == 4 && (flags & kFlagFooter); }
  // Header, body and footer: where the bytes after the tag begin.
  int64_t totalSize() const {
    return kId3v2HeaderSize + bodySize + (hasFooter() ? kId3v2FooterSize : 0);
  }
};

}  // namespace morbex
