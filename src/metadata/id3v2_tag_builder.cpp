#include "metadata/id3v2_tag_builder.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "base/heap_buffer.h"
#include "base/id3v2_header.h"
#include "metadata/id3v2_frames.h"
#include "metadata/metadata_map.h"

namespace morbex {

namespace {

constexpr size_t kFrameHeader = 10;

// The size written leaves out the header itself and is stored seven bits to a byte, so 200 becomes
// 00 00 01 48. The last two bytes are the frame's flags, all clear.
void putFrameHeader(uint8_t* out, const char* id, size_t contentSize) {
  std::memcpy(out, id, 4);
  writeSyncsafe28(out + 4, static_cast<uint32_t>(contentSize));
  out[8] = 0;
  out[9] = 0;
}

// Frames from the map's "ID3:" keys, in map order: the chapters and then their table of contents
// apart from the others.
void collectMapFrames(const MetadataMap* map, std::vector<Id3v2NewFrame>* frames,
                      std::vector<Id3v2NewFrame>* timeline) {
  Id3v2FrameRenderer renderer(Id3v2CommentLanguage(map, {}));
  for (int i = 0; i < map->count(); ++i) {
    const char* value = map->valueAt(i);
    if (!value) continue;
    Id3v2NewFrame frame;
    if (!renderer.render(map->keyAt(i), value, &frame)) continue;
    const bool chapter = std::memcmp(frame.id, "CHAP", 4) == 0;
    (chapter ? timeline : frames)->push_back(std::move(frame));
  }
  Id3v2NewFrame toc;
  if (renderer.renderTableOfContents(&toc)) timeline->push_back(std::move(toc));
}

// The private frame of a document when the map holds keys of its kind.
void addDocumentFrame(const MetadataMap* map, std::string_view prefix, std::string_view owner,
                      std::vector<Id3v2NewFrame>* frames) {
  if (!map->hasKeyWithPrefix(prefix)) return;
  Id3v2NewFrame frame;
  std::memcpy(frame.id, "PRIV", 4);
  if (RenderDocumentFrame(owner, map, &frame.content)) frames->push_back(std::move(frame));
}

}  // namespace

size_t BuildId3v2Tag(HeapBuffer* buffer, const MetadataMap* map) {
  if (!buffer || !map) return 0;
  if (!map->hasKeyWithPrefix("ID3") && !map->hasKeyWithPrefix("IXML") &&
      !map->hasKeyWithPrefix("XMP")) {
    return 0;
  }
  try {
    std::vector<Id3v2NewFrame> frames;
    std::vector<Id3v2NewFrame> timeline;
    collectMapFrames(map, &frames, &timeline);
    std::vector<Id3v2NewFrame> documents;
    addDocumentFrame(map, "IXML", "iXML", &documents);
    addDocumentFrame(map, "XMP", "XMP", &documents);

    uint64_t body = 0;
    for (const Id3v2NewFrame& frame : frames) body += kFrameHeader + frame.content.size();
    for (const Id3v2NewFrame& frame : documents) body += kFrameHeader + frame.content.size();
    for (const Id3v2NewFrame& frame : timeline) body += kFrameHeader + frame.content.size();
    if (body > kMaxId3v2BodySize) return 0;
    HeapBuffer picture;
    const size_t room = kMaxId3v2BodySize - static_cast<size_t>(body);
    if (room > kFrameHeader && BuildId3v2PictureContent(map, room - kFrameHeader, &picture)) {
      body += kFrameHeader + picture.size();
    }
    if (body == 0) return 0;

    // Worked out first, appended in one piece.
    const size_t total = kId3v2HeaderSize + static_cast<size_t>(body);
    const size_t before = buffer->size();
    uint8_t* const start = buffer->grow(total);
    if (!start) return 0;
    std::memcpy(start, "ID3\x04\x00\x00", 6);
    writeSyncsafe28(start + 6, static_cast<uint32_t>(body));
    size_t written = kId3v2HeaderSize;
    bool fits = true;
    auto put = [&](const char* id, const void* content, size_t size) {
      if (!fits || total - written < kFrameHeader + size) {
        fits = false;
        return;
      }
      putFrameHeader(start + written, id, size);
      if (size) std::memcpy(start + written + kFrameHeader, content, size);
      written += kFrameHeader + size;
    };
    // The text frames in map order, the picture, the iXML and XMP documents, then the chapters
    // and their table of contents: some readers stop at a chapter and would miss what follows.
    for (const Id3v2NewFrame& frame : frames)
      put(frame.id, frame.content.data(), frame.content.size());
    if (!picture.empty()) put("APIC", picture.data(), picture.size());
    for (const Id3v2NewFrame& frame : documents)
      put(frame.id, frame.content.data(), frame.content.size());
    for (const Id3v2NewFrame& frame : timeline)
      put(frame.id, frame.content.data(), frame.content.size());
    // A tag that did not come out exactly as long as worked out is not kept.
    if (!fits || written != total) {
      buffer->resize(before);
      return 0;
    }
    return total;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace morbex
