/*
 * Folds and compares ASCII letters without regard to the locale, and checks and writes UTF-8. Both
 * UTF-8 scans advance by the length that utf8SequenceLength returns, where 0 means malformed and
 * ends the scan. No function keeps state between calls.
 */
#include "base/text.h"

namespace morbex {

int compareIgnoreCase(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(asciiLower(a[i]));
    unsigned char y = static_cast<unsigned char>(asciiLower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // When one text is a prefix of the other, the shorter sorts first: "ab" comes before "ABC".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool endsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         compareIgnoreCase(text.substr(text.size() - suffix.size()), suffix) == 0;
}

std::string toLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not valid.
size_t utf8SequenceLength(std::string_view text, size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  size_t length;
  char32_t value;
  // C0 and C1 could only start overlong forms of values below 0x80. Leaving them out here is why
  // the overlong test below covers just lengths 3 and 4.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    value = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    value = c & 0x07;
  } else {
    return 0;
  }
  // Checked before the loop, so that a sequence cut off by the end of the text is invalid and
  // never read past.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    unsigned char t = static_cast<unsigned char>(text[i + k]);
    if ((t & 0xC0) != 0x80) return 0;
    value = (value << 6) | (t & 0x3F);
  }
  // Overlong forms decode to a value that a shorter sequence could hold: F0 8F BF BF gives 0xFFFF,
  // which fits in three bytes.
  if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000)) return 0;
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t length = utf8SequenceLength(text, i);
    if (!length) return false;
    i += length;
  }
  return true;
}

bool hasMultiByteUtf8(std::string_view text) {
  bool multiByte = false;
  for (size_t i = 0; i < text.size();) {
    size_t length = utf8SequenceLength(text, i);
    // A malformed sequence makes the whole answer false, even after valid multi-byte ones.
    if (!length) return false;
    multiByte |= length > 1;
    i += length;
  }
  return multiByte;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC splits into 2, 02 and 2C (hex), giving the bytes E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int64_t leadingInteger(std::string_view text) {
  // Past this, further digits no longer change anything a caller can use.
  constexpr int64_t kSaturation = int64_t{1} << 40;
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  bool negative = false;
  // Takes one sign at most, so "--5" stops at the second one and yields 0.
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    // value is below 2^40 before each step, so the product stays far inside 64 bits. Later digits
    // are still stepped over but no longer counted, and the result can end somewhat above 2^40.
    if (value < kSaturation) value = value * 10 + (text[at] - '0');
  }
  return negative ? -value : value;
}

}  // namespace morbex
