#pragma once
// The walk over the frames of one ID3v2 tag (versions 2.2 to 2.4) held in memory: the tag
// header's version and flags, un-synchronisation of the whole body, the extended header, then
// one frame header after the other until padding, a bad size or the end of the tag. It hands
// out each frame's identifier, flags, place and bytes and leaves their meaning to the caller:
// the reader turns frames into metadata entries, the tag update copies them as they stand.

#include <cstddef>
#include <cstdint>

#include "base/id3v2_header.h"

namespace morbex {

// One frame as the walk finds it. The pointers point into the tag bytes given to the walker.
struct Id3v2FrameView {
  char id[5] = {};                // the 3 (v2.2) or 4 identifier bytes, cut at a 0 byte
  bool idComplete = false;        // no 0 byte among the identifier bytes
  uint8_t statusFlags = 0;        // first flag byte (v2.3 and v2.4; 0 for v2.2)
  uint8_t formatFlags = 0;        // second flag byte: grouping, compression, encryption and so on
  size_t position = 0;            // offset of the frame header in the (un-synchronised) tag bytes
  size_t headerLength = 0;        // 6 for v2.2, else 10
  const uint8_t* data = nullptr;  // the frame's bytes after its header, as stored
  size_t size = 0;                // their number, from the frame header: at least 1
  // What a reader can take as the frame's content: data after the group byte, when the
  // grouping flag announces one.
  const uint8_t* content = nullptr;
  size_t contentSize = 0;
  // A format flag other than grouping is set (compression, encryption, and for v2.4 also
  // per-frame un-synchronisation and the data-length indicator): content is not plain.
  bool transformed = false;

  // Content that can be interpreted as it stands: a whole identifier and no transformation.
  bool readable() const { return idComplete && !transformed; }
};

// A frame's flags and bytes in their version 2.4 form (see Id3v2FrameWalker::toV24).
struct Id3v2FrameBytes {
  static constexpr uint8_t kGrouping = 0x40;    // a group byte begins the data
  static constexpr uint8_t kCompressed = 0x08;  // zlib data behind a data-length indicator
  static constexpr uint8_t kEncrypted = 0x04;  // a method byte begins the data (after a group byte)

  uint8_t statusFlags = 0;  // v2.4 bits: 0x40 tag alter, 0x20 file alter, 0x10 read only
  uint8_t formatFlags = 0;  // v2.4 bits; never un-synchronisation or a lone data-length indicator
  uint8_t* data = nullptr;  // inside the walker's tag bytes
  size_t size = 0;          // may be 0 once an indicator is dropped

  // The content can be read as it stands (after a group byte, when there is one).
  bool plain() const { return (formatFlags & (kCompressed | kEncrypted)) == 0; }
};

// Why the walk ended.
enum class Id3v2WalkEnd {
  kNotEnded,     // next() may hand out more frames
  kEndOfTag,     // the last frame ended at the end of the frame area
  kPadding,      // three 0 bytes where a frame header would start
  kShortHeader,  // fewer bytes left than a frame header needs
  kBadSize,      // a frame size of 0, or a v2.4 size that is not syncsafe
  kOverrun,      // a frame whose size runs past the end of the frame area
  kNoTag,        // nothing to walk: see isValid()
};

// How the header's un-synchronisation flag is undone.
enum class Id3v2Unsynchronisation {
  // The whole body is compacted before the walk, for every version: the reader's rule.
  kWholeBody,
  // As each version defines it: v2.2 and v2.3 unsynchronise the whole body, whose frame sizes
  // count the bytes after un-synchronisation, so the body is compacted first; v2.4
  // unsynchronises each frame's data on its own and its frame sizes count the stored bytes,
  // so the body is walked as stored and undoing each frame's data is left to the caller (the
  // header flag, or the frame's own flag 0x02, says which frames).
  kByVersion,
};

class Id3v2FrameWalker {
 public:
  // [one owner] Prepares the walk over tag, which holds tagSize bytes beginning with the
  // 10-byte header; bodySize is the size the header gives. Frames are looked for only within
  // min(10 + bodySize, tagSize) bytes. With the header's un-synchronisation flag (and a body
  // size above 0) every 0x00 that follows 0xFF is removed from the body in place (for every
  // version, or as unsync says), and the frame area ends at the compacted end; a v2.3 or v2.4
  // extended header is stepped over.
  Id3v2FrameWalker(uint8_t* tag, size_t tagSize, int64_t bodySize,
                   Id3v2Unsynchronisation unsync = Id3v2Unsynchronisation::kWholeBody);

  // [one owner] False when there is nothing to walk: no tag bytes, fewer than 10 of them, a
  // negative body size, a version byte outside 2-4, or an extended header whose size is not
  // syncsafe (v2.4), does not fit or runs past the frame area.
  bool isValid() const { return end_ != Id3v2WalkEnd::kNoTag; }
  int version() const { return version_; }
  uint8_t flags() const { return flags_; }

  // [one owner] Finds the next frame and fills *frame. Returns false, leaving *frame as it
  // was, when the walk has ended; end() then says why. Every frame handed out lies wholly
  // within the frame area; frames with an incomplete identifier or transformed content are
  // handed out too (see Id3v2FrameView::readable).
  bool next(Id3v2FrameView* frame);

  // [one owner] Brings a frame handed out by this walk to its version 2.4 form, in place in the
  // tag bytes: v2.3 flags move to the bits v2.4 gives them; v2.4 data that the frame's flag or
  // the tag's flag marks as unsynchronised is restored (only under kByVersion: kWholeBody has
  // compacted the body already), and a data-length indicator that stands without compression
  // or encryption is dropped; the extra bytes of a compressed or encrypted v2.3 frame (inflated
  // size, method, group) are put in v2.4's order (group, method, data-length indicator). False
  // for what cannot be carried into v2.4 that way: extra bytes longer than the frame, an
  // inflated size beyond 28 bits, a v2.2 frame. Call it at most once per frame.
  bool toV24(const Id3v2FrameView& frame, Id3v2FrameBytes* out);

  Id3v2WalkEnd end() const { return end_; }
  // Offset in the tag bytes where the walk stands: the first frame header before any frame,
  // then the byte after the last frame handed out (where the walk stopped, once it ended).
  size_t position() const { return position_; }
  // Offset in the tag bytes where the frame area ends.
  size_t limit() const { return limit_; }

 private:
  bool stop(Id3v2WalkEnd reason) {
    end_ = reason;
    return false;
  }

  uint8_t* tag_ = nullptr;
  bool bodyCompacted_ = false;
  int version_ = 0;
  uint8_t flags_ = 0;
  size_t position_ = 0;
  size_t limit_ = 0;
  Id3v2WalkEnd end_ = Id3v2WalkEnd::kNoTag;
};

}  // namespace morbex
