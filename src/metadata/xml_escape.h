#pragma once
// Escaping of text written into XML documents.

#include <string>
#include <string_view>

namespace morbex {

// [any thread] Appends source with "&" as "&amp;", "<" as "&lt;" and ">" as "&gt;"; with
// quoteToo the double quote is also written as "&quot;", and tab, line feed and carriage return
// as character references (for attribute values). Other control characters, which no XML 1.0
// document may hold, are left out.
void EscapeXmlText(std::string* text, std::string_view source, bool quoteToo = false);

}  // namespace morbex
