// Which kind handles which frame identifier (reading, matching) and which map key (writing),
// and the field helpers the kinds share.

#include "metadata/id3v2_frames.h"

#include <cstdint>
#include <cstring>

#include "base/text.h"
#include "metadata/id3_text.h"
#include "metadata/id3v2_frame_kinds.h"
#include "metadata/id3v2_tag_update.h"
#include "metadata/ixml_metadata.h"
#include "metadata/metadata_map.h"
#include "metadata/xmp_metadata.h"
#include "metadata/zlib_inflate.h"

namespace morbex {

namespace {

// Sends frames to the code of their kind in both directions and judges whether a stored frame
// matches a key or another document. On the way in, Id3v2ContentToRead strips or inflates the
// bytes, ParseId3v2Frame hands the result to Id3v2FrameParser::parse, and the kinds return their
// entries through store(). On the way out, render() picks the kind from the key and remembers each
// chapter it made, so renderTableOfContents() belongs after the last chapter. The bytes of an
// Id3v2Frame begin with its two flag bytes, which the helpers here step over.
constexpr uint8_t kUtf8 = 3;
constexpr size_t kShortestKey = 8;  // "ID3:" and a four-character identifier
constexpr size_t kFlagBytes = 2;

bool is(const char* id, const char* name) { return std::strcmp(id, name) == 0; }

// v2.4 format flags.
constexpr uint8_t kGrouping = 0x40;
constexpr uint8_t kCompressed = 0x08;
constexpr uint8_t kEncrypted = 0x04;
constexpr uint8_t kUnsynchronised = 0x02;
constexpr uint8_t kDataLength = 0x01;
constexpr size_t kDataLengthBytes = 4;
constexpr uint8_t kKnownFormatFlags =
    kGrouping | kCompressed | kEncrypted | kUnsynchronised | kDataLength;

// An element name with a prefix ("<BEXT:BWF_DESCRIPTION>", as writers of old wrote iXML paths):
// iXML binds no namespace, so parsers that know namespaces reject the document.
bool hasPrefixedElement(const uint8_t* text, size_t size) {
  // Written as i + 1 < size so that an empty document does not wrap around. The inner scan stops
  // at a space, so a colon in an attribute after it does not count: "<BEXT:A>" is found, "<A x:b="
  // is not.
  for (size_t i = 0; i + 1 < size; ++i) {
    if (text[i] != '<' || text[i + 1] == '?' || text[i + 1] == '!') continue;
    for (size_t j = i + 1; j < size && text[j] != '>' && text[j] != ' ' && text[j] != '/'; ++j) {
      if (text[j] == ':') return true;
    }
  }
  return false;
}

}  // namespace

void Id3v2FrameParser::store(const std::string& key, const std::string& value) {
  if (value.empty()) return;
  // The flag follows the map's answer, so storedAny() stays false when no insertion succeeded.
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
    // Catches the remaining W identifiers, so the user URL test has to come before it.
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
  // The length test guarantees at least four characters after "ID3:", which the name[0] test below
  // relies on.
  if (key.size() < kShortestKey || key.substr(0, 4) != "ID3:") return false;
  const std::string_view name = key.substr(4);
  // Compared by prefix because a description may follow the identifier, and tested before the
  // general T case, which would otherwise take these keys.
  if (name.substr(0, 4) == "TXXX") {
    RenderUserTextFrame(name, value, out);
    return true;
  }
  if (name[0] == 'T') return RenderTextFrame(name, value, out);
  if (name == "COMM") {
    RenderCommentFrame(commentLanguage_, value, out);
    return true;
  }
  // A chapter is remembered only once its frame was made, so the table of contents names no
  // refused chapter. At the limit the key makes no frame at all.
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

// Expects a key that begins with "ID3:"; those four characters are skipped, not compared.
bool Id3v2FrameStandsForKey(const Id3v2Frame& frame, std::string_view key) {
  if (key.size() < kShortestKey) return false;
  const std::string_view id = key.substr(4, 4);
  if (std::memcmp(frame.frameId, id.data(), 4) != 0) return false;
  // The search starts behind the colon of "ID3:". "ID3:TXXX:Mood" has its second colon at 8 and
  // the qualifier "Mood"; "ID3:TXXX" has an empty qualifier.
  const size_t colon = key.find(':', 4);
  const std::string_view qualifier =
      colon == std::string_view::npos ? std::string_view() : key.substr(colon + 1);
  if (id == "TXXX") return UserTextFrameHasDescription(frame, qualifier);
  if (id == "PRIV" || id == "UFID") return OwnerFrameHasOwner(frame, qualifier);
  if (id == "COMM" || id == "USLT") return CommentFrameIsPlain(frame);
  return true;
}

// On success *content points into data or, for compressed content, into *inflated, so that buffer
// must outlive its use. On failure neither *content nor *contentSize is set.
bool Id3v2ContentToRead(uint8_t formatFlags, const uint8_t* data, size_t size,
                        std::string* inflated, const uint8_t** content, size_t* contentSize) {
  // Un-synchronisation is undone before this; what is encrypted or flagged in ways v2.4 does not
  // define cannot be read.
  if ((formatFlags & ~kKnownFormatFlags) || (formatFlags & (kEncrypted | kUnsynchronised))) {
    return false;
  }
  // The optional fields stand in a fixed order, group byte first. With flags 0x49 (grouping,
  // compression, data length) the offset goes from 0 to 1 to 5, and inflation starts at byte 5.
  size_t at = (formatFlags & kGrouping) ? 1 : 0;
  // Stays -1 without an indicator, which makes compressed content unreadable below, as its
  // inflated length is then unknown. Uncompressed content only steps over the indicator.
  int64_t dataLength = -1;
  if (formatFlags & kDataLength) {
    if (size < at + kDataLengthBytes) return false;
    dataLength = ReadSizeField(true, data + at, static_cast<int>(kDataLengthBytes));
    at += kDataLengthBytes;
  }
  // Keeps size - at from wrapping, for instance when a grouped frame holds no bytes. Equality
  // passes and gives empty uncompressed content.
  if (size < at) return false;
  if (formatFlags & kCompressed) {
    if (dataLength <= 0 ||
        !ZlibInflate(data + at, size - at, static_cast<size_t>(dataLength), inflated)) {
      return false;
    }
    *content = reinterpret_cast<const uint8_t*>(inflated->data());
    *contentSize = inflated->size();
    return true;
  }
  *content = data + at;
  *contentSize = size - at;
  return true;
}

void ParseId3v2Frame(const Id3v2Frame& frame, MetadataMap* map) {
  if (!map || frame.data.size() < kFlagBytes) return;
  std::string inflated;
  const uint8_t* content = nullptr;
  size_t size = 0;
  // Empty content is dropped here because the kinds may read data[0] unchecked, and the upper
  // bound keeps the cast to int exact.
  if (!Id3v2ContentToRead(frame.data.data()[1], frame.content(), frame.contentSize(), &inflated,
                          &content, &size) ||
      size == 0 || size > static_cast<size_t>(INT32_MAX)) {
    return;
  }
  // The frame's identifier is copied as four bare bytes; the zeroed fifth byte ends the string for
  // the comparisons in parse().
  char id[5] = {};
  std::memcpy(id, frame.frameId, 4);
  // A new parser for each call, so its chapter count starts again at 0.
  Id3v2FrameParser parser(map);
  parser.parse(Id3v2FrameContent{id, content, static_cast<int>(size), 4});
}

// Does the full inflation and discards it. Empty content counts as readable here, although
// ParseId3v2Frame stores nothing for it.
bool Id3v2FrameReadable(const Id3v2Frame& frame) {
  if (frame.data.size() < kFlagBytes) return false;
  std::string inflated;
  const uint8_t* content = nullptr;
  size_t size = 0;
  return Id3v2ContentToRead(frame.data.data()[1], frame.content(), frame.contentSize(), &inflated,
                            &content, &size);
}

bool DocumentFramesReadAlike(std::string_view owner, const uint8_t* a, size_t aSize,
                             const uint8_t* b, size_t bSize) {
  const bool ixml = equalsIgnoreCase(owner, "iXML");
  // Such a document is made anew even when it reads alike.
  if (ixml && (hasPrefixedElement(a, aSize) || hasPrefixedElement(b, bSize))) return false;
  auto read = [&](const uint8_t* content, size_t size, MetadataMap* map) {
    // The document starts behind the first 0 byte: for "XMP" that byte is at 3 and the document at
    // 4. The owner bytes are skipped, not compared, and content without a 0 byte never reads
    // alike.
    const void* nul = content ? std::memchr(content, 0, size) : nullptr;
    if (!nul) return false;
    const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(nul) - content) + 1;
    return ixml ? ReadIxml(content + at, size - at, map) : ReadXmp(content + at, size - at, map);
  };
  MetadataMap first;
  MetadataMap second;
  if (!read(a, aSize, &first) || !read(b, bSize, &second) || first.count() != second.count()) {
    return false;
  }
  // Entries are compared by position, so the same entries in another order count as different.
  for (int i = 0; i < first.count(); ++i) {
    if (std::strcmp(first.keyAt(i), second.keyAt(i)) != 0 ||
        std::strcmp(first.valueAt(i), second.valueAt(i)) != 0) {
      return false;
    }
  }
  return true;
}

// Moves *offset past the string and its terminator, which may put it beyond frame.size when the
// terminator is absent. Callers must compare it with the size before using it.
std::string NextId3v2String(int encoding, const Id3v2FrameContent& frame, int* offset) {
  std::string text;
  if (*offset >= frame.size) return text;
  const int used = DecodeId3Text(encoding, frame.data + *offset, frame.size - *offset, &text);
  *offset += used + Id3TerminatorLength(encoding);
  return text;
}

void StoreDescribedText(const Id3v2FrameContent& frame, int offset, std::string key,
                        Id3v2FrameParser* parser, Id3v2TextField field) {
  const int encoding = frame.data[0];
  const std::string description = NextId3v2String(encoding, frame, &offset);
  if (!description.empty()) key += ":" + description;
  // No bytes after the description means no entry, whereas bytes that decode to nothing are stored
  // as the binary-data marker.
  if (offset >= frame.size) return;
  const uint8_t* bytes = frame.data + offset;
  const int length = frame.size - offset;
  std::string text;
  if (field == Id3v2TextField::kValues) {
    for (const std::string& value : DecodeId3TextValues(encoding, bytes, length)) {
      // Empty values at the start leave no separator, later ones do: "", "a", "", "b" gives "a",
      // two separators, "b".
      if (!text.empty()) text += kId3ValueSeparator;
      text += value;
    }
  } else {
    // A Latin-1 field ignores the encoding byte, which still governs the description before it.
    DecodeId3Text(field == Id3v2TextField::kLatin1 ? 0 : encoding, bytes, length, &text);
  }
  if (text.empty()) text = kBinaryDataMarker;
  parser->store(key, text);
}

std::string Utf8TextField(std::string_view value) {
  std::string content(1, static_cast<char>(kUtf8));
  content += Id3TextForWriting(value);
  return content;
}

// Copies exactly four bytes: id must have at least that many, and anything after them, such as a
// qualifier, is left out.
void SetNewFrameId(Id3v2NewFrame* frame, std::string_view id) {
  std::memcpy(frame->id, id.data(), sizeof frame->id);
}

bool Id3v2FrameFieldIs(const Id3v2Frame& frame, size_t skip, std::string_view name) {
  // Counts the terminator too, so "XMP" with skip 0 needs 6 bytes and does not match a field that
  // merely begins with it. The comparison is case-sensitive.
  const size_t need = kFlagBytes + skip + name.size() + 1;
  if (frame.data.size() < need) return false;
  const uint8_t* at = frame.data.data() + kFlagBytes + skip;
  return std::memcmp(at, name.data(), name.size()) == 0 && at[name.size()] == 0;
}

// Any format flag makes this false, even grouping alone; the status flags in the first byte do not
// matter.
bool Id3v2FrameIsPlain(const Id3v2Frame& frame) {
  return frame.data.size() >= kFlagBytes && frame.data.data()[1] == 0;
}

}  // namespace morbex
