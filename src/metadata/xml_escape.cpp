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
      default:
        text->push_back(c);
    }
  }
}

}  // namespace morbex
