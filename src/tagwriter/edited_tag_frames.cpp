/*
 * Makes the ID3v2 tag that stands before the audio. BuildLeadingTag collects a list of frames,
 * either the source's own or those of a tag built from the map, has ApplyEditedFrameKeys change
 * it, and renders it with a header that counts the padding. ApplyEditedFrameKeys works key by key,
 * first removing the frames that stand for the key and then appending one made from the map's
 * value. Chapter keys are only noted on the way and dealt with together at the end. Removal and
 * rendering read a key through the same parser, parseDescribedKey, before falling back on the
 * general frame code.
 */
#include "tagwriter/edited_tag_frames.h"

#include <cstring>
#include <memory>

#include "base/byte_order.h"
#include "base/heap_buffer.h"
#include "metadata/id3v2_frames.h"
#include "metadata/id3v2_tag_builder.h"
#include "metadata/metadata_map.h"
#include "tagwriter/metadata_file_copy.h"

namespace morbex {

namespace {

constexpr size_t kHeaderSize = 10;
constexpr size_t kPrefixSize = 4;  // "ID3:"
constexpr uint8_t kLatin1 = 0;
constexpr uint8_t kUtf16WithMark = 1;
constexpr uint8_t kUtf16BigEndian = 2;
constexpr uint8_t kUtf8 = 3;
constexpr size_t kLanguageBytes = 3;
constexpr const char* kNoLanguage = "XXX";

// Folds ASCII letters only and so does not depend on the locale; other bytes must match exactly.
bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && startsWithIgnoreCase(a, b);
}

bool isManaged(std::string_view key) {
  for (const char* managed : ManagedFrameKeys) {
    if (equalsIgnoreCase(key, managed)) return true;
  }
  return false;
}

bool isIdentifier(std::string_view id) {
  if (id.size() != 4) return false;
  for (char c : id) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// The link frames of ID3v2.3 and 2.4, WXXX aside.
bool isLinkFrame(std::string_view id) {
  for (const char* link : {"WCOM", "WCOP", "WOAF", "WOAR", "WOAS", "WORS", "WPAY", "WPUB"}) {
    if (id == link) return true;
  }
  return false;
}

bool isChapterKey(std::string_view key) {
  // The number is required: "ID3:CHAP001" is a chapter key, "ID3:CHAP" alone is not. The prefix
  // may be in either case.
  if (key.size() <= 8 || !startsWithIgnoreCase(key, "ID3:CHAP")) return false;
  for (char c : key.substr(8)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A comment or lyrics key: "ID3:COMM" or "ID3:USLT", then ":" and a language of three
// letters, then optionally ":" and a description. Lyrics may go without the language.
struct DescribedKey {
  std::string id;           // COMM, USLT, WXXX
  std::string language;     // lower case, or "XXX"; links have none
  std::string description;  // UTF-8
};

// Splits a key with fixed offsets: "ID3:COMM:DEU:Take 2" gives the id COMM, the language "deu" and
// the description "Take 2". The id is compared in capitals only. On false, out may be partly
// filled and must not be used.
bool parseDescribedKey(std::string_view key, DescribedKey* out) {
  if (key.size() < 8) return false;
  const std::string_view id = key.substr(kPrefixSize, 4);
  std::string_view rest = key.substr(8);
  if (!rest.empty()) {
    if (rest[0] != ':') return false;
    rest.remove_prefix(1);
  }
  out->id = std::string(id);
  out->language.clear();
  out->description.clear();
  if (id == "WXXX") {
    // All that follows the colon is the description, further colons included; "ID3:WXXX" alone
    // means the link with an empty description.
    out->description = std::string(rest);
    return true;
  }
  if (id != "COMM" && id != "USLT") return false;
  if (rest.empty()) {
    // "ID3:COMM" alone is the managed comment; lyrics without a language carry none.
    if (id == "COMM") return false;
    out->language = kNoLanguage;
    return true;
  }
  // Without a second colon find gives npos, and the minimum then takes the whole rest as the
  // language.
  const std::string_view language = rest.substr(0, std::min(rest.size(), rest.find(':')));
  if (language.size() != kLanguageBytes) return false;
  for (char c : language) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    if (lower < 'a' || lower > 'z') return false;
    out->language += lower;
  }
  if (rest.size() > kLanguageBytes) out->description = std::string(rest.substr(kLanguageBytes + 1));
  return true;
}

// Writes one code point in one to four bytes; 0xE9, for example, becomes C3 A9.
void appendUtf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (code >> 18));
    *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The string of encoding at the start of bytes, up to its terminator, as UTF-8. Only the
// description of a frame is compared, so a Latin-1 byte above 0x7F is taken as its code point.
std::string leadingString(uint8_t encoding, const uint8_t* bytes, size_t size) {
  std::string text;
  if (encoding == kLatin1 || encoding == kUtf8) {
    for (size_t i = 0; i < size && bytes[i] != 0; ++i) {
      if (encoding == kLatin1) {
        appendUtf8(bytes[i], &text);
      } else {
        text += static_cast<char>(bytes[i]);
      }
    }
    return text;
  }
  if (encoding != kUtf16WithMark && encoding != kUtf16BigEndian) return text;
  bool bigEndian = encoding == kUtf16BigEndian;
  size_t i = 0;
  if (encoding == kUtf16WithMark && size >= 2) {
    // FE FF marks big endian and FF FE little endian; the mark itself is no part of the text, so
    // reading starts behind it.
    bigEndian = bytes[0] == 0xFE && bytes[1] == 0xFF;
    i = 2;
  }
  uint32_t high = 0;
  // Needs two bytes for each unit, so an odd last byte is left out.
  for (; i + 1 < size; i += 2) {
    const uint32_t unit =
        bigEndian ? (bytes[i] << 8 | bytes[i + 1]) : (bytes[i + 1] << 8 | bytes[i]);
    if (unit == 0) break;
    // The first half of a surrogate pair waits in high for its partner; if another kind of unit
    // follows, it is dropped.
    if (unit >= 0xD800 && unit < 0xDC00) {
      high = unit;
      continue;
    }
    if (unit >= 0xDC00 && unit < 0xE000 && high != 0) {
      // D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200, which is 0x1F600.
      appendUtf8(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00), &text);
    } else {
      appendUtf8(unit, &text);
    }
    high = 0;
  }
  return text;
}

// Compares the fields in front of the frame's text or link with the key. The description must be
// equal, so "ID3:COMM:deu" leaves a German comment described as "Verse" in place.
bool describedFrameMatches(const Id3v2Frame& frame, const DescribedKey& key) {
  if (std::memcmp(frame.frameId, key.id.data(), 4) != 0) return false;
  const uint8_t* content = frame.content();
  const size_t size = frame.contentSize();
  // Frames whose fields cannot be read (compressed, encrypted) are left alone.
  if (frame.data.size() < 2 || (frame.data.data()[1] & 0x0F) != 0 || size < 1) return false;
  // Byte 0 of the content is the encoding. COMM and USLT have three language bytes next, so their
  // description begins at 4, that of WXXX at 1.
  size_t offset = 1;
  if (key.id != "WXXX") {
    if (size < 1 + kLanguageBytes) return false;
    std::string language(reinterpret_cast<const char*>(content + 1), kLanguageBytes);
    for (char& c : language) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    const bool noLanguage = !(language[0] >= 'a' && language[0] <= 'z');
    if (noLanguage ? key.language != kNoLanguage : language != key.language) return false;
    offset += kLanguageBytes;
  }
  return leadingString(content[0], content + offset, size - offset) == key.description;
}

bool frameStandsFor(const Id3v2Frame& frame, std::string_view key) {
  DescribedKey described;
  if (parseDescribedKey(key, &described)) return describedFrameMatches(frame, described);
  return Id3v2FrameStandsForKey(frame, key);
}

// A Latin-1 link: a URL is ASCII; other characters become "?".
std::string latin1Link(std::string_view value) {
  std::string link;
  for (unsigned char c : value) {
    if (c >= 0x80 && (c & 0xC0) == 0x80) continue;  // continuation bytes of one character
    link += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return link;
}

// Makes the identifier and content of the frame for key, without header or flags. The key must
// have passed IsEditableFrameKey, since the identifier is cut out at a fixed place without a
// length check.
bool renderFrame(std::string_view key, std::string_view value, Id3v2NewFrame* out) {
  DescribedKey described;
  if (parseDescribedKey(key, &described)) {
    std::memcpy(out->id, described.id.data(), 4);
    // The content starts with its encoding byte. UTF-8 is allowed in ID3v2.4, the version
    // WriteId3v2Header announces, and lets the map's text go in unconverted.
    out->content.assign(1, static_cast<char>(kUtf8));
    if (described.id == "WXXX") {
      out->content += described.description;
      // The zero byte ends the description; without it a reader would take the link as part of it.
      out->content += '\0';
      // The encoding byte covers the description only; the link of a WXXX frame is Latin-1
      // whatever that byte says.
      out->content += latin1Link(value);
      return true;
    }
    out->content += described.language;
    out->content += described.description;
    out->content += '\0';
    out->content += value;
    return true;
  }
  const std::string_view id = key.substr(kPrefixSize, 4);
  // The plain link frames have neither encoding byte nor description: the link is their whole
  // content.
  if (id[0] == 'W' && key.size() == 8) {
    std::memcpy(out->id, id.data(), 4);
    out->content = latin1Link(value);
    return true;
  }
  Id3v2FrameRenderer renderer(kNoLanguage);
  return renderer.render(key, value, out);
}

bool append(const Id3v2NewFrame& made, Id3v2FrameList* frames) {
  std::unique_ptr<Id3v2Frame> frame(new Id3v2Frame);
  std::memcpy(frame->frameId, made.id, 4);
  // A frame's data begins with its two flag bytes, where describedFrameMatches looks for them.
  // Zero means that the content is neither compressed nor encrypted.
  const uint8_t flags[2] = {0, 0};
  if (!frame->data.append(flags, 2) ||
      (!made.content.empty() && !frame->data.append(made.content.data(), made.content.size()))) {
    return false;
  }
  frames->push_back(std::move(frame));
  return true;
}

// Removes every frame that matches, so duplicates in the source's tag go together and the one new
// frame takes their place.
void removeWhere(Id3v2FrameList* frames, std::string_view key) {
  std::erase_if(*frames, [&](const std::unique_ptr<Id3v2Frame>& frame) {
    return frameStandsFor(*frame, key);
  });
}

// Rebuilds the chapters from the map alone: a chapter that the map does not hold is gone
// afterwards, even if its key was not edited.
bool replaceChapters(const MetadataMap* map, Id3v2FrameList* frames) {
  std::erase_if(*frames, [](const std::unique_ptr<Id3v2Frame>& frame) {
    return std::memcmp(frame->frameId, "CHAP", 4) == 0 ||
           std::memcmp(frame->frameId, "CTOC", 4) == 0;
  });
  // One renderer serves all chapters and then the table of contents, because renderTableOfContents
  // is handed no list of them. When it has no table to give, that is no failure.
  Id3v2FrameRenderer renderer(kNoLanguage);
  for (int i = 0; i < map->count(); ++i) {
    const std::string_view key = map->keyAt(i);
    if (!isChapterKey(key)) continue;
    // The key is put together again with a prefix in capitals, as isChapterKey also accepts
    // "id3:chap001".
    Id3v2NewFrame made;
    // The renderer names the chapter by the key; a value it refuses was checked by the host.
    if (!renderer.render(std::string("ID3:CHAP") + std::string(key.substr(8)), map->valueAt(i),
                         &made)) {
      return false;
    }
    if (!append(made, frames)) return false;
  }
  Id3v2NewFrame table;
  return !renderer.renderTableOfContents(&table) || append(table, frames);
}

}  // namespace

bool IsEditableFrameKey(std::string_view key) {
  if (key.size() < 8 || !startsWithIgnoreCase(key, "ID3:")) return false;
  if (isManaged(key) || isChapterKey(key)) return true;
  const std::string_view id = key.substr(kPrefixSize, 4);
  // The identifier must be in capitals, although the "ID3:" before it may be in either case.
  if (!isIdentifier(id)) return false;
  if (id == "APIC") return key.size() == 8;
  DescribedKey described;
  if (parseDescribedKey(key, &described)) return true;
  // Only keys that parseDescribedKey refused get here, such as "ID3:COMM:de" with its language of
  // two letters.
  if (id == "COMM" || id == "USLT" || id == "WXXX") return false;
  if (id[0] == 'W') return key.size() == 8 && isLinkFrame(id);
  // A user text needs a description of at least one character after the second colon, as in
  // "ID3:TXXX:mood".
  if (id == "TXXX") return key.size() > 9 && key[8] == ':';
  // A text frame the reader takes; "2000" suits every one of them, the four-digit ones too.
  Id3v2NewFrame probe;
  return id[0] == 'T' && key.size() == 8 && renderFrame(key, "2000", &probe);
}

bool ApplyEditedFrameKeys(const MetadataMap* map, const std::vector<std::string>& keys,
                          Id3v2FrameList* frames) {
  bool chapters = false;
  for (const std::string& key : keys) {
    if (isChapterKey(key)) {
      chapters = true;
      continue;
    }
    // The managed keys already took effect through MergeId3v2Frames or BuildId3v2Tag before this
    // call; keys that cannot be made into a frame are passed over without an error.
    if (isManaged(key) || !IsEditableFrameKey(key)) continue;
    // Removal comes before the look at the value, so a key with no value or an empty one simply
    // deletes its frames. For pictures it is the only step, whatever the map holds.
    removeWhere(frames, key);
    const char* value = map->find(key);
    if (!value || !*value || std::string_view(key).substr(kPrefixSize, 4) == "APIC") continue;
    Id3v2NewFrame made;
    if (!renderFrame(key, value, &made) || !append(made, frames)) return false;
  }
  // Done once after the loop, however many chapter keys were listed, since each rebuild replaces
  // them all.
  return !chapters || replaceChapters(map, frames);
}

void WriteId3v2Header(uint8_t* header, uint32_t bodySize) {
  std::memcpy(header, "ID3\x04\x00\x00", 6);
  // The size leaves out the ten header bytes and is stored with seven bits to a byte: 300 becomes
  // 00 00 02 2C. The caller must keep bodySize within kMaxSyncsafe28.
  writeSyncsafe28(header + 6, bodySize);
}

// EditTagsInPlace calls this with no padding to learn the bare size of the tag, and fills up the
// old space itself.
bool BuildLeadingTag(const MetadataFileCopy& copy, FileReader* reader, int64_t padding,
                     HeapBuffer* tag) {
  tag->clear();
  Id3v2FrameList frames;
  if (copy.keepExisting) {
    const int64_t consumed = ReadId3v2Frames(reader, &frames);
    // The tag must have been read whole, and the audio must begin where it ends or behind it
    // (after padding its size leaves out, or a v2.4 footer). A file without such a tag passes
    // only when its audio begins at its first byte.
    const bool read = consumed > 0 ? consumed <= copy.audioStart : copy.audioStart == 0;
    if (!read || !MergeId3v2Frames(copy.metadata, &frames)) return false;
  } else {
    // The built tag is read back into frames, so that the edited keys are applied to the same kind
    // of list in both modes. A size of 0 leaves the list empty and is no error.
    HeapBuffer built;
    const size_t size = BuildId3v2Tag(&built, copy.metadata);
    if (size > 0 && ReadId3v2FramesFromTag(built.data(), size, &frames) <= 0) return false;
  }
  if (!ApplyEditedFrameKeys(copy.metadata, copy.editedFrameKeys, &frames)) return false;
  if (frames.empty() && padding <= 0) return true;
  // Padding alone still needs a header in front of it; the size 0 is a placeholder until the end
  // of the function.
  if (frames.empty()) {
    uint8_t header[kHeaderSize];
    WriteId3v2Header(header, 0);
    if (!tag->append(header, sizeof header)) return false;
  } else if (RenderId3v2Frames(frames, tag) < 0) {
    return false;
  }
  // The body is everything behind the header: a rendered tag of 2000 bytes with 1024 of padding
  // gives 3014.
  const int64_t body =
      static_cast<int64_t>(tag->size() - kHeaderSize) + std::max<int64_t>(padding, 0);
  // Checked before the buffer grows, because a larger body could not be stored in the four size
  // bytes of the header.
  if (body > static_cast<int64_t>(kMaxSyncsafe28)) return false;
  if (padding > 0 && !tag->grow(static_cast<size_t>(padding))) return false;
  if (padding > 0)
    std::memset(tag->data() + tag->size() - static_cast<size_t>(padding), 0,
                static_cast<size_t>(padding));
  // Written last, over the header already there, because the size must count the padding too.
  WriteId3v2Header(tag->data(), static_cast<uint32_t>(body));
  return true;
}

}  // namespace morbex
