// Comments (COMM) and lyrics (USLT): an encoding byte, a three-byte language, a description and
// the text. A comment in a language that begins with a lower-case letter is read under
// "ID3:COMM:" and the language, one without language under "ID3:COMM" itself; a description
// adds ":" and itself.
//
// The comment a user sees and sets is the plain one: a comment frame without description, in
// whatever language (taggers write "eng" mostly, some "XXX"). Described comments (iTunNORM,
// iTunSMPB, a user's notes) are other data: they are never read as the comment nor replaced by
// it. The map's comment is written in the language "ID3:COMM_LANG" names, else in the language
// of the comment it replaces, else as "XXX".

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "metadata/id3_text.h"
#include "metadata/id3v2_frame_kinds.h"
#include "metadata/id3v2_tag_update.h"
#include "metadata/metadata_map.h"

namespace morbex {

namespace {

constexpr uint8_t kUtf8 = 3;
constexpr int kLanguageBytes = 3;
constexpr int kTextOffset = 1 + kLanguageBytes;  // after the encoding byte and the language
constexpr const char* kNoLanguage = "XXX";
constexpr const char* kLanguageKey = "ID3:COMM_LANG";
constexpr std::string_view kCommentKey = "ID3:COMM";
constexpr std::string_view kV22CommentKey = "ID3:COM";

bool isLowerLetter(char c) { return c >= 'a' && c <= 'z'; }

// base, or base, ":" and a language as the reader writes it (a lower-case letter first, at
// most three characters, no further ":").
bool isPlainCommentKeyOf(std::string_view key, std::string_view base) {
  if (key.size() < base.size() || !equalsIgnoreCase(key.substr(0, base.size()), base)) {
    return false;
  }
  const std::string_view rest = key.substr(base.size());
  if (rest.empty()) return true;
  if (rest[0] != ':' || rest.size() < 2 || rest.size() > 1 + kLanguageBytes) return false;
  return isLowerLetter(rest[1]) && rest.find(':', 1) == std::string_view::npos;
}

// The first non-empty value of a plain comment key of base in map order, the one without
// language first.
const char* firstPlainComment(const MetadataMap* map, std::string_view base) {
  const char* own = map->find(base);
  if (own && *own) return own;
  for (int i = 0; i < map->count(); ++i) {
    const char* value = map->valueAt(i);
    if (value && *value && isPlainCommentKeyOf(map->keyAt(i), base)) return value;
  }
  return nullptr;
}

bool threeLetters(const char* value) {
  if (!value || std::strlen(value) < kLanguageBytes) return false;
  for (int i = 0; i < kLanguageBytes; ++i) {
    if (!isLowerLetter(asciiLower(value[i]))) return false;
  }
  return true;
}

}  // namespace

void ParseCommentFrame(const Id3v2FrameContent& frame, const std::string& key,
                       Id3v2FrameParser* parser) {
  if (frame.size < kTextOffset) return;
  std::string qualified = key;
  const uint8_t* language = frame.data + 1;
  if (isLowerLetter(static_cast<char>(language[0]))) {
    qualified += ':';
    for (int i = 0; i < kLanguageBytes && language[i]; ++i) {
      qualified += static_cast<char>(language[i]);
    }
  }
  StoreDescribedText(frame, kTextOffset, qualified, parser);
}

bool IsId3CommentKey(std::string_view key) {
  return isPlainCommentKeyOf(key, kCommentKey) || isPlainCommentKeyOf(key, kV22CommentKey);
}

const char* FindId3Comment(const MetadataMap* map) {
  if (!map) return nullptr;
  const char* comment = firstPlainComment(map, kCommentKey);
  return comment ? comment : firstPlainComment(map, kV22CommentKey);
}

bool RemoveId3Comments(MetadataMap* map) {
  if (!map) return false;
  bool removed = false;
  for (int i = map->count() - 1; i >= 0; --i) {
    if (IsId3CommentKey(map->keyAt(i))) removed |= map->remove(std::string(map->keyAt(i)));
  }
  return removed;
}

std::string Id3v2CommentLanguage(const MetadataMap* map, std::string_view replaced) {
  const char* value = map ? map->find(kLanguageKey) : nullptr;
  if (threeLetters(value))
    return {asciiLower(value[0]), asciiLower(value[1]), asciiLower(value[2])};
  bool printable = replaced.size() == kLanguageBytes;
  for (char c : replaced) printable = printable && c > 0x20 && c < 0x7F;
  if (printable) return std::string(replaced);
  return kNoLanguage;
}

void RenderCommentFrame(std::string_view language, std::string_view text, Id3v2NewFrame* out) {
  SetNewFrameId(out, "COMM");
  // The language goes in as its bytes: it is no text of the frame's encoding.
  out->content.assign(1, static_cast<char>(kUtf8));
  out->content += language;
  out->content += '\0';  // no description
  out->content += Id3TextForWriting(text);
}

bool CommentFrameIsPlain(const Id3v2Frame& frame) {
  // Only a comment whose fields can be read stands for the map's one.
  if (frame.contentSize() < static_cast<size_t>(kTextOffset) || !Id3v2FrameIsPlain(frame)) {
    return false;
  }
  const uint8_t* content = frame.content();
  std::string description;
  DecodeId3Text(content[0], content + kTextOffset,
                static_cast<int>(frame.contentSize()) - kTextOffset, &description);
  return description.empty();
}

std::string CommentFrameLanguage(const Id3v2Frame& frame) {
  if (frame.contentSize() < static_cast<size_t>(kTextOffset)) return std::string();
  return std::string(reinterpret_cast<const char*>(frame.content() + 1), kLanguageBytes);
}

}  // namespace morbex
