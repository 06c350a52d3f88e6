// Pictures: APIC holds an encoding byte, a Latin-1 MIME type, the picture type, a description
// and the image; v2.2's PIC has a three-letter image format in place of the MIME type. The map
// value is that type (the binary-data marker when there is none), never the image. A new
// picture is read from the image file the map names; the tag update puts it in place of the
// pictures of its type.

#include <morbex/interface_names.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "base/heap_buffer.h"
#include "base/text.h"
#include "metadata/id3_text.h"
#include "metadata/id3v2_frame_kinds.h"
#include "metadata/id3v2_tag_update.h"
#include "metadata/metadata_map.h"
#include "platform/posix_file.h"

namespace morbex {

namespace {

constexpr uint8_t kUtf8 = 3;
constexpr int kImageFormatBytes = 3;  // v2.2
constexpr uint8_t kFrontCover = 3;
constexpr int kLastPictureType = 15;
constexpr size_t kMaxPictureDescription = 63;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Cut to at most limit bytes without splitting a UTF-8 sequence.
std::string cutUtf8(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

const char* mimeTypeFor(std::string_view fileName) {
  const size_t slash = fileName.find_last_of("/\\");
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return nullptr;
  }
  std::string_view extension = fileName.substr(dot);
  if (equalsIgnoreCase(extension, ".jpg") || equalsIgnoreCase(extension, ".jpeg")) {
    return "image/jpeg";
  }
  if (equalsIgnoreCase(extension, ".png")) return "image/png";
  return nullptr;
}

uint8_t pictureType(const MetadataMap* map) {
  const char* value = map->find(fields::kPictureType);
  if (!value || !isDigit(value[0])) return kFrontCover;
  const int64_t type = leadingInteger(value);
  return type <= kLastPictureType ? static_cast<uint8_t>(type) : kFrontCover;
}

}  // namespace

void ParsePictureFrame(const Id3v2FrameContent& frame, const std::string& key,
                       Id3v2FrameParser* parser) {
  // The value is the image's type: the MIME type, or v2.2's image format.
  const int encoding = frame.data[0];
  int offset = 1;
  std::string type;
  if (std::strcmp(frame.id, "APIC") == 0) {
    type = NextId3v2String(0, frame, &offset);
  } else {
    if (frame.size > offset) {
      DecodeId3Text(0, frame.data + offset, std::min(kImageFormatBytes, frame.size - offset),
                    &type);
    }
    offset += kImageFormatBytes;
  }
  ++offset;  // picture type
  const std::string description = NextId3v2String(encoding, frame, &offset);
  std::string qualified = key;
  if (!description.empty()) qualified += ":" + description;
  parser->store(qualified, type.empty() ? std::string(kBinaryDataMarker) : type);
}

bool BuildId3v2PictureContent(const MetadataMap* map, size_t maxContent, HeapBuffer* content) {
  if (!map || !content) return false;
  const char* fileName = map->find(fields::kPictureFile);
  if (!fileName || !*fileName) return false;
  const char* mime = mimeTypeFor(fileName);
  if (!mime) return false;
  try {
    const char* rawDescription = map->find(fields::kPictureDescription);
    const std::string description =
        cutUtf8(Id3TextForWriting(rawDescription ? rawDescription : ""), kMaxPictureDescription);

    PosixFile file;
    if (!file.openForReading(fileName, false)) return false;
    const int64_t size = file.size();
    const size_t head = 1 + std::strlen(mime) + 1 + 1 + description.size() + 1;
    if (size <= 0 || head > maxContent || static_cast<uint64_t>(size) > maxContent - head) {
      return false;
    }

    const size_t before = content->size();
    uint8_t* out = content->grow(head + static_cast<size_t>(size));
    if (!out) return false;
    *out++ = kUtf8;
    std::memcpy(out, mime, std::strlen(mime) + 1);
    out += std::strlen(mime) + 1;
    *out++ = pictureType(map);
    std::memcpy(out, description.c_str(), description.size() + 1);
    out += description.size() + 1;
    // Read once: the frame holds the file's bytes, or there is no frame.
    if (file.readAt(out, static_cast<size_t>(size), 0) != size) {
      content->resize(before);
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

int Id3v2PictureType(const uint8_t* content, size_t size) {
  if (!content || size < 2) return -1;
  // Encoding byte, MIME type up to its terminator, then the type.
  const void* nul = std::memchr(content + 1, 0, size - 1);
  if (!nul) return -1;
  const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(nul) - content) + 1;
  return at < size ? content[at] : -1;
}

bool Id3v2PictureFrameHasType(const Id3v2Frame& frame, int type) {
  return std::memcmp(frame.frameId, "APIC", 4) == 0 && Id3v2FrameIsPlain(frame) &&
         Id3v2PictureType(frame.content(), frame.contentSize()) == type;
}

}  // namespace morbex
