/*
 * Builds the listing in three passes that append to the caller's text: the rows of FieldKeyTable
 * for which GetFieldValue succeeds, then the map's text entries, then its empty and binary ones.
 * The last two passes walk the same map with opposite tests on the value, so an entry with a key
 * and a non-null value is printed by exactly one of them. A heading is printed when the namespace
 * changes, which relies on the map's sorted order to keep related keys together.
 */
#include "metadata/metadata_listing.h"

#include <cstring>
#include <new>
#include <string_view>

#include "base/text.h"
#include "metadata/field_key_table.h"
#include "metadata/metadata_map.h"

namespace morbex {

namespace {

constexpr size_t kLineLimit = 4096;
constexpr size_t kFieldValueSize = 2048;
constexpr size_t kNamespaceLimit = 255;

// Lines are formatted within kLineLimit bytes, the terminating 0 included, as the fixed-size
// formatting of the original listing did.
void appendLine(std::string* text, std::initializer_list<std::string_view> parts) {
  // The parts use up 4095 bytes in order: after 10 bytes of indent, key and separator, a value of
  // 5000 bytes is cut to 4085 and nothing follows it.
  size_t room = kLineLimit - 1;
  for (std::string_view part : parts) {
    if (room == 0) break;
    if (part.size() > room) part = part.substr(0, room);
    text->append(part);
    room -= part.size();
  }
}

}  // namespace

void FormatMetadataListing(std::string* text, const MetadataMap* map) {
  if (!text || !map || map->empty()) return;
  try {
    std::string remembered;
    char fieldValue[kFieldValueSize];
    bool anyField = false;
    for (const FieldKeyRow& row : FieldKeyTable) {
      if (!GetFieldValue(row.simpleName, fieldValue, sizeof fieldValue, map)) continue;
      if (!anyField) {
        anyField = true;
        // Entries of the namespace "mex" then continue under this heading without one of their
        // own, unless another namespace comes before them.
        remembered = "mex";
        appendLine(text, {"Metadata:\r\n"});
      }
      appendLine(text, {"    ", row.label, ": ", fieldValue, "\r\n"});
    }

    for (int i = 0; i < map->count(); ++i) {
      std::string_view key = map->keyAt(i);
      const char* entryValue = map->valueAt(i);
      if (key.empty() || !entryValue || !*entryValue || isBinaryDataValue(entryValue)) continue;
      size_t colon = key.find(':');
      if (colon != std::string_view::npos) {
        std::string_view space = key.substr(0, colon < kNamespaceLimit ? colon : kNamespaceLimit);
        // Compared over the namespace's length, as the remembered text was.
        if (remembered.size() < space.size() || remembered.compare(0, space.size(), space) != 0) {
          remembered.assign(space);
          appendLine(text, {space, " tags:\r\n"});
        }
        // Only the first colon splits the key: "IXML:BEXT:BWF_DESCRIPTION" is shown as
        // "BEXT:BWF_DESCRIPTION" under "IXML tags:".
        appendLine(text, {"    ", key.substr(colon + 1), ": ", entryValue, "\r\n"});
      } else {
        appendLine(text, {"    ", key, ": ", entryValue, "\r\n"});
      }
    }

    bool anyOther = false;
    for (int i = 0; i < map->count(); ++i) {
      std::string_view key = map->keyAt(i);
      const char* entryValue = map->valueAt(i);
      if (key.empty() || !entryValue || (*entryValue && !isBinaryDataValue(entryValue))) continue;
      if (!anyOther) {
        anyOther = true;
        appendLine(text, {"Other file sections:\r\n"});
      }
      bool soundminer = key.size() >= 4 && equalsIgnoreCase(key.substr(0, 4), "smed");
      appendLine(text,
                 {"    ", key, soundminer ? " (proprietary Soundminer metadata)" : "", "\r\n"});
    }
  } catch (const std::bad_alloc&) {
    // The listing is for display only; what was appended stays.
  }
}

}  // namespace morbex
