/*
 * Moves ID3v1 values between the fixed 128-byte block and the metadata map. Reading cuts the text
 * fields out with field and passes values to storeNew, which yields to ID3 values already there,
 * so an ID3v2 tag has to be read first. Writing goes the other way: UpdateId3v1Tag compares two
 * maps and turns the differences into field bits, and UpdateId3v1Fields runs the put functions of
 * those fields from kUpdatedFields. A block that does not begin with "TAG" is refused both ways.
 */
#include "metadata/id3v1_reader.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/text.h"
#include "metadata/field_key_table.h"
#include "metadata/id3_text.h"
#include "metadata/id3v1_genre_names.h"
#include "metadata/metadata_map.h"

namespace morbex {

namespace {

// Genre byte for "none": the reader stores nothing for it, and clearing the genre writes it.
constexpr int kNoGenre = 255;
// Byte offsets into the block. The fields adjoin without gaps: 3 + 30 = 33, 33 + 30 = 63, 63 + 30
// = 93, 93 + 4 = 97, 97 + 30 = 127.
constexpr int kTitle = 3;
constexpr int kArtist = 33;
constexpr int kAlbum = 63;
constexpr int kTextSize = 30;
constexpr int kYear = 93;
constexpr int kYearSize = 4;
constexpr int kComment = 97;
constexpr int kShortComment = 28;  // ID3v1.1: the comment leaves two bytes to the track
constexpr int kTrackMarker = 125;
constexpr int kTrack = 126;
constexpr int kGenre = 127;
constexpr int kHighestTrack = 255;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes 125 and 126 are also the end of a 30-byte comment. A short, zero-filled comment has 0 in
// both, so a track of 0 cannot be told from no track.
bool isVersion11(const uint8_t* block) { return block[kTrackMarker] == 0 && block[kTrack] != 0; }

// A field cut at its size or first byte 0, without surrounding blanks, as UTF-8: bytes that
// are valid UTF-8 stay, anything else is ISO-8859-1 (the rule of ID3v2's encoding 0).
std::string field(const uint8_t* block, int offset, int size) {
  const char* start = reinterpret_cast<const char*>(block + offset);
  std::string_view text(start, static_cast<size_t>(size));
  // A full field has no terminator, so the view is bounded by size. The cut comes before the
  // trimming, so that blanks just before the 0 byte go too.
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  std::string out;
  if (!text.empty()) {
    DecodeId3Text(0, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()),
                  &out);
  }
  return out;
}

// Stored only when the ID3v2 tag, read first, gave the field no value.
bool storeNew(MetadataMap* map, const char* field, const char* key, std::string_view value) {
  if (value.empty() || FindFieldValueWithPrefix(field, "ID3:", map)) return false;
  return map->insert(key, value);
}

// UTF-8 text as ISO-8859-1 bytes; false when a character lies beyond U+00FF or the text is no
// valid UTF-8.
bool toLatin1(std::string_view text, std::string* out) {
  if (!isValidUtf8(text)) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
      // C2 and C3 lead the two-byte forms of U+0080 to U+00FF. For C3 A9: (3 << 6) | 0x29 = 0xE9.
      out->push_back(static_cast<char>(((c & 0x03) << 6) | (text[++i] & 0x3F)));
    } else {
      return false;
    }
  }
  return true;
}

// Writes text into the size bytes at offset, cut and zero-filled; false when it is no
// ISO-8859-1 text.
bool putText(uint8_t* block, int offset, int size, const char* value) {
  std::string latin1;
  // Converted before the block is touched, so a refusal changes nothing; a null value leaves
  // latin1 empty and the field is cleared.
  if (value && !toLatin1(value, &latin1)) return false;
  std::memset(block + offset, 0, static_cast<size_t>(size));
  // The cut falls on ISO-8859-1 bytes, so it cannot split a character. A text of 30 or more fills
  // the field and leaves no 0 byte at its end.
  std::memcpy(block + offset, latin1.data(), std::min(latin1.size(), static_cast<size_t>(size)));
  return true;
}

bool putYear(uint8_t* block, const char* value) {
  if (!value) return putText(block, kYear, kYearSize, nullptr);
  for (int i = 0; i < kYearSize; ++i) {
    // Also ends at the terminator of a short value: "99" is refused without reading past it, while
    // "2004-05-01" gives 2004.
    if (value[i] < '0' || value[i] > '9') return false;
  }
  std::memcpy(block + kYear, value, kYearSize);
  return true;
}

bool putComment(uint8_t* block, const char* value) {
  // While a track is present, the comment must stay clear of its two bytes.
  const int size = isVersion11(block) ? kShortComment : kTextSize;
  return putText(block, kComment, size, value);
}

bool putTrack(uint8_t* block, const char* value) {
  if (!value) {
    // Without a track these bytes may be comment text and are left alone.
    if (isVersion11(block)) block[kTrack] = 0;
    return true;
  }
  const int64_t track = leadingInteger(value);
  // The track has one byte, and 0 there reads back as no track.
  if (track < 1 || track > kHighestTrack) return false;
  // The track takes the last two bytes of the comment only when the comment leaves them free.
  if (!isVersion11(block) && (block[kTrackMarker] != 0 || block[kTrack] != 0)) return false;
  block[kTrackMarker] = 0;
  block[kTrack] = static_cast<uint8_t>(track);
  return true;
}

