/*
 * Resolves a field's simple name to a value in the metadata map, whichever tag format supplied it.
 * FindFieldRow picks the row, FindFieldValueWithPrefix tries the row's keys in order until one has
 * text, GetFieldValue copies that text into a caller's buffer, and FieldValueCallResult turns the
 * outcome into a length. The order of keys within a row therefore decides which format wins when
 * several carry the field.
 */
#include "metadata/field_key_table.h"

#include <cstring>

#include "metadata/id3v2_frames.h"
#include "metadata/metadata_map.h"

namespace morbex {

namespace {

// Each ID3v2 key is followed by its v2.2 counterpart ("ID3:TT2" beside "ID3:TIT2"): a v2.2 tag
// keeps its own identifiers as keys but fills the same fields. The comment row's "ID3:COMM"
// stands for every comment without description (FindId3Comment). The broadcast-wave fields come
// back from our iXML documents as their BEXT elements, last in their rows, so that setting or
// clearing the field reaches them too.
const char* const kTitleKeys[] = {"INFO:INAM",    "ID3:TIT2",   "ID3:TT2",      "APE:Title",
                                  "VORBIS:TITLE", "CART:Title", "IXML:PROJECT", "XMP:dc/title",
                                  "IFF:NAME",     "REX:Name",   nullptr};
const char* const kArtistKeys[] = {"INFO:IART",     "ID3:TPE1",      "ID3:TP1",
                                   "APE:Artist",    "VORBIS:ARTIST", "CART:Artist",
                                   "XMP:dm/artist", "IFF:AUTH",      nullptr};
// With both INFO keys filled, "INFO:IALB" wins; "INFO:IPRD" is reached when the first is absent or
// empty.
const char* const kAlbumKeys[] = {"INFO:IALB", "INFO:IPRD",    "ID3:TALB",     "ID3:TAL",
                                  "APE:Album", "VORBIS:ALBUM", "XMP:dm/album", nullptr};
const char* const kTrackKeys[] = {
    "INFO:TRCK",  "ID3:TRCK",           "ID3:TRK", "APE:Track", "VORBIS:TRACKNUMBER",
    "CART:CutID", "XMP:dm/trackNumber", nullptr};
// With "INFO:ICRD" = "2001" and "ID3:TDRC" = "2003" a plain lookup gives "2001", while one limited
// to the prefix "ID3:" gives "2003".
const char* const kDateKeys[] = {"BWF:OriginationDate",
                                 "INFO:ICRD",
                                 "ID3:TYER",
                                 "ID3:TDRC",
                                 "ID3:TYE",
                                 "APE:Year",
                                 "APE:Record Date",
                                 "VORBIS:DATE",
                                 "CART:StartDate",
                                 "XMP:dc/date",
                                 "IXML:BEXT:BWF_ORIGINATION_DATE",
                                 nullptr};
const char* const kGenreKeys[] = {"INFO:IGNR",    "ID3:TCON",      "ID3:TCO",      "APE:Genre",
                                  "VORBIS:GENRE", "CART:Category", "XMP:dm/genre", nullptr};
const char* const kCommentKeys[] = {"INFO:ICMT",         "ID3:COMM",     "APE:Comment",
                                    "VORBIS:COMMENT",    "CART:TagText", "IXML:NOTE",
                                    "XMP:dm/logComment", "REX:FreeText", nullptr};
// "INFO:IKEY" belongs to this row and not to the KEY field, whose row has no INFO key.
const char* const kDescriptionKeys[] = {"BWF:Description",
                                        "INFO:ISBJ",
                                        "INFO:IKEY",
                                        "ID3:TIT3",
                                        "ID3:TT3",
                                        "APE:Subtitle",
                                        "VORBIS:DESCRIPTION",
                                        "XMP:dc/description",
                                        "IFF:ANNO",
                                        "IXML:BEXT:BWF_DESCRIPTION",
                                        nullptr};
// No INFO or BWF key stands here, so a lookup limited to one of those prefixes finds no tempo.
const char* const kTempoKeys[] = {"ID3:TBPM",   "ID3:TBP",      "APE:BPM",
                                  "VORBIS:BPM", "XMP:dm/tempo", nullptr};
const char* const kKeyKeys[] = {"ID3:TKEY",   "ID3:TKE",    "APE:Key",
                                "VORBIS:KEY", "XMP:dm/key", nullptr};
const char* const kCustomKeys[] = {"ID3:TXXX:MORBEX", "ID3:TXX:MORBEX",   "APE:MORBEX",
                                   "VORBIS:MORBEX",   "IXML:USER:MORBEX", nullptr};

}  // namespace

// The row count must match kFieldCount: a missing row would leave a null simpleName, which
// FindFieldRow would hand to strcmp.
const FieldKeyRow FieldKeyTable[kFieldCount] = {
    {"TITLE", "Title", kTitleKeys},
    {"ARTIST", "Artist", kArtistKeys},
    {"ALBUM", "Album", kAlbumKeys},
    {"TRACKNUMBER", "Track", kTrackKeys},
    {"YEAR", "Date", kDateKeys},
    {"GENRE", "Genre", kGenreKeys},
    {"COMMENT", "Comment", kCommentKeys},
    {"DESC", "Description", kDescriptionKeys},
    {"BPM", "BPM", kTempoKeys},
    {"KEY", "Key", kKeyKeys},
    {"DB_CUSTOM", "Media Explorer Tags", kCustomKeys},
};

const FieldKeyRow* FindFieldRow(const char* name) {
  if (!name) return nullptr;
  // The aliases are swapped for the table's own names before the search, so "DATE" and "YEAR"
  // yield the very same row.
  if (std::strcmp(name, "DATE") == 0) name = "YEAR";
  if (std::strcmp(name, "MORBEX") == 0) name = "DB_CUSTOM";
  for (const FieldKeyRow& row : FieldKeyTable) {
    if (std::strcmp(row.simpleName, name) == 0) return &row;
  }
  return nullptr;
}

const char* FindFieldValueWithPrefix(const char* name, const char* prefix, const MetadataMap* map) {
  const FieldKeyRow* row = FindFieldRow(name);
  if (!row || !prefix || !map) return nullptr;
  const size_t prefixLength = std::strlen(prefix);
  for (const char* const* key = row->keys; *key; ++key) {
    // The prefix is compared with the row's key, not with the map's entries. An empty prefix
    // compares 0 characters and so admits the whole row, which is what GetFieldValue relies on.
    if (std::strncmp(*key, prefix, prefixLength) != 0) continue;
    const char* value = std::strcmp(*key, "ID3:COMM") == 0 ? FindId3Comment(map) : map->find(*key);
    // A key that is present but empty does not end the search; a later key may still have text.
    // The pointer is returned without copying the text.
    if (value && *value) return value;
  }
  return nullptr;
}

bool GetFieldValue(const char* name, char* buffer, size_t bufferSize, const MetadataMap* map) {
  if (!name || !*name || !buffer || bufferSize == 0 || !map) return false;
  // Emptied before the lookup, so a field without a value leaves an empty string and not the
  // caller's old text.
  buffer[0] = '\0';
  const char* value = FindFieldValueWithPrefix(name, "", map);
  if (!value) return false;
  size_t length = std::strlen(value);
  // A bufferSize of 0 was refused above, so the subtraction cannot wrap. With a size of 4, "Title"
  // is cut to "Tit" and its terminator.
  if (length > bufferSize - 1) length = bufferSize - 1;
  std::memcpy(buffer, value, length);
  buffer[length] = '\0';
  return true;
}

int FieldValueCallResult(const MetadataMap* map, const char* name, char* buffer, intptr_t size) {
  // An empty name is no field: the buffer stays as it was, as GetFieldValue leaves it.
  if (!name || !*name || !buffer || size <= 0) return 0;
  // GetFieldValue leaves the buffer untouched when map is null, so it must be terminated here for
  // the strlen below; the result is then 0.
  buffer[0] = '\0';
  GetFieldValue(name, buffer, static_cast<size_t>(size), map);
  // Measures what was stored, not the full value: "Title" in a buffer of 4 returns 3.
  return static_cast<int>(std::strlen(buffer));
}

}  // namespace morbex
