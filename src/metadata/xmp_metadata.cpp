/*
 * Turns XMP packets into "XMP:dc/..." and "XMP:dm/..." map entries and back. Reading parses the
 * packet into an element tree, looks for rdf:Description elements and walks each one found,
 * handing the key of a property down to the nested elements that hold its text. Writing builds the
 * packet in one string with two passes over the map: plain properties become attributes of a
 * single rdf:Description, then title, description and timestamp become its child elements. Only
 * the finished string goes to the buffer.
 */
#include "metadata/xmp_metadata.h"

#include <charconv>
#include <cmath>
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

// Ends inside the rdf:Description start tag, so that the first pass of WriteXmpPacket can add
// attributes; the ">" appended after that pass closes the tag. The two prefixes splitKey gives
// out, dc and xmpDM, are declared here.
constexpr const char* kPacketHead =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:xmpDM=\"http://ns.adobe.com/xmp/1.0/DynamicMedia/\"";
constexpr const char* kPacketTail = "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

// "xmpDM:artist" -> "XMP:dm/artist", "dc:title" -> "XMP:dc/title"; empty when the name has
// another prefix.
std::string keyForName(std::string_view name) {
  std::string key;
  // The prefix matches in any case, the rest keeps its case. A bare "xmpDM:" with no name after it
  // gives no key.
  if (name.size() > 6 && equalsIgnoreCase(name.substr(0, 6), "xmpDM:")) {
    key = "XMP:dm/";
    key.append(name.substr(6));
  } else if (name.size() > 3 && equalsIgnoreCase(name.substr(0, 3), "dc:")) {
    key = "XMP:dc/";
    key.append(name.substr(3));
  }
  // Names that differ only beyond the limit end up with the same key.
  if (key.size() > kXmlKeyLimit) key.resize(kXmlKeyLimit);
  return key;
}

bool parseDouble(const char* text, double* value) {
  if (!text) return false;
  const char* end = text + std::strlen(text);
  while (text < end && (*text == ' ' || *text == '\t')) ++text;
  // std::from_chars accepts neither leading blanks nor a plus sign, so both are skipped first.
  // Text after the number is ignored: "12 s" gives 12.
  if (text < end && *text == '+') ++text;
  auto result = std::from_chars(text, end, *value);
  return result.ec == std::errc();
}

// Converts value times scale to whole milliseconds: value 48000 at scale "1/48000" is 48000 * 1 *
// 1000 / 48000 = 1000. A missing or malformed part stores nothing.
void readRelativeTimestamp(const XmlElement* element, MetadataMap* map) {
  double value = 0;
  int numerator = 0;
  int denominator = 0;
  const char* scale = element->attribute("xmpDM:scale");
  if (!parseDouble(element->attribute("xmpDM:value"), &value) || !scale ||
      std::sscanf(scale, "%d/%d", &numerator, &denominator) != 2) {
    return;
  }
  // Written as a negation so that NaN, which std::from_chars can parse, is refused along with
  // negative values.
  if (!(value >= 0) || numerator <= 0 || denominator <= 0) return;
  // Multiplying before dividing keeps whole milliseconds exact (12345 at 1/1000 is 12345).
  double milliseconds = std::floor(value * numerator * 1000.0 / denominator);
  if (!std::isfinite(milliseconds)) return;
  // The largest finite double prints as 309 digits, so this holds any result that passed the test
  // above.
  char text[400];
  std::snprintf(text, sizeof text, "%.0f", milliseconds);
  map->insert("XMP:dm/relativeTimestamp", text);
}

// Stores the element's attributes and text, then recurses. In dc:title > rdf:Alt > rdf:li the
// inner two names give no key of their own, so the text of rdf:li is stored under the inherited
// "XMP:dc/title".
void handleElement(const XmlElement* element, const std::string& inherited, MetadataMap* map) {
  const std::string& name = element->name();
  if (name == "xmpDM:Tracks") return;
  // Must come before the attribute loop, which would store xmpDM:value and xmpDM:scale as
  // properties of their own.
  if (name == "xmpDM:relativeTimestamp") {
    readRelativeTimestamp(element, map);
    return;
  }
  for (int i = 0; i < element->attributeCount(); ++i) {
    const auto& attribute = element->attributeAt(i);
    std::string key = keyForName(attribute.first);
    if (!key.empty() && !attribute.second.empty()) map->insert(key, attribute.second);
  }
  std::string own = keyForName(name);
  if (own.empty()) own = inherited;
  if (!own.empty() && !element->value().empty()) map->insert(own, element->value());
  for (int i = 0; i < element->childCount(); ++i) handleElement(element->child(i), own, map);
}

