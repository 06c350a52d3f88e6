/*
 * Builds the bytes of an ID3v2.4 tag in two stages. The map's entries first become frame contents
 * held in memory; then their sizes are summed, the target buffer grows once by the exact total,
 * and headers and contents are copied in. The picture comes after that first sum because it may
 * use just the space the other frames leave. Picture content can also be built on its own,
 * appended to a buffer that already holds other bytes. Failures are reported through return
 * values, with the caller's buffer back at its earlier length.
 */
#include "metadata/id3v2_tag_builder.h"

#include <morbex/interface_names.h>

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_order.h"
#include "base/heap_buffer.h"
#include "base/text.h"
#include "base/id3v2_header.h"
#include "metadata/id3_text.h"
#include "metadata/ixml_metadata.h"
#include "metadata/metadata_map.h"
#include "metadata/xmp_metadata.h"
#include "platform/posix_file.h"

namespace morbex {

namespace {

constexpr uint8_t kUtf8 = 3;
constexpr size_t kFrameHeader = 10;
constexpr size_t kShortestKey = 8;         // "ID3:" and a four-character identifier
constexpr int kMaxChapters = 255;          // the table of contents counts them in one byte
constexpr uint8_t kTocFlags = 3;           // top-level and ordered
constexpr uint8_t kFrontCover = 3;
constexpr int kLastPictureType = 15;
constexpr size_t kMaxPictureDescription = 63;

// A frame waiting to be written: id is four bytes with no terminator, and content leaves out the
// ten header bytes, which are added when the tag is laid out.
struct PendingFrame {
  char id[4];
  std::string content;
};

// The size written leaves out the header itself and is stored seven bits to a byte, so 200 becomes
// 00 00 01 48. The last two bytes are the frame's flags, all clear.
void putFrameHeader(uint8_t* out, const char* id, size_t contentSize) {
  std::memcpy(out, id, 4);
  writeSyncsafe28(out + 4, static_cast<uint32_t>(contentSize));
  out[8] = 0;
  out[9] = 0;
}

void appendFrameHeader(std::string* out, const char* id, size_t contentSize) {
  uint8_t header[kFrameHeader];
  putFrameHeader(header, id, contentSize);
  out->append(reinterpret_cast<const char*>(header), sizeof header);
}

void appendBigEndian32(std::string* out, uint32_t value) {
  uint8_t bytes[4];
  writeBigEndian32(bytes, value);
  out->append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentifierByte(char c) { return (c >= 'A' && c <= 'Z') || isDigit(c); }


// Cut to at most limit bytes without splitting a UTF-8 sequence.
std::string cutUtf8(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  // text[limit] is the first byte to be dropped. If it continues a sequence, end moves back to
  // that sequence's lead byte, which is dropped too; if it starts one, the full limit is kept.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// The comment language: the first three characters of "ID3:COMM_LANG", lowered, when the value
// is that long and begins with a letter; else "XXX".
std::string commentLanguage(const MetadataMap* map) {
  const char* value = map->find("ID3:COMM_LANG");
  if (value && std::strlen(value) >= 3) {
    char first = asciiLower(value[0]);
    if (first >= 'a' && first <= 'z') {
      return {asciiLower(value[0]), asciiLower(value[1]), asciiLower(value[2])};
    }
  }
  return "XXX";
}

// id must have at least four characters, since exactly four are copied whatever its length.
void addFrame(std::vector<PendingFrame>* frames, std::string_view id, std::string content) {
  PendingFrame frame;
  std::memcpy(frame.id, id.data(), 4);
  frame.content = std::move(content);
  frames->push_back(std::move(frame));
}

// Adds no terminator: callers append a zero byte themselves where another field follows or the
// content needs one.
std::string encoded(std::string_view text) {
  std::string content(1, static_cast<char>(kUtf8));
  content += Id3TextForWriting(text);
  return content;
}

// A "TIME" value: four digits, or five characters with two digits on each side ("09:30").
bool timeDigits(std::string_view value, std::string* digits) {
  if (value.size() == 4 && isDigit(value[0]) && isDigit(value[1]) && isDigit(value[2]) && isDigit(value[3])) {
    *digits = value;
    return true;
  }
  // The middle character may be anything, so "09.30" also gives "0930". Hours and minutes are not
  // range-checked.
  if (value.size() == 5 && isDigit(value[0]) && isDigit(value[1]) && isDigit(value[3]) && isDigit(value[4])) {
    *digits = std::string(value.substr(0, 2)) + std::string(value.substr(3, 2));
    return true;
  }
  return false;
}

// value is "start:end" or "start:end:title" and must contain a colon. Without one, colon + 1 would
// wrap to 0 and the end would be read from the start's digits.
std::string chapterContent(std::string_view elementId, std::string_view value) {
  const size_t colon = value.find(':');
  const int64_t start = leadingInteger(value);
  const int64_t end = leadingInteger(value.substr(colon + 1));
  std::string content(elementId);
  content += '\0';
  appendBigEndian32(&content, static_cast<uint32_t>(start));
  appendBigEndian32(&content, static_cast<uint32_t>(end));
  // The byte offsets are not used.
  content.append(8, '\0');
  // Only the second colon separates the title, so "1000:5000:Part 1: Intro" keeps "Part 1: Intro"
  // whole. The title is a complete TIT2 frame, with its own header, nested inside the chapter's
  // content.
  const size_t second = value.find(':', colon + 1);
  if (second != std::string_view::npos) {
    std::string title = encoded(value.substr(second + 1));
    title += '\0';
    appendFrameHeader(&content, "TIT2", title.size());
    content += title;
  }
  return content;
}

// Frames from the map's "ID3:" keys, in map order; the chapters' element identifiers go to
// children.
void collectMapFrames(const MetadataMap* map, std::vector<PendingFrame>* frames,
                      std::vector<std::string>* children) {
  // Looked up by key before the loop, so the language entry may stand before or after the comment
  // in the map. That entry makes no frame itself, as "COMM_LANG" matches no branch below.
  const std::string language = commentLanguage(map);
  for (int i = 0; i < map->count(); ++i) {
    std::string_view key = map->keyAt(i);
    const char* rawValue = map->valueAt(i);
    // After this test rest has at least four characters. An empty value passes, and a text frame
    // made from one still holds its encoding byte.
    if (key.size() < kShortestKey || key.substr(0, 4) != "ID3:" || !rawValue) continue;
    std::string_view rest = key.substr(4);
    std::string_view value = rawValue;
    // The TXXX and TIME branches must come before the general text branch, which would otherwise
    // take these four-letter names as ordinary text frames.
    if (rest.substr(0, 4) == "TXXX") {
      std::string_view description = "User";
      std::string_view text = value;
      const size_t colon = rest.find(':');
      const size_t equals = value.find('=');
      // A name in the key wins and leaves the value whole: "ID3:TXXX:mood" with "a=b" stores "a=b"
      // under "mood". With plain "ID3:TXXX", "mood=calm" is split at the first equals sign, and
      // "calm" alone goes under "User".
      if (colon != std::string_view::npos) {
        description = rest.substr(colon + 1);
      } else if (equals != std::string_view::npos) {
        description = value.substr(0, equals);
        text = value.substr(equals + 1);
      }
      std::string content = encoded(description);
      content += '\0';
      content += Id3TextForWriting(text);
      addFrame(frames, "TXXX", std::move(content));
    } else if (rest.substr(0, 4) == "TIME") {
      std::string digits;
      if (timeDigits(value, &digits)) addFrame(frames, "TIME", encoded(digits));
    } else if (rest.size() == 4 && rest[0] == 'T') {
      // Readers take frame identifiers of capitals and digits only.
      if (isIdentifierByte(rest[1]) && isIdentifierByte(rest[2]) && isIdentifierByte(rest[3])) {
        addFrame(frames, rest, encoded(value));
      }
    } else if (rest == "COMM") {
      std::string content(1, static_cast<char>(kUtf8));
      content += language;
      content += '\0';  // no description
      content += Id3TextForWriting(value);
      addFrame(frames, "COMM", std::move(content));
    } else if (rest.substr(0, 4) == "CHAP" && static_cast<int>(children->size()) < kMaxChapters &&
               value.find(':') != std::string_view::npos) {
      addFrame(frames, "CHAP", chapterContent(rest, value));
      // Recorded together with its frame, so the table of contents names exactly the chapters
      // written, with the same identifier text. Once the limit is reached, further chapters get
      // neither.
      children->emplace_back(rest);
    }
  }
}

std::string tocContent(const std::vector<std::string>& children) {
  std::string content("TOC");
  content += '\0';
  content += static_cast<char>(kTocFlags);
  // One byte holds the count; a 256th child would wrap it to 0, which the limit in
  // collectMapFrames prevents.
  content += static_cast<char>(children.size());
  for (const std::string& child : children) {
    content += child;
    content += '\0';
  }
  return content;
}

// A private frame with owner and the document a writer appends; false when it appends none.
bool privateFrame(const char* owner, size_t (*write)(HeapBuffer*, const MetadataMap*),
                  const MetadataMap* map, std::vector<PendingFrame>* frames) {
  HeapBuffer document;
  const size_t n = write(&document, map);
  if (n == 0) return false;
  std::string content(owner);
  content += '\0';
  content.append(reinterpret_cast<const char*>(document.data()), n);
  addFrame(frames, "PRIV", std::move(content));
  return true;
}

const char* mimeTypeFor(std::string_view fileName) {
  const size_t slash = fileName.find_last_of("/\\");
  const size_t dot = fileName.rfind('.');
  // A dot before the last slash belongs to a directory: "covers.jpg/front" has no extension and
  // gives null.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return nullptr;
  std::string_view extension = fileName.substr(dot);
  if (equalsIgnoreCase(extension, ".jpg") || equalsIgnoreCase(extension, ".jpeg")) return "image/jpeg";
  if (equalsIgnoreCase(extension, ".png")) return "image/png";
  return nullptr;
}

uint8_t pictureType(const MetadataMap* map) {
  const char* value = map->find(fields::kPictureType);
  // Requiring a leading digit keeps out signs, so "-1" gives the front cover, as do a missing
  // value and "16".
  if (!value || !isDigit(value[0])) return kFrontCover;
  const int64_t type = leadingInteger(value);
  return type <= kLastPictureType ? static_cast<uint8_t>(type) : kFrontCover;
}

}  // namespace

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
    // Encoding byte, MIME type and its zero, type byte, description and its zero: "image/png" with
    // a five-byte description takes 1 + 9 + 1 + 1 + 5 + 1 = 18 bytes.
    const size_t head = 1 + std::strlen(mime) + 1 + 1 + description.size() + 1;
    // The order matters: size is known to be positive before the unsigned cast, and head to be
    // within maxContent before the subtraction, which could otherwise wrap.
    if (size <= 0 || head > maxContent || static_cast<uint64_t>(size) > maxContent - head) return false;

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
      // The buffer has already grown by now, so bytes the caller had before this call are kept and
      // the partial picture is dropped.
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

size_t BuildId3v2Tag(HeapBuffer* buffer, const MetadataMap* map) {
  if (!buffer || !map) return 0;
  if (!map->hasKeyWithPrefix("ID3") && !map->hasKeyWithPrefix("IXML") && !map->hasKeyWithPrefix("XMP")) {
    return 0;
  }
  try {
    std::vector<PendingFrame> frames;
    std::vector<std::string> children;
    collectMapFrames(map, &frames, &children);
    if (!children.empty()) addFrame(&frames, "CTOC", tocContent(children));
    // Kept apart from frames so that the picture can be written between the two groups, although
    // its size is settled last.
    std::vector<PendingFrame> documents;
    if (map->hasKeyWithPrefix("IXML")) privateFrame("iXML", &WriteIxmlDocument, map, &documents);
    if (map->hasKeyWithPrefix("XMP")) privateFrame("XMP", &WriteXmpPacket, map, &documents);

    // 64 bits wide, so that the sum cannot wrap before it is compared with the limit.
    uint64_t body = 0;
    for (const PendingFrame& frame : frames) body += kFrameHeader + frame.content.size();
    for (const PendingFrame& frame : documents) body += kFrameHeader + frame.content.size();
    if (body > kMaxId3v2BodySize) return 0;
    HeapBuffer picture;
    const size_t room = kMaxId3v2BodySize - static_cast<size_t>(body);
    // The first test keeps the subtraction from wrapping. With 1000 bytes of other frames, the
    // picture content may take the maximum body size less 1010. A refusal here is no error; the
    // tag goes on without a picture.
    if (room > kFrameHeader && BuildId3v2PictureContent(map, room - kFrameHeader, &picture)) {
      body += kFrameHeader + picture.size();
    }
    // Reached, for example, when the map's one matching entry is the comment language.
    if (body == 0) return 0;

    // Worked out first, appended in one piece.
    const size_t total = kId3v2HeaderSize + static_cast<size_t>(body);
    const size_t before = buffer->size();
    uint8_t* const start = buffer->grow(total);
    if (!start) return 0;
    std::memcpy(start, "ID3\x04\x00\x00", 6);
    // The tag's size field leaves out the ten header bytes, unlike total.
    writeSyncsafe28(start + 6, static_cast<uint32_t>(body));
    size_t written = kId3v2HeaderSize;
    bool fits = true;
    // Checks the space left before each copy, so nothing is written past the grown area. After one
    // frame fails, later ones are skipped too, and the check after the loops discards the tag.
    auto put = [&](const char* id, const void* content, size_t size) {
      if (!fits || total - written < kFrameHeader + size) {
        fits = false;
        return;
      }
      putFrameHeader(start + written, id, size);
      if (size) std::memcpy(start + written + kFrameHeader, content, size);
      written += kFrameHeader + size;
    };
    // In map order, the table of contents, the picture, then the iXML and XMP documents.
    for (const PendingFrame& frame : frames) put(frame.id, frame.content.data(), frame.content.size());
    if (!picture.empty()) put("APIC", picture.data(), picture.size());
    for (const PendingFrame& frame : documents) put(frame.id, frame.content.data(), frame.content.size());
    // A tag that did not come out exactly as long as worked out is not kept.
    if (!fits || written != total) {
      buffer->resize(before);
      return 0;
    }
    return total;
  } catch (const std::bad_alloc&) {
    // The strings and vectors are complete before buffer grows, and the steps after that only
    // copy, so a failed allocation among them leaves buffer untouched.
    return 0;
  }
}

}  // namespace morbex
