#pragma once
// Helpers shared by the XMP and iXML readers and writers.

#include <cstddef>
#include <string>
#include <string_view>

namespace morbex {

class HeapBuffer;

// Keys built from element paths are limited to this many characters.
inline constexpr size_t kXmlKeyLimit = 512;

// [one owner] Appends text, a byte 0 and, when the count is then odd, one more; returns
// the count appended, 0 when memory runs out (the buffer is then as before).
size_t AppendXmlDocument(HeapBuffer* buffer, const std::string& text);

// [any thread] True when name can stand as an element or attribute name in the documents we
// write: a letter, "_", ":" or a byte from 0x80 first, then also digits, "-" and ".".
bool IsWritableXmlName(std::string_view name);

}  // namespace morbex
