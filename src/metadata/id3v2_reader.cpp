#include "metadata/id3v2_reader.h"

#include <new>
#include <string>

#include "metadata/id3v2_frame_walker.h"
#include "metadata/id3v2_frames.h"

namespace morbex {

namespace {

// v2.3 defines three format flags (compression, encryption, grouping); a frame with any other
// is not read.
constexpr uint8_t kV3UndefinedFormatFlags = 0x1F;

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
      std::string inflated;
      if (walker.version() >= 3) {
        // In its v2.4 form (a v2.4 frame's own un-synchronisation undone, v2.3's extra bytes in
        // v2.4's order), then after a group byte and inflated when compressed; encrypted frames
        // and flags v2.4 does not define skip it.
        Id3v2FrameBytes bytes;
        if (!view.idComplete ||
            (walker.version() == 3 && (view.formatFlags & kV3UndefinedFormatFlags)) ||
            !walker.toV24(view, &bytes) ||
            !Id3v2ContentToRead(bytes.formatFlags, bytes.data, bytes.size, &inflated, &content,
                                &size)) {
          continue;
        }
      } else if (!view.readable()) {
        continue;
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
