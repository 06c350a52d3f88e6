#pragma once
// Text and size fields of ID3v2 frames.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morbex {

// [any thread] Decodes an ID3v2 string of encoding 0 (ISO-8859-1, or UTF-8 when the bytes are
// valid UTF-8), 1 (UTF-16 with byte-order mark), 2 (UTF-16 big-endian) or 3 (UTF-8) into UTF-8
// (out is replaced). Reads at most length bytes. Returns the number of bytes before the
// string's terminator, counted from bytes (a byte-order mark included); 0 and an empty text for
// an unknown encoding, a missing mark or a length below 1.
int DecodeId3Text(int encoding, const uint8_t* bytes, int length, std::string* out);

// What stands between the values of a frame that holds several (v2.4 separates them with a
// terminator) when they become one map value.
inline constexpr std::string_view kId3ValueSeparator = "; ";

// [any thread] The strings of encoding that follow one another, each ended by its terminator,
// in the length bytes at bytes, decoded as DecodeId3Text does. Empty strings (a terminator at
// the end, two in a row) are left out.
std::vector<std::string> DecodeId3TextValues(int encoding, const uint8_t* bytes, int length);

// [any thread] A big-endian size of count (1-4) bytes; syncsafe takes 7 bits of each byte.
// Returns -1 when a syncsafe byte has its top bit set or count is outside 1-4.
int64_t ReadSizeField(bool syncsafe, const uint8_t* bytes, int count);

// [any thread] A map value as the UTF-8 text a frame of encoding 3 carries: unchanged when it
// is valid UTF-8, else each byte taken as ISO-8859-1, the way the reader decodes encoding 0
// (ID3v1 fields are kept as the bytes their file holds, and must not become invalid UTF-8).
std::string Id3TextForWriting(std::string_view value);

// Length of the terminator after a string of this encoding (2 for UTF-16, else 1).
inline int Id3TerminatorLength(int encoding) { return (encoding == 1 || encoding == 2) ? 2 : 1; }

}  // namespace morbex
