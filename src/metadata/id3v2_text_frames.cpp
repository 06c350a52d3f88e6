// Text frames (T***) and user texts (TXXX): an encoding byte, then the text; a user text puts
// its description before the text. A text may hold several values, each ended by a terminator
// (v2.4; some writers do the same in v2.3): the map value joins them with "; ". The writers
// make one value of the map value as it stands.

#include <string>
#include <string_view>

#include "metadata/id3_text.h"
#include "metadata/id3v1_genre_names.h"
#include "metadata/id3v2_frame_kinds.h"
#include "metadata/id3v2_tag_update.h"
#include "metadata/metadata_map.h"

namespace morbex {

namespace {

constexpr std::string_view kUnnamedUserText = "User";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Readers take frame identifiers of capitals and digits only.
bool isIdentifierByte(char c) { return (c >= 'A' && c <= 'Z') || isDigit(c); }

// A "TIME" value: four digits, or five characters with two digits on each side ("09:30").
bool timeDigits(std::string_view value, std::string* digits) {
  if (value.size() == 4 && isDigit(value[0]) && isDigit(value[1]) && isDigit(value[2]) &&
      isDigit(value[3])) {
    *digits = value;
    return true;
  }
  if (value.size() == 5 && isDigit(value[0]) && isDigit(value[1]) && isDigit(value[3]) &&
      isDigit(value[4])) {
    *digits = std::string(value.substr(0, 2)) + std::string(value.substr(3, 2));
    return true;
  }
  return false;
}

}  // namespace

void ParseTextFrame(const Id3v2FrameContent& frame, const std::string& key,
                    Id3v2FrameParser* parser) {
  const std::string_view id = frame.id;
  const bool genre = id == "TCON" || id == "TCO";
  std::string text;
  for (std::string& value : DecodeId3TextValues(frame.data[0], frame.data + 1, frame.size - 1)) {
    if (genre) {
      const char* name = GenreNameFromText(value.c_str());
      if (name != value.c_str()) value = name;
    }
    if (!text.empty()) text += kId3ValueSeparator;
    text += value;
  }
  if (text.empty() && frame.size >= 2) text = kBinaryDataMarker;
  parser->store(key, text);
}

bool RenderTextFrame(std::string_view name, std::string_view value, Id3v2NewFrame* out) {
  // Every key beginning with "TIME" makes the one "TIME" frame.
  if (name.substr(0, 4) == "TIME") {
    std::string digits;
    if (!timeDigits(value, &digits)) return false;
    SetNewFrameId(out, "TIME");
    out->content = Utf8TextField(digits);
    return true;
  }
  if (name.size() != 4 || !isIdentifierByte(name[1]) || !isIdentifierByte(name[2]) ||
      !isIdentifierByte(name[3])) {
    return false;
  }
  SetNewFrameId(out, name);
  out->content = Utf8TextField(value);
  return true;
}

void ParseUserTextFrame(const Id3v2FrameContent& frame, const std::string& key,
                        Id3v2FrameParser* parser) {
  StoreDescribedText(frame, 1, key, parser, Id3v2TextField::kValues);
}

void RenderUserTextFrame(std::string_view name, std::string_view value, Id3v2NewFrame* out) {
  // The description comes from the key ("TXXX:MORBEX"), else from a value "mood=calm".
  std::string_view description = kUnnamedUserText;
  std::string_view text = value;
  const size_t colon = name.find(':');
  const size_t equals = value.find('=');
  if (colon != std::string_view::npos) {
    description = name.substr(colon + 1);
  } else if (equals != std::string_view::npos) {
    description = value.substr(0, equals);
    text = value.substr(equals + 1);
  }
  SetNewFrameId(out, "TXXX");
  out->content = Utf8TextField(description);
  out->content += '\0';
  out->content += Id3TextForWriting(text);
}

bool UserTextFrameHasDescription(const Id3v2Frame& frame, std::string_view description) {
  // The description in whatever encoding the frame has: a UTF-16 "MORBEX" is the same user text.
  if (Id3v2FrameFieldIs(frame, 1, description)) return true;
  if (!Id3v2FrameIsPlain(frame) || frame.contentSize() < 2) return false;
  const int encoding = frame.content()[0];
  const int length = static_cast<int>(frame.contentSize()) - 1;
  std::string decoded;
  const int used = DecodeId3Text(encoding, frame.content() + 1, length, &decoded);
  // Only a description that its terminator ends.
  return decoded == description && used + Id3TerminatorLength(encoding) <= length;
}

}  // namespace morbex