bool putGenre(uint8_t* block, const char* value) {
  if (!value) {
    block[kGenre] = kNoGenre;
    return true;
  }
  for (int number = 0; number < kId3v1GenreCount; ++number) {
    const char* localised = LocalizedGenreName(number);
    // The reader stores the localised name, so both spellings must lead back to the number.
    if (equalsIgnoreCase(value, Id3v1GenreNames[number]) ||
        (localised && equalsIgnoreCase(value, localised))) {
      block[kGenre] = static_cast<uint8_t>(number);
      return true;
    }
  }
  // A number the reader gives for 148-254 comes back as it was.
  const std::string_view text = value;
  if (!text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == text.npos) {
    const int64_t number = leadingInteger(text);
    // 255 is refused because it would read back as no genre.
    if (number < kNoGenre) {
      block[kGenre] = static_cast<uint8_t>(number);
      return true;
    }
  }
  return false;
}

}  // namespace

bool ReadId3v1Tag(const uint8_t* block, MetadataMap* map) {
  if (!block || !map || std::memcmp(block, "TAG", 3) != 0) return false;
  bool stored = false;
  stored |= storeNew(map, "TITLE", "ID3:TIT2", field(block, kTitle, kTextSize));
  stored |= storeNew(map, "ARTIST", "ID3:TPE1", field(block, kArtist, kTextSize));
  stored |= storeNew(map, "ALBUM", "ID3:TALB", field(block, kAlbum, kTextSize));

  std::string_view year(reinterpret_cast<const char*>(block + kYear), kYearSize);
  int yearValue = 0;
  for (char c : year) {
    if (c < '0' || c > '9') break;
    yearValue = yearValue * 10 + (c - '0');
  }
  if (yearValue != 0) stored |= storeNew(map, "YEAR", "ID3:TYER", field(block, kYear, kYearSize));

  const bool version11 = isVersion11(block);
  stored |= storeNew(map, "COMMENT", "ID3:COMM",
                     field(block, kComment, version11 ? kShortComment : kTextSize));

  int genre = block[kGenre];
  if (genre < kNoGenre) {
    // Declared out here because name may point into it until storeNew has run.
    char number[8];
    const char* name = LocalizedGenreName(genre);
    if (!name) {
      std::snprintf(number, sizeof number, "%d", genre);
      name = number;
    }
    stored |= storeNew(map, "GENRE", "ID3:TCON", name);
  }
  if (version11) {
    char track[8];
    std::snprintf(track, sizeof track, "%d", block[kTrack]);
    stored |= storeNew(map, "TRACKNUMBER", "ID3:TRCK", track);
  }
  return stored;
}

namespace {

// put gets a null value to clear the field, and returns false when the value cannot be stored.
struct UpdatedField {
  Id3v1Field field;
  const char* name;
  bool (*put)(uint8_t* block, const char* value);
};

// The order matters: the comment is written before the track, so putTrack sees whether the new
// comment leaves bytes 125 and 126 free.
const UpdatedField kUpdatedFields[] = {
    {kId3v1Title, "TITLE",
     [](uint8_t* b, const char* v) { return putText(b, kTitle, kTextSize, v); }},
    {kId3v1Artist, "ARTIST",
     [](uint8_t* b, const char* v) { return putText(b, kArtist, kTextSize, v); }},
    {kId3v1Album, "ALBUM",
     [](uint8_t* b, const char* v) { return putText(b, kAlbum, kTextSize, v); }},
    {kId3v1Year, "YEAR", putYear},
    {kId3v1Comment, "COMMENT", putComment},
    {kId3v1Track, "TRACKNUMBER", putTrack},
    {kId3v1Genre, "GENRE", putGenre},
};

}  // namespace

bool UpdateId3v1Fields(uint8_t* block, unsigned fields, const MetadataMap* after) {
  if (!block || !after || std::memcmp(block, "TAG", 3) != 0) return false;
  uint8_t updated[kId3v1Size];
  std::memcpy(updated, block, kId3v1Size);
  for (const UpdatedField& f : kUpdatedFields) {
    if ((fields & f.field) == 0) continue;
    // Each put works on its own copy, so one that fails cannot leave half a change or undo earlier
    // fields.
    uint8_t attempt[kId3v1Size];
    std::memcpy(attempt, updated, kId3v1Size);
    // A field that cannot take the new value keeps the old one.
    if (f.put(attempt, FindFieldValueWithPrefix(f.name, "ID3:", after))) {
      std::memcpy(updated, attempt, kId3v1Size);
    }
  }
  // Change is judged by bytes: rewriting the same content returns false.
  if (std::memcmp(updated, block, kId3v1Size) == 0) return false;
  std::memcpy(block, updated, kId3v1Size);
  return true;
}

bool UpdateId3v1Tag(uint8_t* block, const MetadataMap* before, const MetadataMap* after) {
  if (!before) return false;
  unsigned changed = 0;
  for (const UpdatedField& f : kUpdatedFields) {
    const char* was = FindFieldValueWithPrefix(f.name, "ID3:", before);
    const char* now = FindFieldValueWithPrefix(f.name, "ID3:", after);
    // A value present on one side only counts as changed, which covers both added and removed
    // fields.
    if ((!was && !now) || (was && now && std::strcmp(was, now) == 0)) continue;
    changed |= f.field;
  }
  return UpdateId3v1Fields(block, changed, after);
}

}  // namespace morbex
