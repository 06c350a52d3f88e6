#pragma once
// Which keys of the different tag formats carry the same field, and the lookup of a field by
// its simple name ("TITLE", "ARTIST", ...).

#include <cstddef>
#include <cstdint>

namespace morbex {

class MetadataMap;

struct FieldKeyRow {
  const char* simpleName;   // "TITLE"
  const char* label;        // "Title", as shown in the listing
  const char* const* keys;  // lookup order, null-terminated
};

// The eleven fields in listing order: TITLE, ARTIST, ALBUM, TRACKNUMBER, YEAR, GENRE, COMMENT,
// DESC, BPM, KEY, DB_CUSTOM.
inline constexpr int kFieldCount = 11;
extern const FieldKeyRow FieldKeyTable[kFieldCount];

// [any thread] The row of a simple name after the aliases DATE -> YEAR and MORBEX -> DB_CUSTOM
// (exact case); null for any other name.
const FieldKeyRow* FindFieldRow(const char* name);

// [any thread] While nothing writes the map: copies the first non-empty value of the field's keys
// into buffer (cut to bufferSize - 1 bytes, NUL-terminated). Returns false when nothing is found
// (buffer then empty) or when an argument is null/empty/0 (buffer untouched).
bool GetFieldValue(const char* name, char* buffer, size_t bufferSize, const MetadataMap* map);

// [any thread] While nothing writes the map: the first non-empty value of the field's keys that
// begin with prefix (such as "ID3:"), looked up as GetFieldValue does; null when none, or when
// name is no field.
const char* FindFieldValueWithPrefix(const char* name, const char* prefix, const MetadataMap* map);

// [any thread] While nothing writes the map: the answer both sources give to the extended call
// for a field by simple name. 0 (buffer untouched) when name or buffer is null, name is empty
// or size is not above 0; otherwise
// buffer is emptied and filled by GetFieldValue, and the length of its text is returned (0 when
// the field has no value, or when only the terminator fits).
int FieldValueCallResult(const MetadataMap* map, const char* name, char* buffer, intptr_t size);

}  // namespace morbex
