// Which kind handles which frame identifier (reading, matching) and which map key (writing),
// and the field helpers the kinds share.

#include "metadata/id3v2_frames.h"

#include <cstring>

#include "metadata/id3_text.h"
#include "metadata/id3v2_frame_kinds.h"
#include "metadata/id3v2_tag_update.h"
#include "metadata/metadata_map.h"

namespace morbex {

namespace {

constexpr uint8_t kUtf8 = 3;
constexpr size_t kShortestKey = 8;  // "ID3:" and a four-character identifier
constexpr size_t kFlagBytes = 2;

bool is(const char* id, const char* name) { return std::strcmp(id, name) == 0; }

}  // namespace

void Id3v2FrameParser::store(const std::string& key, const std::string& value) {
  if (value.empty()) return;
  if (map_->insert(key, value)) stored_ = true;
}

void Id3v2FrameParser::parse(const Id3v2FrameContent& frame) {
  const char* id = frame.id;
  const bool v2 = frame.version == 2;
  const std::string key = std::string("ID3:") + id;
  // v2.2 names the kinds with three characters; the four-character kinds CHAP, CTOC and ETCO
  // have no v2.2 form.
  if (id[0] == 'T' && !is(id, "TXXX") && !is(id, "TXX")) {
    ParseTextFrame(frame, key, this);
  } else if (is(id, "COMM") || is(id, "COM") || is(id, "USLT") || is(id, "ULT")) {
    ParseCommentFrame(frame, key, this);
  } else if (is(id, "TXXX") || is(id, "TXX")) {
    ParseUserTextFrame(frame, key, this);
  } else if (is(id, "WXXX") || is(id, "WXX")) {
    ParseUserUrlFrame(frame, key, this);
  } else if (is(id, "PRIV") || is(id, "UFID") || is(id, "UFI")) {
    ParseOwnerFrame(frame, key, this);
  } else if (id[0] == 'W') {
    ParseUrlFrame(frame, key, this);
  } else if (is(id, "APIC") || (v2 && is(id, "PIC"))) {
    ParsePictureFrame(frame, key, this);
  } else if (!v2 && is(id, "CTOC")) {
    ParseTableOfContentsFrame(frame, key, this);
  } else if (!v2 && is(id, "CHAP")) {
    ParseChapterFrame(frame, this);
  } else if (!v2 && is(id, "ETCO")) {
    ParseEventTimingFrame(frame, key, this);
  } else {
    store(key, kBinaryDataMarker);
  }
}

bool Id3v2FrameRenderer::render(std::string_view key, std::string_view value, Id3v2NewFrame* out) {
  if (key.size() < kShortestKey || key.substr(0, 4) != "ID3:") return false;
  const std::string_view name = key.substr(4);
  if (name.substr(0, 4) == "TXXX") {
    RenderUserTextFrame(name, value, out);
    return true;
  }
  if (name[0] == 'T') return RenderTextFrame(name, value, out);
  if (name == "COMM") {
    RenderCommentFrame(commentLanguage_, value, out);
    return true;
  }
  if (name.substr(0, 4) == "CHAP" && static_cast<int>(chapters_.size()) < kMaxId3v2Chapters &&
      RenderChapterFrame(name, value, out)) {
    chapters_.emplace_back(name);
    return true;
  }
  return false;
}

bool Id3v2FrameRenderer::renderTableOfContents(Id3v2NewFrame* out) const {
  if (chapters_.empty()) return false;
  RenderTableOfContentsFrame(chapters_, out);
  return true;
}

bool Id3v2FrameStandsForKey(const Id3v2Frame& frame, std::string_view key,
                            std::string_view commentLanguage) {
  if (key.size() < kShortestKey) return false;
  const std::string_view id = key.substr(4, 4);
  if (std::memcmp(frame.frameId, id.data(), 4) != 0) return false;
  const size_t colon = key.find(':', 4);
  const std::string_view qualifier =
      colon == std::string_view::npos ? std::string_view() : key.substr(colon + 1);
  if (id == "TXXX") return UserTextFrameHasDescription(frame, qualifier);
  if (id == "PRIV" || id == "UFID") return OwnerFrameHasOwner(frame, qualifier);
  if (id == "COMM" || id == "USLT") return CommentFrameIsTheMapComment(frame, commentLanguage);
  return true;
}

std::string NextId3v2String(int encoding, const Id3v2FrameContent& frame, int* offset) {
  std::string text;
  if (*offset >= frame.size) return text;
  const int used = DecodeId3Text(encoding, frame.data + *offset, frame.size - *offset, &text);
  *offset += used + Id3TerminatorLength(encoding);
  return text;
}

void StoreDescribedText(const Id3v2FrameContent& frame, int offset, std::string key,
                        Id3v2FrameParser* parser) {
  const int encoding = frame.data[0];
  const std::string description = NextId3v2String(encoding, frame, &offset);
  if (!description.empty()) key += ":" + description;
  if (offset >= frame.size) return;
  std::string text;
  DecodeId3Text(encoding, frame.data + offset, frame.size - offset, &text);
  if (text.empty()) text = kBinaryDataMarker;
  parser->store(key, text);
}

std::string Utf8TextField(std::string_view value) {
  std::string content(1, static_cast<char>(kUtf8));
  content += Id3TextForWriting(value);
  return content;
}

void SetNewFrameId(Id3v2NewFrame* frame, std::string_view id) {
  std::memcpy(frame->id, id.data(), sizeof frame->id);
}

bool Id3v2FrameFieldIs(const Id3v2Frame& frame, size_t skip, std::string_view name) {
  const size_t need = kFlagBytes + skip + name.size() + 1;
  if (frame.data.size() < need) return false;
  const uint8_t* at = frame.data.data() + kFlagBytes + skip;
  return std::memcmp(at, name.data(), name.size()) == 0 && at[name.size()] == 0;
}

bool Id3v2FrameIsPlain(const Id3v2Frame& frame) {
  return frame.data.size() >= kFlagBytes && frame.data.data()[1] == 0;
}

}  // namespace morbex
