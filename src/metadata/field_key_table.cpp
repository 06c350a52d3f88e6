#include "metadata/field_key_table.h"

#include <cstring>

#include "metadata/metadata_map.h"

namespace morbex {

namespace {

const char* const kTitleKeys[] = {"INFO:INAM",  "ID3:TIT2",     "APE:Title",    "VORBIS:TITLE",
                                  "CART:Title", "IXML:PROJECT", "XMP:dc/title", "IFF:NAME",
                                  "REX:Name",   nullptr};
const char* const kArtistKeys[] = {"INFO:IART",   "ID3:TPE1",      "APE:Artist", "VORBIS:ARTIST",
                                   "CART:Artist", "XMP:dm/artist", "IFF:AUTH",   nullptr};
const char* const kAlbumKeys[] = {"INFO:IALB",    "INFO:IPRD",    "ID3:TALB", "APE:Album",
                                  "VORBIS:ALBUM", "XMP:dm/album", nullptr};
const char* const kTrackKeys[] = {
    "INFO:TRCK",  "ID3:TRCK",           "APE:Track", "VORBIS:TRACKNUMBER",
    "CART:CutID", "XMP:dm/trackNumber", nullptr};
const char* const kDateKeys[] = {
    "BWF:OriginationDate", "INFO:ICRD",   "ID3:TYER",       "ID3:TDRC",    "APE:Year",
    "APE:Record Date",     "VORBIS:DATE", "CART:StartDate", "XMP:dc/date", nullptr};
const char* const kGenreKeys[] = {"INFO:IGNR",     "ID3:TCON",     "APE:Genre", "VORBIS:GENRE",
                                  "CART:Category", "XMP:dm/genre", nullptr};
const char* const kCommentKeys[] = {"INFO:ICMT",         "ID3:COMM",     "APE:Comment",
                                    "VORBIS:COMMENT",    "CART:TagText", "IXML:NOTE",
                                    "XMP:dm/logComment", "REX:FreeText", nullptr};
const char* const kDescriptionKeys[] = {"BWF:Description",    "INFO:ISBJ",    "INFO:IKEY",
                                        "ID3:TIT3",           "APE:Subtitle", "VORBIS:DESCRIPTION",
                                        "XMP:dc/description", "IFF:ANNO",     nullptr};
const char* const kTempoKeys[] = {"ID3:TBPM", "APE:BPM", "VORBIS:BPM", "XMP:dm/tempo", nullptr};
const char* const kKeyKeys[] = {"ID3:TKEY", "APE:Key", "VORBIS:KEY", "XMP:dm/key", nullptr};
const char* const kCustomKeys[] = {"ID3:TXXX:MORBEX", "APE:MORBEX", "VORBIS:MORBEX",
                                   "IXML:USER:MORBEX", nullptr};

}  // namespace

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
  if (std::strcmp(name, "DATE") == 0) name = "YEAR";
  if (std::strcmp(name, "MORBEX") == 0) name = "DB_CUSTOM";
  for (const FieldKeyRow& row : FieldKeyTable) {
    if (std::strcmp(row.simpleName, name) == 0) return &row;
  }
  return nullptr;
}

bool GetFieldValue(const char* name, char* buffer, size_t bufferSize, const MetadataMap* map) {
  if (!name || !*name || !buffer || bufferSize == 0 || !map) return false;
  buffer[0] = '\0';
  const FieldKeyRow* row = FindFieldRow(name);
  if (!row) return false;
  for (const char* const* key = row->keys; *key; ++key) {
    const char* value = map->find(*key);
    if (!value || !*value) continue;
    size_t length = std::strlen(value);
    if (length > bufferSize - 1) length = bufferSize - 1;
    std::memcpy(buffer, value, length);
    buffer[length] = '\0';
    return true;
  }
  return false;
}

int FieldValueCallResult(const MetadataMap* map, const char* name, char* buffer, intptr_t size) {
  // An empty name is no field: the buffer stays as it was, as GetFieldValue leaves it.
  if (!name || !*name || !buffer || size <= 0) return 0;
  buffer[0] = '\0';
  GetFieldValue(name, buffer, static_cast<size_t>(size), map);
  return static_cast<int>(std::strlen(buffer));
}

}  // namespace morbex