// Stops descending at the first rdf:Description on a path; one nested inside it is walked by
// handleElement as an ordinary element.
void findDescriptions(const XmlElement* element, MetadataMap* map) {
  if (element->name() == "rdf:Description") {
    handleElement(element, std::string(), map);
    return;
  }
  for (int i = 0; i < element->childCount(); ++i) findDescriptions(element->child(i), map);
}

// The property of a qualifying key: "XMP:dc/title" -> prefix "dc", name "title".
bool splitKey(std::string_view key, const char** prefix, std::string_view* name) {
  // "XMP:dc/" is 7 characters, so a longer key has a name of at least one. On success name is a
  // view into key and lives no longer than its characters.
  if (key.size() <= 7 || key.substr(0, 4) != "XMP:") return false;
  std::string_view space = key.substr(4, 3);
  if (space == "dc/") {
    *prefix = "dc";
  } else if (space == "dm/") {
    *prefix = "xmpDM";
  } else {
    return false;
  }
  *name = key.substr(7);
  // A name that cannot stand in XML would make the whole packet unreadable.
  return IsWritableXmlName(*name) && name->find(':') == std::string_view::npos;
}

}  // namespace

bool ReadXmp(const uint8_t* data, size_t length, MetadataMap* map) {
  if (!data || !length || !map) return false;
  try {
    XmlParser parser(data, length);
    parser.uniqueAttributes = true;
    // parse() returns null on success. Failing here, before the batch begins, leaves the map
    // untouched.
    if (parser.parse() || !parser.root()) return false;
    map->beginBatch();
    try {
      findDescriptions(parser.root(), map);
    } catch (const std::bad_alloc&) {
      // Closes the batch before the exception goes on to the outer handler, so that beginBatch()
      // keeps its matching endBatch().
      map->endBatch();
      throw;
    }
    map->endBatch();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

size_t WriteXmpPacket(HeapBuffer* buffer, const MetadataMap* map) {
  // The test is only for the prefix: a map whose XMP keys are all skipped below still yields a
  // packet, with an empty rdf:Description.
  if (!buffer || !map || !map->hasKeyWithPrefix("XMP")) return 0;
  try {
    std::string text = kPacketHead;
    for (int i = 0; i < map->count(); ++i) {
      std::string_view key = map->keyAt(i);
      std::string_view value = map->valueAt(i);
      const char* prefix;
      std::string_view name;
      if (value.empty() || !splitKey(key, &prefix, &name)) continue;
      // These need child elements, which cannot stand inside the start tag; the second pass writes
      // them.
      if (key == "XMP:dc/title" || key == "XMP:dc/description" || key == "XMP:dm/relativeTimestamp")
        continue;
      text.append(" ").append(prefix).append(":").append(name).append("=\"");
      EscapeXmlText(&text, value, true);
      text.append("\"");
    }
    text.append(">");
    // One language tags both title and description. The entry itself was already written as a
    // dc:language attribute by the first pass.
    const char* language = map->find("XMP:dc/language");
    for (int i = 0; i < map->count(); ++i) {
      std::string_view key = map->keyAt(i);
      std::string_view value = map->valueAt(i);
      const char* prefix;
      std::string_view name;
      if (value.empty() || !splitKey(key, &prefix, &name)) continue;
      if (key == "XMP:dc/title" || key == "XMP:dc/description") {
        text.append("<").append(prefix).append(":").append(name).append(">");
        text.append("<rdf:Alt><rdf:li xml:lang=\"");
        // An empty language would make an empty xml:lang; it counts as absent.
        EscapeXmlText(&text, language && *language ? language : "x-default", true);
        text.append("\">");
        EscapeXmlText(&text, value);
        text.append("</rdf:li></rdf:Alt>");
        text.append("</").append(prefix).append(":").append(name).append(">");
      } else if (key == "XMP:dm/relativeTimestamp") {
        // The stored value is in milliseconds, hence the scale 1/1000: 12345 is read back by
        // readRelativeTimestamp as 12345.
        text.append("<").append(prefix).append(":").append(name).append(" xmpDM:value=\"");
        EscapeXmlText(&text, value, true);
        text.append("\" xmpDM:scale=\"1/1000\"/>");
      }
    }
    text.append(kPacketTail);
    return AppendXmlDocument(buffer, text);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace morbex
