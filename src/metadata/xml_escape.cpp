#include "metadata/xml_escape.h"

namespace morbex {

void EscapeXmlText(std::string* text, std::string_view source, bool quoteToo) {
  if (!text) return;
  for (char c : source) {
    switch (c) {
      case '&':
        text->append("&amp;");
        break;
      case '<':
        text->append("&lt;");
        break;
      case '>':
        text->append("&gt;");
        break;
      case '"':
        if (quoteToo) {
          text->append("&quot;");
          break;
        }
        [[fallthrough]];
      case '\t':
      case '\n':
      case '\r':
        // An attribute value's parser turns these into blanks; a reference keeps them.
        if (quoteToo) {
          text->append(c == '\t' ? "&#9;" : c == '\n' ? "&#10;" : "&#13;");
        } else {
          text->push_back(c);
        }
        break;
      default:
        // XML 1.0 holds no other control character, not even as a reference.
        if (static_cast<unsigned char>(c) >= 0x20) text->push_back(c);
    }
  }
}

}  // namespace morbex
