#include "metadata/ixml_metadata.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "base/heap_buffer.h"
#include "base/text.h"
#include "metadata/metadata_map.h"
#include "metadata/xml_document_text.h"
#include "metadata/xml_escape.h"
#include "metadata/xml_parser.h"

namespace morbex {

namespace {

constexpr size_t kMinDocument = 20;
constexpr std::string_view kRootTag = "<BWFXML>";

void walk(const XmlElement* element, const std::string& parentPath, MetadataMap* map) {
  std::string path = parentPath;
  if (!equalsIgnoreCase(element->name(), "BWFXML")) {
    path += ':';
    path += element->name();
    if (path.size() > kXmlKeyLimit) path.resize(kXmlKeyLimit);
  }
  if (!element->value().empty()) map->insert(path, element->value());
  for (int i = 0; i < element->childCount(); ++i) walk(element->child(i), path, map);
}

struct BwfField {
  const char* field;
  const char* element;
};
constexpr BwfField kBwfFields[] = {
    {"Description", "BWF_DESCRIPTION"},
    {"Originator", "BWF_ORIGINATOR"},
    {"OriginatorReference", "BWF_ORIGINATOR_REFERENCE"},
    {"OriginationDate", "BWF_ORIGINATION_DATE"},
    {"OriginationTime", "BWF_ORIGINATION_TIME"},
    {"TimeReference", "BWF_TIME_REFERENCE"},
};

// An optional "-", then digits up to the first other character; wraps like the 64-bit
// conversion it stands for.
int64_t readSigned64(std::string_view text) {
  bool negative = !text.empty() && text[0] == '-';
  uint64_t value = 0;
  for (size_t i = negative ? 1 : 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  return static_cast<int64_t>(negative ? ~value + 1 : value);
}

void appendElement(std::string* text, std::string_view name, std::string_view value) {
  text->append("<").append(name).append(">");
  EscapeXmlText(text, value);
  text->append("</").append(name).append(">");
}

}  // namespace

bool ReadIxml(const uint8_t* data, size_t length, MetadataMap* map) {
  if (!data || !map || length < kMinDocument) return false;
  size_t at = 0;
  while (
      length - at > kMinDocument &&
      !equalsIgnoreCase(std::string_view(reinterpret_cast<const char*>(data + at), kRootTag.size()),
                        kRootTag)) {
    ++at;
  }
  try {
    XmlParser parser(data + at, length - at);
    parser.uniqueAttributes = true;
    if (parser.parse() || !parser.root()) return false;
    map->beginBatch();
    try {
      walk(parser.root(), "IXML", map);
    } catch (const std::bad_alloc&) {
      map->endBatch();
      throw;
    }
    map->endBatch();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

size_t WriteIxmlDocument(HeapBuffer* buffer, const MetadataMap* map) {
  if (!buffer || !map || !(map->hasKeyWithPrefix("IXML") || map->hasKeyWithPrefix("BWF"))) return 0;
  try {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML>";
    bool bextOpen = false;
    bool userOpen = false;
    bool wrote = false;
    for (int i = 0; i < map->count(); ++i) {
      std::string_view key = map->keyAt(i);
      std::string_view value = map->valueAt(i);
      if (key.empty() || value.empty()) continue;
      if (key.size() > 4 && key.substr(0, 4) == "BWF:") {
        std::string_view field = key.substr(4);
        const BwfField* known = nullptr;
        for (const BwfField& candidate : kBwfFields) {
          if (field == candidate.field) known = &candidate;
        }
        if (!known) continue;
        if (!bextOpen) {
          text.append("<BEXT>");
          bextOpen = true;
        }
        if (field == "TimeReference") {
          uint64_t reference = static_cast<uint64_t>(readSigned64(value));
          char pieces[160];
          std::snprintf(pieces, sizeof pieces, "<%s_HIGH>%d</%s_HIGH><%s_LOW>%d</%s_LOW>",
                        known->element,
                        static_cast<int32_t>(static_cast<uint32_t>(reference >> 32)),
                        known->element, known->element,
                        static_cast<int32_t>(static_cast<uint32_t>(reference)), known->element);
          text.append(pieces);
        } else {
          appendElement(&text, known->element, value);
        }
        wrote = true;
      } else if (key.size() > 5 && key.substr(0, 5) == "IXML:") {
        std::string_view rest = key.substr(5);
        std::string_view name;
        std::string_view body = value;
        bool user = rest.substr(0, 4) == "USER";
        if (user) {
          size_t colon = rest.find(':');
          size_t equals = value.find('=');
          if (colon != std::string_view::npos) {
            name = rest.substr(colon + 1);
          } else if (equals != std::string_view::npos) {
            name = value.substr(0, equals);
            body = value.substr(equals + 1);
          } else {
            name = "User";
          }
        } else {
          name = rest;
        }
        // A name that cannot stand in XML would make the whole document unreadable.
        if (!IsWritableXmlName(name)) continue;
        if (bextOpen) {
          text.append("</BEXT>");
          bextOpen = false;
        }
        if (user && !userOpen) {
          text.append("<USER>");
          userOpen = true;
        } else if (!user && userOpen) {
          text.append("</USER>");
          userOpen = false;
        }
        appendElement(&text, name, body);
        wrote = true;
      }
    }
    if (!wrote) return 0;
    if (bextOpen) text.append("</BEXT>");
    if (userOpen) text.append("</USER>");
    text.append("</BWFXML>");
    return AppendXmlDocument(buffer, text);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace morbex
