/*
 * Converts the text encodings of ID3 tags to UTF-8 and reads the tags' size fields. DecodeId3Text
 * decodes one string and returns the bytes it used without its terminator; DecodeId3TextValues
 * relies on that count to step through several strings in one field. Id3TextForWriting goes the
 * other way and makes sure that text to be stored is UTF-8.
 */
#include "metadata/id3_text.h"

#include <cstring>
#include <utility>

#include "base/byte_order.h"
#include "base/text.h"

namespace morbex {

namespace {

// Writers often store UTF-8 under the Latin-1 encoding; such text is taken as it is.
bool looksLikeUtf8(const uint8_t* bytes, int length) {
  for (int i = 0; i < length;) {
    uint8_t c = bytes[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int trailing;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
    if (c >= 0xC2 && c <= 0xDF) {
      trailing = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      trailing = 2;
    } else if (c >= 0xF0 && c <= 0xF7) {
      trailing = 3;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text counts as not UTF-8.
    if (i + trailing >= length) return false;
    for (int k = 1; k <= trailing; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    }
    // These two checks refuse overlong forms, values that a shorter sequence could hold.
    if (c == 0xE0 && bytes[i + 1] < 0xA0) return false;
    if (c == 0xF0 && bytes[i + 1] < 0x90) return false;
    i += trailing + 1;
  }
  return true;
}

constexpr uint32_t kReplacement = 0xFFFD;

// UTF-16 units up to a 0x0000 unit or the end; returns the bytes the units occupied.
int decodeUtf16(const uint8_t* bytes, int length, bool bigEndian, std::string* out) {
  int i = 0;
  // An odd byte at the end is no unit and stays uncounted.
  while (i + 1 < length) {
    uint32_t unit = bigEndian ? readBigEndian16(bytes + i) : readLittleEndian16(bytes + i);
    if (unit == 0) break;
    i += 2;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length) {
      uint32_t low = bigEndian ? readBigEndian16(bytes + i) : readLittleEndian16(bytes + i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 2;
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        appendUtf8(*out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        continue;
      }
    }
    // A lone surrogate has no UTF-8 form.
    appendUtf8(*out, unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit);
  }
  return i;
}

}  // namespace

int DecodeId3Text(int encoding, const uint8_t* bytes, int length, std::string* out) {
  // Cleared first, so each return of 0 leaves an empty string.
  out->clear();
  if (!bytes || length < 1) return 0;
  switch (encoding) {
    case 0: {
      const void* nul = std::memchr(bytes, 0, static_cast<size_t>(length));
      int n = nul ? static_cast<int>(static_cast<const uint8_t*>(nul) - bytes) : length;
      if (looksLikeUtf8(bytes, n)) {
        out->assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
      } else {
        for (int i = 0; i < n; ++i) appendUtf8(*out, bytes[i]);
      }
      return n;
    }
    case 1: {
      if (length < 2) return 0;
      bool bigEndian;
      if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
        bigEndian = false;
      } else if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
        bigEndian = true;
      } else {
        return 0;
      }
      // The 2 accounts for the byte order mark, which the caller must step over as well.
      return 2 + decodeUtf16(bytes + 2, length - 2, bigEndian, out);
    }
    case 2:
      return decodeUtf16(bytes, length, true, out);
    case 3: {
      const void* nul = std::memchr(bytes, 0, static_cast<size_t>(length));
      int n = nul ? static_cast<int>(static_cast<const uint8_t*>(nul) - bytes) : length;
      out->assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
      return n;
    }
    default:
      return 0;
  }
}

std::string Id3TextForWriting(std::string_view value) {
  if (isValidUtf8(value)) return std::string(value);
  std::string out;
  // Each byte is taken as a Latin-1 character: 0xE9 becomes C3 A9. The cast keeps bytes from 0x80
  // up from turning negative where char is signed.
  for (char c : value) appendUtf8(out, static_cast<unsigned char>(c));
  return out;
}

std::vector<std::string> DecodeId3TextValues(int encoding, const uint8_t* bytes, int length) {
  std::vector<std::string> values;
  const int terminator = Id3TerminatorLength(encoding);
  for (int at = 0; at < length;) {
    std::string value;
    const int used = DecodeId3Text(encoding, bytes + at, length - at, &value);
    if (!value.empty()) values.push_back(std::move(value));
    // A string that decodes to nothing and uses no bytes (UTF-16 without its mark) ends it.
    if (used == 0 && bytes[at] != 0) break;
    // The terminator is added here because the count leaves it out. For "A", 0, "B" in UTF-8, at
    // goes from 0 to 2 and then past the end.
    at += used + terminator;
  }
  return values;
}

// The bytes 00 00 02 01 give 257 when syncsafe (7 bits a byte) and 513 otherwise. The 64-bit
// result keeps four full bytes positive, so -1 can only mean failure.
int64_t ReadSizeField(bool syncsafe, const uint8_t* bytes, int count) {
  if (!bytes || count < 1 || count > 4) return -1;
  int64_t value = 0;
  for (int i = 0; i < count; ++i) {
    if (syncsafe) {
      if (bytes[i] & 0x80) return -1;
      value = (value << 7) | bytes[i];
    } else {
      value = (value << 8) | bytes[i];
    }
  }
  return value;
}

}  // namespace morbex
