#include "metadata/id3v2_frame_walker.h"

#include <cstring>

#include "base/byte_order.h"

namespace morbex {

namespace {

constexpr size_t kVersionByte = 3;
constexpr size_t kFlagsByte = 5;
constexpr uint8_t kFlagUnsynchronised = 0x80;
constexpr uint8_t kFlagExtendedHeader = 0x40;
constexpr uint8_t kV3Grouping = 0x20;
constexpr uint8_t kV4Grouping = 0x40;
constexpr size_t kExtendedSizeBytes = 4;
constexpr uint8_t kV3StatusMask = 0xE0;  // tag alter, file alter, read only
constexpr uint8_t kV3Compressed = 0x80;
constexpr uint8_t kV3Encrypted = 0x40;
constexpr uint8_t kV4Unsynchronised = 0x02;
constexpr uint8_t kV4DataLength = 0x01;
constexpr size_t kDataLengthBytes = 4;

// Removes every 0x00 that follows 0xFF; returns the compacted length.
size_t removeUnsynchronisation(uint8_t* bytes, size_t length) {
  size_t out = 0;
  for (size_t in = 0; in < length; ++in) {
    if (bytes[in] == 0x00 && in > 0 && bytes[in - 1] == 0xFF) continue;
    bytes[out++] = bytes[in];
  }
  return out;
}

}  // namespace

Id3v2FrameWalker::Id3v2FrameWalker(uint8_t* tag, size_t tagSize, int64_t bodySize,
                                   Id3v2Unsynchronisation unsync) {
  constexpr size_t kHeader = kId3v2HeaderSize;
  if (!tag || tagSize < kHeader || bodySize < 0) return;
  // The caller has accepted the header and passes its size; only the version and the flags
  // are taken from the bytes here.
  const int version = tag[kVersionByte];
  if (version < 2 || version > 4) return;
  const uint8_t flags = tag[kFlagsByte];
  size_t limit = tagSize;
  if (static_cast<uint64_t>(bodySize) < tagSize - kHeader) {
    limit = kHeader + static_cast<size_t>(bodySize);
  }
  const bool wholeBody = unsync == Id3v2Unsynchronisation::kWholeBody || version < 4;
  const bool compact = (flags & kFlagUnsynchronised) && bodySize > 0 && wholeBody;
  if (compact) {
    // The walk stops at the compacted end: the bytes after it are left over from compaction.
    limit = kHeader + removeUnsynchronisation(tag + kHeader, limit - kHeader);
  }

  size_t position = kHeader;
  if (version >= 3 && (flags & kFlagExtendedHeader)) {
    if (limit < kHeader + kExtendedSizeBytes) return;
    // v2.3 counts the extended header without its size bytes, v2.4 with them.
    const int64_t extended = version == 4 ? int64_t{readSyncsafe28(tag + kHeader)}
                                          : int64_t{readBigEndian32(tag + kHeader)};
    if (extended < 0) return;
    position += static_cast<size_t>(extended) + (version == 3 ? kExtendedSizeBytes : 0);
    if (position > limit) return;
  }

  tag_ = tag;
  bodyCompacted_ = compact;
  version_ = version;
  flags_ = flags;
  position_ = position;
  limit_ = limit;
  end_ = Id3v2WalkEnd::kNotEnded;
}

bool Id3v2FrameWalker::next(Id3v2FrameView* frame) {
  if (end_ != Id3v2WalkEnd::kNotEnded || !frame) return false;
  if (position_ >= limit_) return stop(Id3v2WalkEnd::kEndOfTag);
  const size_t left = limit_ - position_;
  const uint8_t* header = tag_ + position_;
  if (left >= 3 && header[0] == 0 && header[1] == 0 && header[2] == 0)
    return stop(Id3v2WalkEnd::kPadding);
  const bool v2 = version_ == 2;
  const size_t headerLength = v2 ? 6 : 10;
  if (left < headerLength) return stop(Id3v2WalkEnd::kShortHeader);

  // Sizes: 3 plain bytes for v2.2, 4 plain bytes for v2.3, 4 syncsafe bytes for v2.4.
  int64_t size = -1;
  if (v2) {
    size = readBigEndian24(header + 3);
  } else if (version_ == 4) {
    size = readSyncsafe28(header + 4);  // -1 when not syncsafe
  } else {
    size = readBigEndian32(header + 4);
  }
  if (size < 1) return stop(Id3v2WalkEnd::kBadSize);
  if (static_cast<uint64_t>(size) > left - headerLength) return stop(Id3v2WalkEnd::kOverrun);

  Id3v2FrameView found;
  const size_t idLength = v2 ? 3 : 4;
  std::memcpy(found.id, header, idLength);
  found.idComplete = std::strlen(found.id) == idLength;
  found.position = position_;
  found.headerLength = headerLength;
  found.data = header + headerLength;
  found.size = static_cast<size_t>(size);
  size_t groupBytes = 0;
  if (!v2) {
    found.statusFlags = header[8];
    found.formatFlags = header[9];
    const uint8_t grouping = version_ == 3 ? kV3Grouping : kV4Grouping;
    found.transformed = (found.formatFlags & ~grouping) != 0;
    if (found.formatFlags & grouping) groupBytes = 1;
  }
  // size is at least 1, so a group byte always fits.
  found.content = found.data + groupBytes;
  found.contentSize = found.size - groupBytes;
  *frame = found;
  position_ += headerLength + found.size;
  return true;
}

bool Id3v2FrameWalker::toV24(const Id3v2FrameView& frame, Id3v2FrameBytes* out) {
  if (!out || !tag_ || version_ < 3 || frame.position + frame.headerLength + frame.size > limit_)
    return false;
  Id3v2FrameBytes bytes;
  bytes.data = tag_ + frame.position + frame.headerLength;
  bytes.size = frame.size;
  uint8_t status = frame.statusFlags;
  uint8_t format = frame.formatFlags;
  if (version_ == 3) {
    // v2.3 puts the inflated size (4 plain bytes), the method byte and the group byte after the
    // header in that order; v2.4 the group byte, the method byte and the data-length indicator
    // (syncsafe). As many bytes either way, so they are reordered in place.
    const bool compressed = format & kV3Compressed;
    const bool encrypted = format & kV3Encrypted;
    const bool grouped = format & kV3Grouping;
    const size_t extra = (compressed ? kDataLengthBytes : 0) + encrypted + grouped;
    if (bytes.size < extra) return false;
    uint8_t v3[kDataLengthBytes + 2];
    std::memcpy(v3, bytes.data, extra);
    uint8_t* out = bytes.data;
    const uint8_t* method = v3 + (compressed ? kDataLengthBytes : 0);
    if (grouped) *out++ = method[encrypted ? 1 : 0];
    if (encrypted) *out++ = method[0];
    if (compressed) {
      const uint32_t inflated = readBigEndian32(v3);
      if (inflated >= (1u << 28)) return false;
      writeSyncsafe28(out, inflated);
    }
    status = static_cast<uint8_t>((status & kV3StatusMask) >> 1);
    format = static_cast<uint8_t>((grouped ? kV4Grouping : 0) |
                                  (compressed ? Id3v2FrameBytes::kCompressed | kV4DataLength : 0) |
                                  (encrypted ? Id3v2FrameBytes::kEncrypted : 0));
  } else {
    const bool unsynchronised = (format & kV4Unsynchronised) || (flags_ & kFlagUnsynchronised);
    if (unsynchronised && !bodyCompacted_)
      bytes.size = removeUnsynchronisation(bytes.data, bytes.size);
    format &= static_cast<uint8_t>(~kV4Unsynchronised);
    // The indicator is needed only beside compression or encryption; alone it told the length
    // before un-synchronisation, which is undone now.
    if ((format & kV4DataLength) &&
        !(format & (Id3v2FrameBytes::kCompressed | Id3v2FrameBytes::kEncrypted))) {
      const size_t at = (format & kV4Grouping) ? 1 : 0;
      if (bytes.size < at + kDataLengthBytes) return false;
      std::memmove(bytes.data + at, bytes.data + at + kDataLengthBytes,
                   bytes.size - at - kDataLengthBytes);
      bytes.size -= kDataLengthBytes;
      format &= static_cast<uint8_t>(~kV4DataLength);
    }
  }
  bytes.statusFlags = status;
  bytes.formatFlags = format;
  *out = bytes;
  return true;
}

}  // namespace morbex
