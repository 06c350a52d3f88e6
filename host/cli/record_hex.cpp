/*
 * Converts between bytes and hexadecimal text; the decoder takes either letter case, pairs digits
 * in one pass and holds a pending high digit between characters.
 */
#include "cli/record_hex.h"

namespace morbex::host {

namespace {
int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string hexOfBytes(const uint8_t* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

// Clears *bytes first; on false it may still hold the pairs read before the bad character.
bool bytesOfHex(const std::string& text, std::vector<uint8_t>* bytes) {
  bytes->clear();
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      // A blank may not split a pair: "4F 0A" is read, "4 F" is refused.
      if (high >= 0) return false;
      continue;
    }
    const int value = digit(c);
    if (value < 0) return false;
    if (high < 0) {
      high = value;
    } else {
      bytes->push_back(static_cast<uint8_t>(high << 4 | value));
      high = -1;
    }
  }
  return high < 0 && !bytes->empty();
}

}  // namespace morbex::host
