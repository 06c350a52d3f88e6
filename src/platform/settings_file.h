#pragma once
// Settings files in the private-profile form: "[section]" lines followed by "key=value" lines,
// sections and keys compared without regard to ASCII case. A binary value is stored as its
// bytes in hexadecimal followed by a one-byte checksum (the low byte of the bytes' sum), and
// reads back only with the same size and a matching checksum.
//
// Writing keeps every other line of the file as it was and replaces the file as a whole (a
// new file renamed over the old one), so that a reader never sees half a file. Paths are
// UTF-8. These calls may run on any thread; two writers of one file at the same time may lose
// one of the two changes, as with the platform's own calls.

#include <cstddef>
#include <string>

namespace morbex {

// Settings files larger than this are not read (nor rewritten).
inline constexpr size_t kMaxSettingsFileBytes = 16u << 20;
// Binary values larger than this are refused.
inline constexpr size_t kMaxSettingsStructBytes = 64u << 10;

// [any thread] The value of key in section; false when the file, the section or the key is
// not there (value is then untouched).
bool readProfileString(const char* path, const char* section, const char* key, std::string* value);
// [any thread] The leading decimal integer of the value (optionally signed, clamped to the
// int range), 0 when it has no digits; fallback when the key is not there.
int readProfileInt(const char* path, const char* section, const char* key, int fallback);
// [any thread] Sets key in section (both made when missing). False when the file cannot be
// read or written, or when a name or the value would break the file's lines (a line break,
// a key holding '=', a section holding ']').
bool writeProfileString(const char* path, const char* section, const char* key, const char* value);
// [any thread] Reads exactly size bytes stored by writeProfileStruct; false (data untouched)
// when the value is missing, of another size, not hexadecimal or its checksum does not match.
bool readProfileStruct(const char* path, const char* section, const char* key, void* data,
                       size_t size);
// [any thread] Stores size bytes as hexadecimal digits and the checksum byte.
bool writeProfileStruct(const char* path, const char* section, const char* key, const void* data,
                        size_t size);

}  // namespace morbex
