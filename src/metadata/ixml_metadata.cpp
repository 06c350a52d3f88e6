#include "metadata/ixml_metadata.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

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

// The root's name is left out of the path, so NOTE inside SPEED inside the root gives
// "IXML:SPEED:NOTE". Where two elements share a path, the later value replaces the earlier one.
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
  // Negating in unsigned arithmetic keeps overflow defined: "-5" becomes 2^64 - 5, which converts
  // to -5.
  return static_cast<int64_t>(negative ? ~value + 1 : value);
}

// One element to write: its key as the reader gives it ("IXML:BEXT:BWF_DESCRIPTION") and its
// text.
struct IxmlEntry {
  std::string key;
  std::string value;
};

// The element names of key after "IXML:", outermost first.
std::vector<std::string_view> pathOf(std::string_view key) {
  std::vector<std::string_view> path;
  key.remove_prefix(5);
  for (size_t colon; (colon = key.find(':')) != std::string_view::npos;) {
    path.push_back(key.substr(0, colon));
    key.remove_prefix(colon + 1);
  }
  path.push_back(key);
  return path;
}

// A name iXML can hold: no namespaces, so no ":" either.
bool isElementName(std::string_view name) {
  return IsWritableXmlName(name) && name.find(':') == std::string_view::npos;
}

// The broadcast-wave fields as the BEXT elements the reader reads them back from.
void collectBwfEntries(const MetadataMap* map, std::vector<IxmlEntry>* entries) {
  for (int i = 0; i < map->count(); ++i) {
    const std::string_view key = map->keyAt(i);
    const std::string_view value = map->valueAt(i);
    if (key.size() <= 4 || key.substr(0, 4) != "BWF:" || value.empty()) continue;
    const std::string_view field = key.substr(4);
    for (const BwfField& known : kBwfFields) {
      if (field != known.field) continue;
      const std::string element = std::string("IXML:BEXT:") + known.element;
      if (field == "TimeReference") {
        const uint64_t reference = static_cast<uint64_t>(readSigned64(value));
        char half[16];
        std::snprintf(half, sizeof half, "%d",
                      static_cast<int32_t>(static_cast<uint32_t>(reference >> 32)));
        entries->push_back({element + "_HIGH", half});
        std::snprintf(half, sizeof half, "%d",
                      static_cast<int32_t>(static_cast<uint32_t>(reference)));
        entries->push_back({element + "_LOW", half});
      } else {
        entries->push_back({element, std::string(value)});
      }
    }
  }
}

// The map's "IXML:" entries, each an element at the path its key names; under USER a key
// without a name takes it from a value "name=text", else is named "User". A path with a name
// XML cannot hold is left out: it would make the whole document unreadable.
void collectIxmlEntries(const MetadataMap* map, std::vector<IxmlEntry>* entries) {
  for (int i = 0; i < map->count(); ++i) {
    const std::string_view key = map->keyAt(i);
    std::string_view value = map->valueAt(i);
    if (key.size() <= 5 || key.substr(0, 5) != "IXML:" || value.empty()) continue;
    std::string path(key);
    if (equalsIgnoreCase(key.substr(5), "USER")) {
      const size_t equals = value.find('=');
      if (equals != std::string_view::npos) {
        path += ":" + std::string(value.substr(0, equals));
        value = value.substr(equals + 1);
      } else {
        path += ":User";
      }
    }
    bool writable = true;
    for (std::string_view name : pathOf(path)) writable = writable && isElementName(name);
    if (writable) entries->push_back({path, std::string(value)});
  }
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
    std::vector<IxmlEntry> entries;
    collectBwfEntries(map, &entries);
    collectIxmlEntries(map, &entries);
    if (entries.empty()) return 0;
    // In the order the reader's keys sort in, so that a document read back and written again
    // comes out the same; a BWF field goes before the iXML key of the same element, which it
    // replaces.
    std::stable_sort(entries.begin(), entries.end(), [](const IxmlEntry& a, const IxmlEntry& b) {
      return compareIgnoreCase(a.key, b.key) < 0;
    });
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML>";
    std::vector<std::string_view> open;  // the elements open inside BWFXML, outermost first
    const IxmlEntry* previous = nullptr;
    for (const IxmlEntry& entry : entries) {
      if (previous && equalsIgnoreCase(previous->key, entry.key)) continue;
      previous = &entry;
      const std::vector<std::string_view> path = pathOf(entry.key);
      size_t shared = 0;
      while (shared < open.size() && shared < path.size() && open[shared] == path[shared]) {
        ++shared;
      }
      while (open.size() > shared) {
        text.append("</").append(open.back()).append(">");
        open.pop_back();
      }
      for (size_t i = shared; i < path.size(); ++i) {
        text.append("<").append(path[i]).append(">");
        open.push_back(path[i]);
      }
      // The element stays open: the entries of its children may follow.
      EscapeXmlText(&text, entry.value, false);
    }
    while (!open.empty()) {
      text.append("</").append(open.back()).append(">");
      open.pop_back();
    }
    text.append("</BWFXML>");
    return AppendXmlDocument(buffer, text);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace morbex
