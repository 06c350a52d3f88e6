// Chapters (CHAP), their table of contents (CTOC) and event timing codes (ETCO): the frames that
// mark times in the audio. A chapter is read under "ID3:CHAP" and its number in reading order,
// as "start:end" in milliseconds with ":" and the title of its first embedded TIT* frame; the
// writer makes chapters from such keys and one table of contents listing them.

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_order.h"
#include "base/text.h"
#include "metadata/etco_event_names.h"
#include "metadata/id3_text.h"
#include "metadata/id3v2_frame_kinds.h"
#include "metadata/metadata_map.h"

namespace morbex {

namespace {

constexpr int kTimesSize = 16;        // start, end, and two byte offsets
constexpr int kEmbeddedHeader = 10;   // a v2.3/v2.4 frame header
constexpr int kShortestTitle = 3;     // an encoding byte and two more bytes
constexpr uint8_t kTocFlags = 3;      // top-level and ordered
constexpr int kEtcoMilliseconds = 2;  // the time stamp format ETCO is read in
constexpr int kEtcoEventSize = 5;     // a type byte and a 32-bit time

void appendBigEndian32(std::string* out, uint32_t value) {
  uint8_t bytes[4];
  writeBigEndian32(bytes, value);
  out->append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

void appendFrameHeader(std::string* out, const char* id, size_t contentSize) {
  uint8_t header[kEmbeddedHeader];
  std::memcpy(header, id, 4);
  writeSyncsafe28(header + 4, static_cast<uint32_t>(contentSize));
  header[8] = 0;
  header[9] = 0;
  out->append(reinterpret_cast<const char*>(header), sizeof header);
}

}  // namespace

void ParseChapterFrame(const Id3v2FrameContent& frame, Id3v2FrameParser* parser) {
  const void* nul = std::memchr(frame.data, 0, static_cast<size_t>(frame.size));
  if (!nul) return;
  const int afterId = static_cast<int>(static_cast<const uint8_t*>(nul) - frame.data) + 1;
  if (afterId + 8 > frame.size) return;  // too short for its times: no chapter
  const uint32_t start = readBigEndian32(frame.data + afterId);
  const uint32_t end = readBigEndian32(frame.data + afterId + 4);
  char number[16];
  std::snprintf(number, sizeof number, "%03d", parser->nextChapterNumber());
  char times[32];
  std::snprintf(times, sizeof times, "%u:%u", start, end);
  std::string value = times;

  // The first embedded frame, read only within the chapter's bytes; it is looked at only when
  // it has room for its header, its encoding byte and two more bytes.
  const int embedded = afterId + kTimesSize;
  if (frame.size - embedded - kEmbeddedHeader >= kShortestTitle &&
      std::memcmp(frame.data + embedded, "TIT", 3) == 0) {
    int64_t size = ReadSizeField(frame.version == 4, frame.data + embedded + 4, 4);
    const int available = frame.size - embedded - kEmbeddedHeader;
    if (size > available) size = available;
    if (size >= 2) {
      const uint8_t* data = frame.data + embedded + kEmbeddedHeader;
      std::string title;
      DecodeId3Text(data[0], data + 1, static_cast<int>(size) - 1, &title);
      if (!title.empty()) value += ":" + title;
    }
  }
  parser->store(std::string("ID3:CHAP") + number, value);
}

bool RenderChapterFrame(std::string_view elementId, std::string_view value, Id3v2NewFrame* out) {
  const size_t colon = value.find(':');
  if (colon == std::string_view::npos) return false;
  const int64_t start = leadingInteger(value);
  const int64_t end = leadingInteger(value.substr(colon + 1));
  SetNewFrameId(out, "CHAP");
  std::string& content = out->content;
  content.assign(elementId);
  content += '\0';
  appendBigEndian32(&content, static_cast<uint32_t>(start));
  appendBigEndian32(&content, static_cast<uint32_t>(end));
  content.append(8, '\xFF');  // the byte offsets: 0xFFFFFFFF says they are not used
  const size_t second = value.find(':', colon + 1);
  if (second != std::string_view::npos) {
    std::string title = Utf8TextField(value.substr(second + 1));
    title += '\0';
    appendFrameHeader(&content, "TIT2", title.size());
    content += title;
  }
  return true;
}

void ParseTableOfContentsFrame(const Id3v2FrameContent& frame, const std::string& key,
                               Id3v2FrameParser* parser) {
  // The entry count follows the element identifier and the flag byte.
  const void* nul = std::memchr(frame.data, 0, static_cast<size_t>(frame.size));
  int count = 0;
  if (nul) {
    const int at = static_cast<int>(static_cast<const uint8_t*>(nul) - frame.data) + 2;
    if (at < frame.size) count = frame.data[at];
  }
  char value[32];
  if (count) {
    std::snprintf(value, sizeof value, "%d chapters", count);
  } else {
    std::snprintf(value, sizeof value, "[table of contents data]");
  }
  parser->store(key, value);
}

void RenderTableOfContentsFrame(const std::vector<std::string>& children, Id3v2NewFrame* out) {
  SetNewFrameId(out, "CTOC");
  std::string& content = out->content;
  content.assign("TOC");
  content += '\0';
  content += static_cast<char>(kTocFlags);
  content += static_cast<char>(children.size());
  for (const std::string& child : children) {
    content += child;
    content += '\0';
  }
}

void ParseEventTimingFrame(const Id3v2FrameContent& frame, const std::string& key,
                           Id3v2FrameParser* parser) {
  // "time:name" per event, comma-separated; events in other time formats are not read.
  std::string value;
  const int events = frame.size - 1;
  if (frame.data[0] == kEtcoMilliseconds && events >= kEtcoEventSize &&
      events % kEtcoEventSize == 0) {
    for (int at = 1; at + kEtcoEventSize <= frame.size; at += kEtcoEventSize) {
      char piece[64];
      std::snprintf(piece, sizeof piece, "%s%u:", at == 1 ? "" : ",",
                    readBigEndian32(frame.data + at + 1));
      value += piece;
      value += EtcoEventName(frame.data[at]);
    }
  }
  if (value.empty()) value = kBinaryDataMarker;
  parser->store(key, value);
}

}  // namespace morbex
