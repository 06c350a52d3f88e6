/*
 * Appends XML text to a buffer with a closing 0 and an even length, and checks element and
 * attribute names byte by byte.
 */
#include "metadata/xml_document_text.h"

#include <cstring>

#include "base/heap_buffer.h"

namespace morbex {

size_t AppendXmlDocument(HeapBuffer* buffer, const std::string& text) {
  size_t count = text.size() + 1;
  // The count includes the closing 0: "abc" takes 4 bytes, while "abcd" needs 5 and is padded to
  // 6.
  if (count % 2) ++count;
  uint8_t* out = buffer->grow(count);
  if (!out) return 0;
  std::memcpy(out, text.data(), text.size());
  std::memset(out + text.size(), 0, count - text.size());
  return count;
}

bool IsWritableXmlName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool letter =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
    bool later = (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!letter && !(i > 0 && later)) return false;
  }
  return true;
}

}  // namespace morbex
