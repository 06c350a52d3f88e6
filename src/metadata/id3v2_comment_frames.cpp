// Comments (COMM) and lyrics (USLT): an encoding byte, a three-byte language, a description and
// the text. A comment in a language that begins with a lower-case letter is read under
// "ID3:COMM:" and the language, one without language under "ID3:COMM" itself, which is the one
// comment written from the map.

#include <cstring>
#include <string>
#include <string_view>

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

bool isLowerLetter(char c) { return c >= 'a' && c <= 'z'; }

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

std::string Id3v2CommentLanguageOfNewTag(const MetadataMap* map) {
  const char* value = map->find(kLanguageKey);
  if (value && std::strlen(value) >= kLanguageBytes && isLowerLetter(asciiLower(value[0]))) {
    return {asciiLower(value[0]), asciiLower(value[1]), asciiLower(value[2])};
  }
  return kNoLanguage;
}

std::string Id3v2CommentLanguageOfUpdate(const MetadataMap* map) {
  const char* value = map->find(kLanguageKey);
  if (value && std::strlen(value) >= kLanguageBytes) {
    bool letters = true;
    for (int i = 0; i < kLanguageBytes; ++i)
      letters = letters && isLowerLetter(asciiLower(value[i]));
    if (letters) return {asciiLower(value[0]), asciiLower(value[1]), asciiLower(value[2])};
  }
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

bool CommentFrameIsTheMapComment(const Id3v2Frame& frame, std::string_view newLanguage) {
  // Only a comment whose fields can be read stands for the map's one.
  if (frame.contentSize() < static_cast<size_t>(kTextOffset) || !Id3v2FrameIsPlain(frame)) {
    return false;
  }
  const uint8_t* content = frame.content();
  const std::string_view language(reinterpret_cast<const char*>(content + 1), kLanguageBytes);
  std::string description;
  DecodeId3Text(content[0], content + kTextOffset,
                static_cast<int>(frame.contentSize()) - kTextOffset, &description);
  if (!description.empty()) return false;
  // The reader keeps a comment whose language does not begin with a lower-case letter under
  // "ID3:COMM" itself; the new frame also takes the place of one in its own language.
  return !isLowerLetter(language[0]) || equalsIgnoreCase(language, newLanguage);
}

}  // namespace morbex
