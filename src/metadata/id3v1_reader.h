#pragma once
// The 128-byte ID3v1 / ID3v1.1 block at the end of a file: read into the map, and brought up
// to date by a copy that keeps the file's tags.

#include <cstdint>

namespace morbex {

class MetadataMap;

inline constexpr int kId3v1Size = 128;

// [any thread] Reads a block that begins with "TAG" into "ID3:" entries (TIT2, TPE1, TALB,
// TYER, COMM, TCON, TRCK), each only when the map holds no ID3 value of its field yet (any of
// the field's "ID3:" keys, for the comment any comment without description), so that ID3v2
// values win. Text that is valid UTF-8 is taken as it is, anything else as ISO-8859-1.
// Returns true when any entry was stored.
bool ReadId3v1Tag(const uint8_t* block, MetadataMap* map);

// [any thread] While nothing writes the maps: brings the fields of block (beginning with "TAG")
// whose ID3 value differs between before (the file's map) and after (the map of the copy) up
// to date with after: a value that is gone clears its field; a new one is written as
// ISO-8859-1 cut to the field's bytes (the year's four digits, the genre's number, the track
// as ID3v1.1 when the comment leaves room), and a field whose new value cannot be written so
// (characters beyond ISO-8859-1, a genre with no number) stays as it was. Returns true when
// block changed.
bool UpdateId3v1Tag(uint8_t* block, const MetadataMap* before, const MetadataMap* after);

// The fields of an ID3v1 tag, as UpdateId3v1Fields takes them.
enum Id3v1Field : unsigned {
  kId3v1Title = 1u << 0,
  kId3v1Artist = 1u << 1,
  kId3v1Album = 1u << 2,
  kId3v1Year = 1u << 3,
  kId3v1Comment = 1u << 4,
  kId3v1Track = 1u << 5,
  kId3v1Genre = 1u << 6,
};

// [any thread] While nothing writes after: brings the given fields (Id3v1Field bits) of block
// up to date with after by the rule of UpdateId3v1Tag, whether or not their values changed.
// Returns true when block changed.
bool UpdateId3v1Fields(uint8_t* block, unsigned fields, const MetadataMap* after);

}  // namespace morbex
