/*
 * Streams JSON to out_ as the calls arrive, holding no document in memory. filled_ is the stack of
 * open containers: a begin pushes false, the first member turns it true and the matching end pops
 * it. Keys and values both pass through beforeValue(), which places commas and line breaks; key()
 * sets afterKey_ so that its value stays on the same line. The caller must pair begins with ends
 * and name each object member first.
 */
#include "cli/json_writer.h"

#include <charconv>
#include <cmath>
#include <ostream>

namespace morbex::host {
namespace {

// The length of the valid UTF-8 sequence at text[at], or 0.
size_t utf8Length(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  uint32_t minimum = 0;
  uint32_t code = 0;
  // C0 and C1 could only open overlong forms, and leads above F4 exceed U+10FFFF, so neither is
  // accepted.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // Well-shaped bytes can still be invalid: E0 80 80 decodes to 0, below the three-byte minimum
  // 0x800, and ED A0 80 to the surrogate D800.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string JsonWriter::quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t length = utf8Length(text, i);
      if (length == 0) {
        out += "\xEF\xBF\xBD";
        // Skips one byte only, so a good character after a broken lead survives: C3 41 gives
        // U+FFFD, then A.
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          static const char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out + "\"";
}

void JsonWriter::newline() { out_ << "\n" << std::string(filled_.size() * 2, ' '); }

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  // A top-level value has no container, hence no comma or indentation.
  if (filled_.empty()) return;
  if (filled_.back()) out_ << ",";
  filled_.back() = true;
  newline();
}

void JsonWriter::key(std::string_view name) {
  beforeValue();
  out_ << quote(name) << ": ";
  afterKey_ = true;
}

void JsonWriter::beginObject() {
  beforeValue();
  out_ << "{";
  filled_.push_back(false);
}

void JsonWriter::endObject() {
  // Read before the pop, while the line break comes after it: the brace then aligns with the
  // parent's level, and an empty object stays {}.
  const bool filled = filled_.back();
  filled_.pop_back();
  if (filled) newline();
  out_ << "}";
  if (filled_.empty()) out_ << "\n";
}

void JsonWriter::beginArray() {
  beforeValue();
  out_ << "[";
  filled_.push_back(false);
}

void JsonWriter::endArray() {
  const bool filled = filled_.back();
  filled_.pop_back();
  if (filled) newline();
  out_ << "]";
  if (filled_.empty()) out_ << "\n";
}

void JsonWriter::value(std::string_view text) {
  beforeValue();
  out_ << quote(text);
}

void JsonWriter::value(int64_t number) {
  beforeValue();
  out_ << number;
}

void JsonWriter::value(uint64_t number) {
  beforeValue();
  out_ << number;
}

void JsonWriter::value(double number) {
  beforeValue();
  if (!std::isfinite(number)) {
    out_ << "null";
    return;
  }
  // The shortest text that reads back as the same double.
  char text[32];
  // The longest shortest form, such as -2.2250738585072014e-308, takes 24 characters, so 32
  // suffice.
  const auto result = std::to_chars(text, text + sizeof text, number);
  out_ << std::string_view(text, static_cast<size_t>(result.ptr - text));
}

void JsonWriter::value(bool flag) {
  beforeValue();
  out_ << (flag ? "true" : "false");
}

void JsonWriter::null() {
  beforeValue();
  out_ << "null";
}

}  // namespace morbex::host
