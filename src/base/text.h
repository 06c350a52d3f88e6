#pragma once
// Text helpers: ASCII case folding (names and keys compare this way throughout the module)
// and UTF-8 validity.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morbex {

constexpr char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
constexpr char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// <0, 0, >0 like strcmp, with A-Z folded to a-z (bytes compared unsigned).
int compareIgnoreCase(std::string_view a, std::string_view b);
inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && compareIgnoreCase(a, b) == 0;
}
bool endsWithIgnoreCase(std::string_view text, std::string_view suffix);
std::string toLowerAscii(std::string_view text);

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view text);
// True when the bytes are valid UTF-8 and hold at least one multi-byte sequence: such a name
// takes the wide path of the file calls, any other the narrow one.
bool hasMultiByteUtf8(std::string_view text);

// The integer at the start of text: leading blanks and tabs and a sign allowed, then digits up
// to the first other character, saturated far beyond 32 bits; 0 when there are none.
int64_t leadingInteger(std::string_view text);

// Appends the UTF-8 encoding of a code point (invalid ones become U+FFFD).
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace morbex
