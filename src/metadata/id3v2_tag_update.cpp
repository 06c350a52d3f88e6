#include "metadata/id3v2_tag_update.h"

#include <morbex/interface_names.h>

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "base/id3v2_header.h"
#include "base/text.h"
#include "fileio/file_reader.h"
#include "fileio/file_writer.h"
#include "metadata/id3v2_frame_kinds.h"
#include "metadata/id3v2_frame_walker.h"
#include "metadata/id3v2_frames.h"
#include "metadata/id3v2_tag_builder.h"
#include "metadata/metadata_map.h"

namespace morbex {

// clang-format off
const char* const ManagedFrameKeys[kManagedFrameKeyCount] = {
    "ID3:TIT2", "ID3:TPE1", "ID3:TALB", "ID3:TRCK", "ID3:TYER",
    "ID3:TDRC", "ID3:TCON", "ID3:COMM", "ID3:TIT3", "ID3:TBPM",
    "ID3:TKEY", "ID3:TXXX:MORBEX", "ID3:TXXX:TIME_REFERENCE", "ID3:PRIV:iXML", "ID3:PRIV:XMP"};
// clang-format on

namespace {

constexpr size_t kFrameHeader = 10;

bool isIdentifierByte(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::unique_ptr<Id3v2Frame> newFrame(const char* id) {
  std::unique_ptr<Id3v2Frame> frame(new Id3v2Frame);
  std::memcpy(frame->frameId, id, 4);
  return frame;
}

size_t framesBodySize(const Id3v2FrameList& frames) {
  size_t body = 0;
  for (const auto& frame : frames) body += kFrameHeader + frame->contentSize();
  return body;
}

bool isTimelineFrame(const Id3v2Frame& frame) {
  return std::memcmp(frame.frameId, "CHAP", 4) == 0 || std::memcmp(frame.frameId, "CTOC", 4) == 0;
}

// New frames go before the chapters and their table of contents: some readers stop at those
// and would never see a text frame behind them.
bool insertFrame(Id3v2FrameList* frames, const Id3v2NewFrame& made) {
  std::unique_ptr<Id3v2Frame> frame = newFrame(made.id);
  uint8_t* out = frame->data.grow(2 + made.content.size());
  if (!out) return false;
  out[0] = 0;
  out[1] = 0;
  std::memcpy(out + 2, made.content.data(), made.content.size());
  size_t at = 0;
  while (at < frames->size() && !isTimelineFrame(*(*frames)[at])) ++at;
  frames->insert(frames->begin() + static_cast<std::ptrdiff_t>(at), std::move(frame));
  return true;
}

// The comment entries (IsId3CommentKey) of map, by key as stored.
std::vector<std::pair<std::string, std::string>> commentEntries(const MetadataMap* map) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < map->count(); ++i) {
    if (IsId3CommentKey(map->keyAt(i))) entries.emplace_back(map->keyAt(i), map->valueAt(i));
  }
  return entries;
}

// Whether the comment field changed: the map's comments are not those the comment frames at
// the positions standing read as, and the map holds at most the field's own key "ID3:COMM"
// (its value, or null when the field was cleared, in *value). A map that holds comments under
// language keys as well was edited by those keys, which the field does not rewrite.
bool commentFieldChanged(const MetadataMap* map, const Id3v2FrameList& frames,
                         const std::vector<size_t>& standing, const char** value) {
  MetadataMap read;
  for (size_t i : standing) ParseId3v2Frame(*frames[i], &read);
  const auto wanted = commentEntries(map);
  const auto had = commentEntries(&read);
  if (wanted == had) return false;
  if (wanted.size() > 1 || (wanted.size() == 1 && !equalsIgnoreCase(wanted[0].first, "ID3:COMM")))
    return false;
  // The one comment set to the text it has already, in whatever language.
  if (wanted.size() == 1 && had.size() == 1 && wanted[0].second == had[0].second) return false;
  *value = wanted.empty() ? nullptr : map->find(wanted[0].first);
  return true;
}

// Whether the frames at the positions standing read as value for key.
bool framesReadAs(const Id3v2FrameList& frames, const std::vector<size_t>& standing,
                  std::string_view key, const char* value) {
  if (standing.empty()) return false;
  MetadataMap read;
  for (size_t i : standing) ParseId3v2Frame(*frames[i], &read);
  const char* was = read.find(key);
  return was && std::strcmp(was, value) == 0;
}

// Whether one document frame of owner among those standing reads as the new content does; then
// the document frames stay as they are.
bool documentUnchanged(const Id3v2FrameList& frames, const std::vector<size_t>& standing,
                       std::string_view owner, const std::string& content) {
  for (size_t i : standing) {
    const Id3v2Frame& old = *frames[i];
    if (Id3v2FrameIsPlain(old) &&
        DocumentFramesReadAlike(owner, old.content(), old.contentSize(),
                                reinterpret_cast<const uint8_t*>(content.data()), content.size())) {
      return true;
    }
  }
  return false;
}

// The language of the first comment the map's comment replaces.
std::string firstCommentLanguage(const Id3v2FrameList& frames) {
  for (const auto& frame : frames) {
    if (Id3v2FrameStandsForKey(*frame, "ID3:COMM")) return CommentFrameLanguage(*frame);
  }
  return std::string();
}

bool mergePicture(const MetadataMap* map, Id3v2FrameList* frames) {
  const char* file = map->find(fields::kPictureFile);
  if (!file || !*file) return true;
  const size_t body = framesBodySize(*frames);
  if (body + kFrameHeader >= kMaxId3v2BodySize) return true;
  std::unique_ptr<Id3v2Frame> picture = newFrame("APIC");
  if (!picture->data.grow(2)) return false;
  picture->data.data()[0] = 0;
  picture->data.data()[1] = 0;
  if (!BuildId3v2PictureContent(map, kMaxId3v2BodySize - body - kFrameHeader, &picture->data))
    return true;
  const int type = Id3v2PictureType(picture->content(), picture->contentSize());
  for (size_t i = 0; i < frames->size();) {
    if (Id3v2PictureFrameHasType(*(*frames)[i], type)) {
      frames->erase(frames->begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  frames->push_back(std::move(picture));
  return true;
}

}  // namespace

int64_t ReadId3v2FramesFromTag(uint8_t* tag, size_t tagSize, Id3v2FrameList* frames) {
  if (!tag || !frames || tagSize < static_cast<size_t>(kId3v2HeaderSize)) return 0;
  if (std::memcmp(tag, "ID3", 3) != 0 || (tag[3] != 3 && tag[3] != 4)) return 0;
  const int32_t bodySize = readSyncsafe28(tag + 6);
  if (bodySize < 0 || tagSize - kId3v2HeaderSize < static_cast<size_t>(bodySize)) return 0;
  const int64_t length = kId3v2HeaderSize + int64_t{bodySize};
  if (bodySize == 0) return length;  // an empty tag, read completely

  Id3v2FrameWalker walker(tag, static_cast<size_t>(length), bodySize,
                          Id3v2Unsynchronisation::kByVersion);
  if (!walker.isValid()) return 0;
  try {
    Id3v2FrameView view;
    while (walker.next(&view)) {
      const uint8_t* header = tag + view.position;
      // A zero byte where an identifier would begin is padding.
      if (header[0] == 0) return length;
      if (!isIdentifierByte(header[0])) return 0;
      Id3v2FrameBytes bytes;
      if (!walker.toV24(view, &bytes)) return 0;
      // A frame with nothing in it is no frame (and a size of 0 would end every reader's walk).
      if (bytes.size == 0) continue;
      std::unique_ptr<Id3v2Frame> frame(new Id3v2Frame);
      std::memcpy(frame->frameId, header, 4);
      uint8_t* out = frame->data.grow(2 + bytes.size);
      if (!out) return 0;
      out[0] = bytes.statusFlags;
      out[1] = bytes.formatFlags;
      std::memcpy(out + 2, bytes.data, bytes.size);
      frames->push_back(std::move(frame));
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  switch (walker.end()) {
    case Id3v2WalkEnd::kEndOfTag:
    case Id3v2WalkEnd::kPadding:
      return length;
    default:
      // Fewer bytes than a frame header, or a frame header that holds no frame: padding when it
      // begins with a zero byte, else a tag that cannot be read whole.
      return walker.position() < walker.limit() && tag[walker.position()] == 0 ? length : 0;
  }
}

int64_t ReadId3v2Frames(FileReader* reader, Id3v2FrameList* frames) {
  if (!reader || !reader->isOpen() || !frames || !reader->setPosition(0)) return 0;
  uint8_t header[kId3v2HeaderSize];
  if (reader->read(header, sizeof header) != static_cast<int64_t>(sizeof header)) return 0;
  if (std::memcmp(header, "ID3", 3) != 0 || (header[3] != 3 && header[3] != 4)) return 0;
  const int32_t bodySize = readSyncsafe28(header + 6);
  if (bodySize < 0) return 0;
  // The whole tag in memory, but never more than the file holds.
  if (reader->size() - kId3v2HeaderSize < bodySize) return 0;
  HeapBuffer tag;
  if (!tag.resize(kId3v2HeaderSize + static_cast<size_t>(bodySize))) return 0;
  std::memcpy(tag.data(), header, sizeof header);
  if (reader->read(tag.data() + kId3v2HeaderSize, bodySize) != bodySize) return 0;
  return ReadId3v2FramesFromTag(tag.data(), tag.size(), frames);
}

bool MergeId3v2Frames(const MetadataMap* map, Id3v2FrameList* frames) {
  if (!map || !frames) return false;
  try {
    Id3v2FrameRenderer renderer(Id3v2CommentLanguage(map, firstCommentLanguage(*frames)));
    for (const char* key : ManagedFrameKeys) {
      const std::string_view k = key;
      std::vector<size_t> standing;
      for (size_t i = 0; i < frames->size(); ++i) {
        if (Id3v2FrameStandsForKey(*(*frames)[i], k)) standing.push_back(i);
      }
      Id3v2NewFrame made;
      bool haveNew = false;
      if (k.substr(4, 4) == "PRIV") {
        // The documents are built from the map's "XMP:" and "IXML:" keys, not from this key.
        const std::string_view owner = k.substr(k.find(':', 4) + 1);
        std::memcpy(made.id, "PRIV", 4);
        haveNew = RenderDocumentFrame(owner, map, &made.content);
        if (haveNew && documentUnchanged(*frames, standing, owner, made.content)) continue;
      } else if (k == "ID3:COMM") {
        // The comment field stands for every comment without description; comments kept under
        // their language keys are edited by those keys, not by the field.
        const char* value = nullptr;
        if (!commentFieldChanged(map, *frames, standing, &value)) continue;
        if (value && isBinaryDataValue(value)) continue;
        haveNew = value && *value && renderer.render(k, value, &made);
      } else {
        const char* value = map->find(k);
        if (!value && k == "ID3:TXXX:TIME_REFERENCE") continue;
        // The map holds a stand-in, not the frame's content: the frames stay as they are.
        if (value && isBinaryDataValue(value)) continue;
        // A field the edit left as the frames have it keeps them, byte for byte.
        if (value && *value && framesReadAs(*frames, standing, k, value)) continue;
        haveNew = value && *value && renderer.render(k, value, &made);
      }

      // A frame the reader could not read goes only when a new one takes its place.
      for (size_t n = standing.size(); n-- > 0;) {
        const size_t i = standing[n];
        if (haveNew || Id3v2FrameReadable(*(*frames)[i])) {
          frames->erase(frames->begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      if (haveNew && !insertFrame(frames, made)) return false;
    }
    return mergePicture(map, frames);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

int64_t RenderId3v2Frames(const Id3v2FrameList& frames, HeapBuffer* out) {
  if (!out) return -1;
  if (frames.empty()) return 0;
  uint64_t body = 0;
  for (const auto& frame : frames) {
    if (frame->data.size() < 2) return -1;
    body += kFrameHeader + frame->contentSize();
  }
  if (body > kMaxId3v2BodySize) return -1;
  const size_t before = out->size();
  uint8_t* p = out->grow(kId3v2HeaderSize + static_cast<size_t>(body));
  if (!p) return -1;
  std::memcpy(p, "ID3\x04\x00\x00", 6);
  writeSyncsafe28(p + 6, static_cast<uint32_t>(body));
  p += kId3v2HeaderSize;
  for (const auto& frame : frames) {
    std::memcpy(p, frame->frameId, 4);
    writeSyncsafe28(p + 4, static_cast<uint32_t>(frame->contentSize()));
    std::memcpy(p + 8, frame->data.data(), frame->data.size());
    p += 8 + frame->data.size();
  }
  if (static_cast<size_t>(p - out->data()) != before + kId3v2HeaderSize + body) {
    out->resize(before);
    return -1;
  }
  return static_cast<int64_t>(body);
}

int64_t WriteId3v2Frames(FileWriter* writer, const Id3v2FrameList& frames) {
  if (!writer || !writer->isOpen() || frames.empty()) return 0;
  HeapBuffer tag;
  const int64_t body = RenderId3v2Frames(frames, &tag);
  if (body <= 0) return body;
  if (writer->write(tag.data(), static_cast<int64_t>(tag.size())) !=
      static_cast<int64_t>(tag.size()))
    return -1;
  return body;
}

}  // namespace morbex
