#include "metadata/id3v2_reader.h"

#include <new>

#include "metadata/id3v2_frame_walker.h"
#include "metadata/id3v2_frames.h"

namespace morbex {

namespace {

// v2.4 format flags the reader reads through: grouping, un-synchronisation, data length.
constexpr uint8_t kV4ReadableFlags = 0x40 | 0x02 | 0x01;

}  // namespace

bool ReadId3v2Tag(uint8_t* tag, size_t tagSize, int64_t bodySize, MetadataMap* map) {
  if (!map) return false;
  // v2.4 unsynchronises frame by frame, and its frame sizes count the stored bytes.
  Id3v2FrameWalker walker(tag, tagSize, bodySize, Id3v2Unsynchronisation::kByVersion);
  if (!walker.isValid()) return false;
  Id3v2FrameParser parser(map);
  try {
    Id3v2FrameView view;
    while (walker.next(&view)) {
      const uint8_t* content = view.content;
      size_t size = view.contentSize;
      if (walker.version() < 4) {
        if (!view.readable()) continue;
      } else {
        // A v2.4 frame's own un-synchronisation and data-length indicator are undone; any other
        // flag but grouping (compression, encryption, bits v2.4 does not define) skips it.
        Id3v2FrameBytes bytes;
        if (!view.idComplete || (view.formatFlags & ~kV4ReadableFlags) ||
            !walker.toV24(view, &bytes))
          continue;
        const size_t group = (bytes.formatFlags & Id3v2FrameBytes::kGrouping) ? 1 : 0;
        if (bytes.size <= group) continue;
        content = bytes.data + group;
        size = bytes.size - group;
      }
      if (size == 0) continue;
      // What the frame holds is for its kind to say (id3v2_frames.h).
      parser.parse(Id3v2FrameContent{view.id, content, static_cast<int>(size), walker.version()});
    }
  } catch (const std::bad_alloc&) {
    // What was stored stays.
  }
  return parser.storedAny();
}

}  // namespace morbex
